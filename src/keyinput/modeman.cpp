/*
 * Switches a window's key modes and decides which key events the application keeps. The event
 * filter takes key events that Qt sends to window objects while a main window is active, and
 * passes them to the current window's manager. The manager hands a press to the parser of its mode
 * and, if nothing matches, applies the forwarding rule; presses it lets through are remembered so
 * that their releases pass too. Mode changes run through enter() and leave(), which update the
 * mode before they emit signals, so slots see the new state. init() has to run for a window before
 * instance() can return its manager.
 */
#include "keyinput/modeman.h"

#include "app/objects.h"
#include "browser/hints.h"
#include "commands/command.h"
#include "commands/runners.h"
#include "config/config.h"
#include "keyinput/basekeyparser.h"
#include "keyinput/modeparsers.h"
#include "utils/log.h"
#include "utils/message.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace tarn::modeman {

namespace modeman_detail {

using commands::ArgType;
using commands::CommandCall;

// The command lambdas below reach their manager through this check, so a missing receiver becomes
// a ProgrammingError instead of a null dereference.
ModeManager &receiver(const CommandCall &call)
{
    auto *manager = call.receiver_as<ModeManager>();
    if (!manager)
        throw ProgrammingError(QStringLiteral("%1 called without a mode manager")
                                   .arg(call.command().name()));
    return *manager;
}

// As a namespace-scope static, the registration is made during static initialization. The lambda
// passes the mode as plain text; mode_enter() checks the name.
static const commands::Registration mode_enter_command(
    commands::declare("mode_enter",
                      [](const CommandCall &call) { receiver(call).mode_enter(call.text("mode")); })
        .desc("Enter a key mode.")
        .window_instance(QStringLiteral("mode-manager"))
        .pos("mode", ArgType::text(), "The mode to enter."));

// Normal mode is excluded because there is nothing to leave: leave(normal) would pass its check
// for the current mode and emit left from normal to normal.
static const commands::Registration mode_leave_command(
    commands::declare("mode_leave", [](const CommandCall &call) { receiver(call).mode_leave(); })
        .desc("Leave the mode we're currently in.")
        .window_instance(QStringLiteral("mode-manager"))
        .not_modes({KeyMode::normal}));

static const commands::Registration clear_keychain_command(
    commands::declare("clear_keychain",
                      [](const CommandCall &call) { receiver(call).clear_keychain(); })
        .desc("Clear the currently entered key chain.")
        .window_instance(QStringLiteral("mode-manager")));

QString name(KeyMode mode)
{
    return usertypes::enum_name(mode);
}

// Modes that only the program itself enters.
bool is_internal_mode(KeyMode mode)
{
    // init() gives register_ no parser, since it only names the bindings shared by the four
    // register modes. Refusing it here gives the user a command error where enter() would throw a
    // ProgrammingError.
    return mode == KeyMode::hint || mode == KeyMode::command || mode == KeyMode::yesno ||
           mode == KeyMode::prompt || mode == KeyMode::register_;
}

// A press without modifiers other than Shift that types visible text.
bool is_alphanumeric(const QKeyEvent &event)
{
    // Shift is masked out because it only selects another character. Other modifier bits still
    // count, so Ctrl+x is not alphanumeric, nor is a digit carrying the keypad modifier.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::ShiftModifier;
    // Trimming makes Space and Tab count as non-alphanumeric, while punctuation such as "!" counts
    // as alphanumeric here.
    return modifiers == Qt::NoModifier && !event.text().trimmed().isEmpty();
}

bool is_main_window(const QWidget *widget)
{
    // Also covers a null widget, which Qt reports when no window of the application is active. The
    // cast rejects ordinary dialogs before the registry is searched.
    if (!widget || !dynamic_cast<const objreg::WindowInterface *>(widget))
        return false;
    const objreg::ObjectRegistry &windows = objreg::window_registry();
    for (const QString &key : windows.names()) {
        if (windows.at(key) == widget)
            return true;
    }
    return false;
}

keyinput::ParserOptions options(bool passthrough, bool supports_count, bool do_log)
{
    keyinput::ParserOptions result;
    result.passthrough = passthrough;
    result.supports_count = supports_count;
    result.do_log = do_log;
    return result;
}

void install_environment()
{
    // The hook takes the window id as an argument, so one function serves all windows and it does
    // no harm that init() sets it again for each. A window that is gone, or has no manager yet,
    // counts as being in normal mode, so callers need not handle either error.
    commands::environment().current_mode = [](int win_id) {
        try {
            return instance(win_id).mode();
        } catch (const UnavailableError &) {
        } catch (const objreg::RegistryUnavailableError &) {
        }
        return KeyMode::normal;
    };
}

}  // namespace modeman_detail

NotInModeError::NotInModeError(KeyMode mode)
    : Error(QStringLiteral("Not in mode %1!").arg(modeman_detail::name(mode)))
{
}

// Decides in enter() what a prompt returns to: a prompt over insert restores insert, while one
// over caret ends in normal.
bool is_input_mode(KeyMode mode)
{
    return mode == KeyMode::insert || mode == KeyMode::passthrough;
}

// enter() treats the two modes as one state, so a yesno request during a prompt is ignored, and
// leave() restores the earlier mode after either.
bool is_prompt_mode(KeyMode mode)
{
    return mode == KeyMode::prompt || mode == KeyMode::yesno;
}

// ---------------------------------------------------------------- ModeManager

ModeManager::ModeManager(int win_id, QObject *parent)
    : QObject(parent), m_win_id(win_id), m_hintmanager(new hints::HintManager(win_id, this))
{
    setObjectName(QStringLiteral("mode-manager-%1").arg(win_id));
    connect(this, &ModeManager::left, &message::global_bridge(), [](KeyMode old_mode) {
        Q_EMIT message::global_bridge().mode_left(old_mode);
    });
    // The hint manager is a child of this object and was created in the initializer list, so it
    // exists before these connections are made.
    connect(this, &ModeManager::left, m_hintmanager,
            [this](KeyMode old_mode) { m_hintmanager->on_mode_left(old_mode); });
    // Entering insert from normal emits no left signal, so this is the hint manager's only notice
    // to stop. When insert overrides hint mode, it is told twice: first through left, then here.
    connect(this, &ModeManager::entered, m_hintmanager, [this](KeyMode mode) {
        if (mode == KeyMode::insert)
            m_hintmanager->on_mode_left(KeyMode::hint);
    });
}

void ModeManager::register_parser(KeyMode mode, keyinput::BaseKeyParser *parser)
{
    // The hash stores a plain pointer and takes no ownership; init() makes the manager the parent
    // of its parsers.
    m_parsers.insert(mode, parser);
    connect(parser, &keyinput::BaseKeyParser::request_leave, this,
            [this](KeyMode leave_mode, const QString &reason, bool maybe) {
                // This can run while the parser is still inside handle(), so the mode may already
                // have changed when handle() returns to handle_key_press().
                leave(leave_mode, reason, maybe);
            });
    connect(parser, &keyinput::BaseKeyParser::keystring_updated, this,
            [this, mode](const QString &keystring) { Q_EMIT keystring_updated(mode, keystring); });
}

bool ModeManager::handle_event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        return handle_key_press(*static_cast<QKeyEvent *>(event), false);
    // Qt sends ShortcutOverride ahead of the KeyPress for the same key. The dry run answers
    // whether the key would be consumed without running a command or recording a release, which is
    // left to the real press.
    case QEvent::ShortcutOverride:
        return handle_key_press(*static_cast<QKeyEvent *>(event), true);
    case QEvent::KeyRelease:
        return handle_key_release(*static_cast<QKeyEvent *>(event));
    default:
        return false;
    }
}

bool ModeManager::keep_for_hints(const QKeyEvent &event, bool dry_run)
{
    // Modifier keys pressed alone are not kept and go on to the normal mode parser.
    if (m_mode != KeyMode::normal || keyutils::is_modifier_key(event.key()) ||
        !m_hintmanager->is_searching())
        return false;
    // Ends before the binding lookup because cancel_search() and keep_key() change state. Both
    // outcomes below consume the press, so true is the right answer for either.
    if (dry_run)
        return true;
    // The key that leaves hint mode ends the run before its labels come.
    const auto *hint_parser = qobject_cast<keyinput::HintKeyParser *>(m_parsers.value(KeyMode::hint));
    if (hint_parser) {
        // Looks the press up as a one-key sequence among the hint mode's command bindings. Only an
        // exact match on a plain mode-leave cancels the search; the first key of a longer binding,
        // or a key bound to another command, is kept for the labels.
        const keyinput::MatchResult bound = hint_parser->command_parser()->bindings().matches(
            keyutils::KeySequence{keyutils::KeyInfo::from_event(event)});
        if (bound.is_exact() && bound.command()->trimmed() == QLatin1String("mode-leave")) {
            m_hintmanager->cancel_search();
            return true;
        }
    }
    m_hintmanager->keep_key(event);
    return true;
}

bool ModeManager::handle_key_press(const QKeyEvent &event, bool dry_run)
{
    // Keys typed right after :hint are meant for its labels, which the
    // page has not shown yet: the hint manager keeps them until it has.
    if (keep_for_hints(event, dry_run))
        return true;
    // Fetched once, so the passthrough and logging settings used below belong to the parser that
    // handled the press, even if handling it switched modes.
    keyinput::BaseKeyParser *current = m_parsers.value(m_mode);
    if (!current) {
        throw ProgrammingError(
            QStringLiteral("No key parser for mode %1").arg(modeman_detail::name(m_mode)));
    }
    const QKeySequence::SequenceMatch match = current->handle(event, dry_run);
    // A partial match counts as consumed too: the key is part of a sequence still being typed and
    // must not reach the widget as well.
    if (match != QKeySequence::NoMatch)
        return true;

    const QString forward =
        config::cache()[QStringLiteral("input.forward_unbound_keys")].toString();
    const bool is_non_alnum = !modeman_detail::is_alphanumeric(event);
    // Parsers with passthrough, as in insert mode, let every unmatched key through. For others the
    // setting decides: with "auto" an unbound F5 or Ctrl+x passes but an unbound "x" is swallowed,
    // with "all" each of them passes, and with another value none does.
    const bool pass = current->passthrough() || forward == QLatin1String("all") ||
                      (forward == QLatin1String("auto") && is_non_alnum);
    if (current->do_log()) {
        TLOG_DEBUG(log::modes(),
                   QStringLiteral("No match in mode %1, forward_unbound_keys: %2, passthrough: "
                                  "%3, is_non_alnum: %4, dry_run: %5 --> pass: %6")
                       .arg(modeman_detail::name(m_mode), forward,
                            QVariant(current->passthrough()).toString(),
                            QVariant(is_non_alnum).toString(),
                            QVariant(dry_run).toString(), QVariant(pass).toString()));
    }
    // Only the real press is recorded, as a dry run has no release of its own. Since this is a
    // set, repeated presses before a release leave one entry.
    if (pass && !dry_run)
        m_releases_to_pass.insert({event.key(), event.text()});
    // The result means consumed, hence the inversion.
    return !pass;
}

// remove() tests and forgets in one step, so each recorded entry lets one release through. The set
// outlives mode changes: if a bound key switches from normal to insert, its release arrives in
// insert mode but is still consumed, because its press was.
bool ModeManager::handle_key_release(const QKeyEvent &event)
{
    // Modifiers of a press and its release may differ; key and text do not.
    return !m_releases_to_pass.remove({event.key(), event.text()});
}

void ModeManager::enter(KeyMode mode, const QString &reason, bool only_if_normal)
{
    const QString mode_name = modeman_detail::name(mode);
    TLOG_DEBUG(log::modes(), QStringLiteral("Entering mode %1 (reason: %2)").arg(mode_name, reason));
    if (mode == KeyMode::normal) {
        // Passing the current mode means leave() cannot throw NotInModeError. The only_if_normal
        // flag plays no part on this path.
        leave(m_mode, QStringLiteral("enter normal: %1").arg(reason));
        return;
    }
    // Checked before any state changes, so the window stays in its old mode when this throws.
    if (!m_parsers.contains(mode))
        throw ProgrammingError(QStringLiteral("No key parser for mode %1").arg(mode_name));

    const KeyMode old_mode = m_mode;
    if (old_mode == mode || (is_prompt_mode(old_mode) && is_prompt_mode(mode))) {
        TLOG_DEBUG(log::modes(), QStringLiteral("Ignoring request as we're in mode %1 already.")
                                     .arg(modeman_detail::name(old_mode)));
        return;
    }
    if (old_mode != KeyMode::normal) {
        if (only_if_normal) {
            TLOG_DEBUG(log::modes(), QStringLiteral("Ignoring request as we're in mode %1 and "
                                                    "only_if_normal is set.")
                                         .arg(modeman_detail::name(old_mode)));
            return;
        }
        TLOG_DEBUG(log::modes(),
                   QStringLiteral("Overriding mode %1.").arg(modeman_detail::name(old_mode)));
    }

    // Remembers a mode only when a prompt interrupts insert or passthrough. Any other change
    // resets it to normal, so an old value cannot be restored by a later prompt.
    m_prev_mode = is_prompt_mode(mode) && is_input_mode(old_mode) ? old_mode : KeyMode::normal;
    // Set before the signals so that slots calling mode() get the new mode. Listeners see left
    // before entered, and no left at all when coming from normal.
    m_mode = mode;
    if (old_mode != KeyMode::normal)
        Q_EMIT left(old_mode, mode, m_win_id);
    TLOG_DEBUG(log::modes(), QStringLiteral("Mode now %1.").arg(mode_name));
    Q_EMIT entered(mode, m_win_id);
}

void ModeManager::leave(KeyMode mode, const QString &reason, bool maybe)
{
    const QString mode_name = modeman_detail::name(mode);
    if (m_mode != mode) {
        // With maybe, a late request for a mode that has already ended is only logged; otherwise
        // it is an error of the caller.
        if (!maybe)
            throw NotInModeError(mode);
        TLOG_DEBUG(log::modes(),
                   QStringLiteral("Ignoring leave request for %1 (reason %2) as we're in mode %3")
                       .arg(mode_name, reason, modeman_detail::name(m_mode)));
        return;
    }
    TLOG_DEBUG(log::modes(), QStringLiteral("Leaving mode %1 (reason: %2)").arg(mode_name, reason));
    // Must come before m_mode is reset, or the lookup would find the normal mode parser and the
    // half-typed keys of the mode being left would stay.
    if (keyinput::BaseKeyParser *current = m_parsers.value(m_mode))
        current->clear_keystring();
    m_mode = KeyMode::normal;
    Q_EMIT left(mode, KeyMode::normal, m_win_id);
    // Runs after left, so leaving a prompt over insert gives left(prompt, normal) and then
    // entered(insert). If the remembered mode is normal, enter() turns into leave(normal), which
    // emits a second left from normal to normal.
    if (is_prompt_mode(mode))
        enter(m_prev_mode, QStringLiteral("restore mode before %1").arg(mode_name));
}

void ModeManager::mode_enter(const QString &mode_name)
{
    const std::optional<KeyMode> mode = usertypes::enum_from_name<KeyMode>(mode_name);
    if (!mode)
        throw commands::CommandError(QStringLiteral("Mode %1 does not exist!").arg(mode_name));
    // The name "normal" is not internal, so it passes and makes enter() leave the current mode.
    if (modeman_detail::is_internal_mode(*mode)) {
        throw commands::CommandError(
            QStringLiteral("Mode %1 can't be entered manually!").arg(mode_name));
    }
    enter(*mode, QStringLiteral("command"));
}

void ModeManager::mode_leave()
{
    leave(m_mode, QStringLiteral("leave current"));
}

void ModeManager::clear_keychain()
{
    if (keyinput::BaseKeyParser *current = m_parsers.value(m_mode))
        current->clear_keystring();
}

// ---------------------------------------------------------------- module functions

ModeManager *init(int win_id, QObject *parent)
{
    using keyinput::CommandKeyParser;
    using modeman_detail::options;

    auto *manager = new ModeManager(win_id, parent);
    objreg::register_object(QStringLiteral("mode-manager"), manager,
                            objreg::Options::in_window(win_id));
    // These options are a separate copy because the manager itself is registered without the
    // command_only flag.
    objreg::Options command_only = objreg::Options::in_window(win_id);
    command_only.command_only = true;
    objreg::register_object(QStringLiteral("hintmanager"), manager->hintmanager(), command_only);

    // One runner is shared by the parsers and belongs to the manager.
    auto *runner = new commands::CommandRunner(win_id, false, manager);
    // Modes in which the user types text keep their keys out of the log unless this debug flag is
    // set; yesno and caret always log.
    const bool log_sensitive = app::debug_flag(QStringLiteral("log-sensitive-keys"));
    manager->register_parser(KeyMode::normal,
                             new keyinput::NormalKeyParser(win_id, runner, manager));
    manager->register_parser(
        KeyMode::hint,
        new keyinput::HintKeyParser(win_id, runner, manager->hintmanager(), manager));

    // Modes that need no parser class of their own. Only caret takes counts here, and only yesno
    // lacks passthrough, so its unbound keys depend on the forwarding setting.
    const struct
    {
        KeyMode mode;
        bool passthrough;
        bool supports_count;
        bool do_log;
    } command_modes[] = {
        {KeyMode::insert, true, false, log_sensitive},
        {KeyMode::passthrough, true, false, log_sensitive},
        {KeyMode::command, true, false, log_sensitive},
        {KeyMode::prompt, true, false, log_sensitive},
        {KeyMode::yesno, false, false, true},
        {KeyMode::caret, true, true, true},
    };
    for (const auto &entry : command_modes) {
        manager->register_parser(
            entry.mode, new CommandKeyParser(entry.mode, win_id, runner,
                                            options(entry.passthrough, entry.supports_count,
                                                    entry.do_log),
                                            manager));
    }
    // These modes wait for one key that names a mark or macro. The parser's constructor rejects
    // modes other than these four.
    for (KeyMode mode :
         {KeyMode::set_mark, KeyMode::jump_mark, KeyMode::record_macro, KeyMode::run_macro}) {
        manager->register_parser(mode,
                                 new keyinput::RegisterKeyParser(mode, win_id, runner, manager));
    }

    modeman_detail::install_environment();
    return manager;
}

ModeManager &instance(const objreg::WindowRef &window)
{
    // The null default turns a missing manager into a null result, which becomes UnavailableError
    // below; a missing window is reported by the registry's own exception.
    auto *manager = qobject_cast<ModeManager *>(objreg::get(
        QStringLiteral("mode-manager"), objreg::Options::in_window(window), nullptr));
    if (!manager)
        throw UnavailableError();
    return *manager;
}

void enter(int win_id, KeyMode mode, const QString &reason, bool only_if_normal)
{
    instance(win_id).enter(mode, reason, only_if_normal);
}

void leave(int win_id, KeyMode mode, const QString &reason, bool maybe)
{
    instance(win_id).leave(mode, reason, maybe);
}

// ---------------------------------------------------------------- EventFilter

EventFilter::EventFilter(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("key-event-filter"));
}

void EventFilter::install(QCoreApplication *app)
{
    // Detaches from an earlier application object first, so the filter is installed on one at a
    // time.
    uninstall();
    m_app = app;
    m_app->installEventFilter(this);
}

void EventFilter::uninstall()
{
    // A null m_app means not installed, which makes repeated calls harmless.
    if (m_app)
        m_app->removeEventFilter(this);
    m_app = nullptr;
}

bool EventFilter::eventFilter(QObject *watched, QEvent *event)
{
    // Qt delivers a key to the QWindow and then again to the focused widget, and an application
    // filter sees both. Acting only on the window's event keeps one key press from being handled
    // twice.
    if (!watched->isWindowType())
        return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
        type != QEvent::ShortcutOverride)
        return false;
    if (!m_activated)
        return false;
    // While a dialog or other window is active, its keys are left alone.
    if (!modeman_detail::is_main_window(QApplication::activeWindow()))
        return false;
    try {
        return instance(objreg::WindowRef::current()).handle_event(event);
    } catch (const objreg::RegistryUnavailableError &) {
        // With no current window in the registry no manager can decide, so the event goes on to Qt
        // and the filter stays active.
        return false;
    } catch (...) {
        // Leaving the filter on after an error could loop on every further
        // key event; from now on every event passes.
        m_activated = false;
        throw;
    }
}

EventFilter *install_event_filter(QCoreApplication *app)
{
    auto *filter = new EventFilter(app);
    filter->install(app);
    return filter;
}

}  // namespace tarn::modeman
