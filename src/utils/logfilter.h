#pragma once

#include "utils/error.h"
#include "utils/log.h"

#include <QSet>
#include <QString>

namespace tarn::log {

struct LogRecord;

// A log filter text naming an unknown category.
class LogFilterError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("LogFilterError"); }
};

// Lets records pass by their category. Without names everything passes;
// with `only_debug` records above DEBUG always pass; otherwise a record
// passes when its category is among the names, or, for a negated filter,
// when it is not.
class LogFilter
{
public:
    LogFilter() = default;
    explicit LogFilter(QSet<QString> names, bool negated = false, bool only_debug = true);

    // Parses "cat1,cat2" or "!cat1,cat2" (any letter case, blanks around
    // names ignored); an empty text or "none" gives the filter without
    // names. Throws LogFilterError "Invalid log category {} - valid
    // categories: {}".
    static LogFilter parse(const QString &text, bool only_debug = true);

    // Takes over names, negation and `only_debug` of `other`.
    void update_from(const LogFilter &other);

    bool passes(const LogRecord &record) const;

    const QSet<QString> &names() const { return m_names; }
    bool negated() const { return m_negated; }
    bool only_debug() const { return m_only_debug; }

private:
    QSet<QString> m_names;
    bool m_negated = false;
    bool m_only_debug = true;
};

}  // namespace tarn::log
