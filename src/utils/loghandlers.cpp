/*
 * Holds the log sinks: one writes lines to a device or standard error, one keeps the newest
 * records in memory, one collects records while it exists. handle() takes the logging lock, checks
 * the level and accepts(), then calls write_record(), so these overrides run with the lock already
 * held and use their fields directly. The public accessors take the same lock themselves.
 */
#include "utils/loghandlers.h"

#include <QIODevice>

#include <cstdio>

namespace tarn::log {

LogHandler::LogHandler(Level level) : m_level(level) {}

Level LogHandler::level() const
{
    const detail::LogLock lock(detail::log_mutex());
    return m_level;
}

void LogHandler::set_level(Level level)
{
    const detail::LogLock lock(detail::log_mutex());
    m_level = level;
    // The new level must be stored first, since the minimum is recomputed from the sinks. Without
    // this step a lowered level would still miss records that are dropped before they are built.
    detail::refresh_min_level();
}

void LogHandler::handle(const LogRecord &record)
{
    const detail::LogLock lock(detail::log_mutex());
    if (record.level >= m_level && accepts(record))
        write_record(record);
}

ConsoleHandler::ConsoleHandler(Level level, LogFormat format, bool color, LogFilter filter)
    : LogHandler(level), m_format(format), m_color(color), m_filter(std::move(filter))
{
}

LogFormat ConsoleHandler::format() const
{
    const detail::LogLock lock(detail::log_mutex());
    return m_format;
}

void ConsoleHandler::set_format(LogFormat format)
{
    const detail::LogLock lock(detail::log_mutex());
    m_format = format;
}

bool ConsoleHandler::color() const
{
    const detail::LogLock lock(detail::log_mutex());
    return m_color;
}

LogFilter ConsoleHandler::filter() const
{
    const detail::LogLock lock(detail::log_mutex());
    return m_filter;
}

void ConsoleHandler::set_filter(const LogFilter &filter)
{
    const detail::LogLock lock(detail::log_mutex());
    m_filter.update_from(filter);
}

// The pointer is used at every later write, so a device about to be destroyed has to be replaced
// first, by null or by another device.
void ConsoleHandler::set_device(QIODevice *device)
{
    const detail::LogLock lock(detail::log_mutex());
    m_device = device;
}

bool ConsoleHandler::accepts(const LogRecord &record) const
{
    return m_filter.passes(record);
}

void ConsoleHandler::write_record(const LogRecord &record)
{
    const QByteArray line = format_record(record, m_format, m_color).toUtf8() + '\n';
    if (m_device) {
        m_device->write(line);
    } else {
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        std::fflush(stderr);
    }
}

RAMHandler::RAMHandler(int capacity) : LogHandler(Level::Debug), m_capacity(capacity) {}

int RAMHandler::capacity() const
{
    const detail::LogLock lock(detail::log_mutex());
    return m_capacity;
}

int RAMHandler::size() const
{
    const detail::LogLock lock(detail::log_mutex());
    return static_cast<int>(m_records.size());
}

void RAMHandler::change_log_capacity(int capacity)
{
    const detail::LogLock lock(detail::log_mutex());
    m_capacity = capacity;
    trim();
}

QString RAMHandler::dump_log(bool html, const QString &level, const LogFilter &filter) const
{
    const Level min_level = level_from_name(level).value_or(Level::VDebug);
    const LogFormat format = html ? LogFormat::Html : LogFormat::Extended;
    // The lock is held while formatting too, so no record is added or trimmed during the loop. A
    // large dump makes other logging threads wait that long.
    const detail::LogLock lock(detail::log_mutex());
    QStringList lines;
    for (const LogRecord &record : m_records) {
        if (record.level >= min_level && filter.passes(record))
            lines << format_record(record, format);
    }
    return lines.join(QLatin1Char('\n'));
}

QVector<LogRecord> RAMHandler::records() const
{
    const detail::LogLock lock(detail::log_mutex());
    return QVector<LogRecord>(m_records.begin(), m_records.end());
}

void RAMHandler::write_record(const LogRecord &record)
{
    m_records.push_back(record);
    trim();
}

void RAMHandler::trim()
{
    if (m_capacity < 0)
        return;
    // With capacity 2 and three records, 3 > 2 drops the oldest one. Capacity 0 empties the deque,
    // including a record that was just added.
    while (m_records.size() > static_cast<size_t>(m_capacity))
        m_records.pop_front();
}

LogCapture::LogCapture(Level level) : LogHandler(level)
{
    // Registered last, when the base and the record list are ready, because another thread may
    // call handle() as soon as the sink is listed.
    detail::add_handler(this);
}

LogCapture::~LogCapture()
{
    // Has to happen in this body, while m_records still exists; a sink left in the list would be a
    // dangling pointer.
    detail::remove_handler(this);
}

QVector<LogRecord> LogCapture::records() const
{
    const detail::LogLock lock(detail::log_mutex());
    return m_records;
}

QStringList LogCapture::messages() const
{
    const detail::LogLock lock(detail::log_mutex());
    QStringList texts;
    for (const LogRecord &record : m_records)
        texts << record.message;
    return texts;
}

void LogCapture::clear()
{
    const detail::LogLock lock(detail::log_mutex());
    m_records.clear();
}

void LogCapture::write_record(const LogRecord &record)
{
    m_records.push_back(record);
}

}  // namespace tarn::log
