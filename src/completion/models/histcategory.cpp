/*
 * Answers a typed pattern with history rows read lazily from SQLite and shown as a three-column
 * table. set_pattern splits the pattern into words, calls prepare only when the statement's Shape
 * changes, then has select bind the values and read the first batch; fetchMore later continues the
 * same running statement. m_query, m_values and m_more therefore belong together, and a new run
 * ends the old result set. After a deletion remove_deleted_row repeats the last run and compares
 * the result with the rows on show, so that the view can lose one row and keep its place.
 */
#include "completion/models/histcategory.h"

#include "browser/completionsearch.h"
#include "config/config.h"
#include "utils/log.h"
#include "utils/message.h"

#include <algorithm>

namespace tarn::completion {

namespace histcategory_detail {

// Trigrams the search index is asked for at most; more would only narrow
// down rows the LIKE conditions check anyway.
constexpr int max_trigrams = 32;

// A LIKE pattern for rows containing `word` literally.
QString like_pattern(QString word)
{
    // The backslash must be doubled first, or this step would also double those added for "%" and
    // "_". The word "50%_a" becomes "%50\%\_a%".
    word.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('%'), QLatin1String("\\%"))
        .replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + word + QLatin1Char('%');
}

// The query of the search index that every row containing all words
// matches: the trigrams of the words (three code points each; shorter words
// have none and are left to the LIKE conditions, as are words that are not
// valid UTF-16), each one a quoted term.
// Empty when no word has a trigram.
QString index_query(const QStringList &words)
{
    QStringList trigrams;
    for (const QString &word : words) {
        // A lone surrogate reaches the database in a form of its own, not
        // as the replacement character a trigram would hold.
        if (!word.isValidUtf16())
            continue;
        const QVector<uint> codepoints = word.toUcs4();
        // "hist" gives "his" and "ist", while "ab" gives nothing. Counting in code points keeps a
        // surrogate pair from being split between two trigrams.
        for (int i = 0; i + 3 <= codepoints.size() && trigrams.size() < max_trigrams; ++i) {
            const QString trigram = QString::fromUcs4(codepoints.constData() + i, 3);
            if (!trigrams.contains(trigram))
                trigrams << trigram;
        }
    }
    QStringList terms;
    // Doubling a quote inside the quoted term keeps typed text from ending the term and being read
    // as query syntax.
    for (QString trigram : qAsConst(trigrams))
        terms << QLatin1Char('"') + trigram.replace(QLatin1Char('"'), QLatin1String("\"\"")) +
                     QLatin1Char('"');
    return terms.join(QLatin1String(" AND "));
}

// For each word: the URL or the title contains it.
QString word_conditions(int words, const QString &table)
{
    QStringList conditions;
    for (int i = 0; i < words; ++i) {
        // The placeholders are named by position, :0, :1 and so on, and set_pattern binds its
        // values under the same numbers. Each is used twice but bound once.
        conditions << QStringLiteral("(%1url LIKE :%2 ESCAPE '\\' OR %1title LIKE :%2 ESCAPE '\\')")
                          .arg(table)
                          .arg(i);
    }
    return conditions.join(QLatin1String(" AND "));
}

// The texts of the columns of the current row of `query`.
std::array<QString, 3> row_of(const QSqlQuery &query)
{
    return {query.value(0).toString(), query.value(1).toString(), query.value(2).toString()};
}

}  // namespace histcategory_detail

HistoryCategory::HistoryCategory(DeleteFunc delete_func, QObject *parent)
    : QAbstractTableModel(parent),
      Category(QStringLiteral("History"), {0, 1}, std::move(delete_func))
{
}

// Defined here because the header only forward-declares OrderedCheck, and destroying the
// unique_ptr needs the complete type.
HistoryCategory::~HistoryCategory() = default;

int HistoryCategory::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int HistoryCategory::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant HistoryCategory::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows.size() ||
        index.column() >= 3)
        return QVariant();
    return m_rows.at(index.row())[static_cast<size_t>(index.column())];
}

bool HistoryCategory::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_more;
}

void HistoryCategory::fetchMore(const QModelIndex &parent)
{
    if (parent.isValid() || !m_more)
        return;
    QVector<Row> more;
    // Read before the insertion is announced, since beginInsertRows needs the exact last index.
    // With exactly 256 matches the first batch leaves m_more set, and this read finds nothing and
    // clears it.
    read(more, batch_size);
    if (more.isEmpty())
        return;
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size() + more.size() - 1);
    m_rows += more;
    endInsertRows();
}

void HistoryCategory::prepare(const Shape &shape)
{
    namespace d = histcategory_detail;
    std::optional<qint64> min_atime;
    std::optional<qint64> min_rowid;
    const int max_items = config::cache()[QStringLiteral("completion.web_history.max_items")].toInt();
    // Zero or a negative number sets no age limit, and neither does an empty table. Otherwise the
    // limit is the time of the oldest among the newest max_items rows; rows sharing that time all
    // pass, so more than max_items can be shown.
    if (max_items > 0) {
        const QVariant min =
            sql::Query(QStringLiteral("SELECT min(last_atime) FROM (SELECT last_atime FROM "
                                      "CompletionHistory ORDER BY last_atime DESC LIMIT :limit)"))
                .run({{QStringLiteral("limit"), max_items}})
                .value();
        if (!min.isNull()) {
            min_atime = min.toLongLong();
            // In rowid order the rows at least that new follow the first
            // row of that time.
            if (shape.search) {
                min_rowid = sql::Query(QStringLiteral("SELECT rowid FROM CompletionHistory WHERE "
                                                      "last_atime = :atime ORDER BY rowid LIMIT 1"))
                                .run({{QStringLiteral("atime"), min}})
                                .value()
                                .toLongLong();
            }
        }
    }

    const QString time =
        QStringLiteral("strftime(:format, %1last_atime, 'unixepoch', 'localtime')");
    QString text;
    if (shape.search) {
        // In SQLite, CROSS JOIN fixes the loop order: the search index is the outer loop, newest
        // rowid first, and each hit looks up its history row. The LIKE conditions stay, since
        // having all trigrams of a word does not prove that a row contains the word itself.
        text = QStringLiteral("SELECT h.url, h.title, %1 FROM CompletionSearch AS s CROSS JOIN "
                              "CompletionHistory AS h ON h.rowid = s.rowid WHERE "
                              "s.CompletionSearch MATCH :match AND %2")
                   .arg(time.arg(QStringLiteral("h.")), d::word_conditions(shape.words, QStringLiteral("h.")));
        if (min_atime)
            text += QStringLiteral(" AND s.rowid >= :min_rowid AND h.last_atime >= :min_atime");
        text += QStringLiteral(" ORDER BY s.rowid DESC");
    } else {
        text = QStringLiteral("SELECT url, title, %1 FROM CompletionHistory WHERE %2")
                   .arg(time.arg(QString()), d::word_conditions(shape.words, QString()));
        if (min_atime)
            text += QStringLiteral(" AND last_atime >= :min_atime");
        text += QStringLiteral(" ORDER BY last_atime DESC, rowid DESC");
    }
    // The members change only after the new statement exists, so if its construction throws, the
    // previous query and its shape still match.
    auto query = std::make_unique<sql::Query>(text, /*forward_only=*/false);
    ++m_prepare_count;
    m_query = std::move(query);
    m_shape = shape;
    m_min_atime = min_atime;
    m_min_rowid = min_rowid;
    m_more = false;
}

bool HistoryCategory::select(const QVariantMap &values, QVector<Row> &rows)
{
    ++m_query_count;
    try {
        m_query->run(values);
    } catch (const sql::KnownError &e) {
        message::error(QStringLiteral("Error with SQL query: %1").arg(e.short_text()));
        // A failed run leaves nothing to continue, so fetchMore must not read from it.
        m_more = false;
        return false;
    }
    m_values = values;
    m_more = true;
    read(rows, batch_size);
    return true;
}

void HistoryCategory::read(QVector<Row> &rows, int count)
{
    const QSqlQuery &query = m_query->query();
    for (int i = 0; i < count; ++i) {
        if (!m_query->next()) {
            m_more = false;
            // The finished statement no longer holds the database.
            m_query->finish();
            return;
        }
        rows.append(histcategory_detail::row_of(query));
    }
}

void HistoryCategory::set_pattern(const QString &pattern)
{
    namespace d = histcategory_detail;
    // Typing on only lengthens the last word or adds words, so the conditions can only get
    // stricter: after "ab c" gave nothing, "ab cd e" is not looked up.
    if (m_empty_prefix && pattern.startsWith(*m_empty_prefix))
        return;
    m_empty_prefix.reset();

    // Empty parts are kept: an empty word becomes "%%", which matches any text, but it still
    // counts towards the shape.
    const QStringList words = pattern.split(QLatin1Char(' '));
    QVariantMap values;
    for (int i = 0; i < words.size(); ++i)
        values.insert(QString::number(i), d::like_pattern(words.at(i)));
    const QString index_query = d::index_query(words);
    if (!m_ordered)
        m_ordered = std::make_unique<history::completion_search::OrderedCheck>();
    const Shape shape{static_cast<int>(words.size()), !index_query.isEmpty() && (*m_ordered)()};

    try {
        // Going from "abc" to "abcd" keeps the shape and just binds new values; a second word
        // needs a new statement.
        if (!m_query || !(shape == m_shape))
            prepare(shape);
    } catch (const sql::KnownError &e) {
        message::error(QStringLiteral("Error with SQL query: %1").arg(e.short_text()));
        return;
    }

    if (shape.search)
        values.insert(QStringLiteral("match"), index_query);
    if (m_min_atime) {
        values.insert(QStringLiteral("min_atime"), *m_min_atime);
        if (shape.search)
            values.insert(QStringLiteral("min_rowid"), *m_min_rowid);
    }
    QString format =
        config::cache()[QStringLiteral("completion.timestamp_format")].toString();
    values.insert(QStringLiteral("format"),
                  format.isNull() ? QStringLiteral("")
                                  : format.replace(QLatin1Char('\''), QLatin1Char('`')));

    QVector<Row> rows;
    if (!select(values, rows))
        return;
    beginResetModel();
    m_rows.swap(rows);
    endResetModel();
    if (m_rows.isEmpty() && !m_more)
        m_empty_prefix = pattern;
}

void HistoryCategory::remove_deleted_row(int row)
{
    if (!m_query || row < 0 || row >= m_rows.size())
        return;
    QVector<Row> expected = m_rows;
    expected.remove(row);

    // The flush comes before the statement is run again, as a search statement finds its rows
    // through the index.
    if (m_shape.search) {
        try {
            history::completion_search::flush();
        } catch (const sql::KnownError &e) {
            message::error(QStringLiteral("Error with SQL query: %1").arg(e.short_text()));
            return;
        }
    }
    QVector<Row> rows;
    if (!select(m_values, rows))
        return;
    // At least as many rows as before, so that the view keeps its place.
    while (m_more && rows.size() < std::max(row, static_cast<int>(expected.size())))
        read(rows, batch_size);

    // Only a result that begins with the expected rows can be shown as one removal; any other
    // difference resets the model. With 256 rows and row 10 deleted, the first 255 rows read must
    // match, and a 256th is then announced as inserted at index 255.
    const bool same = rows.size() >= expected.size() &&
                      std::equal(expected.cbegin(), expected.cend(), rows.cbegin());
    if (!same) {
        beginResetModel();
        m_rows.swap(rows);
        endResetModel();
        return;
    }
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.remove(row);
    endRemoveRows();
    if (rows.size() > m_rows.size()) {
        beginInsertRows(QModelIndex(), m_rows.size(), rows.size() - 1);
        m_rows = rows;
        endInsertRows();
    }
}

}  // namespace tarn::completion
