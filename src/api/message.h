#pragma once

// Extension API: messages in the status bar.

#include "utils/message.h"

namespace tarn::api::message {

using tarn::message::error;
using tarn::message::info;
using tarn::message::warning;

}  // namespace tarn::api::message
