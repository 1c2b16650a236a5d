#pragma once

// A completion category over a fixed list of text rows (commands, options,
// sessions...), filtered and sorted by the typed pattern.
//
// The words of the pattern must occur in their order, anything between
// them, ignoring case, in any column: "tab cl" shows ":tab-close" and
// ":tab-clone". Rows whose first column starts with the pattern come first.

#include "completion/models/category.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QVector>

#include <functional>

namespace tarn::completion {

// Whether `a` sorts before `b` by Unicode code points (QString's own order
// compares UTF-16 units, which puts characters outside the Basic
// Multilingual Plane before U+E000..U+FFFF).
bool codepoint_less(const QString &a, const QString &b);

// The rows of a ListCategory: a plain table of texts.
class ListCategoryRows : public QAbstractTableModel
{
    Q_OBJECT

public:
    ListCategoryRows(QVector<QStringList> rows, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    const QStringList &row(int row) const { return m_rows.at(row); }
    void remove_row(int row);
    void set_rows(QVector<QStringList> rows);

private:
    QVector<QStringList> m_rows;
    int m_columns = 0;
};

class ListCategory : public QSortFilterProxyModel, public Category
{
    Q_OBJECT

public:
    // Patterns are cut to this many characters.
    static constexpr int max_pattern_length = 5000;

    ListCategory(const QString &name, QVector<QStringList> rows, bool sort = true,
                 DeleteFunc delete_func = {}, QObject *parent = nullptr);

    QAbstractItemModel *model() override { return this; }
    void set_pattern(const QString &pattern) override;
    // Without a reload function the row goes; with one, all rows are read
    // anew.
    void remove_deleted_row(int row) override;

    // Reads the rows anew after a deletion, for rows that name their
    // entries by position (deleting a tab moves the tabs after it).
    void set_reload(std::function<QVector<QStringList>()> reload) { m_reload = std::move(reload); }

    // The pattern as typed (after cutting).
    const QString &pattern() const { return m_pattern; }

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    ListCategoryRows *m_rows;
    std::function<QVector<QStringList>()> m_reload;
    bool m_sort;
    QString m_pattern;
    // The words of the pattern, in order.
    QStringList m_words;
};

}  // namespace tarn::completion
