#pragma once

#include <QString>
#include <QVector>
#include <QVersionNumber>

#include <initializer_list>

namespace tarn {

// A normalized version number (no trailing zero segments), such as 5.15.2 or
// 87. Versions compare segment by segment; missing segments count as zero.
class VersionNumber
{
public:
    // Throws ValueError for a null version (no segments) or a version that
    // is not normalized (such as 5.0).
    VersionNumber(std::initializer_list<int> segments);
    explicit VersionNumber(const QVector<int> &segments);

    // Reads the version at the start of `text` ("5.15.2-beta" gives 5.15.2)
    // and normalizes it. Throws ValueError: "Failed to parse {text}" when the
    // text does not start with a version, the null-version error when it is
    // all zeros.
    static VersionNumber parse(const QString &text);

    int major() const { return m_version.majorVersion(); }
    int minor() const { return m_version.minorVersion(); }
    int patch() const { return m_version.microVersion(); }
    QVector<int> segments() const { return m_version.segments(); }

    // The first two segments (normalized again: 6.0.1 gives 6).
    VersionNumber strip_patch() const;

    // The segments joined with ".".
    QString to_string() const { return m_version.toString(); }

    friend bool operator==(const VersionNumber &a, const VersionNumber &b) { return a.m_version == b.m_version; }
    friend bool operator!=(const VersionNumber &a, const VersionNumber &b) { return a.m_version != b.m_version; }
    friend bool operator<(const VersionNumber &a, const VersionNumber &b) { return a.m_version < b.m_version; }
    friend bool operator<=(const VersionNumber &a, const VersionNumber &b) { return a.m_version <= b.m_version; }
    friend bool operator>(const VersionNumber &a, const VersionNumber &b) { return a.m_version > b.m_version; }
    friend bool operator>=(const VersionNumber &a, const VersionNumber &b) { return a.m_version >= b.m_version; }
    friend uint qHash(const VersionNumber &v, uint seed = 0) { return qHash(v.m_version, seed); }

private:
    QVersionNumber m_version;
};

}  // namespace tarn
