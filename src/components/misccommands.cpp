// Utility commands that only show messages or do nothing.

#include "api/cmdutils.h"
#include "api/hook.h"
#include "api/message.h"

namespace tarn::misccommands {

// Registers the commands that show a statusbar message at one of three levels, plus one that does
// nothing. The registrations are namespace-scope statics, so they are set up during static
// initialization, from top to bottom and after the component object. A handler runs later with a
// CommandCall and reads its arguments by the names declared beside it, so both strings must stay
// the same.
static const api::hook::component misccommands_component("misccommands");

using api::cmdutils::ArgType;
using api::cmdutils::CommandCall;
using api::cmdutils::Registration;
using api::cmdutils::register_command;
using api::cmdutils::Value;
namespace message = api::message;

static const Registration message_info_command(
    register_command("message_info",
                     [](const CommandCall &call) {
                         // One message is sent per pass, so a count of 3 sends three, and a count
                         // of zero or less sends none.
                         for (int i = 0; i < call.integer("count"); ++i)
                             message::info(call.text("text"));
                     })
        .desc("Show an info message in the statusbar.")
        .pos("text", ArgType::text(), "The text to show.")
        .value("count", Value::count, 1, "How many times to show the message."));

static const Registration message_warning_command(
    register_command("message_warning",
                     [](const CommandCall &call) { message::warning(call.text("text")); })
        .desc("Show a warning message in the statusbar.")
        .pos("text", ArgType::text(), "The text to show."));

static const Registration message_error_command(
    register_command("message_error",
                     [](const CommandCall &call) { message::error(call.text("text")); })
        .desc("Show an error message in the statusbar.")
        .pos("text", ArgType::text(), "The text to show."));

static const Registration nop_command(
    register_command("nop", [](const CommandCall &) {}).desc("Do nothing."));

}  // namespace tarn::misccommands
