#pragma once

// What the completion model asks of each of its categories: a table model
// of text rows with a name (the header the list shows), the columns in
// which typed words are highlighted, an optional function that deletes the
// entry behind a row, and the filter pattern.
//
//   class ListCategory : public QSortFilterProxyModel, public completion::Category
//   {
//       QAbstractItemModel *model() override { return this; }
//       void set_pattern(const QString &pattern) override;
//       ...
//   };

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace tarn::completion {

class Category
{
public:
    // Gets the texts of all columns of the row to delete; throws a
    // commands::CommandError with the text the user sees when it cannot.
    using DeleteFunc = std::function<void(const QStringList &columns)>;

    Category(QString name, QVector<int> columns_to_filter, DeleteFunc delete_func = {})
        : m_name(std::move(name)),
          m_columns_to_filter(std::move(columns_to_filter)),
          m_delete_func(std::move(delete_func))
    {
    }
    virtual ~Category() = default;
    Category(const Category &) = delete;
    Category &operator=(const Category &) = delete;

    // The rows: a flat table model (no children), display role only.
    virtual QAbstractItemModel *model() = 0;
    const QAbstractItemModel *model() const { return const_cast<Category *>(this)->model(); }

    // Filters the rows by what the user typed.
    virtual void set_pattern(const QString &pattern) = 0;

    // The delete function has deleted the entry behind `row`: the row
    // leaves the list (the rows around it stay where they are).
    virtual void remove_deleted_row(int row) = 0;

    const QString &name() const { return m_name; }
    const QVector<int> &columns_to_filter() const { return m_columns_to_filter; }
    const DeleteFunc &delete_func() const { return m_delete_func; }

private:
    QString m_name;
    QVector<int> m_columns_to_filter;
    DeleteFunc m_delete_func;
};

}  // namespace tarn::completion
