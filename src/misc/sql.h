#pragma once

// The SQLite database of the program (Qt's default SQL connection): its
// schema version, prepared queries with named placeholders, the errors the
// environment causes told apart from program defects, and a small wrapper
// for one table.
//
// Table, column, index and sort names in the statements are always the
// program's own constants; values always go through placeholders.
//
//   sql::init(path);
//   sql::Query query(QStringLiteral("SELECT title FROM History WHERE url = :url"));
//   query.run({{QStringLiteral("url"), url}});
//   while (query.next())
//       titles << query.record().value(QStringLiteral("title")).toString();

#include "utils/error.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace tarn::sql {

// SQLite result codes the program tells apart.
enum class SqliteErrorCode : int {
    ERROR = 1,
    BUSY = 5,
    READONLY = 8,
    IOERR = 10,
    CORRUPT = 11,
    FULL = 13,
    CANTOPEN = 14,
    PROTOCOL = 15,
    CONSTRAINT = 19,
    NOTADB = 26,
};

// Base of the SQL errors: a message and, when there is one, the driver's
// error.
class Error : public tarn::Error
{
public:
    explicit Error(const QString &message, std::optional<QSqlError> error = std::nullopt);

    const std::optional<QSqlError> &error() const { return m_error; }
    // The database's own error text when a driver error is attached, else
    // the message (for messages to the user).
    QString short_text() const;

private:
    std::optional<QSqlError> m_error;
};

// An error of the environment (full disk, I/O failure, locked or damaged
// file, a query too large for SQLite): reported to the user, the program
// goes on.
class KnownError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("KnownError"); }
};

// Any other SQL error: a program defect, left to the crash handling.
class BugError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("BugError"); }
};

// A row that should be there is not ("No row with url = "..."").
class KeyError : public tarn::Error
{
public:
    using tarn::Error::Error;
    QString type_name() const override { return QStringLiteral("KeyError"); }
};

// The schema version: a major and a minor number packed into SQLite's
// user_version as major * 65536 + minor.
struct UserVersion
{
    int major = 0;  // 0 to 32767
    int minor = 0;  // 0 to 65535

    // Unpacks a stored value; ValueError for one outside 0 to 0x7FFFFFFF,
    // which this program never writes.
    static UserVersion from_int(qint64 value);
    int to_int() const { return major << 16 | minor; }
    // "{major}.{minor}"
    QString text() const;

    bool operator==(const UserVersion &other) const
    {
        return major == other.major && minor == other.minor;
    }
    bool operator!=(const UserVersion &other) const { return !(*this == other); }
};

// The version this program writes and reads.
constexpr UserVersion current_user_version{0, 4};

// Turns a failed driver step into KnownError or BugError with `message`.
[[noreturn]] void raise_sql_error(const QString &message, const QSqlError &error);

// How long a statement waits for a lock another program holds before it
// fails with BUSY: every statement runs on the GUI thread.
constexpr int busy_timeout_ms = 5;

// Opens the database at `path` as the default connection; creates the file
// when missing. KnownError when the driver is missing, the file cannot be
// opened or read, or its schema version is newer than this program's or
// not one any version writes. With `own_table`, a file that has tables but
// not this one belongs to another program and is refused as well. A
// refused file is left as it was. A version other than
// current_user_version is migrated: the new version is stored and WAL
// journaling switched on.
void init(const QString &path, const QString &own_table = QString());
// Removes the default connection.
void close();
// Whether the default connection is open.
bool is_open();

// The SQLite library's version; "UNAVAILABLE (...)" when it cannot be
// asked. Opens a temporary in-memory database when none is open.
QString version();

// Whether the version stored at opening differed from current_user_version
// (tables, indexes and default rows are only created then).
bool user_version_changed();
// The version stored at opening.
UserVersion stored_user_version();

// A transaction on the default connection, rolled back unless committed.
// Starting and committing fail like query steps (KnownError or BugError).
class Transaction
{
public:
    Transaction();
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();

private:
    bool m_open = false;
};

// A prepared query on the default connection. The result is forward-only
// unless a view needs to scroll back through it.
class Query
{
public:
    explicit Query(const QString &text, bool forward_only = true);

    // Binds each value to ":" + its name and executes. BugError "Missing
    // bound values!" (before executing) when a placeholder has no value.
    Query &run(const QVariantMap &values = {});
    // Binds a list of values to each placeholder and executes them as one
    // batch in a transaction, rolled back on failure.
    void run_batch(const QMap<QString, QVariantList> &values);

    // Moves to the next result row; false after the last. BugError "Cannot
    // iterate inactive query" before the query ran.
    bool next();
    // The current row, its fields named after the result columns.
    QSqlRecord record() const { return m_query.record(); }
    // The first column of the next row; BugError "No result for
    // single-result query" without one.
    QVariant value();
    int rows_affected() const { return m_query.numRowsAffected(); }
    // Ends reading the result (the statement stops holding the database).
    void finish() { m_query.finish(); }
    QVariantMap bound_values() const;
    const QString &text() const { return m_text; }

    // The underlying query (for a model showing the result).
    const QSqlQuery &query() const { return m_query; }

private:
    void bind_values(const QVariantMap &values);
    void check(bool ok, const QString &step);

    QString m_text;
    QStringList m_placeholders;
    QSqlQuery m_query;
};

// One table: creation, indexes and the usual statements. Emits `changed`
// after every modification.
class SqlTable : public QObject
{
    Q_OBJECT

public:
    // Creates the table ("CREATE TABLE IF NOT EXISTS") when the schema
    // version changed or with `force`. `constraints` maps field names to
    // their constraint text.
    SqlTable(const QString &name, const QStringList &fields,
             const QMap<QString, QString> &constraints = {}, QObject *parent = nullptr,
             bool force = false);

    const QString &name() const { return m_name; }
    const QStringList &fields() const { return m_fields; }

    // Creates an index on `field` when the schema version changed.
    void create_index(const QString &index_name, const QString &field);

    // All rows.
    Query rows() const;
    // "Is there a row whose `field` equals :val?", prepared; run it with
    // "val".
    Query contains_query(const QString &field) const;
    int size() const;
    bool is_empty() const;

    // Deletes the rows whose `field` equals `value`; KeyError "No row with
    // {field} = "{value}"" when there was none (and no `changed`).
    void delete_rows(const QString &field, const QVariant &value);
    // Inserts (or with `replace`, replaces) one row.
    void insert(const QVariantMap &values, bool replace = false);
    // Inserts rows given as one list per field, in one transaction.
    void insert_batch(const QMap<QString, QVariantList> &values, bool replace = false);
    void delete_all();
    // The rows sorted by `sort_by` ("asc" or "desc"); limit -1 means all.
    Query select(const QString &sort_by, const QString &sort_order, int limit = -1) const;

Q_SIGNALS:
    void changed();

private:
    QString insert_statement(const QStringList &columns, bool replace) const;
    // The statement, prepared once (for statements whose results are read
    // at once).
    Query &prepared(const QString &text) const;

    QString m_name;
    QStringList m_fields;
    mutable QHash<QString, Query> m_prepared;
};

}  // namespace tarn::sql
