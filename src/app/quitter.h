#pragma once

// The end of the process: a shutdown in three stages (save sessions, let
// every subsystem clean up through `shutting_down`, end the main loop) and
// the restart into a new process with the same options.

#include "app/args.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <functional>
#include <optional>

namespace tarn::app {

class Quitter : public QObject
{
    Q_OBJECT

public:
    // What the shutdown and restart need from subsystems built later; each
    // is installed by its subsystem.
    struct Hooks
    {
        // Saves a session (name, with private windows, what the last window
        // held when it closed, to be loaded at the next start); throws Error
        // on failure.
        std::function<void(const QString &name, bool with_private, bool last_window,
                           bool load_next_time)>
            save_session;
        // Deletes the autosave session.
        std::function<void()> delete_autosave;
        // The session to save when auto_save.session is on (the default
        // session name).
        std::function<QString()> default_session;
        // Quits the nested loops of blocking questions; returns whether any
        // was open.
        std::function<bool()> shutdown_prompts;
        // Stops / restarts listening on the single-instance socket.
        std::function<void()> shutdown_ipc;
        std::function<void()> reopen_ipc;
    };

    Quitter(const Args &args, QObject *parent = nullptr);

    Hooks &hooks() { return m_hooks; }
    bool is_shutting_down() const { return m_shutting_down; }
    // The status the main loop was told to end with, once the shutdown got
    // that far. A shutdown that runs before the main loop does (during a
    // dialog of the start-up) ends nothing by itself: the start-up returns
    // this status instead of running the main loop.
    std::optional<int> exit_status() const { return m_exit_status; }
    QHash<QString, bool> quit_status{{QStringLiteral("crash"), true}};
    // Whether the base directory is to be removed when the process ends.
    // It is, for a temporary one, unless a restarted process takes it over.
    bool remove_basedir_at_exit() const
    {
        return (m_args.temp_basedir || m_args.temp_basedir_restarted) && !m_is_restart;
    }

    // Starts the three stages; later calls are ignored. `session` is a
    // session name, or empty for none.
    void shutdown(int status = 0, const QString &session = QString(), bool last_window = false,
                  bool is_restart = false);
    // Starts a new process with the same options, reopening `pages` (one URL
    // list per window) or `session` (saved first, with private windows; a
    // failure throws Error and nothing starts); returns whether it was
    // spawned.
    bool restart(const QVector<QStringList> &pages = {}, const QString &session = QString(),
                 const QVariantMap &override_args = {});
    void on_last_window_closed();

    // Records that saving user data failed during the shutdown (the caller
    // logged what and where): the process then ends with a non-zero status.
    void note_failed_save() { m_save_failed = true; }
    bool save_failed() const { return m_save_failed; }

    // The restart record for a new process.
    QVariantMap restart_record(const QVector<QStringList> &pages, const QString &session,
                               const QVariantMap &override_args) const;

    // The program started for a restart; tests point it elsewhere.
    void set_program(const QString &program) { m_program = program; }

Q_SIGNALS:
    void shutting_down();

private:
    void stage2(int status);
    void stage3(int status);

    Args m_args;
    Hooks m_hooks;
    bool m_shutting_down = false;
    bool m_is_restart = false;
    bool m_save_failed = false;
    std::optional<int> m_exit_status;
    QString m_program;
};

// The Quitter of the running program (made by init_quitter()), or null.
Quitter *quitter();
Quitter &init_quitter(const Args &args, QObject *parent);

// Reads the restart record a previous process left for this one in
// `path`, removing the file. Throws ArgumentError for a file that is not
// private to this user or holds no JSON object.
QVariantMap read_restart_record_file(const QString &path);

}  // namespace tarn::app
