#pragma once

#include <QDebug>
#include <QHash>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <initializer_list>
#include <utility>

namespace tarn {

// A map from text keys to QVariant values that keeps the order in which keys
// were first inserted (the order of a mapping in a file). Replacing a value
// keeps its key's position. Two maps are equal when they hold the same
// entries in the same order.
class OrderedMap
{
public:
    using Entry = std::pair<QString, QVariant>;
    using const_iterator = QVector<Entry>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<Entry> entries);

    // The map a QVariant holds: an OrderedMap as it is, a QVariantMap with
    // its keys in sorted order, anything else empty.
    static OrderedMap from_variant(const QVariant &value);

    int size() const { return m_entries.size(); }
    bool is_empty() const { return m_entries.isEmpty(); }
    bool contains(const QString &key) const { return m_index.contains(key); }

    // The value for `key`, or `default_value` when there is none.
    QVariant value(const QString &key, const QVariant &default_value = QVariant()) const;

    // Adds `key` at the end, or replaces its value in place.
    void insert(const QString &key, const QVariant &value);

    // The value for `key`, added at the end (invalid) when missing.
    QVariant &operator[](const QString &key);

    // Removes `key`; false when it was not there.
    bool remove(const QString &key);

    // Removes `key` and returns its value (invalid when it was not there).
    QVariant take(const QString &key);

    void clear();

    QStringList keys() const;
    QVariantList values() const;

    // Entries in order, as (key, value) pairs.
    const_iterator begin() const { return m_entries.cbegin(); }
    const_iterator end() const { return m_entries.cend(); }

    // The entries as a QVariantMap (sorted by key, order lost).
    QVariantMap to_variant_map() const;

    friend bool operator==(const OrderedMap &a, const OrderedMap &b) { return a.m_entries == b.m_entries; }
    friend bool operator!=(const OrderedMap &a, const OrderedMap &b) { return !(a == b); }

private:
    void rebuild_index();

    QVector<Entry> m_entries;
    QHash<QString, int> m_index;  // key -> position in m_entries
};

QDebug operator<<(QDebug debug, const OrderedMap &map);

}  // namespace tarn

// Registered with QVariant (with equality, so variants holding maps compare
// by value, and a conversion to QVariantMap) when the program starts.
Q_DECLARE_METATYPE(tarn::OrderedMap)
