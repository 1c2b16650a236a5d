#pragma once

// The "History" completion category: the rows of CompletionHistory whose
// URL or title contains every typed word, newest visit first, as URL, title
// and the time of the last visit. Rows are read from the database in
// batches as the view scrolls.

#include "completion/models/category.h"
#include "misc/sql.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QVector>

#include <array>
#include <memory>
#include <optional>

namespace tarn::history::completion_search {
class OrderedCheck;
}

namespace tarn::completion {

class HistoryCategory : public QAbstractTableModel, public Category
{
    Q_OBJECT

public:
    // Rows read at once (the first batch when a pattern is set, then one
    // more whenever the view reaches the end).
    static constexpr int batch_size = 256;

    explicit HistoryCategory(DeleteFunc delete_func = {}, QObject *parent = nullptr);
    ~HistoryCategory() override;

    QAbstractItemModel *model() override { return this; }
    void set_pattern(const QString &pattern) override;
    void remove_deleted_row(int row) override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // How many times the rows were selected from the database (for tests:
    // typing on after a pattern without rows runs no query).
    int query_count() const { return m_query_count; }
    // How many times the select statement was prepared.
    int prepare_count() const { return m_prepare_count; }
    // The select statement and the values of its last run.
    QString statement() const { return m_query ? m_query->text() : QString(); }
    const QVariantMap &bound_values() const { return m_values; }

private:
    using Row = std::array<QString, 3>;

    // What the select statement's text depends on.
    struct Shape
    {
        int words = 0;
        bool search = false;  // through the search index
        bool operator==(const Shape &other) const
        {
            return words == other.words && search == other.search;
        }
    };

    // Prepares the statement for `shape`, with the age limit of this moment.
    void prepare(const Shape &shape);
    // Runs the statement with `values` and reads the first batch into
    // `rows`; false (with an error message) on a database error.
    bool select(const QVariantMap &values, QVector<Row> &rows);
    // Reads up to `count` more rows of the running statement into `rows`.
    void read(QVector<Row> &rows, int count);

    // Whether the search index gives the rows in their order.
    std::unique_ptr<history::completion_search::OrderedCheck> m_ordered;
    std::unique_ptr<sql::Query> m_query;
    Shape m_shape;
    // The age limit of the prepared statement: rows at least this new.
    std::optional<qint64> m_min_atime;
    std::optional<qint64> m_min_rowid;
    // The values of the last run, for running it again after a deletion.
    QVariantMap m_values;
    bool m_more = false;  // the statement may have more rows
    QVector<Row> m_rows;
    // A pattern that gave no rows: longer patterns starting with it give
    // none either.
    std::optional<QString> m_empty_prefix;
    int m_query_count = 0;
    int m_prepare_count = 0;
};

}  // namespace tarn::completion
