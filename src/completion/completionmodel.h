#pragma once

// The rows the completion list shows: a two-level tree whose top rows are
// the categories (their name in column 0, not selectable) and whose
// children are each category's rows.

#include "completion/models/category.h"

#include <QAbstractItemModel>
#include <QVector>

namespace tarn::completion {

class CompletionModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // `column_widths`: percentages of the list's width for the columns.
    explicit CompletionModel(QVector<int> column_widths = {30, 70, 0}, QObject *parent = nullptr);

    const QVector<int> &column_widths() const { return m_column_widths; }

    // Adds a category after the others; the model takes ownership of its
    // item model.
    void add_category(Category *category);
    const QVector<Category *> &categories() const { return m_categories; }

    // The category a row belongs to (its own for a category row), or null.
    Category *category_of(const QModelIndex &index) const;
    // Whether `index` is a category row.
    static bool is_category(const QModelIndex &index);

    // The number of rows of all categories.
    int count() const;
    // The first and last row of all categories (not category rows);
    // invalid without rows.
    QModelIndex first_item() const;
    QModelIndex last_item() const;
    // The columns of the row's category in which matches are highlighted.
    QVector<int> columns_to_filter(const QModelIndex &index) const;

    // Filters every category by `pattern` (one layout change).
    void set_pattern(const QString &pattern);

    // Deletes the entry behind the row through its category's delete
    // function: commands::CommandError "Cannot delete this item." when it
    // has none.
    void delete_cur_item(const QModelIndex &index);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

private:
    void connect_category(int position, Category *category);
    void begin_category_layout();
    void end_category_layout();

    QVector<int> m_column_widths;
    QVector<Category *> m_categories;
    // Inside set_pattern: the categories' own signals are covered by one
    // layout change.
    bool m_filtering = false;
};

}  // namespace tarn::completion
