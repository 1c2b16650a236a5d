#pragma once

// The key parsers with behaviour of their own: normal mode (partial-match
// timeout, inhibition after hints), hint mode (hint strings as bindings,
// number-mode filter text) and the register modes (the next key names a
// mark or macro register).

#include "keyinput/basekeyparser.h"
#include "utils/usertypes.h"

#include <QStringList>

#include <functional>

namespace tarn::hints {
class HintManager;
}

namespace tarn::keyinput {

// Implemented by the object registered as "tabbed-browser" in a window:
// scroll marks under a register key.
class MarkHandler
{
public:
    virtual ~MarkHandler() = default;
    virtual void set_mark(const QString &key) = 0;
    virtual void jump_mark(const QString &key) = 0;
};

// What the register parsers need of the macro recorder, installed by the
// recorder once it exists. Errors are commands::CommandError.
struct MacroHooks
{
    // Starts recording into a register.
    std::function<void(const QString &register_name)> record_macro;
    // Replays a register's macro in a window.
    std::function<void(int win_id, const QString &register_name)> run_macro;
};
MacroHooks &macro_hooks();

// Normal mode: counts, a partial-match timeout (input.partial_timeout) and
// an inhibition period after a hint was followed automatically.
class NormalKeyParser : public CommandKeyParser
{
    Q_OBJECT

public:
    NormalKeyParser(int win_id, commands::CommandRunner *runner, QObject *parent = nullptr);

    QKeySequence::SequenceMatch handle(const QKeyEvent &event, bool dry_run = false) override;
    void clear_keystring() override;

    // Ignores every press for `milliseconds` (0: no inhibition).
    void set_inhibited_timeout(int milliseconds);
    bool is_inhibited() const { return m_inhibited; }

private:
    void on_partial_timeout();

    usertypes::Timer *m_partial_timer;
    usertypes::Timer *m_inhibited_timer;
    bool m_inhibited = false;
};

// Hint mode: the configured hint bindings plus one binding per hint string,
// and number-mode filter text. Configured bindings win over hint strings.
class HintKeyParser : public BaseKeyParser
{
    Q_OBJECT

public:
    HintKeyParser(int win_id, commands::CommandRunner *runner, hints::HintManager *hintmanager,
                  QObject *parent = nullptr);

    QKeySequence::SequenceMatch handle(const QKeyEvent &event, bool dry_run = false) override;
    // A complete hint string was typed.
    void execute(const QString &command, std::optional<int> count) override;

    // Binds the hint strings (replacing configured bindings of the same
    // keys) and empties the filter text unless `preserve_filter`.
    void update_bindings(const QStringList &strings, bool preserve_filter = false);

    const QString &filtertext() const { return m_filtertext; }
    const QStringList &hint_strings() const { return m_hint_strings; }
    CommandKeyParser *command_parser() const { return m_command_parser; }

protected:
    void read_config() override;

private:
    enum class LastPress { none, filtertext, keystring };

    QKeySequence::SequenceMatch handle_backspace();

    hints::HintManager *m_hintmanager;
    CommandKeyParser *m_command_parser;
    QStringList m_hint_strings;
    QString m_filtertext;
    LastPress m_last_press = LastPress::none;
};

// The set_mark, jump_mark, record_macro and run_macro modes: the next key
// names the register; the register-mode bindings (such as leaving) still
// work.
class RegisterKeyParser : public CommandKeyParser
{
    Q_OBJECT

public:
    RegisterKeyParser(KeyMode mode, int win_id, commands::CommandRunner *runner,
                      QObject *parent = nullptr);

    QKeySequence::SequenceMatch handle(const QKeyEvent &event, bool dry_run = false) override;

private:
    void use_register(const QString &key);
};

}  // namespace tarn::keyinput
