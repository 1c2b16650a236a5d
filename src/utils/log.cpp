#include "utils/log.h"

#include <cstdio>

namespace tarn::log {

namespace detail {
int g_min_level = static_cast<int>(Level::Info);
}

Logger::Logger(QString name) : m_name(std::move(name)) {}

void Logger::log(Level level, const QString &message, const char *, const char *, int,
                 const QString &) const
{
    std::fprintf(stderr, "%d %s: %s\n", static_cast<int>(level), qPrintable(m_name),
                 qPrintable(message));
}

const QStringList &logger_names()
{
    static const QStringList names = {
        "statusbar", "completion", "init",     "url",      "destroy",      "modes",
        "webview",   "misc",       "mouse",    "procs",    "hints",        "keyboard",
        "commands",  "signals",    "downloads", "js",      "qt",           "ipc",
        "shlexer",   "save",       "message",  "config",   "sessions",     "webelem",
        "prompt",    "network",    "sql",      "greasemonkey", "extensions"};
    return names;
}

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

}  // namespace tarn::log
