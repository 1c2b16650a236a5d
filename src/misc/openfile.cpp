/*
 * Opens a file with an external program or with the desktop's default handler. Two process-wide
 * hooks supply the configured dispatcher and the way to start a process; they are read on each
 * use, so they can be installed late or replaced. open_file() settles the sandbox state, picks a
 * command line, splits it and passes program and arguments to start_detached().
 */
#include "misc/openfile.h"

#include "utils/error.h"
#include "utils/log.h"
#include "utils/shellsplit.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace tarn {

namespace openfile_detail {

DetachedProcessStarter &process_starter()
{
    static DetachedProcessStarter starter;
    return starter;
}

OpenDispatcherReader &dispatcher_reader()
{
    static OpenDispatcherReader reader;
    return reader;
}

QString configured_dispatcher()
{
    const auto &reader = dispatcher_reader();
    return reader ? reader() : QString();
}

void start_detached(const QString &program, const QStringList &args)
{
    const QString label = QStringLiteral("open-file");
    // An installed starter takes over completely, including how failures are reported; the Error
    // below belongs to the Qt fallback.
    if (const auto &starter = process_starter()) {
        starter(program, args, label);
        return;
    }
    TLOG_DEBUG(log::procs(), QStringLiteral("Starting %1 process %2 %3").arg(label, program, args.join(QLatin1Char(' '))));
    if (!QProcess::startDetached(program, args))
        throw Error(QStringLiteral("Error while spawning %1 process: %2 could not be started.").arg(label, program));
}

}  // namespace openfile_detail

void set_detached_process_starter(DetachedProcessStarter starter)
{
    openfile_detail::process_starter() = std::move(starter);
}

void set_open_dispatcher_reader(OpenDispatcherReader reader)
{
    openfile_detail::dispatcher_reader() = std::move(reader);
}

bool is_flatpak()
{
    return QFileInfo::exists(QStringLiteral("/.flatpak-info"));
}

void open_file(const QString &filename, const std::optional<QString> &cmdline)
{
    open_file(filename, cmdline, is_flatpak());
}

void open_file(const QString &filename, const std::optional<QString> &cmdline, bool sandboxed)
{
    // Blank text counts as not given, so a command line of spaces falls through to the dispatcher,
    // and a blank dispatcher to the system application.
    const auto given = [](const QString &text) { return !text.trimmed().isEmpty(); };
    QString command = cmdline.value_or(QString());
    if (given(command) && sandboxed)
        throw Error(QStringLiteral("Cannot spawn download dispatcher from sandbox"));
    if (!given(command)) {
        const QString dispatcher = openfile_detail::configured_dispatcher();
        if (sandboxed && given(dispatcher)) {
            TLOG_WARNING(log::misc(),
                         QStringLiteral("Ignoring download dispatcher from config in sandbox environment"));
        } else {
            command = dispatcher;
        }
    }

    if (!given(command)) {
        const QUrl url = QUrl::fromLocalFile(filename);
        TLOG_DEBUG(log::misc(), QStringLiteral("Opening %1 with the system application").arg(url.toDisplayString()));
        QDesktopServices::openUrl(url);
        return;
    }

    QStringList args = shell_split(command);
    if (args.isEmpty())
        throw ValueError(QStringLiteral("No program given in command line %1").arg(command));
    const QString program = args.takeFirst();
    // Replacing after the split keeps the file name one argument: "view -n {}" with "/tmp/a b.pdf"
    // gives "-n" and "/tmp/a b.pdf", despite the space.
    for (QString &arg : args)
        arg.replace(QStringLiteral("{}"), filename);
    // Tests the unsplit command, because the arguments no longer contain "{}" here. "view -n" gets
    // the file name appended.
    if (!command.contains(QStringLiteral("{}")))
        args << filename;
    TLOG_DEBUG(log::misc(), QStringLiteral("Opening %1 with %2").arg(filename, (QStringList{program} + args).join(QLatin1Char(' '))));
    openfile_detail::start_detached(program, args);
}

}  // namespace tarn
