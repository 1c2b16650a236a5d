/*
 * Prepares the process before the application object exists and decides whether the start may go
 * on. early_init installs the signal handlers, sets up logging from the Args and then checks the
 * SQLite driver, the Qt version and SSL support in turn. The first failed check goes through
 * fatal_early_error, which reports it and supplies the exit status. An empty optional from
 * early_init means that the start-up continues.
 */
#include "app/earlyinit.h"

#include "utils/log.h"
#include "utils/version.h"

#include <QApplication>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSslSocket>
#include <QRegularExpression>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <execinfo.h>
#include <unistd.h>

namespace tarn::app {

namespace earlyinit_detail {

// Applies both to the Qt the program was compiled with and to the one loaded at run time.
const char *const minimum_qt = "5.12.0";

// Async-signal-safe: writes the stack of the interrupted code to stderr.
void write_traceback(int signum)
{
    char header[64];
    const int len = std::snprintf(header, sizeof header, "Fatal signal %d, stack:\n", signum);
    if (len > 0)
        (void)!::write(STDERR_FILENO, header, static_cast<size_t>(len));
    void *frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

// The default action is restored before the signal is raised again; otherwise this handler would
// be entered once more. The process thus still ends by the original signal, and its parent sees
// that, with a core dump where the system makes one.
void on_fatal_signal(int signum)
{
    write_traceback(signum);
    std::signal(signum, SIG_DFL);
    std::raise(signum);
}

// Returns after writing, so the program carries on; SIGUSR1 shows where a running process is at
// that moment.
void on_dump_signal(int signum)
{
    write_traceback(signum);
}

void install_traceback_writer()
{
    // Make sure backtrace() has loaded what it needs before a crash.
    void *warmup[1];
    ::backtrace(warmup, 1);
    for (int signum : {SIGSEGV, SIGFPE, SIGABRT, SIGBUS, SIGILL})
        std::signal(signum, on_fatal_signal);
    std::signal(SIGUSR1, on_dump_signal);
}

}  // namespace earlyinit_detail

// Compiled 5.15.2 with runtime 5.11.3 gives a fatal text naming "5.11.3 (compiled 5.15.2)". A
// runtime of exactly 5.12.0 gives only a warning, and with anything newer both texts stay empty.
QtVersionCheck check_qt_version(const QString &compiled, const QString &runtime)
{
    QtVersionCheck result;
    const VersionNumber minimum = VersionNumber::parse(QString::fromLatin1(earlyinit_detail::minimum_qt));
    const VersionNumber compiled_version = VersionNumber::parse(compiled);
    const VersionNumber runtime_version = VersionNumber::parse(runtime);
    if (compiled_version < minimum || runtime_version < minimum) {
        const QString installed = compiled == runtime
                                      ? runtime
                                      : QStringLiteral("%1 (compiled %2)").arg(runtime, compiled);
        result.fatal = QStringLiteral("Fatal error: Qt >= %1 is required, but %2 is installed.")
                           .arg(QString::fromLatin1(earlyinit_detail::minimum_qt), installed);
    } else if (runtime_version == minimum) {
        result.warning = QStringLiteral(
            "Running on Qt 5.12.0. Doing so is unsupported (newer 5.12.x versions are fine).");
    }
    return result;
}

// Returns an empty string when nothing is lacking, else HTML, so the caller must pass it on as
// rich text. The driver list is escaped before it is inserted.
QString check_required_components()
{
    // Everything else the program needs is linked in; the SQLite driver is
    // a plugin that is looked up at run time.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        return QStringLiteral("Fatal error: <b>QtSql's SQLite driver</b> is required to run "
                              "tarnwick but could not be loaded!<br/><br/>The error encountered "
                              "was:<br/>%1")
            .arg(QStringLiteral("No QSQLITE driver among the available SQL drivers (%1)")
                     .arg(QSqlDatabase::drivers().join(QStringLiteral(", ")))
                     .toHtmlEscaped());
    }
    return QString();
}

int fatal_early_error(const QString &text, const Args &args, bool rich)
{
    if (args.no_err_windows) {
        QString plain = text;
        if (rich) {
            // Line breaks are converted before the remaining tags are stripped, or they would
            // vanish with them. Entities come after the tags, so an escaped "<" is not mistaken
            // for one, and "&amp;" comes last so that "&amp;lt;" ends as "&lt;" and not as "<".
            plain.replace(QStringLiteral("<br/>"), QStringLiteral("\n"));
            plain.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
            plain.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
                .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        }
        QTextStream err(stderr);
        err << plain << "\n" << "Exiting because of --no-err-windows." << "\n";
        return 1;
    }
    QApplication *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    std::unique_ptr<QApplication> own_app;
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
    // static.
    static int argc = 1;
    static char arg0[] = "tarnwick";
    static char *argv[] = {arg0, nullptr};
    if (!app)
        own_app = std::make_unique<QApplication>(argc, argv);
    QString message = QStringLiteral("<b>tarnwick could not start:</b><br/><br/>%ERROR%");
    // The box shows rich text, so a plain message is escaped to keep its "<" and "&" visible.
    message.replace(QStringLiteral("%ERROR%"), rich ? text : text.toHtmlEscaped());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("tarnwick: Fatal error!"), message);
    box.setTextFormat(Qt::RichText);
    box.resize(box.sizeHint());
    box.exec();
    return 1;
}

std::optional<int> early_init(const Args &args)
{
    earlyinit_detail::install_traceback_writer();

    log::LogOptions options;
    options.loglevel = args.loglevel;
    options.debug = args.debug;
    options.color = args.color;
    options.force_color = args.force_color;
    options.json_logging = args.json_logging;
    options.loglines = args.loglines;
    options.logfilter = args.logfilter;
    // Has to come before the checks, since the version check may log a warning.
    log::init_log(options);

    const QString missing = check_required_components();
    if (!missing.isEmpty())
        return fatal_early_error(missing, args, true);

    // QT_VERSION_STR is fixed when compiling, while qVersion() asks the loaded library, so the two
    // can differ.
    const QtVersionCheck qt = check_qt_version(QStringLiteral(QT_VERSION_STR),
                                               QString::fromLatin1(qVersion()));
    if (!qt.fatal.isEmpty())
        return fatal_early_error(qt.fatal, args);
    if (!qt.warning.isEmpty())
        TLOG_WARNING(log::init(), qt.warning);

    if (!QSslSocket::supportsSsl())
        return fatal_early_error(QStringLiteral("Fatal error: Your Qt is built without SSL support."), args);

    // QtWebEngine needs OpenGL contexts shared before the application object
    // exists, even when it ends up unused.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return std::nullopt;
}

}  // namespace tarn::app
