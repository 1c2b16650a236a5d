#pragma once

// Extension API: declaring commands and failing them.
//
//     static const tarn::api::cmdutils::Registration scroll_px_command(
//         tarn::api::cmdutils::register_command("scroll_px", [](const CommandCall &call) { ... })
//             .desc("Scroll the current tab by count * dx/dy pixels.")
//             .pos("dx", ArgType::integer(), "How much to scroll in x-direction.")
//             .value("count", Value::count, 1));
//
// ("register" itself is a C++ keyword: the declaration is register_command.)

#include "commands/command.h"

namespace tarn::api::cmdutils {

using commands::ArgType;
using commands::CommandCall;
using commands::CommandError;
using commands::Registration;
using Value = usertypes::CommandValue;
using usertypes::KeyMode;

// Declares a command; see commands::declare.
template <typename Handler>
auto register_command(const char *handler_name, Handler &&handler)
{
    return commands::declare(handler_name, std::forward<Handler>(handler));
}

// CommandError "Numeric argument is too large for internal {} representation."
// unless the value fits `ctype` ("int" or "int64").
using commands::check_overflow;
// CommandError "Only one of {} can be given!" (the names prefixed with "-",
// joined by "/") when more than one flag is set.
using commands::check_exclusive;

}  // namespace tarn::api::cmdutils
