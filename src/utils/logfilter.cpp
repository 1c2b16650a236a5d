/*
 * Turns a category filter text into a LogFilter and decides for each record whether it passes.
 * parse() checks the names against logger_names() and throws before any filter exists; passes()
 * compares them with LogRecord::category(). There is no locking here: ConsoleHandler uses its
 * filter under the logging lock.
 */
#include "utils/logfilter.h"

#include "utils/logrecord.h"

#include <QStringList>

#include <algorithm>

namespace tarn::log {

LogFilter::LogFilter(QSet<QString> names, bool negated, bool only_debug)
    : m_names(std::move(names)), m_negated(negated), m_only_debug(only_debug)
{
}

LogFilter LogFilter::parse(const QString &text, bool only_debug)
{
    if (text.isEmpty() || text == QLatin1String("none"))
        return LogFilter(QSet<QString>(), false, only_debug);
    QString rest = text.toLower();
    const bool negated = rest.startsWith(QLatin1Char('!'));
    if (negated)
        rest.remove(0, 1);
    QSet<QString> names;
    QStringList invalid;
    // Repeated names collapse in the set and appear once in the error. A blank entry, as in
    // "a,,b", becomes an empty name and is checked like the others.
    for (const QString &part : rest.split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        names.insert(name);
        if (!logger_names().contains(name) && !invalid.contains(name))
            invalid << name;
    }
    if (!invalid.isEmpty()) {
        std::sort(invalid.begin(), invalid.end());
        throw LogFilterError(QStringLiteral("Invalid log category %1 - valid categories: %2")
                                 .arg(invalid.join(QStringLiteral(", ")),
                                      logger_names().join(QStringLiteral(", "))));
    }
    return LogFilter(std::move(names), negated, only_debug);
}

void LogFilter::update_from(const LogFilter &other)
{
    m_names = other.m_names;
    m_negated = other.m_negated;
    m_only_debug = other.m_only_debug;
}

bool LogFilter::passes(const LogRecord &record) const
{
    if (m_names.isEmpty())
        return true;
    if (m_only_debug && record.level > Level::Debug)
        return true;
    // With the names {a}, a record of category a gives true != false and passes; in a negated
    // filter true != true drops it.
    return m_names.contains(record.category()) != m_negated;
}

}  // namespace tarn::log
