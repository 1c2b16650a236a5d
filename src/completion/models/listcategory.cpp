/*
 * Filters and orders a table of texts with a proxy model over a source model that the proxy owns.
 * set_pattern stores the pattern and its words and then invalidates the proxy, which makes it
 * consult filterAcceptsRow and lessThan again; both read the stored values. Row numbers given to
 * the category are positions in the view, while ListCategoryRows counts in source order, so a
 * single deletion is mapped between the two. codepoint_less gives the alphabetical order and also
 * sorts the paths of FilePathCategory.
 */
#include "completion/models/listcategory.h"

#include "utils/log.h"
#include "utils/utils.h"

#include <algorithm>

namespace tarn::completion {

namespace listcategory_detail {

// A UTF-16 unit moved so that units compare in code point order: the
// surrogates (U+D800..U+DFFF, code points from U+10000) go after U+FFFF.
inline ushort codepoint_key(ushort unit)
{
    // U+E000..U+FFFF moves down to 0xD800..0xF7FF and the surrogates move up to 0xF800..0xFFFF, so
    // the ranges swap without overlapping. U+FF5E gets 0xF75E and sorts before the surrogate
    // 0xD83D, which gets 0xF83D.
    if (unit >= 0xE000)
        return static_cast<ushort>(unit - 0x800);
    if (unit >= 0xD800)
        return static_cast<ushort>(unit + 0x2000);
    return unit;
}

// The first `count` code points of `text`.
QString left_codepoints(const QString &text, int count)
{
    int i = 0;
    for (int taken = 0; taken < count && i < text.size(); ++taken) {
        // A surrogate pair counts as one and is never split; a lone surrogate counts as one by
        // itself.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++i;
    }
    return text.left(i);
}

// Whether the words occur in `text` in their order, not overlapping,
// ignoring case. Taking the earliest occurrence of each word leaves the
// most room for the next, so this finds a match whenever there is one.
bool contains_in_order(const QString &text, const QStringList &words)
{
    int from = 0;
    for (const QString &word : words) {
        // For "tab cl" in ":tab-close", "tab" is found at 1 and the search goes on from 4, finding
        // "cl" at 5. In ":close-tab" nothing follows "tab", so the text fails.
        const int at = text.indexOf(word, from, Qt::CaseInsensitive);
        if (at < 0)
            return false;
        from = at + word.size();
    }
    return true;
}

}  // namespace listcategory_detail

bool codepoint_less(const QString &a, const QString &b)
{
    namespace d = listcategory_detail;
    const int common = std::min(a.size(), b.size());
    const ushort *left = a.utf16();
    const ushort *right = b.utf16();
    for (int i = 0; i < common; ++i) {
        if (left[i] != right[i])
            return d::codepoint_key(left[i]) < d::codepoint_key(right[i]);
    }
    return a.size() < b.size();
}

// ---------------------------------------------------------------- ListCategoryRows

ListCategoryRows::ListCategoryRows(QVector<QStringList> rows, QObject *parent)
    : QAbstractTableModel(parent), m_rows(std::move(rows))
{
    for (const QStringList &row : qAsConst(m_rows))
        m_columns = std::max(m_columns, static_cast<int>(row.size()));
}

int ListCategoryRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int ListCategoryRows::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_columns;
}

QVariant ListCategoryRows::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    // Rows may be shorter than the widest one; value() gives an empty text there, where at() would
    // be out of range.
    return m_rows.at(index.row()).value(index.column());
}

void ListCategoryRows::remove_row(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.remove(row);
    endRemoveRows();
}

void ListCategoryRows::set_rows(QVector<QStringList> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_columns = 0;
    for (const QStringList &row : qAsConst(m_rows))
        m_columns = std::max(m_columns, static_cast<int>(row.size()));
    endResetModel();
}

// ---------------------------------------------------------------- ListCategory

ListCategory::ListCategory(const QString &name, QVector<QStringList> rows, bool sort,
                           DeleteFunc delete_func, QObject *parent)
    : QSortFilterProxyModel(parent),
      Category(name, {0, 1, 2}, std::move(delete_func)),
      m_rows(new ListCategoryRows(std::move(rows), this)),
      m_sort(sort)
{
    setSourceModel(m_rows);
    // Without a sort column the proxy would keep the source order and not use lessThan. The class
    // name is needed because the parameter sort hides the method.
    QSortFilterProxyModel::sort(0);
}

void ListCategory::set_pattern(const QString &pattern)
{
    namespace d = listcategory_detail;
    QString cut = pattern;
    // The size in UTF-16 units is at least the number of code points, so the exact count is needed
    // only past the limit. 3000 characters of two units each have size 6000 and stay uncut.
    if (pattern.size() > max_pattern_length) {
        const int length = codepoint_count(pattern);
        if (length > max_pattern_length) {
            TLOG_WARNING(log::completion(), QStringLiteral("Trimming %1-char pattern to %2")
                                                .arg(length)
                                                .arg(max_pattern_length));
            cut = d::left_codepoints(pattern, max_pattern_length);
        }
    }
    m_pattern = cut;
    m_words = cut.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    invalidate();
}

void ListCategory::remove_deleted_row(int row)
{
    if (m_reload) {
        m_rows->set_rows(m_reload());
        return;
    }
    const QModelIndex source = mapToSource(index(row, 0));
    if (source.isValid())
        m_rows->remove_row(source.row());
}

bool ListCategory::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    if (m_words.isEmpty())
        return true;
    const int columns = m_rows->columnCount(source_parent);
    const QStringList &row = m_rows->row(source_row);
    // All words must occur within one column; matches spread over several columns do not count.
    for (int column = 0; column < columns && column < row.size(); ++column) {
        if (listcategory_detail::contains_in_order(row.at(column), m_words))
            return true;
    }
    return false;
}

bool ListCategory::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QString &left_text = m_rows->row(left.row()).value(0);
    const QString &right_text = m_rows->row(right.row()).value(0);
    // The prefix test is case-sensitive and uses the whole pattern with its spaces, unlike the
    // filter. For "tab", "tab-close" comes before "close-tab".
    const bool left_first = left_text.startsWith(m_pattern);
    const bool right_first = right_text.startsWith(m_pattern);
    if (left_first != right_first)
        return left_first;
    // Without sorting, equal rows keep their given order (the sort is
    // stable).
    return m_sort && codepoint_less(left_text, right_text);
}

}  // namespace tarn::completion
