#pragma once

// Extension API: Qt and file-path helpers.

#include "utils/qtutils.h"
#include "utils/urlutils.h"

namespace tarn::api::qtutils {

// Fails with QtValueError "{object} is not valid" for an invalid Qt value
// object.
using tarn::ensure_valid;

// A file path with a leading "~" or "~user" replaced by that home
// directory; any other text as it is.
using tarn::urlutils::expand_user;

}  // namespace tarn::api::qtutils
