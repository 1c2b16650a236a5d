/*
 * Runs command lines through a new CommandRunner per call and looks up remembered ones in the
 * commands module.
 */
#include "api/runners.h"

#include "commands/command.h"
#include "commands/runners.h"

namespace tarn::api::runners {

void run(int win_id, const QString &text, std::optional<int> count)
{
    commands::CommandRunner(win_id).run(text, count);
}

void run_safely(int win_id, const QString &text, std::optional<int> count)
{
    commands::CommandRunner(win_id).run_safely(text, count);
}

std::optional<LastCommand> last_command(int win_id)
{
    const commands::Environment &env = commands::environment();
    const usertypes::KeyMode mode =
        env.current_mode ? env.current_mode(win_id) : usertypes::KeyMode::normal;
    const auto &memory = commands::last_command();
    // The memory is keyed by mode, so win_id only serves to find the mode, which is normal without
    // a current_mode callback.
    const auto found = memory.constFind(mode);
    if (found == memory.constEnd())
        return std::nullopt;
    return LastCommand{found->first, found->second};
}

}  // namespace tarn::api::runners
