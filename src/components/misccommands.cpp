// Utility commands that only show messages or do nothing.

#include "commands/command.h"
#include "utils/message.h"

namespace tarn::misccommands {

using commands::ArgType;
using commands::CommandCall;
using usertypes::CommandValue;

static const commands::Registration message_info_command(
    commands::declare("message_info",
                      [](const CommandCall &call) {
                          for (int i = 0; i < call.integer("count"); ++i)
                              message::info(call.text("text"));
                      })
        .desc("Show an info message in the statusbar.")
        .pos("text", ArgType::text(), "The text to show.")
        .value("count", CommandValue::count, 1, "How many times to show the message."));

static const commands::Registration message_warning_command(
    commands::declare("message_warning",
                      [](const CommandCall &call) { message::warning(call.text("text")); })
        .desc("Show a warning message in the statusbar.")
        .pos("text", ArgType::text(), "The text to show."));

static const commands::Registration message_error_command(
    commands::declare("message_error",
                      [](const CommandCall &call) { message::error(call.text("text")); })
        .desc("Show an error message in the statusbar.")
        .pos("text", ArgType::text(), "The text to show."));

static const commands::Registration nop_command(
    commands::declare("nop", [](const CommandCall &) {}).desc("Do nothing."));

}  // namespace tarn::misccommands
