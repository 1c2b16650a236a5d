#pragma once

// Extension API: looking at (and blocking or redirecting) every request of
// every page.

#include "browser/interceptors.h"

namespace tarn::api::interceptor {

using interceptors::Request;
using interceptors::ResourceType;
using interceptors::RedirectException;
using Interceptor = interceptors::Interceptor;

// Adds an interceptor ("register" is a C++ keyword). Interceptors run in
// the order they were added, for every request.
inline void register_interceptor(Interceptor interceptor)
{
    interceptors::register_interceptor(std::move(interceptor));
}

}  // namespace tarn::api::interceptor
