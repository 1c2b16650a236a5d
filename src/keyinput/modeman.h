#pragma once

// Keyboard modes: every window is in exactly one mode at a time. The mode
// manager of a window holds it, owns one key parser per mode, switches modes
// on request and decides for every key event whether it is consumed or still
// delivered to the focused widget. The application-wide event filter routes
// the key events of browser windows to the active window's mode manager.

#include "utils/error.h"
#include "utils/objreg.h"
#include "utils/usertypes.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>

class QCoreApplication;
class QEvent;
class QKeyEvent;

namespace tarn::hints {
class HintManager;
}

namespace tarn::keyinput {
class BaseKeyParser;
}

namespace tarn::modeman {

using usertypes::KeyMode;

// Leaving a mode that is not the current one: "Not in mode {}!".
class NotInModeError : public Error
{
public:
    explicit NotInModeError(KeyMode mode);
    QString type_name() const override { return QStringLiteral("NotInModeError"); }
};

// A window without a mode manager yet.
class UnavailableError : public Error
{
public:
    UnavailableError() : Error(QStringLiteral("ModeManager is not initialized yet.")) {}
    QString type_name() const override { return QStringLiteral("UnavailableError"); }
};

// insert and passthrough.
bool is_input_mode(KeyMode mode);
// prompt and yesno.
bool is_prompt_mode(KeyMode mode);

class ModeManager : public QObject
{
    Q_OBJECT

public:
    // Creates the window's hint manager as its child. Forwards `left` to the
    // message bridge's mode_left.
    explicit ModeManager(int win_id, QObject *parent = nullptr);

    int win_id() const { return m_win_id; }
    KeyMode mode() const { return m_mode; }
    // The mode to return to after a prompt mode.
    KeyMode prev_mode() const { return m_prev_mode; }
    hints::HintManager *hintmanager() const { return m_hintmanager; }
    // The parser of a mode, or null.
    keyinput::BaseKeyParser *parser(KeyMode mode) const { return m_parsers.value(mode); }
    const QHash<KeyMode, keyinput::BaseKeyParser *> &parsers() const { return m_parsers; }

    // Makes `parser` the parser of `mode`: its leave requests go to leave()
    // and its key strings are re-emitted with the mode.
    void register_parser(KeyMode mode, keyinput::BaseKeyParser *parser);

    // Key press, key release and shortcut override (a dry run of a press)
    // events: whether the event is consumed. Other events are not.
    bool handle_event(QEvent *event);

    // Entering normal leaves the current mode. Entering the current mode,
    // or a prompt mode from a prompt mode, is ignored; so is any request
    // with `only_if_normal` outside normal mode. A mode without parser is a
    // ProgrammingError.
    void enter(KeyMode mode, const QString &reason = QString(), bool only_if_normal = false);
    // NotInModeError unless `mode` is current (ignored with `maybe`).
    // Leaving a prompt mode returns to the mode it interrupted.
    void leave(KeyMode mode, const QString &reason = QString(), bool maybe = false);

    // The commands :mode-enter, :mode-leave and :clear-keychain.
    void mode_enter(const QString &mode_name);
    void mode_leave();
    void clear_keychain();

Q_SIGNALS:
    void entered(tarn::usertypes::KeyMode mode, int win_id);
    void left(tarn::usertypes::KeyMode old_mode, tarn::usertypes::KeyMode new_mode, int win_id);
    void keystring_updated(tarn::usertypes::KeyMode mode, const QString &keystring);

private:
    bool handle_key_press(const QKeyEvent &event, bool dry_run);
    // Whether the press goes to the hint manager, which waits for the
    // elements of a :hint (consumed then, also in a dry run).
    bool keep_for_hints(const QKeyEvent &event, bool dry_run);
    bool handle_key_release(const QKeyEvent &event);

    int m_win_id;
    KeyMode m_mode = KeyMode::normal;
    KeyMode m_prev_mode = KeyMode::normal;
    hints::HintManager *m_hintmanager;
    QHash<KeyMode, keyinput::BaseKeyParser *> m_parsers;
    // (key code, text) of presses passed on, whose releases pass too.
    QSet<QPair<int, QString>> m_releases_to_pass;
};

// Creates the window's mode manager with its key-binding command runner,
// hint manager and the parsers of every mode, and registers "mode-manager"
// and "hintmanager" (for commands only) in the window's registry. Also makes
// commands see each window's current mode. Called by the main window.
ModeManager *init(int win_id, QObject *parent);

// The mode manager of a window ("current": the active one).
// RegistryUnavailableError without such a window, UnavailableError without
// a mode manager.
ModeManager &instance(const objreg::WindowRef &window);

void enter(int win_id, KeyMode mode, const QString &reason = QString(),
           bool only_if_normal = false);
void leave(int win_id, KeyMode mode, const QString &reason = QString(), bool maybe = false);

// Routes the key events of the browser's main windows to the active
// window's mode manager before Qt delivers them. One per process, installed
// on the application object.
class EventFilter : public QObject
{
    Q_OBJECT

public:
    explicit EventFilter(QObject *parent = nullptr);

    // False once handling an event failed: from then on every event passes.
    bool is_activated() const { return m_activated; }

    void install(QCoreApplication *app);
    void uninstall();

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_activated = true;
    QCoreApplication *m_app = nullptr;
};

// Creates the process-wide event filter as a child of `app` and installs
// it; uninstall() removes it again (at shutdown).
EventFilter *install_event_filter(QCoreApplication *app);

}  // namespace tarn::modeman
