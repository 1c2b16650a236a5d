#pragma once

// Extension API: running command lines in a window.

#include <QString>

#include <optional>

namespace tarn::api::runners {

// Runs a command line in window `win_id`, as typed there (aliases, ";;"
// chains, variables), with `count` for every command of it. The first
// command error goes to the caller and the rest of the line does not run.
void run(int win_id, const QString &text, std::optional<int> count = std::nullopt);

// The same, but every command error is shown as an error message and the
// rest of the line still runs.
void run_safely(int win_id, const QString &text, std::optional<int> count = std::nullopt);

// A command line remembered for running it again.
struct LastCommand
{
    QString text;
    std::optional<int> count;
};

// The last command line run while window `win_id`'s current mode was
// current (whichever window ran it), or nothing when there was none.
std::optional<LastCommand> last_command(int win_id);

}  // namespace tarn::api::runners
