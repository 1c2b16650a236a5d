// The SQL store over real SQLite files: opening and migrating by the
// stored schema version, prepared queries and their refusals, batches in
// one transaction, the errors told apart by their cause, and the table
// wrapper.

#include "misc/sql.h"
#include "support/databases.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace tarn::test_sql {

// The first column of the first row of `statement` on the file, read as
// another program would.
QString query_file(const QString &path, const QString &statement)
{
    // Falls back to an empty string when the statement yields no row, as setting user_version
    // does.
    return test::read_database(path, statement).value(0);
}

// The sql functions work on one shared connection, so the fixture opens nothing itself. Each test
// calls sql::init() where it needs a database, and some tests rely on starting with it closed.
class SqlTest : public ::testing::Test
{
protected:
    // Runs after a failed assertion too, so an open connection does not leak into the next test.
    // It also runs where a test has already closed the database or never opened it, so
    // sql::close() has to accept that. The connection is gone before `dir` is destroyed and
    // removes the files.
    void TearDown() override { sql::close(); }

    // Only builds a name and creates no file. Calls with the default name give the same path
    // within a test, which is how a test reopens its own database.
    QString path(const QString &name = QStringLiteral("history.sqlite")) const
    {
        return dir.filePath(name);
    }

    // A database file that stores `version` as its user_version.
    QString file_with_version(qint64 version)
    {
        // The version is part of the name, so the cases of one test do not share a file.
        const QString file = path(QStringLiteral("v%1.sqlite").arg(version));
        query_file(file, QStringLiteral("PRAGMA user_version = %1").arg(version));
        return file;
    }

    // Needs an open database, as it runs on the shared connection. A statement without a row
    // throws a BugError from value() instead of giving an invalid QVariant.
    static QVariant single(const QString &statement)
    {
        return sql::Query(statement).run().value();
    }

    // The error `action` throws as the given type, with its text.
    template <typename E>
    static QString error_of(const std::function<void()> &action)
    {
        // Only E is caught. An exception of another type leaves this function and fails the test,
        // so naming the type at the call also checks it.
        try {
            action();
        } catch (const E &e) {
            return e.text();
        }
        // A marker instead of an empty string, so that a missing exception cannot pass for an
        // error without text.
        return QStringLiteral("<nothing thrown>");
    }

    QTemporaryDir dir;
};

TEST(UserVersion, PacksMajorAndMinor)
{
    // The major version is in the upper 16 bits and the minor in the lower 16: 0x00030002 is 3 *
    // 65536 + 2, so 3.2. The largest accepted value, 0x7FFFFFFF, leaves 15 bits for the major
    // version, hence 32767.
    const struct
    {
        qint64 packed;
        int major;
        int minor;
        const char *text;
    } cases[] = {{0, 0, 0, "0.0"},
                 {4, 0, 4, "0.4"},
                 {65536, 1, 0, "1.0"},
                 {0x00030002, 3, 2, "3.2"},
                 {0x7FFFFFFF, 32767, 65535, "32767.65535"}};
    for (const auto &c : cases) {
        const sql::UserVersion version = sql::UserVersion::from_int(c.packed);
        EXPECT_EQ(version.major, c.major) << c.packed;
        EXPECT_EQ(version.minor, c.minor) << c.packed;
        EXPECT_EQ(version.text(), c.text);
        EXPECT_EQ(version.to_int(), c.packed);
    }
    // The nearest values outside the range on either side: one below 0 and one above 0x7FFFFFFF.
    for (const qint64 bad : {qint64(-1), qint64(0x80000000)})
        EXPECT_THROW(sql::UserVersion::from_int(bad), ValueError) << bad;
}

TEST_F(SqlTest, NewDatabaseIsMigratedAndGetsItsTables)
{
    sql::init(path());
    EXPECT_TRUE(sql::user_version_changed());
    // This is the version found when opening, before migration. The file itself already holds the
    // new one, 4, as the next check shows.
    EXPECT_EQ(sql::stored_user_version().text(), "0.0");
    EXPECT_EQ(single("pragma user_version").toInt(), 4);
    EXPECT_EQ(single("pragma journal_mode").toString(), "wal");
    EXPECT_EQ(single("pragma synchronous").toInt(), 1);  // NORMAL
    // The table is created by the constructor, and only because init() found a changed version.
    // The last argument gives constraints by column name.
    sql::SqlTable table(QStringLiteral("Foo"), {QStringLiteral("name"), QStringLiteral("value")},
                        {{QStringLiteral("name"), QStringLiteral("PRIMARY KEY")}});
    table.create_index(QStringLiteral("FooValueIndex"), QStringLiteral("value"));
    // The text is compared exactly. Each column is written as name, space, constraint, so `value`,
    // which has no constraint, keeps a trailing space.
    EXPECT_EQ(single("SELECT sql FROM sqlite_master WHERE name = 'Foo'").toString(),
              "CREATE TABLE Foo (name PRIMARY KEY, value )");
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_master WHERE name = 'FooValueIndex'").toInt(), 1);
    // SQLite needs the file to itself to leave WAL mode, so this connection must be closed before
    // the journal mode is changed from outside.
    sql::close();

    // At the current version nothing is created or migrated.
    query_file(path(), QStringLiteral("PRAGMA journal_mode=DELETE"));
    // The journal mode was set to DELETE in between so that it shows whether init() sets up WAL
    // again. It does so only along with a migration, so the mode is still "delete" below.
    sql::init(path());
    EXPECT_FALSE(sql::user_version_changed());
    sql::SqlTable other(QStringLiteral("Bar"), {QStringLiteral("x")});
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_master WHERE name = 'Bar'").toInt(), 0);
    EXPECT_EQ(single("pragma journal_mode").toString(), "delete");
}

TEST_F(SqlTest, StoredVersions)
{
    const struct
    {
        qint64 stored;
        const char *error;  // empty: opens
        // The user_version expected in the file afterwards. Any minor version under major 0 ends
        // at 4, even the higher 5, while refused files keep their number.
        qint64 after;
    } cases[] = {
        {2, "", 4},
        {4, "", 4},
        {5, "", 4},
        {65536, "Database is too new for this tarnwick version (database version 1.0, but 0.x is "
                "supported)",
         65536},
        {0x7FFFFFFF, "Database is too new for this tarnwick version (database version "
                     "32767.65535, but 0.x is supported)",
         0x7FFFFFFF},
        {-1, "has the schema version -1, which no tarnwick version writes; it was left untouched",
         -1},
    };
    for (const auto &c : cases) {
        const QString file = file_with_version(c.stored);
        const QString error = error_of<sql::KnownError>([&] { sql::init(file); });
        if (QString(c.error).isEmpty()) {
            EXPECT_EQ(error, "<nothing thrown>") << c.stored;
            // Versions 2 and 5 both count as changed. What matters is a difference from 4, not
            // whether the stored version is older.
            EXPECT_EQ(sql::user_version_changed(), c.stored != 4) << c.stored;
        } else {
            // Only the end is compared, since the message for -1 is listed without its beginning.
            EXPECT_TRUE(error.endsWith(c.error)) << error.toStdString();
            EXPECT_FALSE(sql::is_open());
        }
        sql::close();
        // Read through a separate connection after closing, so this is what the file holds and not
        // what the module remembers.
        EXPECT_EQ(query_file(file, "pragma user_version").toLongLong(), c.after) << c.stored;
        // A refused file keeps its journal mode.
        if (!QString(c.error).isEmpty()) {
            // SQLite records WAL mode in the file itself, so switching to it before the version
            // check would still show here.
            EXPECT_EQ(query_file(file, "pragma journal_mode"), "delete");
        }
    }
}

TEST_F(SqlTest, ForeignFilesAreRefusedUntouched)
{
    // An unreadable file gives a marker, which differs from the contents of every case here.
    const auto bytes = [](const QString &file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<unreadable>");
    };
    // The table name decides, not the version: "foreign-current" already has version 4 and is
    // still refused. "lowercase" opens because the name is matched without regard to case, and
    // "empty" opens because a file without tables belongs to nobody yet.
    const struct
    {
        const char *name;
        QStringList statements;  // made by another program
        QByteArray contents;     // or written as they are
        const char *error;       // after the path; empty: opens
    } cases[] = {
        {"foreign", {"CREATE TABLE places (id INTEGER PRIMARY KEY, url TEXT)",
                     "INSERT INTO places (url) VALUES ('https://example.com/')"}, {},
         " belongs to another program: it has tables, but no History table; it was left untouched"},
        {"foreign-current", {"CREATE TABLE notes (text)", "PRAGMA user_version = 4"}, {},
         " belongs to another program: it has tables, but no History table; it was left untouched"},
        {"text", {}, "This is no database at all, just some text that is long enough.\n",
         ": file is not a database"},
        {"empty", {}, "", ""},
        {"older", {"CREATE TABLE History (url, title, atime, redirect)", "PRAGMA user_version = 2"},
         {}, ""},
        {"lowercase", {"CREATE TABLE history (url, title, atime, redirect)"}, {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString(c.name) + ".sqlite");
        for (const QString &statement : c.statements)
            test::read_database(file, statement);
        // Cases without statements are written as raw bytes. For "empty" that leaves a file of
        // zero bytes, which SQLite takes as a new database.
        if (c.statements.isEmpty()) {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.contents);
        }
        // Taken after the file is set up and before init() sees it, so any later difference comes
        // from init().
        const QByteArray before = bytes(file);
        // The second argument names the table that marks a file as the program's own. Without it,
        // as in the other tests, no such table is asked for.
        const QString error =
            error_of<sql::KnownError>([&] { sql::init(file, QStringLiteral("History")); });
        if (QString(c.error).isEmpty()) {
            EXPECT_EQ(error, "<nothing thrown>");
            EXPECT_EQ(single("pragma user_version").toInt(), 4);
            sql::close();
            continue;
        }
        EXPECT_TRUE(error.endsWith(c.error)) << error.toStdString();
        EXPECT_TRUE(error.contains(file)) << error.toStdString();
        EXPECT_FALSE(sql::is_open());
        EXPECT_EQ(bytes(file), before);
        // A -wal file beside the database would show that it had been written to in WAL mode, even
        // with the main file unchanged.
        EXPECT_FALSE(QFile::exists(file + "-wal"));
    }
}

TEST_F(SqlTest, UnopenableFileIsAnErrorOfTheEnvironment)
{
    // SQLite creates a missing file but not missing directories, so opening fails here.
    const QString file = path(QStringLiteral("missing/dir/history.sqlite"));
    const QString error = error_of<sql::KnownError>([&] { sql::init(file); });
    // The text after the prefix comes from the driver and is left open.
    EXPECT_TRUE(error.startsWith("Failed to open sqlite database at " + file + ": "))
        << error.toStdString();
    EXPECT_FALSE(sql::is_open());
}

TEST_F(SqlTest, QueriesRefuseMissingValuesBeforeRunning)
{
    sql::init(path());
    sql::SqlTable table(QStringLiteral("Foo"), {QStringLiteral("a"), QStringLiteral("b")});
    sql::Query insert(QStringLiteral("INSERT INTO Foo (a, b) values(:a, :b)"));
    // `:b` has no value. The refusal comes before the statement reaches the database, so the table
    // stays empty.
    EXPECT_EQ(error_of<sql::BugError>([&] { insert.run({{"a", 1}}); }), "Missing bound values!");
    EXPECT_EQ(table.size(), 0);
    // A colon inside quotes is no placeholder.
    sql::Query quoted(QStringLiteral("INSERT INTO Foo (a, b) values(':x', :b)"));
    quoted.run({{"b", 2}});
    // Values are passed by bare name and reported with the colon: "b" goes in, ":b" comes out.
    EXPECT_EQ(quoted.bound_values().value(":b"), 2);
    EXPECT_EQ(quoted.rows_affected(), 1);
    EXPECT_EQ(single("SELECT a FROM Foo").toString(), ":x");
}

TEST_F(SqlTest, IterationAndSingleResults)
{
    sql::init(path());
    sql::Query query(QStringLiteral("SELECT 1 AS one WHERE 0"));
    // next() before run() is a program defect, while a query that ran and found no rows just
    // returns false.
    EXPECT_EQ(error_of<sql::BugError>([&] { query.next(); }), "Cannot iterate inactive query");
    query.run();
    EXPECT_FALSE(query.next());
    EXPECT_EQ(error_of<sql::BugError>([&] { sql::Query("SELECT 1 WHERE 0").run().value(); }),
              "No result for single-result query");

    sql::Query rows(QStringLiteral("SELECT 1 AS one, 'two' AS two UNION SELECT 3, 'four'"));
    rows.run();
    QStringList seen;
    // run() leaves the query before its first row, so the loop's first next() moves to that row
    // and none is skipped.
    while (rows.next())
        seen << rows.record().value("one").toString() + rows.record().value("two").toString();
    EXPECT_EQ(seen, QStringList({"1two", "3four"}));
}

TEST_F(SqlTest, DriverErrorsAreToldApartByCode)
{
    // The SQLite result code travels as text in the native error code of QSqlError, so it is
    // formatted as a string here.
    const auto error_with = [](int code, const QString &text) {
        return QSqlError(QStringLiteral("driver"), text, QSqlError::StatementError,
                         QString::number(code));
    };
    // Most codes settle the matter alone. Code 1 is SQLite's general error and covers both limits
    // hit by long input and broken statements, so there the text decides: "too many SQL variables"
    // is known, "no such table: Foo" is not. A constraint failure, code 19, counts as a program
    // defect.
    const struct
    {
        int code;
        const char *database_text;
        bool known;
    } cases[] = {{5, "database is locked", true},
                 {8, "attempt to write a readonly database", true},
                 {10, "disk I/O error", true},
                 {11, "database disk image is malformed", true},
                 {13, "database or disk is full", true},
                 {14, "unable to open database file", true},
                 {15, "locking protocol", true},
                 {26, "file is not a database", true},
                 {1, "Expression tree is too large (maximum depth 1000)", true},
                 {1, "too many SQL variables", true},
                 {1, "LIKE or GLOB pattern too complex", true},
                 {1, "no such table: Foo", false},
                 {19, "UNIQUE constraint failed: Foo.a", false},
                 {0, "", false}};
    for (const auto &c : cases) {
        bool known = false;
        try {
            sql::raise_sql_error(QStringLiteral("message"), error_with(c.code, c.database_text));
        } catch (const sql::KnownError &e) {
            known = true;
            // short_text() is the database's own text without the caller's message, whereas the
            // BugError below carries that message.
            EXPECT_EQ(e.short_text(), c.database_text);
        } catch (const sql::BugError &e) {
            EXPECT_EQ(e.text(), "message");
        }
        EXPECT_EQ(known, c.known) << c.code << " " << c.database_text;
    }
}

TEST_F(SqlTest, RealErrorsOfTheDatabase)
{
    sql::init(path());
    sql::SqlTable table(QStringLiteral("Foo"), {QStringLiteral("a")},
                        {{QStringLiteral("a"), QStringLiteral("PRIMARY KEY")}});
    // This row provides the key that the second insert below repeats.
    table.insert({{"a", "x"}});

    // A program defect: a broken statement, a key used twice.
    EXPECT_TRUE(error_of<sql::BugError>([] { sql::Query("SELEC 1"); })
                    .startsWith("Failed to prepare query \"SELEC 1\": \""));
    EXPECT_TRUE(error_of<sql::BugError>([&] { table.insert({{"a", "x"}}); })
                    .startsWith("Failed to exec query \"INSERT INTO Foo (a) values(:a)\": \""));

    // Long user input makes queries SQLite refuses: errors of the
    // environment, reported instead of crashing. A 40,000-character search
    // of 20,000 words, each a LIKE condition:
    const QStringList words = QString("x ").repeated(20000).split(' ', Qt::SkipEmptyParts);
    QStringList conditions;
    QVariantMap values;
    // Each word gets its own placeholder, :w0 to :w19999, and the names in the statement must
    // match the keys in `values`, or run() refuses the query for missing values.
    for (int i = 0; i < words.size(); ++i) {
        conditions << QStringLiteral("a LIKE :w%1").arg(i);
        values.insert(QStringLiteral("w%1").arg(i), '%' + words.at(i) + '%');
    }
    const QString search =
        QStringLiteral("SELECT * FROM Foo WHERE ") + conditions.join(QStringLiteral(" AND "));
    bool known = false;
    try {
        // Preparing and running are both inside the try block, as the refusal may come from either
        // step.
        sql::Query(search).run(values);
    } catch (const sql::KnownError &e) {
        known = true;
        // Which limit is hit first depends on how the SQLite library was built, so both texts are
        // accepted.
        EXPECT_TRUE(e.short_text().startsWith("Expression tree is too large") ||
                    e.short_text() == "too many SQL variables")
            << e.short_text().toStdString();
    }
    EXPECT_TRUE(known);
    // One pattern longer than SQLite takes.
    EXPECT_EQ(error_of<sql::KnownError>([] {
                  // SQLite's default limit for a LIKE pattern is 50,000 bytes, so 60,000
                  // characters exceed it.
                  sql::Query("SELECT 'a' LIKE :pattern")
                      .run({{"pattern", QString(60000, QLatin1Char('%'))}});
              }).contains("LIKE or GLOB pattern too complex"),
              true);

    // A database that takes no writes (as a read-only file would).
    sql::Query("PRAGMA query_only = ON").run();
    try {
        table.insert({{"a", "y"}});
        ADD_FAILURE() << "a write went through";
    } catch (const sql::KnownError &e) {
        // Code 8 from a real database. query_only belongs to the connection, so it ends when
        // TearDown() closes it.
        EXPECT_EQ(e.short_text(), "attempt to write a readonly database");
    }
}

TEST_F(SqlTest, BatchesRunInOneTransaction)
{
    sql::init(path());
    sql::SqlTable table(QStringLiteral("Foo"), {QStringLiteral("a"), QStringLiteral("b")},
                        {{QStringLiteral("a"), QStringLiteral("PRIMARY KEY")}});
    QSignalSpy changed(&table, &sql::SqlTable::changed);
    // The batch is given by column: row i takes the i-th value of each list, so the first row is
    // (1, "one").
    table.insert_batch({{"a", {1, 2, 3}}, {"b", {"one", "two", "three"}}});
    EXPECT_EQ(table.size(), 3);
    // One signal for the whole batch, not one for each row.
    EXPECT_EQ(changed.count(), 1);

    // The fifth row repeats a key: nothing of the batch stays.
    EXPECT_THROW(table.insert_batch({{"a", {4, 5, 6, 7, 1}}, {"b", {"", "", "", "", ""}}}),
                 sql::BugError);
    // Keys 4 to 7 went in before 1 failed, so a size of 3 shows that they were rolled back. The
    // failed batch emits no signal either.
    EXPECT_EQ(table.size(), 3);
    EXPECT_EQ(changed.count(), 1);
    // Replacing takes the key again.
    table.insert_batch({{"a", {1, 4}}, {"b", {"uno", "four"}}}, /*replace=*/true);
    // Key 1 is replaced and key 4 is new, so three rows become four.
    EXPECT_EQ(table.size(), 4);
    EXPECT_EQ(single("SELECT b FROM Foo WHERE a = 1").toString(), "uno");
    // The connection is not left inside a transaction.
    table.insert({{"a", 9}, {"b", "nine"}});
    sql::close();
    // The count is read from outside after closing, so it includes only committed rows: four from
    // the batches and the single insert.
    EXPECT_EQ(query_file(path(), "SELECT count(*) FROM Foo").toInt(), 5);
}

TEST_F(SqlTest, TableOperations)
{
    sql::init(path());
    sql::SqlTable table(QStringLiteral("Foo"), {QStringLiteral("name"), QStringLiteral("val")},
                        {{QStringLiteral("name"), QStringLiteral("PRIMARY KEY")}});
    QSignalSpy changed(&table, &sql::SqlTable::changed);
    EXPECT_TRUE(table.is_empty());
    table.insert({{"name", "one"}, {"val", 1}});
    table.insert({{"name", "two"}, {"val", 2}});
    table.insert({{"name", "one"}, {"val", 11}}, /*replace=*/true);
    // A replacing insert emits the signal like a new row, though the table grows only to two rows.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_FALSE(table.is_empty());
    EXPECT_EQ(table.size(), 2);
    // The placeholder is called :val whatever column is searched. Here "val" carries a value for
    // `name` and has nothing to do with the column `val`.
    EXPECT_TRUE(table.contains_query("name").run({{"val", "two"}}).value().toBool());
    EXPECT_FALSE(table.contains_query("name").run({{"val", "three"}}).value().toBool());

    // Calls next() without run(), which works only because select() and rows() return queries that
    // have already run.
    const auto names = [](sql::Query query) {
        QStringList result;
        while (query.next())
            result << query.record().value("name").toString();
        return result;
    };
    // After the replacement "one" holds 11 and "two" holds 2, so descending order starts with
    // "one" and the ascending query limited to one row gives "two".
    EXPECT_EQ(names(table.select("val", "desc")), QStringList({"one", "two"}));
    EXPECT_EQ(names(table.select("val", "asc", 1)), QStringList({"two"}));
    // Only the number is checked, as rows() is not asked for an order.
    EXPECT_EQ(names(table.rows()).size(), 2);

    // A missing row: the key in the error and no change.
    changed.clear();
    EXPECT_EQ(error_of<sql::KeyError>([&] { table.delete_rows("name", "three"); }),
              "No row with name = \"three\"");
    EXPECT_EQ(changed.count(), 0);
    table.delete_rows("name", "two");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(table.size(), 1);
    table.delete_all();
    // Counted since the clear() above: one for delete_rows() and one for delete_all().
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(table.is_empty());
}

TEST_F(SqlTest, LibraryVersionWithAndWithoutDatabase)
{
    // Asked before any init(), so the version has to be found without an open database.
    const QString closed = sql::version();
    EXPECT_TRUE(QRegularExpression("^3\\.\\d+\\.\\d+$").match(closed).hasMatch())
        << closed.toStdString();
    // Asking for the version must not leave a connection open behind it.
    EXPECT_FALSE(sql::is_open());
    sql::init(path());
    EXPECT_EQ(sql::version(), closed);
}

}  // namespace tarn::test_sql
