/*
 * Feeds Qt's own messages into the application's log. Under the logging lock, qt_message_handler()
 * replaces an empty text, adds help to a missing xcb plugin message, picks the level and stops
 * early if the level is below the minimum; otherwise it builds a LogRecord and passes it to
 * handle_record(). Known noise is recognized by its prefix and lowered to DEBUG. The fault handler
 * disabler is shared state, set from outside and called from the message handler.
 */
#include "utils/logqt.h"

#include "utils/log.h"
#include "utils/loghandlers.h"
#include "utils/stacktrace.h"

#include <QRegularExpression>

namespace tarn::log {

namespace logqt_detail {

// A function-local static is ready at the first call, whatever order the globals are initialized
// in. It is empty until set_fault_handler_disabler() fills it, so it has to be tested before it is
// called.
std::function<void()> &fault_handler_disabler()
{
    static std::function<void()> disable;
    return disable;
}

// Maps by name because the numbers of QtMsgType do not follow severity: QtInfoMsg is 4, above
// QtFatalMsg with 3. Fatal leaves the switch and ends as Critical.
Level qt_level(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return Level::Debug;
    case QtInfoMsg:
        return Level::Info;
    case QtWarningMsg:
        return Level::Warning;
    case QtCriticalMsg:
        return Level::Error;
    case QtFatalMsg:
        break;
    }
    return Level::Critical;
}

// Blanks around the message are ignored, but the prefix must match in letter case. Whatever
// follows the prefix, such as a glyph number, does not matter.
bool is_harmless(const QString &msg)
{
    const QString stripped = msg.trimmed();
    for (const QString &prefix : harmless_qt_messages()) {
        if (stripped.startsWith(prefix))
            return true;
    }
    return false;
}

// The Qt category "js" becomes "qt-js". A dotted one such as "qt.svg" becomes "qt-qt.svg", which
// LogRecord::category() cuts to "qt-qt".
QString logger_name(const char *category)
{
    if (!category || qstrcmp(category, "default") == 0)
        return QStringLiteral("qt");
    return QStringLiteral("qt-") + QString::fromUtf8(category);
}

QString function_name(const char *function)
{
    if (!function || !*function)
        return QStringLiteral("none");
    const QString name = QString::fromUtf8(function);
    // The text formats join module, function and line with colons, so a name with colons of its
    // own, such as Foo::bar, is quoted to keep the parts apart.
    return name.contains(QLatin1Char(':')) ? QLatin1Char('"') + name + QLatin1Char('"') : name;
}

bool is_missing_xcb(const QString &msg)
{
    static const QRegularExpression pattern(
        QStringLiteral("could not (find|load|find or load) the Qt platform plugin \"xcb\""),
        QRegularExpression::CaseInsensitiveOption);
    // Searches the first line only; a mention further down does not count.
    return pattern.match(msg.section(QLatin1Char('\n'), 0, 0)).hasMatch();
}

const char *const xcb_hint =
    "\n\nQt's X11 platform plugin needs the X keyboard library libxkbcommon-x11, which is "
    "probably missing. Install it with the package manager of your system, e.g. "
    "\"apt install libxkbcommon-x11-0\" on Debian or Ubuntu, \"dnf install libxkbcommon-x11\" "
    "on Fedora or \"pacman -S libxkbcommon-x11\" on Arch Linux.";

}  // namespace logqt_detail

const QStringList &harmless_qt_messages()
{
    // A shorter entry silences more messages, so a new one should hold as much of the fixed
    // wording as possible.
    static const QStringList prefixes = {
        // libpng complaining about colour profiles of images
        QStringLiteral("libpng warning: iCCP:"),
        // fonts for scripts without OpenType support
        QStringLiteral("OpenType support missing for"),
        // a network reply reporting its error twice
        QStringLiteral("QNetworkReplyImplPrivate::error: Internal problem, this method must "
                       "only be called once."),
        QStringLiteral("load glyph failed "),
        QStringLiteral("content-type missing in HTTP POST, defaulting to "
                       "application/x-www-form-urlencoded."),
        QStringLiteral("Using blocking call!"),
        // a D-Bus service without properties, with and without escaped quotes
        QStringLiteral("\"Method \"GetAll\" with signature \"s\" on interface "
                       "\"org.freedesktop.DBus.Properties\" doesn't exist"),
        QStringLiteral("\"Method \\\"GetAll\\\" with signature \\\"s\\\" on interface "
                       "\\\"org.freedesktop.DBus.Properties\\\" doesn't exist\\n\""),
        QStringLiteral("WOFF support requires QtWebKit to be built with zlib support."),
        // window manager messages Qt does not know
        QStringLiteral("QXcbWindow: Unhandled client message: \"_E_"),
        QStringLiteral("QXcbWindow: Unhandled client message: \"_ECORE_"),
        QStringLiteral("QXcbWindow: Unhandled client message: \"_GTK_"),
        QStringLiteral("QXcbWindow: Unhandled client message: \"\""),
        QStringLiteral("SetProcessDpiAwareness failed:"),
        QStringLiteral("QObject::connect: Cannot connect (null)::stateChanged("
                       "QNetworkSession::State) to QNetworkReplyHttpImpl::"
                       "_q_networkSessionStateChanged(QNetworkSession::State)"),
        QStringLiteral("Image of format '' blocked because it is not considered safe."),
        // OpenSSL functions missing in the installed library version
        QStringLiteral("QSslSocket: cannot resolve "),
        QStringLiteral("Remote debugging server started successfully."),
        QStringLiteral("QXcbClipboard: SelectionRequest too old"),
        QStringLiteral("QObject::disconnect: Unexpected null parameter"),
        QStringLiteral("Attribute Qt::AA_ShareOpenGLContexts must be set before "
                       "QCoreApplication is created."),
#ifdef Q_OS_MACOS
        QStringLiteral("virtual void QSslSocketBackendPrivate::transmit() SSLRead failed "
                       "with: -9805"),
#endif
    };
    return prefixes;
}

void set_fault_handler_disabler(std::function<void()> disable)
{
    const detail::LogLock lock(detail::log_mutex());
    logqt_detail::fault_handler_disabler() = std::move(disable);
}

void qt_message_handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    using namespace logqt_detail;
    // Qt may call this from its own threads (QtWebEngine does).
    const detail::LogLock lock(detail::log_mutex());
    QString text = msg.isEmpty() ? QStringLiteral("Logged empty message!") : msg;
    if (is_missing_xcb(text)) {
        text += QLatin1String(xcb_hint);
        // Runs with the logging lock held, and before the level check, so it happens even if the
        // message itself is not logged.
        if (fault_handler_disabler())
            fault_handler_disabler()();
    }
    // The hint was added at the end, so it cannot disturb the prefix check. A harmless prefix wins
    // over the type Qt gave, even a critical one.
    const Level level = is_harmless(text) ? Level::Debug : qt_level(type);
    // Leaving here spares making the record and, in debug mode, walking the stack.
    if (static_cast<int>(level) < detail::g_min_level)
        return;
    LogRecord record = LogRecord::make(logger_name(context.category), level, std::move(text),
                                       context.file, nullptr, context.line > 0 ? context.line : -1);
    record.func_name = function_name(context.function);
    if (log_options().debug)
        record.stack = current_stack();
    handle_record(record);
}

void install_qt_message_handler()
{
    qInstallMessageHandler(qt_message_handler);
}

void uninstall_qt_message_handler()
{
    // Null brings back Qt's default message handler.
    qInstallMessageHandler(nullptr);
}

}  // namespace tarn::log
