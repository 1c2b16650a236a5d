#pragma once

// Extension API: messages in the status bar.

#include "utils/message.h"

namespace tarn::api::message {

using tarn::message::error;
using tarn::message::info;
using tarn::message::warning;

// Removes the messages shown in every window.
inline void clear_messages()
{
    Q_EMIT tarn::message::global_bridge().clear_messages();
}

}  // namespace tarn::api::message
