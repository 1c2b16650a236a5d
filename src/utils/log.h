#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarn::log {

// Record levels, lowest first; the numbers are part of the JSON output.
enum class Level : int {
    VDebug = 9,
    Debug = 10,
    Info = 20,
    Warning = 30,
    Error = 40,
    Critical = 50,
};

namespace detail {
// Lowest level that any sink accepts right now. Records below it are never
// built: the TLOG macros test it before evaluating their message.
extern int g_min_level;
}  // namespace detail

// A named logger. The record's category (for filtering) is the first
// dot-separated component of the name.
class Logger
{
public:
    explicit Logger(QString name);

    const QString &name() const { return m_name; }

    bool enabled(Level level) const noexcept
    {
        return static_cast<int>(level) >= detail::g_min_level;
    }

    // Emits a record. `file` is the source path (its base name without
    // extension is the record's module); `exc_text` is the text of an
    // exception with its stack, or empty.
    void log(Level level, const QString &message, const char *file, const char *func, int line,
             const QString &exc_text = QString()) const;

private:
    QString m_name;
};

// The categories, in their fixed order.
const QStringList &logger_names();

Logger &statusbar();
Logger &completion();
Logger &init();
Logger &url();
Logger &destroy();
Logger &modes();
Logger &webview();
Logger &misc();
Logger &mouse();
Logger &procs();
Logger &hints();
Logger &keyboard();
Logger &commands();
Logger &signals();
Logger &downloads();
Logger &js();
Logger &qt();
Logger &ipc();
Logger &shlexer();
Logger &save();
Logger &message();
Logger &config();
Logger &sessions();
Logger &webelem();
Logger &prompt();
Logger &network();
Logger &sql();
Logger &greasemonkey();
Logger &extensions();

// ---------------------------------------------------------------------------
// Level names

// "VDEBUG", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
QString level_name(Level level);
// The level with the given name in any letter case, or nothing.
std::optional<Level> level_from_name(const QString &name);
// The level with the given name in any letter case; throws tarn::ValueError
// "Invalid log level: {}" for any other text.
Level parse_level(const QString &name);

// ---------------------------------------------------------------------------
// Set-up

// The logging-related command-line arguments.
struct LogOptions
{
    QString loglevel;           // --loglevel; empty when not given
    bool debug = false;         // --debug
    bool color = true;          // false with --nocolor
    bool force_color = false;   // --force-color
    bool json_logging = false;  // --json-logging
    int loglines = 2000;        // --loglines: ring buffer capacity, -1 unbounded, 0 none
    QString logfilter;          // --logfilter; empty when not given
};

// Sets up the console sink (when standard error exists), the ring buffer
// (unless `loglines` is 0) and the Qt message handler. Replaces any earlier
// set-up. Throws tarn::ValueError "Invalid log level: {}" and LogFilterError;
// nothing changes when it throws.
void init_log(const LogOptions &options);

// Applies the logging settings: the ring buffer level and, unless --loglevel
// or --debug was given, the console level (switching between the simple and
// the extended format). Call it once the configuration is loaded and again on
// every change of a "logging." option. Throws tarn::ValueError for a bad
// level name (nothing changes then).
void init_from_config(const QString &ram_level, const QString &console_level);

// Removes the Qt message handler (at shutdown); the sinks stay.
void shutdown_log();

// The options given to the last init_log().
const LogOptions &log_options();

// Keeps the newest `capacity` records of the ring buffer. Throws tarn::Error
// "Can't set a negative log capacity!" for a negative one and when there is
// no ring buffer.
void set_log_capacity(int capacity);

// Replaces the console filter by the filter parsed from `text` ("none"
// removes it). Throws tarn::Error "No log.console_filter. Not attached to a
// console?" without a console sink and LogFilterError for a bad text.
void set_console_filter(const QString &text);

// ---------------------------------------------------------------------------
// Helpers

// Logs the warning "STUB: {function}" (with " ({suffix})" when given) for an
// unimplemented feature; the defaults name the calling function.
void stub(const QString &suffix = QString(), const char *func = __builtin_FUNCTION(),
          const char *file = __builtin_FILE(), int line = __builtin_LINE());

// While alive, drops the records of `logger` whose stripped message starts
// with `pattern`. Made by hide_qt_warning().
class [[nodiscard]] HiddenMessages
{
public:
    HiddenMessages(QString pattern, QString logger);
    ~HiddenMessages();
    HiddenMessages(const HiddenMessages &) = delete;
    HiddenMessages &operator=(const HiddenMessages &) = delete;

    bool hides(const QString &logger, const QString &message) const;

private:
    QString m_pattern;
    QString m_logger;
};

// Usage: `const auto hidden = hide_qt_warning("QFont::setPixelSize");`
[[nodiscard]] HiddenMessages hide_qt_warning(const QString &pattern,
                                             const QString &logger = QStringLiteral("qt"));

// While alive, the Qt message handler is uninstalled (Qt prints its
// messages itself); the previous handler comes back afterwards.
class [[nodiscard]] QtMessageHandlerDisabled
{
public:
    QtMessageHandlerDisabled();
    ~QtMessageHandlerDisabled();
    QtMessageHandlerDisabled(const QtMessageHandlerDisabled &) = delete;
    QtMessageHandlerDisabled &operator=(const QtMessageHandlerDisabled &) = delete;

private:
    QtMessageHandler m_previous;
};

[[nodiscard]] QtMessageHandlerDisabled disable_qt_msghandler();

}  // namespace tarn::log

// Logging macros: the message expression is evaluated only when the level is
// enabled, so a disabled call costs one comparison.
#define TLOG(logger, level, ...)                                                          \
    do {                                                                                  \
        const ::tarn::log::Logger &tlog_logger_ = (logger);                               \
        if (tlog_logger_.enabled(level))                                                  \
            tlog_logger_.log((level), (__VA_ARGS__), __FILE__, __func__, __LINE__);       \
    } while (false)

#define TLOG_VDEBUG(logger, ...) TLOG(logger, ::tarn::log::Level::VDebug, __VA_ARGS__)
#define TLOG_DEBUG(logger, ...) TLOG(logger, ::tarn::log::Level::Debug, __VA_ARGS__)
#define TLOG_INFO(logger, ...) TLOG(logger, ::tarn::log::Level::Info, __VA_ARGS__)
#define TLOG_WARNING(logger, ...) TLOG(logger, ::tarn::log::Level::Warning, __VA_ARGS__)
#define TLOG_ERROR(logger, ...) TLOG(logger, ::tarn::log::Level::Error, __VA_ARGS__)
#define TLOG_CRITICAL(logger, ...) TLOG(logger, ::tarn::log::Level::Critical, __VA_ARGS__)
