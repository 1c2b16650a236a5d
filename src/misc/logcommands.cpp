// Debug commands for the log.

#include "commands/command.h"
#include "utils/log.h"

namespace tarn::logcommands {

using commands::ArgType;
using commands::CommandCall;

// Runs the action at once and turns an Error into a CommandError with the same text, so a failing
// log call ends as a failed command. Exceptions of other types pass through unchanged.
void run_logged(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &e) {
        throw commands::CommandError(e.text());
    }
}

static const commands::Registration debug_log_capacity_command(
    commands::declare("debug_log_capacity",
                      [](const CommandCall &call) {
                          // The capacity is read inside the action, so an Error from reading it is
                          // converted as well. Capturing by reference is enough, because
                          // run_logged() calls the action before it returns.
                          run_logged([&] { log::set_log_capacity(call.integer("capacity")); });
                      })
        .desc("Change the number of log lines to be stored in RAM.")
        .pos("capacity", ArgType::integer(), "Number of lines for the log.")
        .debug());

static const commands::Registration debug_log_filter_command(
    commands::declare("debug_log_filter",
                      [](const CommandCall &call) {
                          run_logged([&] { log::set_console_filter(call.text("filters")); });
                      })
        .desc("Change the log filter for console logging.")
        .pos("filters", ArgType::text(),
             "A comma separated list of logger names. Can also be an exclusive filter, e.g. "
             "\"!commands\" to log everything but commands. \"none\" to clear the filter.")
        .debug());

}  // namespace tarn::logcommands
