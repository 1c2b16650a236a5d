#pragma once

#include "utils/log.h"

#include <QString>
#include <QtGlobal>

namespace tarn::log {

// One log record, as the sinks, the log page and crash reports see it.
struct LogRecord
{
    qint64 created_ms = 0;  // creation time in milliseconds since the epoch
    Level level = Level::Info;
    QString name;       // logger name
    QString module;     // base name of the source file without extension
    QString func_name;  // "none" when unknown
    int lineno = -1;    // -1 when unknown
    QString message;
    QString exc_text;  // an exception with its stack, or empty
    QString stack;     // a call stack attached to the record, or empty

    // A record created now; `file` is a source path (or null for "none").
    static LogRecord make(QString name, Level level, QString message, const char *file,
                          const char *func, int line);

    QString level_name() const { return log::level_name(level); }
    // The first dot-separated component of the logger name.
    QString category() const;
    // "%H:%M:%S" in local time.
    QString asctime() const;
    // Seconds since the epoch, and the millisecond part.
    double created() const { return created_ms / 1000.0; }
    int msecs() const { return static_cast<int>(created_ms % 1000); }
};

// The base name of a source path without its extension ("none" for null).
QString module_name(const char *file);

enum class LogFormat {
    Simple,    // time, level and message
    Extended,  // also logger, module, function and line
    Html,      // one table row with five cells
    Json,      // one JSON object
};

// Formats one record as one line (plus the lines of an attached exception
// or stack). `color` adds terminal colour escapes to the simple and the
// extended format; HTML always has font tags and JSON never has colours.
QString format_record(const LogRecord &record, LogFormat format, bool color = false);

}  // namespace tarn::log
