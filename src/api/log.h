#pragma once

// Extension API: logging. Use the TLOG_* macros with a category:
//
//     TLOG_DEBUG(tarn::api::log::misc(), QStringLiteral("..."));

#include "utils/log.h"

namespace tarn::api::log {

using tarn::log::Logger;
using tarn::log::misc;
using tarn::log::commands;
using tarn::log::extensions;

}  // namespace tarn::api::log
