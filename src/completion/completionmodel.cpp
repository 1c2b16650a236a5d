/*
 * Presents several categories, each with a flat source model of its own, as one two-level tree:
 * category rows on top, their items below. Reads are translated to a category position and a row
 * and answered by the source model, and no item data is kept here. Changes travel the other way,
 * as each source's signals are re-emitted for the matching category. During a pattern change that
 * forwarding is switched off and the whole update is announced as one layout change.
 */
#include "completion/completionmodel.h"

#include "commands/cmdexc.h"
#include "utils/log.h"

namespace tarn::completion {

// Child rows carry the position of their category plus one as internal id;
// category rows carry 0.

CompletionModel::CompletionModel(QVector<int> column_widths, QObject *parent)
    : QAbstractItemModel(parent), m_column_widths(std::move(column_widths))
{
}

// The source model becomes a child of this one and is deleted with it. Its signals are connected
// only after the category row exists, since the handlers build their parent index from it.
void CompletionModel::add_category(Category *category)
{
    const int position = m_categories.size();
    beginInsertRows(QModelIndex(), position, position);
    category->model()->setParent(this);
    m_categories.append(category);
    endInsertRows();
    connect_category(position, category);
}

// The handlers capture the position, so categories have to keep their places once added. Each
// begin handler must be matched by its end handler, and both test m_filtering, which therefore
// must not change between the two.
void CompletionModel::connect_category(int position, Category *category)
{
    QAbstractItemModel *source = category->model();
    // Rows fetched lazily or deleted while the list shows them.
    connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this, position](const QModelIndex &, int first, int last) {
                if (!m_filtering)
                    beginInsertRows(index(position, 0), first, last);
            });
    connect(source, &QAbstractItemModel::rowsInserted, this, [this] {
        if (!m_filtering)
            endInsertRows();
    });
    connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this, position](const QModelIndex &, int first, int last) {
                if (!m_filtering)
                    beginRemoveRows(index(position, 0), first, last);
            });
    connect(source, &QAbstractItemModel::rowsRemoved, this, [this] {
        if (!m_filtering)
            endRemoveRows();
    });
    // Anything else a category does to its rows is a new layout.
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (!m_filtering)
            begin_category_layout();
    });
    connect(source, &QAbstractItemModel::modelReset, this, [this] {
        if (!m_filtering)
            end_category_layout();
    });
    connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
        if (!m_filtering)
            begin_category_layout();
    });
    connect(source, &QAbstractItemModel::layoutChanged, this, [this] {
        if (!m_filtering)
            end_category_layout();
    });
    connect(source, &QAbstractItemModel::dataChanged, this,
            [this, position](const QModelIndex &top_left, const QModelIndex &bottom_right) {
                const QModelIndex category = index(position, 0);
                Q_EMIT dataChanged(index(top_left.row(), top_left.column(), category),
                                   index(bottom_right.row(), bottom_right.column(), category));
            });
}

// Each call needs a matching end_category_layout(), or views are left waiting for the layout to
// finish.
void CompletionModel::begin_category_layout()
{
    Q_EMIT layoutAboutToBeChanged();
}

// If a category shrinks from 5 rows to 3, a persistent index on row 4 is made invalid and one on
// row 1 is kept.
void CompletionModel::end_category_layout()
{
    // Rows that are gone are no longer selected or current.
    const QModelIndexList persistent = persistentIndexList();
    for (const QModelIndex &old : persistent) {
        // Category rows have no parent and do not vanish in a layout change.
        if (!old.parent().isValid())
            continue;
        if (old.row() >= rowCount(old.parent()))
            changePersistentIndex(old, QModelIndex());
    }
    Q_EMIT layoutChanged();
}

// Accepts category rows and items alike: an item with internal id 3 belongs to position 2. An
// invalid index, one of another model or a position out of range gives null.
Category *CompletionModel::category_of(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    const int position = index.internalId() == 0 ? index.row() : int(index.internalId()) - 1;
    return m_categories.value(position);
}

bool CompletionModel::is_category(const QModelIndex &index)
{
    return index.isValid() && index.internalId() == 0;
}

// Counts items only; the category rows are not included.
int CompletionModel::count() const
{
    int rows = 0;
    for (const Category *category : m_categories)
        rows += category->model()->rowCount();
    return rows;
}

// Skips empty categories, and is invalid when no category has a row.
QModelIndex CompletionModel::first_item() const
{
    for (int i = 0; i < m_categories.size(); ++i) {
        if (m_categories.at(i)->model()->rowCount() > 0)
            return index(0, 0, index(i, 0));
    }
    return QModelIndex();
}

QModelIndex CompletionModel::last_item() const
{
    for (int i = m_categories.size() - 1; i >= 0; --i) {
        const int rows = m_categories.at(i)->model()->rowCount();
        if (rows > 0)
            return index(rows - 1, 0, index(i, 0));
    }
    return QModelIndex();
}

QVector<int> CompletionModel::columns_to_filter(const QModelIndex &index) const
{
    const Category *category = category_of(index);
    return category ? category->columns_to_filter() : QVector<int>();
}

// Each category may insert, remove or reset rows while it filters. Forwarding those inside the
// layout change announced here would nest one kind of change in another, so the flag mutes them
// until the last category is done.
void CompletionModel::set_pattern(const QString &pattern)
{
    TLOG_DEBUG(log::completion(), QStringLiteral("Setting completion pattern '%1'").arg(pattern));
    Q_EMIT layoutAboutToBeChanged();
    m_filtering = true;
    for (Category *category : m_categories)
        category->set_pattern(pattern);
    m_filtering = false;
    end_category_layout();
}

// Expects an item row; an invalid index or a category row is a programming error. A category
// without a delete function is an ordinary CommandError for the user.
void CompletionModel::delete_cur_item(const QModelIndex &index)
{
    Category *category = category_of(index);
    if (!category || is_category(index))
        throw ProgrammingError(QStringLiteral("Deleting a row that is no item"));
    if (!category->delete_func())
        throw commands::CommandError(QStringLiteral("Cannot delete this item."));
    // Read before the deletion, since the function identifies the item by the texts of its
    // columns. All columns of the source are passed, even if the view shows fewer.
    QStringList columns;
    const QAbstractItemModel *source = category->model();
    for (int column = 0; column < source->columnCount(); ++column)
        columns << source->index(index.row(), column).data().toString();
    TLOG_DEBUG(log::completion(), QStringLiteral("Deleting completion item: %1")
                                      .arg(columns.join(QStringLiteral(", "))));
    category->delete_func()(columns);
    // Comes after the delete function, so the row stays in the list if that throws.
    category->remove_deleted_row(index.row());
}

QModelIndex CompletionModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0)
        return QModelIndex();
    if (!parent.isValid()) {
        if (row >= m_categories.size() || column >= columnCount())
            return QModelIndex();
        return createIndex(row, column, quintptr(0));
    }
    // Only category rows have children, so an item as parent gives an invalid index.
    if (!is_category(parent) || parent.row() >= m_categories.size())
        return QModelIndex();
    const QAbstractItemModel *source = m_categories.at(parent.row())->model();
    if (row >= source->rowCount() || column >= columnCount())
        return QModelIndex();
    // The parent's position is stored plus one, because 0 marks category rows. An item in the
    // second category gets 2, which parent() turns back into row 1.
    return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex CompletionModel::parent(const QModelIndex &index) const
{
    if (!index.isValid() || index.internalId() == 0)
        return QModelIndex();
    // Column 0 regardless of the child's column, in line with rowCount(), which gives children to
    // that column only.
    return createIndex(int(index.internalId()) - 1, 0, quintptr(0));
}

int CompletionModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_categories.size();
    if (!is_category(parent) || parent.column() != 0)
        return 0;
    return m_categories.at(parent.row())->model()->rowCount();
}

// At least 3 even with fewer widths given. A source may have fewer columns than this, and data()
// leaves the surplus ones empty.
int CompletionModel::columnCount(const QModelIndex &) const
{
    return std::max(3, int(m_column_widths.size()));
}

QVariant CompletionModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return QVariant();
    if (is_category(index))
        return index.column() == 0 ? QVariant(m_categories.at(index.row())->name()) : QVariant();
    // An item from here on, so category_of() finds its category as long as the index comes from
    // this model.
    const QAbstractItemModel *source = category_of(index)->model();
    if (index.column() >= source->columnCount())
        return QVariant();
    return source->index(index.row(), index.column()).data(Qt::DisplayRole);
}

// Category rows get no flags, so they can be neither selected nor made current by the user.
Qt::ItemFlags CompletionModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || is_category(index))
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Asked per category. The root has nothing to fetch, since categories come only through
// add_category().
bool CompletionModel::canFetchMore(const QModelIndex &parent) const
{
    const Category *category = is_category(parent) ? m_categories.value(parent.row()) : nullptr;
    return category && category->model()->canFetchMore(QModelIndex());
}

// Rows the source loads here reach the views through the insert handlers set up in
// connect_category().
void CompletionModel::fetchMore(const QModelIndex &parent)
{
    if (Category *category = is_category(parent) ? m_categories.value(parent.row()) : nullptr)
        category->model()->fetchMore(QModelIndex());
}

}  // namespace tarn::completion
