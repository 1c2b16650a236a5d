/*
 * Keeps a trigram index of the CompletionHistory table and brings it up to date on demand.
 * Triggers append the changes of that table to a queue table, flush() replays the queue in order
 * into the FTS5 index, and OrderedCheck starts that flush before it answers from the flag in the
 * state table. ensure() leaves these objects alone when they are complete and else builds them
 * anew; without them the other functions answer false or do nothing. Building and flushing open a
 * transaction of their own on the default connection, so neither can run inside another one.
 */
#include "browser/completionsearch.h"

#include "misc/sql.h"
#include "utils/log.h"

#include <QSqlDatabase>
#include <QSqlRecord>
#include <QStringList>

namespace tarn::history::completion_search {

namespace completion_search_detail {

// The page cache of the connection, in KiB.
constexpr int cache_kib = 32 * 1024;

// The schema objects of the index; the state table is made last and
// dropped first, so that it only exists next to a complete index.
const QStringList &trigger_names()
{
    // These have to match the names in create_triggers(): dropping goes by this list, and so does
    // the count that decides whether the index is complete.
    static const QStringList names{
        QStringLiteral("CompletionSearchBeforeInsert"), QStringLiteral("CompletionSearchAfterInsert"),
        QStringLiteral("CompletionSearchAfterDelete"), QStringLiteral("CompletionSearchAfterUpdate")};
    return names;
}

// What the triggers did to CompletionHistory and the index has not taken in
// yet, in order: recording a visit only appends to this table, and the index
// takes the changes in when it is searched next.
const QString &queue_table()
{
    static const QString name = QStringLiteral("CompletionSearchQueue");
    return name;
}

const QString &state_table()
{
    static const QString name = QStringLiteral("CompletionSearchState");
    return name;
}

// Contentless (the texts stay in CompletionHistory only), without positions
// or sizes: the index answers which rows hold all given trigrams.
const QString &create_table()
{
    // As the index keeps no copy of the texts, a row can only be taken out by giving FTS5 the same
    // url and title it was added with. This is why the queue carries the old texts along with each
    // delete.
    static const QString statement = QStringLiteral(
        "CREATE VIRTUAL TABLE CompletionSearch USING fts5(url, title, tokenize='trigram', "
        "content='', detail='none', columnsize=0)");
    return statement;
}

// An update is queued as a delete of the old values and then an insert of the new ones. Inserts
// and updates can only clear the ordered flag, and a delete sets it again when it leaves the table
// empty. With times 10, 20 and 30 in rowid order, a new last row with time 25 is below the maximum
// of 30 and clears the flag; one with time 30 keeps it, as ties are allowed.
const QStringList &create_triggers()
{
    // A REPLACE that replaces the row of the same URL deletes it without
    // firing delete triggers, hence the removal before each insert.
    static const QStringList statements{
        QStringLiteral(
            "CREATE TRIGGER CompletionSearchBeforeInsert BEFORE INSERT ON CompletionHistory "
            "BEGIN "
            "INSERT INTO CompletionSearchQueue(op, rid, url, title) "
            "SELECT 'delete', rowid, url, title FROM CompletionHistory WHERE url = new.url; "
            "END"),
        QStringLiteral(
            "CREATE TRIGGER CompletionSearchAfterInsert AFTER INSERT ON CompletionHistory "
            "BEGIN "
            "INSERT INTO CompletionSearchQueue(op, rid, url, title) "
            "VALUES ('insert', new.rowid, new.url, new.title); "
            "UPDATE CompletionSearchState SET ordered = 0 WHERE ordered AND "
            "(new.rowid < (SELECT max(rowid) FROM CompletionHistory) OR "
            "new.last_atime < (SELECT max(last_atime) FROM CompletionHistory)); "
            "END"),
        QStringLiteral(
            "CREATE TRIGGER CompletionSearchAfterDelete AFTER DELETE ON CompletionHistory "
            "BEGIN "
            "INSERT INTO CompletionSearchQueue(op, rid, url, title) "
            "VALUES ('delete', old.rowid, old.url, old.title); "
            "UPDATE CompletionSearchState SET ordered = 1 WHERE NOT ordered AND "
            "NOT EXISTS (SELECT 1 FROM CompletionHistory); "
            "END"),
        QStringLiteral(
            "CREATE TRIGGER CompletionSearchAfterUpdate AFTER UPDATE ON CompletionHistory "
            "BEGIN "
            "INSERT INTO CompletionSearchQueue(op, rid, url, title) "
            "VALUES ('delete', old.rowid, old.url, old.title); "
            "INSERT INTO CompletionSearchQueue(op, rid, url, title) "
            "VALUES ('insert', new.rowid, new.url, new.title); "
            "UPDATE CompletionSearchState SET ordered = 0 WHERE ordered AND "
            "(old.rowid IS NOT new.rowid OR old.last_atime IS NOT new.last_atime); "
            "END"),
    };
    return statements;
}

void run(const QString &statement)
{
    sql::Query(statement).run();
}

// How many of the index's schema objects the database has.
int present_objects()
{
    // The names are constants without quotes in them, so they can go into the statement as
    // literals.
    QStringList names = trigger_names();
    names << table_name() << queue_table() << state_table();
    QStringList quoted;
    for (const QString &name : names)
        quoted << QLatin1Char('\'') + name + QLatin1Char('\'');
    return sql::Query(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name IN (%1)")
                          .arg(quoted.join(QStringLiteral(", "))))
        .run()
        .value()
        .toInt();
}

// Leaves the index table itself, which drop() removes afterwards: dropping a virtual table needs
// its module, and ensure() also calls this when SQLite lacks it. The triggers go before the queue,
// because a trigger that writes to a missing table makes the write to CompletionHistory fail.
void drop_triggers_and_state()
{
    run(QStringLiteral("DROP TABLE IF EXISTS %1").arg(state_table()));
    for (const QString &name : trigger_names())
        run(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(name));
    run(QStringLiteral("DROP TABLE IF EXISTS %1").arg(queue_table()));
}

// Expects that none of the objects exist, so drop() has to come first. The present rows go
// straight into the index and not through the queue, which therefore starts empty.
void create()
{
    run(create_table());
    run(QStringLiteral(
        "INSERT INTO CompletionSearch(rowid, url, title) SELECT rowid, url, title FROM CompletionHistory"));
    // seq is the rowid under another name and gets a value above the largest one present, which
    // gives the order of the changes.
    run(QStringLiteral("CREATE TABLE %1 (seq INTEGER PRIMARY KEY, op NOT NULL, rid NOT NULL, "
                       "url NOT NULL, title NOT NULL)")
            .arg(queue_table()));
    for (const QString &statement : create_triggers())
        run(statement);
    run(QStringLiteral("CREATE TABLE %1 (ordered NOT NULL)").arg(state_table()));
    // lag() compares each row's time with that of the row before it. Times 10, 30, 20 give a step
    // back at the third row, so ordered is 0; times 10, 20, 20 give 1. The first row compares with
    // NULL, which does not count as true, and an empty table gives 1.
    run(QStringLiteral(
            "INSERT INTO %1 (ordered) SELECT NOT EXISTS (SELECT 1 FROM (SELECT last_atime < "
            "lag(last_atime) OVER (ORDER BY rowid) AS back FROM CompletionHistory) WHERE back)")
            .arg(state_table()));
}

}  // namespace completion_search_detail

// Finds out by trying, once per process; later calls repeat the first answer. The probe table
// lives in the temp schema, so the database file stays as it is. An sql::Error of either statement
// counts as no support.
bool supported()
{
    static const bool result = [] {
        try {
            sql::Query(QStringLiteral("CREATE VIRTUAL TABLE temp.CompletionSearchProbe USING "
                                      "fts5(text, tokenize='trigram')"))
                .run();
            sql::Query(QStringLiteral("DROP TABLE temp.CompletionSearchProbe")).run();
            return true;
        } catch (const sql::Error &e) {
            TLOG_INFO(log::sql(),
                      QStringLiteral("No trigram full-text search in SQLite, the history completion "
                                     "reads every row: %1")
                          .arg(e.short_text()));
            return false;
        }
    }();
    return result;
}

bool ensure()
{
    namespace d = completion_search_detail;
    if (!supported()) {
        d::drop_triggers_and_state();
        return false;
    }
    // Searching a large history reads more pages than SQLite's default
    // cache of 2 MB holds, and a query whose pages do not all fit reads
    // most of them again from the file each time.
    d::run(QStringLiteral("PRAGMA cache_size = -%1").arg(d::cache_kib));
    // Four triggers and three tables make 7. With fewer, all of it is built again, since a missing
    // trigger means changes that the index never got.
    if (d::present_objects() == d::trigger_names().size() + 3)
        return true;
    TLOG_INFO(log::sql(), QStringLiteral("Building the search index of the completion history"));
    QSqlDatabase database = QSqlDatabase::database();
    if (!database.transaction())
        sql::raise_sql_error(QStringLiteral("Failed to start a transaction"), database.lastError());
    try {
        // SQLite's schema changes are part of the transaction, so a build that fails halfway
        // brings back what was there before.
        drop();
        d::create();
    } catch (...) {
        database.rollback();
        throw;
    }
    if (!database.commit()) {
        // The error is copied first, because the rollback can replace the connection's last error.
        const QSqlError error = database.lastError();
        database.rollback();
        sql::raise_sql_error(QStringLiteral("Failed to commit the search index"), error);
    }
    return true;
}

void drop()
{
    namespace d = completion_search_detail;
    d::drop_triggers_and_state();
    d::run(QStringLiteral("DROP TABLE IF EXISTS %1").arg(table_name()));
}

bool exists()
{
    return sql::Query(QStringLiteral("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = "
                                     "'table' AND name = '%1')")
                          .arg(completion_search_detail::state_table()))
        .run()
        .value()
        .toBool();
}

// Makes a check for a single question, so it too takes in waiting changes, and it prepares its
// statements on each call.
bool ordered()
{
    return OrderedCheck()();
}

void flush()
{
    namespace d = completion_search_detail;
    if (!exists())
        return;
    QSqlDatabase database = QSqlDatabase::database();
    if (!database.transaction())
        sql::raise_sql_error(QStringLiteral("Failed to start a transaction"), database.lastError());
    // The index rows and the removal from the queue are committed together. Otherwise a failure in
    // between would make the next flush apply the same changes a second time.
    try {
        sql::Query queue(QStringLiteral("SELECT seq, op, rid, url, title FROM %1 ORDER BY seq")
                             .arg(d::queue_table()));
        queue.run();
        sql::Query insert(QStringLiteral(
            "INSERT INTO CompletionSearch(rowid, url, title) VALUES (:rid, :url, :title)"));
        // Writing 'delete' to the column named like the table is FTS5's command for removing a
        // row.
        sql::Query remove(QStringLiteral("INSERT INTO CompletionSearch(CompletionSearch, rowid, "
                                         "url, title) VALUES ('delete', :rid, :url, :title)"));
        // Stays -1 when the queue is empty, and then nothing is deleted below. If an update queued
        // seq 7 (delete) and 8 (insert), they run in that order, last becomes 8 and the rows up to
        // 8 go.
        qint64 last = -1;
        while (queue.next()) {
            const QSqlRecord change = queue.record();
            const QVariantMap values{{QStringLiteral("rid"), change.value(2)},
                                     {QStringLiteral("url"), change.value(3)},
                                     {QStringLiteral("title"), change.value(4)}};
            (change.value(1).toString() == QLatin1String("insert") ? insert : remove).run(values);
            last = change.value(0).toLongLong();
        }
        queue.finish();
        if (last >= 0) {
            sql::Query(QStringLiteral("DELETE FROM %1 WHERE seq <= :last").arg(d::queue_table()))
                .run({{QStringLiteral("last"), last}});
        }
    } catch (...) {
        database.rollback();
        throw;
    }
    if (!database.commit()) {
        const QSqlError error = database.lastError();
        database.rollback();
        sql::raise_sql_error(QStringLiteral("Failed to commit the search index"), error);
    }
}

// Both statements are set or neither is, so checking m_query covers m_pending as well. A check
// made before the index exists stays false even if ensure() builds it later.
OrderedCheck::OrderedCheck()
{
    namespace d = completion_search_detail;
    if (exists()) {
        m_query = std::make_unique<sql::Query>(
            QStringLiteral("SELECT ordered FROM %1").arg(d::state_table()));
        m_pending = std::make_unique<sql::Query>(
            QStringLiteral("SELECT EXISTS(SELECT 1 FROM %1)").arg(d::queue_table()));
    }
}

OrderedCheck::~OrderedCheck() = default;

bool OrderedCheck::operator()()
{
    if (!m_query)
        return false;
    // The triggers change the flag at once and not through the queue. The flush is for the search
    // that follows, which would otherwise miss the queued rows.
    if (m_pending->run().value().toBool()) {
        try {
            // Errors other than KnownError pass through to the caller.
            flush();
        } catch (const sql::KnownError &e) {
            // Not up to date: searched without it.
            TLOG_WARNING(log::sql(), QStringLiteral("Failed to update the search index of the "
                                                    "completion history: %1")
                                         .arg(e.short_text()));
            return false;
        }
    }
    return m_query->run().value().toBool();
}

}  // namespace tarn::history::completion_search
