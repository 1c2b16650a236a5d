#pragma once

// A bounded cache that drops the least recently used entry first, with hit
// and miss counts for the debug cache statistics. Not thread-safe.

#include "config/configtypes.h"

#include <QHash>

#include <list>
#include <optional>
#include <utility>

namespace tarn::configtypes {

template <typename Key, typename Value>
class LruCache
{
public:
    LruCache(QString name, int maxsize) : m_name(std::move(name)), m_maxsize(maxsize) {}

    // The value for `key` (which becomes the most recently used), or nothing.
    std::optional<Value> get(const Key &key)
    {
        const auto it = m_index.constFind(key);
        if (it == m_index.cend()) {
            ++m_misses;
            return std::nullopt;
        }
        ++m_hits;
        m_order.splice(m_order.begin(), m_order, *it);
        return (*it)->second;
    }

    // Adds or replaces `key`, dropping the least recently used entry when full.
    void put(const Key &key, const Value &value)
    {
        const auto it = m_index.constFind(key);
        if (it != m_index.cend()) {
            (*it)->second = value;
            m_order.splice(m_order.begin(), m_order, *it);
            return;
        }
        if (m_index.size() >= m_maxsize && !m_order.empty()) {
            m_index.remove(m_order.back().first);
            m_order.pop_back();
        }
        m_order.emplace_front(key, value);
        m_index.insert(key, m_order.begin());
    }

    // The cached value for `key`, or `compute(key)` remembered.
    template <typename F>
    Value get_or_compute(const Key &key, F compute)
    {
        if (std::optional<Value> cached = get(key))
            return *cached;
        Value value = compute(key);
        put(key, value);
        return value;
    }

    void clear()
    {
        m_order.clear();
        m_index.clear();
        m_hits = 0;
        m_misses = 0;
    }

    CacheInfo info() const { return CacheInfo{m_name, m_hits, m_misses, m_maxsize, m_index.size()}; }

private:
    using Order = std::list<std::pair<Key, Value>>;

    QString m_name;
    int m_maxsize;
    Order m_order;  // most recently used first
    QHash<Key, typename Order::iterator> m_index;
    qint64 m_hits = 0;
    qint64 m_misses = 0;
};

}  // namespace tarn::configtypes
