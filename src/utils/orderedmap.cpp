/*
 * Entries live in a vector that fixes their order, and a hash gives each key's position in it, so
 * lookups go through the hash and iteration through the vector. Both must change together:
 * additions pass through operator[], which updates the two, and a removal rebuilds the hash. The
 * type is also registered with Qt's meta-type system at load time, so variants holding a map can
 * be compared, printed and converted.
 */
#include "utils/orderedmap.h"

namespace tarn {

namespace orderedmap_detail {

int register_ordered_map()
{
    const int id = qRegisterMetaType<OrderedMap>("tarn::OrderedMap");
    QMetaType::registerEqualsComparator<OrderedMap>();
    QMetaType::registerDebugStreamOperator<OrderedMap>();
    QMetaType::registerConverter<OrderedMap, QVariantMap>(&OrderedMap::to_variant_map);
    return id;
}

// Registers the type while the program loads, before any variant holding
// an OrderedMap is compared or converted.
const int ordered_map_type_id = register_ordered_map();

}  // namespace orderedmap_detail

OrderedMap::OrderedMap(std::initializer_list<Entry> entries)
{
    for (const Entry &entry : entries)
        insert(entry.first, entry.second);
}

QVariant OrderedMap::value(const QString &key, const QVariant &default_value) const
{
    const auto it = m_index.constFind(key);
    return it == m_index.cend() ? default_value : m_entries.at(*it).second;
}

void OrderedMap::insert(const QString &key, const QVariant &value)
{
    (*this)[key] = value;
}

// The reference points into the vector, so it holds only until the next insertion or removal.
QVariant &OrderedMap::operator[](const QString &key)
{
    const auto it = m_index.constFind(key);
    if (it != m_index.cend())
        return m_entries[*it].second;
    // The size before the append is the new entry's position: with two entries stored, the key
    // gets 2.
    m_index.insert(key, m_entries.size());
    m_entries.append(Entry(key, QVariant()));
    return m_entries.last().second;
}

bool OrderedMap::remove(const QString &key)
{
    const auto it = m_index.constFind(key);
    if (it == m_index.cend())
        return false;
    // Later entries move down by one: without "b" in a, b, c, "c" goes from 2 to 1, so the old
    // positions can't be kept.
    m_entries.remove(*it);
    rebuild_index();
    return true;
}

QVariant OrderedMap::take(const QString &key)
{
    // Copied out first, since the removal destroys the stored value.
    QVariant result = value(key);
    remove(key);
    return result;
}

void OrderedMap::clear()
{
    m_entries.clear();
    m_index.clear();
}

QStringList OrderedMap::keys() const
{
    QStringList result;
    result.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        result << entry.first;
    return result;
}

QVariantList OrderedMap::values() const
{
    QVariantList result;
    result.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        result << entry.second;
    return result;
}

QVariantMap OrderedMap::to_variant_map() const
{
    QVariantMap result;
    for (const Entry &entry : m_entries)
        result.insert(entry.first, entry.second);
    return result;
}

void OrderedMap::rebuild_index()
{
    m_index.clear();
    m_index.reserve(m_entries.size());
    for (int i = 0; i < m_entries.size(); ++i)
        m_index.insert(m_entries.at(i).first, i);
}

QDebug operator<<(QDebug debug, const OrderedMap &map)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "OrderedMap(";
    bool first = true;
    for (const auto &[key, value] : map) {
        if (!first)
            debug << ", ";
        first = false;
        debug << key << ": " << value;
    }
    debug << ')';
    return debug;
}

OrderedMap OrderedMap::from_variant(const QVariant &value)
{
    // Tested before toMap(), which would also accept an OrderedMap through the registered
    // converter but return its keys sorted.
    if (value.userType() == qMetaTypeId<OrderedMap>())
        return value.value<OrderedMap>();
    OrderedMap map;
    const QVariantMap plain = value.toMap();
    for (auto it = plain.cbegin(); it != plain.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

}  // namespace tarn
