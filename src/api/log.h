#pragma once

// Extension API: logging. Use the TLOG_* macros with a category:
//
//     TLOG_DEBUG(tarn::api::log::misc(), QStringLiteral("..."));

#include "utils/log.h"

namespace tarn::api::log {

using tarn::log::misc;

}  // namespace tarn::api::log
