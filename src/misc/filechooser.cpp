/*
 * Runs an external program that picks files or folders and turns its output into checked paths.
 * start() launches it, with a temporary file in place of "{}" if an argument asks for one;
 * on_finished() reads that file or the standard output, and validate() drops what does not fit the
 * mode. Failed starts and completed runs alike end in finish(), which emits the result.
 * choose_files() wraps such a run in a local event loop.
 */
#include "misc/filechooser.h"

#include "config/config.h"
#include "utils/error.h"
#include "utils/log.h"
#include "utils/message.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTemporaryFile>

namespace tarn::filechooser {

namespace filechooser_detail {

const QString placeholder = QStringLiteral("{}");

// The lines of `data`, decoded as file names, without empty ones.
QStringList decode_lines(const QByteArray &data)
{
    // Handles both line endings: "a\r\n\nb\n" gives "a" and "b".
    QStringList lines;
    for (QByteArray line : data.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines << QFile::decodeName(line);
    }
    return lines;
}

bool uses_tempfile(const QStringList &command)
{
    // Starts at 1 because "{}" is replaced only in the arguments, not in the program name.
    for (int i = 1; i < command.size(); ++i) {
        if (command.at(i).contains(placeholder))
            return true;
    }
    return false;
}

}  // namespace filechooser_detail

QString command_option(Mode mode)
{
    switch (mode) {
    case Mode::single_file:
        return QStringLiteral("fileselect.single_file.command");
    case Mode::multiple_files:
        return QStringLiteral("fileselect.multiple_files.command");
    case Mode::folder:
        break;
    }
    return QStringLiteral("fileselect.folder.command");
}

QStringList validate(const QStringList &paths, Mode mode)
{
    // The cut to one path comes before the checks, so outside multiple_files a bad first path
    // gives an empty result even if the second one would have passed.
    QStringList chosen = paths;
    if (mode != Mode::multiple_files && chosen.size() > 1) {
        message::warning(QStringLiteral("More than one file/folder chosen, using only the first"));
        chosen = chosen.mid(0, 1);
    }
    QStringList result;
    for (const QString &path : qAsConst(chosen)) {
        // QFileInfo follows symbolic links: a link counts as its target, and a broken one as
        // non-existent.
        const QFileInfo info(path);
        if (!info.exists()) {
            message::warning(QStringLiteral("Ignoring non-existent file '%1'").arg(path));
        } else if (mode == Mode::folder && !info.isDir()) {
            message::warning(QStringLiteral("Expected folder but got file, ignoring '%1'").arg(path));
        } else if (mode != Mode::folder && !info.isFile()) {
            message::warning(QStringLiteral("Expected file but got folder, ignoring '%1'").arg(path));
        } else {
            result << path;
        }
    }
    return result;
}

// ---------------------------------------------------------------- ExternalFileChooser

ExternalFileChooser::ExternalFileChooser(Mode mode, QObject *parent)
    : ExternalFileChooser(mode, config::instance().get(command_option(mode)).toStringList(), parent)
{
}

ExternalFileChooser::ExternalFileChooser(Mode mode, const QStringList &command, QObject *parent)
    : QObject(parent), m_mode(mode), m_command(command)
{
}

ExternalFileChooser::~ExternalFileChooser()
{
    if (is_running()) {
        // Without the disconnect, waitForFinished() could deliver the end of the killed process to
        // on_finished() while this object is being destroyed.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

bool ExternalFileChooser::is_running() const
{
    // m_process stays set after the run, so the pointer alone does not tell whether the program
    // still runs.
    return m_process && m_process->state() != QProcess::NotRunning;
}

void ExternalFileChooser::start()
{
    namespace d = filechooser_detail;
    if (m_process)
        throw ProgrammingError(QStringLiteral("The file chooser was started already"));
    if (m_command.isEmpty()) {
        message::error(QStringLiteral("No program set in %1").arg(command_option(m_mode)));
        // This emits finished before start() returns, so callers must connect first.
        finish({});
        return;
    }
    QStringList args = m_command.mid(1);
    if (d::uses_tempfile(m_command)) {
        m_tempfile = std::make_unique<QTemporaryFile>(
            QDir(QDir::tempPath()).filePath(QStringLiteral("tarnwick-fileselect-XXXXXX")));
        if (!m_tempfile->open()) {
            message::error(
                QStringLiteral("Error while creating tempfile: %1").arg(m_tempfile->errorString()));
            m_tempfile.reset();
            finish({});
            return;
        }
        m_tempfile->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Closing keeps the file on disk for the program to write to; it is removed when
        // m_tempfile is destroyed.
        m_tempfile->close();
        m_tempfile_path = m_tempfile->fileName();
        // Replaces "{}" inside longer arguments too: "--out={}" becomes "--out=" followed by the
        // path.
        for (QString &arg : args)
            arg.replace(d::placeholder, m_tempfile->fileName());
    }
    m_process = new QProcess(this);
    m_process->setProgram(m_command.first());
    m_process->setArguments(args);
    // Keeps error output from being read as chosen paths.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &ExternalFileChooser::on_finished);
    // Only a failed start lacks a finished signal from QProcess. A crash is followed by one, so
    // reacting to it here as well would end the run twice.
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            on_failed();
    });
    TLOG_DEBUG(log::procs(), QStringLiteral("Executing: %1 %2")
                                 .arg(m_command.first(), args.join(QLatin1Char(' '))));
    m_process->start(QIODevice::ReadOnly);
}

void ExternalFileChooser::on_failed()
{
    message::error(QStringLiteral("Choose-file '%1' failed to start: %2")
                       .arg(m_command.first(), m_process->errorString()));
    finish({});
}

void ExternalFileChooser::on_finished()
{
    // An unsuccessful end is only logged: paths written before an exit with status 1, say, are
    // still read and validated.
    if (m_process->exitStatus() != QProcess::NormalExit || m_process->exitCode() != 0) {
        TLOG_WARNING(log::procs(), QStringLiteral("The file chooser %1 ended unsuccessfully (%2)")
                                       .arg(m_command.first())
                                       .arg(m_process->exitCode()));
    }
    const QStringList paths = m_tempfile
                                  ? read_tempfile()
                                  : filechooser_detail::decode_lines(m_process->readAllStandardOutput());
    finish(validate(paths, m_mode));
}

QStringList ExternalFileChooser::read_tempfile()
{
    // Opens the file afresh by name, which gives its present content, also when the program
    // replaced the file instead of writing into it.
    QFile file(m_tempfile->fileName());
    if (!file.open(QIODevice::ReadOnly)) {
        message::error(QStringLiteral("Failed to open tempfile %1 (%2)!")
                           .arg(file.fileName(), file.errorString()));
        return {};
    }
    return filechooser_detail::decode_lines(file.readAll());
}

void ExternalFileChooser::finish(const QStringList &paths)
{
    // Removes the file.
    m_tempfile.reset();
    // The file is already gone when receivers run; its content was read before.
    Q_EMIT finished(paths);
}

QStringList choose_files(Mode mode)
{
    ExternalFileChooser chooser(mode);
    QStringList result;
    QEventLoop loop;
    bool done = false;
    QObject::connect(&chooser, &ExternalFileChooser::finished, &loop,
                     [&](const QStringList &paths) {
                         result = paths;
                         done = true;
                         loop.quit();
                     });
    chooser.start();
    // start() may have finished already, as with an empty command. A quit() before exec() has no
    // effect, so entering the loop then would wait forever.
    if (!done)
        loop.exec();
    return result;
}

}  // namespace tarn::filechooser
