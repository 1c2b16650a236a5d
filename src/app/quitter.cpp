/*
 * Ends the process in steps, or starts a successor with the same options. shutdown() saves a
 * session and closes open questions, then stage2() emits shutting_down and stage3(), a turn of the
 * event loop later, hands the exit status to Qt. restart() writes the arguments as a JSON record,
 * passes its path to a new process and leaves ending this one to its caller;
 * read_restart_record_file() is the receiving side. init_quitter() must run before the quit and
 * restart commands can work.
 */
#include "app/quitter.h"

#include "app/objects.h"
#include "commands/command.h"
#include "config/config.h"
#include "config/statefile.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/standarddir.h"
#include "utils/usertypes.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::app {

namespace quitter_detail {

Quitter *&instance()
{
    static Quitter *quitter = nullptr;
    return quitter;
}

// Writes the record to a file only this user can read, in the private
// runtime directory; the command line then names the file instead of
// carrying page URLs and settings where every local user can read them.
QString write_record_file(const QVariantMap &record)
{
    // Qt replaces the X run with a unique part. Without auto-removal the file outlives this
    // object, since the new process reads and deletes it.
    QTemporaryFile file(standarddir::runtime() + QStringLiteral("/restart-XXXXXX.json"));
    file.setAutoRemove(false);
    if (!file.open())
        throw FileError(QStringLiteral("Failed to write the restart record: %1").arg(file.errorString()));
    // read_restart_record_file() refuses a file with any group or other permission bit, so the
    // mode is set before the content goes in.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(QJsonObject::fromVariantMap(record)).toJson(QJsonDocument::Compact));
    file.close();
    return file.fileName();
}

}  // namespace quitter_detail

Quitter::Quitter(const Args &args, QObject *parent)
    : QObject(parent), m_args(args), m_program(QCoreApplication::applicationFilePath())
{
}

Quitter *quitter()
{
    return quitter_detail::instance();
}

Quitter &init_quitter(const Args &args, QObject *parent)
{
    auto *created = new Quitter(args, parent);
    quitter_detail::instance() = created;
    // Clears the pointer when the object is deleted, so quitter() returns null instead of a
    // dangling address.
    QObject::connect(created, &QObject::destroyed, [] { quitter_detail::instance() = nullptr; });
    QObject::connect(created, &Quitter::shutting_down, [] { log::shutdown_log(); });
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QObject::connect(app, &QGuiApplication::lastWindowClosed, created,
                         &Quitter::on_last_window_closed);
    return *created;
}

void Quitter::on_last_window_closed()
{
    shutdown(0, QString(), true);
}

void Quitter::shutdown(int status, const QString &session, bool last_window, bool is_restart)
{
    // A second call, such as the one from the last window closing during a shutdown, is dropped
    // along with its status and session.
    if (m_shutting_down)
        return;
    m_shutting_down = true;
    m_is_restart = is_restart;
    TLOG_DEBUG(log::destroy(), QStringLiteral("Shutting down with status %1, session %2...")
                                   .arg(status)
                                   .arg(session.isEmpty() ? QStringLiteral("None") : session));

    // A session named by the caller wins; the default one is saved just when no name came, the
    // config is ready and auto_save.session is on.
    QString to_save = session;
    if (to_save.isEmpty() && config::is_initialized() &&
        config::instance().get(QStringLiteral("auto_save.session")).toBool() &&
        m_hooks.default_session)
        to_save = m_hooks.default_session();
    bool saved = true;
    if (!to_save.isEmpty()) {
        try {
            if (!m_hooks.save_session)
                throw Error(QStringLiteral("sessions are not available"));
            // Private windows are left out here and the session is marked for loading at the next
            // start, unlike the save in restart().
            m_hooks.save_session(to_save, false, last_window, true);
        } catch (const Error &e) {
            saved = false;
            TLOG_ERROR(log::destroy(), QStringLiteral("Failed to save session: %1").arg(e.text()));
        }
    }
    // Without the session just asked for, the autosave is what the next
    // start can restore.
    if (saved && m_hooks.delete_autosave)
        m_hooks.delete_autosave();

    const bool had_questions = m_hooks.shutdown_prompts && m_hooks.shutdown_prompts();
    if (had_questions) {
        // Let the nested loops of the questions unwind first.
        QTimer::singleShot(0, this, [this, status] { stage2(status); });
    } else {
        stage2(status);
    }
}

void Quitter::stage2(int status)
{
    TLOG_DEBUG(log::destroy(), QStringLiteral("Shutdown stage 2"));
    // The save manager writes the state file (with the geometry the windows
    // wrote while closing) and the other files.
    Q_EMIT shutting_down();
    // Handlers of shutting_down may call note_failed_save(); stage 3 comes in a later turn of the
    // event loop and so sees the result.
    QTimer::singleShot(0, this, [this, status] { stage3(status); });
}

void Quitter::stage3(int status)
{
    // A failed save replaces a status of 0 alone: a shutdown with status 3 still ends with 3.
    if (m_save_failed && status == 0)
        status = static_cast<int>(usertypes::Exit::reserved);
    if (debug_flag(QStringLiteral("debug-exit")))
        std::fputs("Now logging late shutdown.\n", stderr);
    m_exit_status = status;
    QCoreApplication::exit(status);
}

QVariantMap Quitter::restart_record(const QVector<QStringList> &pages, const QString &session,
                                    const QVariantMap &override_args) const
{
    QVariantMap record = m_args.to_map();
    record.remove(QStringLiteral("untrusted_args"));
    record.remove(QStringLiteral("help"));
    record.insert(QStringLiteral("session"), session.isEmpty() ? QVariant() : QVariant(session));
    // With session _restart, override_restore is false; with an empty name, session is null and
    // override_restore is true.
    record.insert(QStringLiteral("override_restore"), session.isEmpty());
    record.insert(QStringLiteral("url"), QVariantList());
    // An empty string separates windows: pages {{a, b}, {c}} become a, b, "", c, once the trailing
    // separator is removed below.
    QStringList command;
    for (const QStringList &window : pages)
        command << window << QString();
    if (!command.isEmpty())
        command.removeLast();
    record.insert(QStringLiteral("command"), command);
    // A process that was itself started from a record must not hand that record's path on, as the
    // file is gone once read.
    record.insert(QStringLiteral("json_args"), QVariant());
    record.insert(QStringLiteral("json_args_file"), QVariant());
    // The new process takes over the existing directory. remove_basedir_at_exit() accepts either
    // flag, so the cleanup duty moves along with it.
    if (m_args.temp_basedir) {
        record.insert(QStringLiteral("temp_basedir"), false);
        record.insert(QStringLiteral("temp_basedir_restarted"), true);
    }
    // Applied last so that overrides win. A key unknown to Args, other than url, makes the reader
    // refuse the whole record.
    for (auto it = override_args.cbegin(); it != override_args.cend(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

bool Quitter::restart(const QVector<QStringList> &pages, const QString &session,
                      const QVariantMap &override_args)
{
    // Saving comes before anything is stopped, so an error thrown here leaves this process working
    // as before.
    if (!session.isEmpty()) {
        if (!m_hooks.save_session)
            throw Error(QStringLiteral("sessions are not available"));
        m_hooks.save_session(session, true, false, false);
    }
    // Listening stops before the spawn, so that the new process does not find this one on the
    // single-instance socket.
    if (m_hooks.shutdown_ipc)
        m_hooks.shutdown_ipc();

    // Stays empty when writing the record throws an Error, which sends the code below down the
    // same path as a failed start.
    QString record_file;
    try {
        record_file = quitter_detail::write_record_file(restart_record(pages, session, override_args));
    } catch (const Error &e) {
        TLOG_ERROR(log::destroy(), QStringLiteral("Failed to restart: %1").arg(e.text()));
    }
    const QStringList arguments{QStringLiteral("--json-args-file"), record_file};
    TLOG_DEBUG(log::destroy(), QStringLiteral("Starting %1 %2").arg(m_program, arguments.join(' ')));
    if (record_file.isEmpty() || !QProcess::startDetached(m_program, arguments)) {
        TLOG_ERROR(log::destroy(), QStringLiteral("Failed to restart"));
        if (!record_file.isEmpty())
            QFile::remove(record_file);
        // This process goes on: it must keep answering other instances.
        if (m_hooks.reopen_ipc)
            m_hooks.reopen_ipc();
        return false;
    }
    return true;
}

QVariantMap read_restart_record_file(const QString &path)
{
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    // lstat() does not follow a symbolic link, so a link fails the regular-file test. The owner
    // must be the effective user, and mode 0600 passes while 0644 fails, as 0644 & 077 is 044.
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        throw ArgumentError(
            QStringLiteral("argument --json-args-file: %1 is not a private restart record").arg(path));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ArgumentError(QStringLiteral("argument --json-args-file: %1").arg(file.errorString()));
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    file.close();
    // The file is removed only once it is known to be a record written by
    // restart(): any other file named here stays as it was.
    const QVariantMap record = doc.object().toVariantMap();
    // The names come from a default Args, so a new argument is accepted as soon as to_map() lists
    // it; url is added because restart_record() writes it.
    QStringList known = Args{}.to_map().keys();
    known << QStringLiteral("url");
    // The key test alone would pass an empty object, so it is the three required keys that reject
    // {}.
    const bool is_record =
        doc.isObject() &&
        std::all_of(record.keyBegin(), record.keyEnd(),
                    [&known](const QString &key) { return known.contains(key); }) &&
        record.contains(QStringLiteral("command")) && record.contains(QStringLiteral("session")) &&
        record.contains(QStringLiteral("override_restore"));
    if (!is_record)
        throw ArgumentError(
            QStringLiteral("argument --json-args-file: %1 is not a restart record").arg(path));
    QFile::remove(path);
    return record;
}

// ---------------------------------------------------------------- commands

namespace quitter_commands {

using commands::ArgType;
using commands::CommandCall;

// Turns a missing Quitter into an error for the command's user, where a plain dereference would
// crash.
Quitter &require_quitter()
{
    if (!quitter())
        throw commands::CommandError(QStringLiteral("The program is not running"));
    return *quitter();
}

const commands::Registration quit_command(
    commands::declare("quit",
                      [](const CommandCall &call) {
                          const QString session = call.text("session");
                          const bool save = call.flag("save");
                          if (!session.isEmpty() && !save)
                              throw commands::CommandError(
                                  QStringLiteral("Session name given without --save!"));
                          Quitter &q = require_quitter();
                          QString to_save = session;
                          if (save && to_save.isEmpty() && q.hooks().default_session)
                              to_save = q.hooks().default_session();
                          // Without a name to save under, the error is logged and the quitting
                          // still goes on.
                          if (save && to_save.isEmpty())
                              TLOG_ERROR(log::destroy(),
                                         QStringLiteral("Failed to save session! sessions are not "
                                                        "available"));
                          q.shutdown(0, to_save);
                      })
        .desc("Quit tarnwick.")
        .opt("session", ArgType::text(), QString(), "The name of the session to save.")
        .completion("session")
        .flag("save", ArgType::boolean(), false,
              "When quitting, save the current session (or the given one)."));

const commands::Registration restart_command(
    commands::declare("restart",
                      [](const CommandCall &) {
                          Quitter &q = require_quitter();
                          bool spawned = false;
                          try {
                              // This saves the open windows, private ones included, as _restart
                              // and names that session in the record.
                              spawned = q.restart({}, QStringLiteral("_restart"));
                          } catch (const Error &e) {
                              TLOG_ERROR(log::destroy(),
                                         QStringLiteral("Failed to save session: %1").arg(e.text()));
                              throw commands::CommandError(
                                  QStringLiteral("Failed to save session: %1!").arg(e.text()));
                          }
                          // After a failed spawn the program keeps running. No session is passed,
                          // as restart() has saved it already.
                          if (spawned)
                              q.shutdown(0, QString(), false, true);
                      })
        .desc("Restart tarnwick while keeping existing tabs open."));

}  // namespace quitter_commands

}  // namespace tarn::app
