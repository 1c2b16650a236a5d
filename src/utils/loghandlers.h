#pragma once

#include "utils/log.h"
#include "utils/logfilter.h"
#include "utils/logrecord.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <deque>
#include <mutex>

class QIODevice;

namespace tarn::log {

// A sink for records. Records below its level are left out; the levels of
// the installed sinks also decide which records are built at all. Every
// member function takes the logging lock, so sinks may be used from any
// thread.
class LogHandler
{
public:
    explicit LogHandler(Level level);
    virtual ~LogHandler() = default;
    LogHandler(const LogHandler &) = delete;
    LogHandler &operator=(const LogHandler &) = delete;

    Level level() const;
    void set_level(Level level);

    // Takes the record when it is at or above the level and accepted.
    void handle(const LogRecord &record);

protected:
    virtual bool accepts(const LogRecord &) const { return true; }
    virtual void write_record(const LogRecord &record) = 0;

private:
    Level m_level;
};

// Writes records to standard error (or another device) as text lines.
class ConsoleHandler : public LogHandler
{
public:
    ConsoleHandler(Level level, LogFormat format, bool color, LogFilter filter = LogFilter());

    LogFormat format() const;
    void set_format(LogFormat format);
    bool color() const;

    LogFilter filter() const;
    void set_filter(const LogFilter &filter);

    // Writes to `device` (not owned, must be open) instead of standard
    // error; null goes back to standard error.
    void set_device(QIODevice *device);

protected:
    bool accepts(const LogRecord &record) const override;
    void write_record(const LogRecord &record) override;

private:
    LogFormat m_format;
    bool m_color;
    LogFilter m_filter;
    QIODevice *m_device = nullptr;
};

// Keeps the newest records in memory for the log page and crash reports.
class RAMHandler : public LogHandler
{
public:
    // A negative capacity keeps every record. The level starts at DEBUG.
    explicit RAMHandler(int capacity);

    int capacity() const;
    int size() const;
    // Keeps the newest `capacity` records (0: none; negative: unbounded).
    void change_log_capacity(int capacity);

    // The records at or above `level` (a name in any letter case; any other
    // text means VDEBUG) that pass `filter`, in the extended format without
    // colours or as HTML table rows, joined with newlines.
    QString dump_log(bool html = false, const QString &level = QStringLiteral("vdebug"),
                     const LogFilter &filter = LogFilter()) const;

    QVector<LogRecord> records() const;

protected:
    void write_record(const LogRecord &record) override;

private:
    void trim();

    int m_capacity;
    std::deque<LogRecord> m_records;
};

// Collects the records logged while it is alive, e.g. for tests:
//     LogCapture capture;
//     do_something();
//     EXPECT_TRUE(capture.messages().contains("..."));
class LogCapture : public LogHandler
{
public:
    explicit LogCapture(Level level = Level::VDebug);
    ~LogCapture() override;

    QVector<LogRecord> records() const;
    QStringList messages() const;
    void clear();

protected:
    void write_record(const LogRecord &record) override;

private:
    QVector<LogRecord> m_records;
};

// The sinks made by init_log(), or null when there is none. Valid until the
// next init_log().
RAMHandler *ram_handler();
ConsoleHandler *console_handler();

// Hands a record to every sink, unless a hide_qt_warning() guard drops it.
void handle_record(const LogRecord &record);

namespace detail {
// The lock that guards every sink; recursive so that a sink may log.
std::recursive_mutex &log_mutex();
using LogLock = std::lock_guard<std::recursive_mutex>;
// Recomputes g_min_level from the installed sinks.
void refresh_min_level();
void add_handler(LogHandler *handler);
void remove_handler(LogHandler *handler);
}  // namespace detail

}  // namespace tarn::log
