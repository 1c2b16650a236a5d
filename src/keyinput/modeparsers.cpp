/*
 * Turns key presses into actions in normal, hint and register modes. The normal parser adds two
 * timers to the command parser: one drops an unfinished sequence, the other ends a period in which
 * keys are ignored. The hint parser tries command bindings first, then labels, then filter text,
 * and reports to the hint manager. The register parser uses a printable key that no binding takes
 * as the name of a mark or macro, then asks to leave its mode. The macro hooks must be filled in
 * before a macro key is used.
 */
#include "keyinput/modeparsers.h"

#include "browser/hints.h"
#include "commands/cmdexc.h"
#include "config/config.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/objreg.h"
#include "utils/stacktrace.h"

namespace tarn::keyinput {

namespace modeparsers_detail {

ParserOptions normal_options()
{
    ParserOptions options;
    options.supports_count = true;
    return options;
}

ParserOptions register_options()
{
    ParserOptions options;
    // The four register modes share one set of bindings, so a key bound in register_ works in each
    // of them.
    options.bindings_mode = KeyMode::register_;
    return options;
}

bool is_register_mode(KeyMode mode)
{
    return mode == KeyMode::set_mark || mode == KeyMode::jump_mark ||
           mode == KeyMode::record_macro || mode == KeyMode::run_macro;
}

// The window's tabbed browser as mark handler; CommandError without one.
MarkHandler &mark_handler(int win_id)
{
    QObject *browser = nullptr;
    try {
        browser = objreg::get(QStringLiteral("tabbed-browser"), objreg::Options::in_window(win_id),
                              nullptr);
    } catch (const objreg::RegistryUnavailableError &) {
    }
    // A missing window, a missing browser and a browser that is no MarkHandler all end as null
    // here and give the same command error.
    auto *handler = dynamic_cast<MarkHandler *>(browser);
    if (!handler) {
        throw commands::CommandError(
            QStringLiteral("Can't use marks: window %1 has no tabbed browser!").arg(win_id));
    }
    return *handler;
}

const MacroHooks &macros()
{
    const MacroHooks &hooks = macro_hooks();
    // Both hooks are required whichever one the caller needs, so callers can use either without a
    // check.
    if (!hooks.record_macro || !hooks.run_macro)
        throw commands::CommandError(QStringLiteral("Can't use macros: there is no macro recorder!"));
    return hooks;
}

}  // namespace modeparsers_detail

MacroHooks &macro_hooks()
{
    // Constructed on the first call, so the hooks can be set even during static initialization;
    // callers share this one object.
    static MacroHooks hooks;
    return hooks;
}

// ---------------------------------------------------------------- NormalKeyParser

NormalKeyParser::NormalKeyParser(int win_id, commands::CommandRunner *runner, QObject *parent)
    : CommandKeyParser(KeyMode::normal, win_id, runner, modeparsers_detail::normal_options(),
                       parent),
      m_partial_timer(new usertypes::Timer(this, QStringLiteral("partial-match"))),
      m_inhibited_timer(new usertypes::Timer(this, QStringLiteral("normal-inhibited")))
{
    m_partial_timer->setSingleShot(true);
    m_inhibited_timer->setSingleShot(true);
    connect(m_partial_timer, &QTimer::timeout, this, &NormalKeyParser::on_partial_timeout);
    connect(m_inhibited_timer, &QTimer::timeout, this, [this] {
        TLOG_DEBUG(log::keyboard(), QStringLiteral("Releasing inhibition state of normal mode."));
        m_inhibited = false;
    });
}

QKeySequence::SequenceMatch NormalKeyParser::handle(const QKeyEvent &event, bool dry_run)
{
    // The pending sequence is left untouched. NoMatch hands the key to the mode manager's
    // forwarding rule, so it may still reach the widget.
    if (m_inhibited) {
        TLOG_DEBUG(log::keyboard(),
                   QStringLiteral("Ignoring key press, because normal mode is currently inhibited."));
        return QKeySequence::NoMatch;
    }
    const QKeySequence::SequenceMatch match = CommandKeyParser::handle(event, dry_run);
    if (!dry_run && match == QKeySequence::PartialMatch) {
        const int timeout = config::cache()[QStringLiteral("input.partial_timeout")].toInt();
        // A timeout of 0 lets an unfinished sequence wait without limit. Otherwise each further
        // partial match restarts the wait.
        if (timeout != 0)
            m_partial_timer->start(timeout);
    }
    return match;
}

void NormalKeyParser::clear_keystring()
{
    // Without this, a timer started for the old sequence could fire later and wipe a newer one.
    m_partial_timer->stop();
    CommandKeyParser::clear_keystring();
}

void NormalKeyParser::on_partial_timeout()
{
    TLOG_DEBUG(log::keyboard(),
               QStringLiteral("Clearing partial keystring after timeout (count stays)"));
    // Resets only the sequence, not the whole key string state: after "3g" times out, the 3 still
    // applies to the next command.
    set_sequence(KeySequence());
    Q_EMIT keystring_updated(QString());
}

void NormalKeyParser::set_inhibited_timeout(int milliseconds)
{
    // Zero does not end an inhibition that is already running.
    if (milliseconds == 0)
        return;
    TLOG_DEBUG(log::keyboard(),
               QStringLiteral("Inhibiting the normal mode for %1 ms.").arg(milliseconds));
    m_inhibited = true;
    m_inhibited_timer->start(milliseconds);
}

// ---------------------------------------------------------------- HintKeyParser

HintKeyParser::HintKeyParser(int win_id, commands::CommandRunner *runner,
                             hints::HintManager *hintmanager, QObject *parent)
    : BaseKeyParser(KeyMode::hint, win_id, ParserOptions(), parent),
      m_hintmanager(hintmanager),
      m_command_parser(new CommandKeyParser(KeyMode::hint, win_id, runner, ParserOptions(), this))
{
    // Changes to the typed label prefix reach the hint manager through this signal, including
    // those made by Backspace.
    connect(this, &BaseKeyParser::keystring_updated, m_hintmanager,
            &hints::HintManager::handle_partial_key);
}

void HintKeyParser::read_config()
{
    BaseKeyParser::read_config();
    // Labels are added again after each reload of the configured bindings. Each label is bound to
    // itself, so execute() receives the label as its command.
    for (const QString &hint : m_hint_strings)
        mutable_bindings().add(KeySequence::parse(hint), hint);
}

void HintKeyParser::update_bindings(const QStringList &strings, bool preserve_filter)
{
    m_hint_strings = strings;
    read_config();
    // Keeping the text lets filtering continue across new labels: with "a" kept, typing "b"
    // filters by "ab" rather than "b".
    if (!preserve_filter)
        m_filtertext.clear();
}

QKeySequence::SequenceMatch HintKeyParser::handle(const QKeyEvent &event, bool dry_run)
{
    // The steps below clear keys, run commands or edit the filter, so a dry run gets only the
    // label match.
    if (dry_run)
        return BaseKeyParser::handle(event, true);

    // Asked as a dry run first, so that the typed label prefix is dropped only if a command
    // binding takes the key. Such bindings win over labels and over Backspace handling.
    if (m_command_parser->handle(event, true) != QKeySequence::NoMatch) {
        clear_keystring();
        return m_command_parser->handle(event);
    }

    if (event.key() == Qt::Key_Backspace)
        return handle_backspace();

    const QKeySequence::SequenceMatch match = BaseKeyParser::handle(event);
    if (match == QKeySequence::PartialMatch) {
        m_last_press = LastPress::keystring;
    } else if (match == QKeySequence::ExactMatch) {
        m_last_press = LastPress::none;
    } else if (m_hintmanager->current_mode() == QStringLiteral("number") &&
               !event.text().isEmpty()) {
        // In number mode a key that fits no label extends the filter: "fo" and then "x" gives
        // "fox". Returning ExactMatch marks the key as consumed.
        m_filtertext += event.text();
        m_hintmanager->filter_hints(m_filtertext);
        m_last_press = LastPress::filtertext;
        return QKeySequence::ExactMatch;
    }
    return match;
}

QKeySequence::SequenceMatch HintKeyParser::handle_backspace()
{
    // Undoes the latest kind of input. After filter typing, "fox" becomes "fo"; after label keys,
    // the branch below shortens the sequence instead.
    if (m_last_press != LastPress::keystring && !m_filtertext.isEmpty()) {
        m_filtertext.chop(1);
        m_hintmanager->filter_hints(m_filtertext);
        return QKeySequence::ExactMatch;
    }
    if (m_last_press == LastPress::keystring && !sequence().is_empty()) {
        set_sequence(sequence().mid(0, sequence().size() - 1));
        Q_EMIT keystring_updated(sequence().to_string());
        // Once the last label key is gone, the text filter is applied again and the next Backspace
        // edits that text.
        if (sequence().is_empty() && !m_filtertext.isEmpty()) {
            m_hintmanager->filter_hints(m_filtertext);
            m_last_press = LastPress::filtertext;
        }
        return QKeySequence::ExactMatch;
    }
    return QKeySequence::NoMatch;
}

void HintKeyParser::execute(const QString &command, std::optional<int>)
{
    m_hintmanager->handle_partial_key(command);
}

// ---------------------------------------------------------------- RegisterKeyParser

RegisterKeyParser::RegisterKeyParser(KeyMode mode, int win_id, commands::CommandRunner *runner,
                                     QObject *parent)
    : CommandKeyParser(mode, win_id, runner, modeparsers_detail::register_options(), parent)
{
    // use_register() relies on this check, as its default case takes any remaining mode for
    // run_macro.
    if (!modeparsers_detail::is_register_mode(mode)) {
        throw ProgrammingError(QStringLiteral("RegisterKeyParser used in mode %1")
                                   .arg(usertypes::enum_name(mode)));
    }
}

QKeySequence::SequenceMatch RegisterKeyParser::handle(const QKeyEvent &event, bool dry_run)
{
    const QKeySequence::SequenceMatch match = CommandKeyParser::handle(event, dry_run);
    // Bindings come first, and a partial match also keeps the key from being taken as a register.
    // A dry run must not set a mark or run a macro.
    if (match != QKeySequence::NoMatch || dry_run)
        return match;
    // Keys such as Escape or Ctrl+a cannot name a register; the mode stays active and waits for
    // another key.
    if (keyutils::is_special(event.key(), event.modifiers()))
        return QKeySequence::NoMatch;

    try {
        use_register(event.text());
    } catch (const commands::CommandBaseError &e) {
        message::error(e.text(), current_stack());
    }
    // Sent after a failed use as well, so an error does not trap the user in the mode. The last
    // argument makes the manager ignore the request if the mode has already changed by then.
    Q_EMIT request_leave(mode(), QStringLiteral("valid register key"), true);
    return QKeySequence::ExactMatch;
}

void RegisterKeyParser::use_register(const QString &key)
{
    switch (mode()) {
    case KeyMode::set_mark:
        modeparsers_detail::mark_handler(win_id()).set_mark(key);
        break;
    case KeyMode::jump_mark:
        modeparsers_detail::mark_handler(win_id()).jump_mark(key);
        break;
    case KeyMode::record_macro:
        modeparsers_detail::macros().record_macro(key);
        break;
    default:  // run_macro
        modeparsers_detail::macros().run_macro(win_id(), key);
        break;
    }
}

}  // namespace tarn::keyinput
