#pragma once

#include "commands/parser.h"
#include "utils/usertypes.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarn::commands {

// Replaces {url}, {url:...}, {title}, {clipboard} and {primary} in each
// argument with values from the window's current tab and the clipboard;
// "{{url}}" gives the literal "{url}". Each value is computed once per
// call. Throws CommandError.
QStringList replace_variables(int win_id, const QStringList &args);

// The last command line (and count) run in each mode, for :repeat-command.
using LastCommand = QPair<QString, std::optional<int>>;
QHash<usertypes::KeyMode, LastCommand> &last_command();

// Hand-off of each command line run in normal mode to the macro recorder;
// nothing is recorded until the recorder installs itself.
std::function<void(const QString &text, std::optional<int> count)> &macro_recorder();

// Whether running `text` now would be a secret run (a command of it has
// secret arguments at the moment, see CommandDecl::secret_when). Such a
// line must not be kept anywhere, e.g. in the command history. A line that
// does not parse is not secret.
bool is_secret_line(const QString &text);

// Parses and runs command lines for one window. A line with a secret
// command is neither remembered for :repeat-command nor recorded into a
// macro.
class CommandRunner : public QObject
{
    Q_OBJECT

public:
    explicit CommandRunner(int win_id, bool partial_match = false, QObject *parent = nullptr);

    int win_id() const { return m_win_id; }

    // Parses the whole line, then runs its commands in order. Without
    // `safely` the first error goes to the caller; with it every error is
    // shown as a message and the rest of the chain still runs.
    void run(const QString &text, std::optional<int> count = std::nullopt, bool safely = false);
    void run_safely(const QString &text, std::optional<int> count = std::nullopt)
    {
        run(text, count, true);
    }

private:
    int m_win_id;
    CommandParser m_parser;
};

}  // namespace tarn::commands
