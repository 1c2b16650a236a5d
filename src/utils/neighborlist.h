#pragma once

#include "utils/error.h"

#include <QVector>

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>

namespace tarn {
namespace usertypes {

// Moving past the ends of a NeighborList, or asking an empty one or one
// without a position for an item.
class IndexError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("IndexError"); }
};

// An ordered list with a current position, used for zoom levels (numbers)
// and the command history (texts).
//
// For lists of numbers a "fuzzy" value may be set: a value that counts as
// current without being in the list (a zoom factor set by other means). The
// next move first snaps to the nearest item in the direction of the move.
template <typename T>
class NeighborList
{
public:
    // What moving past an end does: stay at the end item, or fail.
    enum class Mode { edge, exception };

    NeighborList() = default;

    // With a default, the position starts at the default, which must be one
    // of the items.
    explicit NeighborList(QVector<T> items, std::optional<T> default_value = std::nullopt,
                          Mode mode = Mode::exception)
        : m_items(std::move(items)), m_default(std::move(default_value)), m_mode(mode)
    {
        if (m_default)
            m_index = index_of_default();
    }

    const QVector<T> &items() const { return m_items; }
    const std::optional<T> &default_value() const { return m_default; }
    Mode mode() const { return m_mode; }
    std::optional<int> index() const { return m_index; }

    std::optional<double> fuzzyval() const { return m_fuzzyval; }
    void set_fuzzyval(std::optional<double> value)
    {
        static_assert(std::is_arithmetic_v<T>, "only lists of numbers snap to a fuzzy value");
        m_fuzzyval = value;
    }

    // The item `offset` steps from the current one (after snapping to the
    // fuzzy value, which is cleared); the position moves there.
    T getitem(int offset)
    {
        if (m_items.isEmpty())
            throw IndexError(QStringLiteral("No items found!"));
        if constexpr (std::is_arithmetic_v<T>) {
            if (m_fuzzyval) {
                // Snapping to an item the fuzzy value is not equal to is
                // already one step in the wanted direction.
                if (snap_in(offset) && offset != 0)
                    offset += offset > 0 ? -1 : 1;
                m_fuzzyval.reset();
            }
        }
        if (!m_index)
            throw IndexError(QStringLiteral("No current item!"));
        const int target = *m_index + offset;
        if (target < 0 || target >= m_items.size()) {
            if (m_mode == Mode::exception)
                throw IndexError(QStringLiteral("Index out of range!"));
            return target < 0 ? firstitem() : lastitem();
        }
        m_index = target;
        return m_items.at(target);
    }

    T curitem() const
    {
        if (!m_index)
            throw IndexError(QStringLiteral("No current item!"));
        return m_items.at(*m_index);
    }

    T nextitem() { return getitem(1); }
    T previtem() { return getitem(-1); }

    T firstitem()
    {
        if (m_items.isEmpty())
            throw IndexError(QStringLiteral("No items found!"));
        m_index = 0;
        return curitem();
    }

    T lastitem()
    {
        if (m_items.isEmpty())
            throw IndexError(QStringLiteral("No items found!"));
        m_index = m_items.size() - 1;
        return curitem();
    }

    // Back to the default item.
    T reset()
    {
        if (!m_default)
            throw ValueError(QStringLiteral("No default set!"));
        m_index = index_of_default();
        return curitem();
    }

private:
    int index_of_default() const
    {
        const int index = m_items.indexOf(*m_default);
        if (index < 0)
            throw ValueError(QStringLiteral("The default is not one of the items!"));
        return index;
    }

    // Moves the position to the item nearest to the fuzzy value that is not
    // greater (offset < 0) or not smaller (otherwise) than it; without one,
    // to the smallest (offset < 0) or the largest item. Returns whether the
    // fuzzy value itself is not among the items.
    bool snap_in(int offset)
    {
        const double fuzzy = *m_fuzzyval;
        std::optional<int> best;
        bool found_exact = false;
        for (int i = 0; i < m_items.size(); ++i) {
            const double value = static_cast<double>(m_items.at(i));
            found_exact = found_exact || value == fuzzy;
            const bool right_side = offset < 0 ? value <= fuzzy : value >= fuzzy;
            if (right_side &&
                (!best ||
                 std::abs(value - fuzzy) < std::abs(static_cast<double>(m_items.at(*best)) - fuzzy)))
                best = i;
        }
        if (!best) {
            const auto extreme = offset < 0 ? std::min_element(m_items.cbegin(), m_items.cend())
                                            : std::max_element(m_items.cbegin(), m_items.cend());
            best = static_cast<int>(extreme - m_items.cbegin());
        }
        m_index = best;
        return !found_exact;
    }

    QVector<T> m_items;
    std::optional<T> m_default;
    std::optional<int> m_index;
    Mode m_mode = Mode::exception;
    std::optional<double> m_fuzzyval;
};

}  // namespace usertypes
}  // namespace tarn
