#pragma once

#include <QString>
#include <QStringList>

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
