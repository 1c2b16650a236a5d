/*
 * Takes log records from the named loggers and passes them to a console sink, an in-memory ring
 * buffer and additional registered handlers. One State object, guarded by a recursive mutex, holds
 * the sinks, the options and the active message hiders. The lowest level of the sinks is cached in
 * g_min_level, which lets disabled log calls stop early, so it has to be refreshed whenever the
 * set of sinks changes. A console sink for warnings exists from the start; init_log() replaces it,
 * and init_from_config() later adjusts the levels.
 */
#include "utils/log.h"

#include "utils/error.h"
#include "utils/logfilter.h"
#include "utils/loghandlers.h"
#include "utils/logqt.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#ifdef Q_OS_WIN
#define NOMINMAX
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarn::log {

namespace detail {
// Until init_log() runs, warnings and worse go to standard error.
int g_min_level = static_cast<int>(Level::Warning);
}  // namespace detail

namespace log_detail {

struct State
{
    LogOptions options;
    // Lets records from before init_log() reach standard error.
    std::unique_ptr<ConsoleHandler> console =
        std::make_unique<ConsoleHandler>(Level::Warning, LogFormat::Simple, false);
    // Null until init_log() runs with a nonzero `loglines`, so users of it must check.
    std::unique_ptr<RAMHandler> ram;
    // Not owned: a handler has to be removed with remove_handler() before it is destroyed.
    std::vector<LogHandler *> extra_handlers;
    // Not owned either; each HiddenMessages adds itself when constructed and removes itself when
    // destroyed.
    std::vector<const HiddenMessages *> hidden;
};

// Never destroyed: records may still come in while static objects die.
State &state()
{
    static State *const instance = new State;
    return *instance;
}

bool stderr_exists()
{
#ifdef Q_OS_WIN
    return _fileno(stderr) >= 0 && _get_osfhandle(_fileno(stderr)) >= 0;
#else
    // Reading the descriptor flags has no side effect and fails when the descriptor is closed.
    return ::fcntl(STDERR_FILENO, F_GETFD) != -1;
#endif
}

bool stderr_is_terminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr));
#else
    return ::isatty(STDERR_FILENO);
#endif
}

// POSIX terminals understand colour escapes; the Windows console does once
// it is switched to escape processing.
bool platform_has_colours()
{
#ifdef Q_OS_WIN
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode() fails when standard error is redirected to a file or pipe, so the result is
    // false there.
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) &&
           ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    return true;
#endif
}

LogFormat console_format(Level level, bool json)
{
    if (json)
        return LogFormat::Json;
    // Debug (10) and VDebug (9) get the extended format, Info (20) and above the simple one.
    return level <= Level::Debug ? LogFormat::Extended : LogFormat::Simple;
}

// The record written when a sink logs while it writes a record.
void write_nested(const LogRecord &record)
{
    const QByteArray line = format_record(record, LogFormat::Simple).toUtf8() + '\n';
    // Writes straight to the stream, past every handler, so it cannot recurse into them.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

}  // namespace log_detail

namespace detail {

std::recursive_mutex &log_mutex()
{
    // Recursive because functions that hold it call others that lock again: add_handler() calls
    // refresh_min_level(), and init_from_config() logs. Like State it is never destroyed.
    static auto *const mutex = new std::recursive_mutex;
    return *mutex;
}

void refresh_min_level()
{
    const LogLock lock(log_mutex());
    const log_detail::State &state = log_detail::state();
    // One above Critical, so that without a sink no level is enabled. With the console at Warning
    // (30) and the ring buffer at Debug (10) the result is 10.
    int lowest = static_cast<int>(Level::Critical) + 1;
    const auto lower = [&lowest](const LogHandler *handler) {
        if (handler)
            lowest = std::min(lowest, static_cast<int>(handler->level()));
    };
    lower(state.console.get());
    lower(state.ram.get());
    std::for_each(state.extra_handlers.begin(), state.extra_handlers.end(), lower);
    g_min_level = lowest;
}

void add_handler(LogHandler *handler)
{
    const LogLock lock(log_mutex());
    log_detail::state().extra_handlers.push_back(handler);
    refresh_min_level();
}

void remove_handler(LogHandler *handler)
{
    const LogLock lock(log_mutex());
    auto &handlers = log_detail::state().extra_handlers;
    // A handler that was never added leaves the list unchanged.
    handlers.erase(std::remove(handlers.begin(), handlers.end(), handler), handlers.end());
    refresh_min_level();
}

}  // namespace detail

Logger::Logger(QString name) : m_name(std::move(name)) {}

void Logger::log(Level level, const QString &message, const char *file, const char *func,
                 int line, const QString &exc_text) const
{
    LogRecord record = LogRecord::make(m_name, level, message, file, func, line);
    record.exc_text = exc_text;
    handle_record(record);
}

void handle_record(const LogRecord &record)
{
    // A sink that logs while writing (say, Qt warning about the output
    // device) must not re-enter the sinks.
    thread_local bool writing = false;
    // The flag is per thread: a nested call on the same thread ends here, while other threads wait
    // for the mutex below. The mutex alone would not stop the nesting, since it is recursive.
    if (writing) {
        log_detail::write_nested(record);
        return;
    }
    const detail::LogLock lock(detail::log_mutex());
    const log_detail::State &state = log_detail::state();
    // A hidden record reaches no sink at all, the ring buffer included.
    for (const HiddenMessages *hidden : state.hidden) {
        if (hidden->hides(record.name, record.message))
            return;
    }
    writing = true;
    // Clears the flag even when a handler throws; otherwise this thread would write all later
    // records as nested ones.
    struct Reset
    {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{writing};
    if (state.console)
        state.console->handle(record);
    if (state.ram)
        state.ram->handle(record);
    for (LogHandler *handler : state.extra_handlers)
        handler->handle(record);
}

const QStringList &logger_names()
{
    // Same names in the same order as the logger definitions below; keep the two in step.
    static const QStringList names = {
        "statusbar", "completion", "init",     "url",      "destroy",      "modes",
        "webview",   "misc",       "mouse",    "procs",    "hints",        "keyboard",
        "commands",  "signals",    "downloads", "js",      "qt",           "ipc",
        "shlexer",   "save",       "message",  "config",   "sessions",     "webelem",
        "prompt",    "network",    "sql",      "greasemonkey", "extensions"};
    return names;
}

// The function-local static builds a logger on its first call, so it can be used while other
// static objects are still being constructed. The function name doubles as the logger name.
#define TARN_DEFINE_LOGGER(name)         \
    Logger &name()                       \
    {                                    \
        static Logger logger(#name);     \
        return logger;                   \
    }
TARN_DEFINE_LOGGER(statusbar)
TARN_DEFINE_LOGGER(completion)
TARN_DEFINE_LOGGER(init)
TARN_DEFINE_LOGGER(url)
TARN_DEFINE_LOGGER(destroy)
TARN_DEFINE_LOGGER(modes)
TARN_DEFINE_LOGGER(webview)
TARN_DEFINE_LOGGER(misc)
TARN_DEFINE_LOGGER(mouse)
TARN_DEFINE_LOGGER(procs)
TARN_DEFINE_LOGGER(hints)
TARN_DEFINE_LOGGER(keyboard)
TARN_DEFINE_LOGGER(commands)
TARN_DEFINE_LOGGER(signals)
TARN_DEFINE_LOGGER(downloads)
TARN_DEFINE_LOGGER(js)
TARN_DEFINE_LOGGER(qt)
TARN_DEFINE_LOGGER(ipc)
TARN_DEFINE_LOGGER(shlexer)
TARN_DEFINE_LOGGER(save)
TARN_DEFINE_LOGGER(message)
TARN_DEFINE_LOGGER(config)
TARN_DEFINE_LOGGER(sessions)
TARN_DEFINE_LOGGER(webelem)
TARN_DEFINE_LOGGER(prompt)
TARN_DEFINE_LOGGER(network)
TARN_DEFINE_LOGGER(sql)
TARN_DEFINE_LOGGER(greasemonkey)
TARN_DEFINE_LOGGER(extensions)
#undef TARN_DEFINE_LOGGER

QString level_name(Level level)
{
    switch (level) {
    case Level::VDebug:
        return QStringLiteral("VDEBUG");
    case Level::Debug:
        return QStringLiteral("DEBUG");
    case Level::Info:
        return QStringLiteral("INFO");
    case Level::Warning:
        return QStringLiteral("WARNING");
    case Level::Error:
        return QStringLiteral("ERROR");
    // Leaves the switch so that the return below also covers a number outside the enum.
    case Level::Critical:
        break;
    }
    return QStringLiteral("CRITICAL");
}

std::optional<Level> level_from_name(const QString &name)
{
    for (const Level level : {Level::VDebug, Level::Debug, Level::Info, Level::Warning,
                              Level::Error, Level::Critical}) {
        // The whole name must match: "warning" is found, "warn" is not.
        if (name.compare(level_name(level), Qt::CaseInsensitive) == 0)
            return level;
    }
    return std::nullopt;
}

Level parse_level(const QString &name)
{
    const std::optional<Level> level = level_from_name(name);
    if (!level)
        throw ValueError(QStringLiteral("Invalid log level: %1").arg(name));
    return *level;
}

void init_log(const LogOptions &options)
{
    using namespace log_detail;
    Level level = parse_level(options.loglevel.isEmpty() ? QStringLiteral("info")
                                                         : options.loglevel);
    // --debug only ever lowers the level: "error" becomes Debug, "vdebug" stays VDebug.
    if (options.debug && level > Level::Debug)
        level = Level::Debug;
    // Like the level, the filter is parsed before State is touched, so a throw leaves the earlier
    // set-up intact.
    const LogFilter filter = LogFilter::parse(options.logfilter);

    const detail::LogLock lock(detail::log_mutex());
    State &s = state();
    s.options = options;
    // Stays null when standard error is closed; the functions that use the console check for that.
    s.console.reset();
    if (stderr_exists()) {
        // `force_color` only stands in for the terminal test; it overrides neither --nocolor nor a
        // platform without colours.
        const bool color = options.color && platform_has_colours() &&
                           (stderr_is_terminal() || options.force_color);
        s.console = std::make_unique<ConsoleHandler>(
            level, console_format(level, options.json_logging), color, filter);
    }
    s.ram.reset();
    // -1 passes this test too and gives an unbounded buffer.
    if (options.loglines != 0)
        s.ram = std::make_unique<RAMHandler>(options.loglines);
    // Has to follow the replacement of both sinks, since the threshold is computed from them.
    detail::refresh_min_level();
    install_qt_message_handler();
}

void init_from_config(const QString &ram_level, const QString &console_level)
{
    using namespace log_detail;
    const detail::LogLock lock(detail::log_mutex());
    State &s = state();
    if (s.options.debug) {
        TLOG_DEBUG(init(), QStringLiteral("--debug flag overrides log configs"));
        return;
    }
    // Both names are parsed before either sink changes, so a bad console level does not leave the
    // ring buffer half updated.
    const Level ram = parse_level(ram_level);
    const Level console = parse_level(console_level);
    if (s.ram)
        s.ram->set_level(ram);
    if (!s.console)
        return;
    if (!s.options.loglevel.isEmpty()) {
        TLOG_DEBUG(init(), QStringLiteral("--loglevel flag overrides logging.level.console"));
        return;
    }
    s.console->set_level(console);
    // JSON output stays JSON; otherwise the format follows the new level, so "debug" switches to
    // the extended one.
    s.console->set_format(console_format(console, s.console->format() == LogFormat::Json));
}

void shutdown_log()
{
    uninstall_qt_message_handler();
}

const LogOptions &log_options()
{
    // The lock covers only the lookup. The reference points at the live options, which the next
    // init_log() overwrites.
    const detail::LogLock lock(detail::log_mutex());
    return log_detail::state().options;
}

void set_log_capacity(int capacity)
{
    if (capacity < 0)
        throw Error(QStringLiteral("Can't set a negative log capacity!"));
    const detail::LogLock lock(detail::log_mutex());
    RAMHandler *ram = log_detail::state().ram.get();
    if (!ram)
        throw Error(QStringLiteral("No log ring buffer. Started with --loglines 0?"));
    ram->change_log_capacity(capacity);
}

void set_console_filter(const QString &text)
{
    const detail::LogLock lock(detail::log_mutex());
    ConsoleHandler *console = log_detail::state().console.get();
    if (!console)
        throw Error(QStringLiteral("No log.console_filter. Not attached to a console?"));
    console->set_filter(LogFilter::parse(text));
}

// The pointer belongs to State and dies with the next init_log(), so fetch it anew instead of
// storing it. Null without a ring buffer.
RAMHandler *ram_handler()
{
    const detail::LogLock lock(detail::log_mutex());
    return log_detail::state().ram.get();
}

ConsoleHandler *console_handler()
{
    const detail::LogLock lock(detail::log_mutex());
    return log_detail::state().console.get();
}

void stub(const QString &suffix, const char *func, const char *file, int line)
{
    QString text = QStringLiteral("STUB: ") + QString::fromUtf8(func);
    if (!suffix.isEmpty())
        text += QStringLiteral(" (%1)").arg(suffix);
    // Calls log() directly because the TLOG macros would record this function's own file and line
    // instead of the caller's.
    if (misc().enabled(Level::Warning))
        misc().log(Level::Warning, text, file, func, line);
}

HiddenMessages::HiddenMessages(QString pattern, QString logger)
    : m_pattern(std::move(pattern)), m_logger(std::move(logger))
{
    const detail::LogLock lock(detail::log_mutex());
    // Registers the object's own address, which is why the class cannot be copied.
    log_detail::state().hidden.push_back(this);
}

HiddenMessages::~HiddenMessages()
{
    const detail::LogLock lock(detail::log_mutex());
    auto &hidden = log_detail::state().hidden;
    hidden.erase(std::remove(hidden.begin(), hidden.end(), this), hidden.end());
}

bool HiddenMessages::hides(const QString &logger, const QString &message) const
{
    // The logger name must match exactly, while white space around the message is ignored. An
    // empty pattern hides every record of that logger.
    return logger == m_logger && message.trimmed().startsWith(m_pattern);
}

HiddenMessages hide_qt_warning(const QString &pattern, const QString &logger)
{
    // Returned without a copy or move, so the address registered by the constructor is that of the
    // caller's object.
    return HiddenMessages(pattern, logger);
}

// Installing null brings back Qt's default handler and returns the one that was active, which the
// destructor needs.
QtMessageHandlerDisabled::QtMessageHandlerDisabled() : m_previous(qInstallMessageHandler(nullptr))
{
}

QtMessageHandlerDisabled::~QtMessageHandlerDisabled()
{
    // Nested objects must end in reverse order of creation, or an outdated handler is put back.
    qInstallMessageHandler(m_previous);
}

QtMessageHandlerDisabled disable_qt_msghandler()
{
    return QtMessageHandlerDisabled();
}

}  // namespace tarn::log
