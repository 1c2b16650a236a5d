#pragma once

// Sessions: the open windows with their geometry and tabs, and each tab's
// back/forward history, written as YAML files in the directory "sessions"
// of the data directory and read back into windows.
//
//   windows:                      # in window id order
//   - active: true                # only the application's active window
//     geometry: !!binary |        # QWidget::saveGeometry()
//       AdnQywADAAAAAAAA...
//     private: true               # only private windows
//     tabs:
//     - active: true              # only the window's current tab
//       history:                  # oldest first
//       - active: true            # only the current entry
//         last_visited: '2024-05-01T10:00:00'
//         original-url: http://example.com/redirect   # only when it differs
//         pinned: false           # the tab's, on every entry
//         scroll-pos: {x: 0, y: 120}   # current entry only
//         title: Example
//         url: http://example.com/
//         zoom: 1.0               # current entry only
//
// Names are looked up as paths first ("~" expanded; an absolute path is
// taken as it is), else as NAME.yml in the sessions directory. Names
// starting with "_" are the program's own: "_autosave", written while pages
// load and removed at a clean exit, and "_restart", which :restart writes
// for the new process.

#include "browser/browsertab_companions.h"
#include "browser/browsertab_services.h"
#include "utils/error.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <optional>

namespace tarn {

class MainWindow;
class Throttle;

namespace browsertab {
class AbstractTab;
}

namespace sessions {

// A session cannot be read, written or deleted; the text says why.
class SessionError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("SessionError"); }
};

// The session file does not exist; the text is the path tried.
class SessionNotFoundError : public SessionError
{
public:
    using SessionError::SessionError;
    QString type_name() const override { return QStringLiteral("SessionNotFoundError"); }
};

// A file outside the sessions directory that is no session was not
// deleted; the text says so and names it.
class NotASessionError : public SessionError
{
public:
    using SessionError::SessionError;
    QString type_name() const override { return QStringLiteral("NotASessionError"); }
};

// A session as save() writes it and load() restores it.
struct SessionTab
{
    bool active = false;
    bool pinned = false;
    // Oldest first, exactly one of them active (none only in a tab
    // saved without any).
    QVector<browsertab::TabHistoryItem> entries;
};

struct SessionWindow
{
    bool active = false;
    bool is_private = false;
    std::optional<QByteArray> geometry;
    QVector<SessionTab> tabs;
};

struct SessionData
{
    QVector<SessionWindow> windows;
};

// `session` in the file's shape (see the top), for yaml_dump().
QVariantMap to_file_data(const SessionData &session);

// What of `data` (a session file as yaml_load() gives it) can be restored.
// SessionError for data that is no session at all (not a mapping with a
// list of windows). Any other bad or missing value is left out with a
// warning in `warnings` that names the session `name`, the window, tab and
// entry, and the key: a bad value of a key the entry, tab or window can do
// without is ignored; an entry without a usable URL is skipped (its active
// mark goes to the entry before it), and so are a tab without any entry
// left and a window without any tab left.
SessionData from_file_data(const QVariant &data, const QString &name, QStringList &warnings);

// Writes a session file atomically; SessionError when that fails.
void write_file(const QString &path, const SessionData &session);
// Reads a session file: SessionError for a file that cannot be read, is no
// YAML, is empty or is no session (see from_file_data()).
SessionData read_file(const QString &path, const QString &name, QStringList &warnings);

// What SessionManager::save() saves, and what for.
struct SaveOptions
{
    // Save what the last window held when it closed.
    bool last_window = false;
    // Remember the name in the state file for the next start.
    bool load_next_time = false;
    // Only this window (private or not, with_private aside).
    std::optional<int> only_window;
    bool with_private = false;
};

class SessionManager : public QObject, public browsertab::SessionAutosaver
{
    Q_OBJECT

public:
    using SaveOptions = sessions::SaveOptions;

    // `base_path` is the sessions directory, which must exist for saving
    // relative names.
    explicit SessionManager(const QString &base_path, QObject *parent = nullptr);

    const QString &base_path() const { return m_base_path; }
    // The name of the last session loaded by name (neither internal nor
    // temporary); empty before.
    const QString &current() const { return m_current; }
    // Whether a load made at least one window.
    bool did_load() const { return m_did_load; }

    // session.default_name, else the current session, else "default".
    QString default_name() const;
    // The file of a session. With `must_exist`, SessionNotFoundError (naming
    // the path tried) when there is none.
    QString path_for(const QString &name, bool must_exist = false) const;
    bool exists(const QString &name) const;
    // The names of the session files in the sessions directory, sorted.
    QStringList list_sessions() const;

    // Writes the session (an empty name: the default one) atomically and
    // returns the name used; SessionError when that fails.
    QString save(const QString &name = QString(), const SaveOptions &options = {});
    // Opens the session's windows. SessionNotFoundError, or SessionError for
    // a file that cannot be read or is no session (nothing opens then).
    // Bad values in it are left out, each with a warning message (see
    // from_file_data()), and the rest is restored.
    void load(const QString &name, bool temporary = false);
    // Deletes the session's file: SessionNotFoundError, or SessionError when
    // the file stays. A file outside the sessions directory (a name given
    // as a path) is deleted only when it reads as a session, else
    // NotASessionError.
    void delete_session(const QString &name);

    // Writes "_autosave" at once and then at most once a minute, with the
    // latest state; failures are logged.
    void save_autosave() override;
    // Drops a pending autosave and deletes "_autosave" (failures logged).
    void delete_autosave();
    // Keeps what a closing window holds, for saving with last_window.
    // Closing a private window keeps what was kept before.
    void save_last_window_session(MainWindow *window);

    // At start-up: loads `name`, or without one "_autosave" when it exists
    // (the last run did not end cleanly), else the session named in the
    // state file. Failures become error messages. After a successful load
    // the state file forgets the name and "_restart" is deleted.
    void load_default(const QString &name);

    // What save() writes for all windows or one.
    SessionData collect(std::optional<int> only_window = std::nullopt,
                        bool with_private = false) const;

private:
    SessionWindow window_data(MainWindow *window, bool active) const;
    SessionTab tab_data(browsertab::AbstractTab *tab, bool active) const;
    void load_window(const SessionWindow &record, bool lazy);
    void load_tab(browsertab::AbstractTab *tab, const SessionTab &record, bool lazy);
    bool in_base_path(const QString &path) const;
    void autosave_now();

    QString m_base_path;
    QString m_current;
    bool m_did_load = false;
    std::optional<SessionData> m_last_window_session;
    Throttle *m_autosave;
};

// Creates the manager for the directory "sessions" in the data directory
// (registered globally as "session-manager") and hands it to the quit and
// restart, the windows and the completion.
SessionManager *init(QObject *parent);

// The manager made by init(), or null.
SessionManager *instance();

}  // namespace sessions
}  // namespace tarn
