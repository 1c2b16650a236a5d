/*
 * Builds version numbers that hold at least one segment and no trailing zeros. Every constructor
 * ends in the vector one, which enforces this, so parse and strip_patch normalize before calling
 * it.
 */
#include "utils/version.h"

#include "utils/error.h"

#include <QStringList>

namespace tarn {

namespace version_detail {

QString segments_text(const QVector<int> &segments)
{
    QStringList parts;
    for (int segment : segments)
        parts << QString::number(segment);
    return QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

}  // namespace version_detail

VersionNumber::VersionNumber(std::initializer_list<int> segments)
    : VersionNumber(QVector<int>(segments))
{
}

VersionNumber::VersionNumber(const QVector<int> &segments) : m_version(segments)
{
    if (m_version.isNull())
        throw ValueError(QStringLiteral("Can't construct a null version"));
    const QVersionNumber normalized = m_version.normalized();
    // QVersionNumber treats 5.0 and 5 as different, so this comparison detects trailing zeros.
    if (normalized != m_version) {
        throw ValueError(QStringLiteral("Refusing to construct non-normalized version from %1 "
                                        "(normalized: %2).")
                             .arg(version_detail::segments_text(segments),
                                  version_detail::segments_text(normalized.segments())));
    }
}

VersionNumber VersionNumber::parse(const QString &text)
{
    const QVersionNumber parsed = QVersionNumber::fromString(text);
    if (parsed.isNull())
        throw ValueError(QStringLiteral("Failed to parse %1").arg(text));
    // "0.0" parses but normalizes to no segments, so the constructor throws.
    return VersionNumber(parsed.normalized().segments());
}

VersionNumber VersionNumber::strip_patch() const
{
    // A missing minor reads as 0 and is dropped again: 87 becomes 87.0, then 87.
    return VersionNumber(QVersionNumber(major(), minor()).normalized().segments());
}

}  // namespace tarn
