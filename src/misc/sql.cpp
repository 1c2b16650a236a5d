/*
 * Opens a SQLite file as Qt's default connection, runs statements on it and sorts their failures
 * into KnownError and BugError. init() has to succeed first: it checks the file and remembers the
 * version found in it until close(). Query prepares, binds and executes one statement and passes
 * driver failures to raise_sql_error(). SqlTable builds the statements for one table, keeps
 * reusable queries by their text and consults the remembered version to decide whether to create
 * anything.
 */
#include "misc/sql.h"

#include "utils/log.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QUuid>

namespace tarn::sql {

namespace sql_detail {

// The version stored in the database when it was opened.
std::optional<UserVersion> &stored_version()
{
    // Empty while no database is open: init() fills it after its checks and close() resets it. It
    // keeps the version from before a migration.
    static std::optional<UserVersion> version;
    return version;
}

// Database texts of SQLITE_ERROR that come from queries grown too large
// from long user input.
bool is_query_too_large(const QString &database_text)
{
    return database_text.startsWith(QLatin1String("Expression tree is too large")) ||
           database_text == QLatin1String("too many SQL variables") ||
           database_text == QLatin1String("LIKE or GLOB pattern too complex");
}

// The named placeholders of a statement (":name"), outside quoted text.
QStringList placeholders(const QString &text)
{
    // Quoted text is matched by the first two alternatives, which consume it without filling group
    // 1, so a colon inside it is not taken for a placeholder. In "a = ':x' AND b = :y" the first
    // match captures nothing and the second captures y. A doubled quote stays inside its literal.
    static const QRegularExpression pattern(
        QStringLiteral(R"('(?:[^']|'')*'|"(?:[^"]|"")*"|:([A-Za-z_][A-Za-z0-9_]*))"));
    QStringList names;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    }
    return names;
}

// Whether the open database is empty or has the table `own_table`.
bool is_own_database(const QString &own_table)
{
    // A file without any schema entry counts as new and so passes. NOCASE is needed because SQLite
    // ignores case in table names, while = on text does not.
    Query query(QStringLiteral(
        "SELECT NOT EXISTS(SELECT * FROM sqlite_master) OR EXISTS(SELECT * FROM sqlite_master "
        "WHERE type = 'table' AND name = :name COLLATE NOCASE)"));
    return query.run({{QStringLiteral("name"), own_table}}).value().toBool();
}

QString describe_values(const QVariantMap &values)
{
    QStringList parts;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        parts << QStringLiteral("%1: %2").arg(it.key(), it.value().toString());
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

}  // namespace sql_detail

// ---------------------------------------------------------------- errors

Error::Error(const QString &message, std::optional<QSqlError> error)
    : tarn::Error(message), m_error(std::move(error))
{
}

QString Error::short_text() const
{
    return m_error ? m_error->databaseText() : text();
}

void raise_sql_error(const QString &message, const QSqlError &error)
{
    namespace d = sql_detail;
    const QString code = error.nativeErrorCode();
    TLOG_DEBUG(log::sql(), QStringLiteral("SQL error:"));
    TLOG_DEBUG(log::sql(), QStringLiteral("type: %1").arg(static_cast<int>(error.type())));
    TLOG_DEBUG(log::sql(), QStringLiteral("database text: %1").arg(error.databaseText()));
    TLOG_DEBUG(log::sql(), QStringLiteral("driver text: %1").arg(error.driverText()));
    TLOG_DEBUG(log::sql(), QStringLiteral("error code: %1").arg(code));

    bool ok = false;
    const int number = code.toInt(&ok);
    const auto is = [&](SqliteErrorCode known) { return ok && number == static_cast<int>(known); };
    const bool environment = is(SqliteErrorCode::BUSY) || is(SqliteErrorCode::READONLY) ||
                             is(SqliteErrorCode::IOERR) || is(SqliteErrorCode::CORRUPT) ||
                             is(SqliteErrorCode::FULL) || is(SqliteErrorCode::CANTOPEN) ||
                             is(SqliteErrorCode::PROTOCOL) || is(SqliteErrorCode::NOTADB);
    // Code 1 also covers ordinary mistakes such as a syntax error, so it needs the text check:
    // BUSY (5) gives KnownError, while code 1 with "no such table" and CONSTRAINT (19) give
    // BugError.
    if (environment || (is(SqliteErrorCode::ERROR) && d::is_query_too_large(error.databaseText())))
        throw KnownError(message, error);
    throw BugError(message, error);
}

// ---------------------------------------------------------------- UserVersion

UserVersion UserVersion::from_int(qint64 value)
{
    if (value < 0 || value > 0x7FFFFFFF)
        throw ValueError(QStringLiteral("Invalid user_version %1").arg(value));
    // Bits 16 to 30 hold the major number and bits 0 to 15 the minor: 65538 is 0x00010002 and
    // becomes 1.2, while 4 becomes 0.4. The range check above keeps the sign bit out.
    return UserVersion{static_cast<int>((value & 0x7FFF0000) >> 16),
                       static_cast<int>(value & 0xFFFF)};
}

QString UserVersion::text() const
{
    return QStringLiteral("%1.%2").arg(major).arg(minor);
}

// ---------------------------------------------------------------- the database

void init(const QString &path, const QString &own_table)
{
    namespace d = sql_detail;
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    if (!database.isValid()) {
        close();
        throw KnownError(QStringLiteral(
            "Failed to add database. Are sqlite and Qt sqlite support installed?"));
    }
    database.setDatabaseName(path);
    database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busy_timeout_ms));
    if (!database.open()) {
        const QSqlError error = database.lastError();
        close();
        raise_sql_error(
            QStringLiteral("Failed to open sqlite database at %1: %2").arg(path, error.text()),
            error);
    }

    // From here on the connection is open, so exceptions have to pass the outer handler, which
    // closes it; a failed init() then leaves no stored version behind.
    try {
        qint64 stored = 0;
        try {
            // SQLite reads the file lazily, so opening a file that is no database can succeed and
            // this first read fails instead. A newly created file gives 0, which is version 0.0.
            stored = Query(QStringLiteral("pragma user_version")).run().value().toLongLong();
        } catch (const KnownError &e) {
            // Not a database at all, or a damaged one.
            throw KnownError(
                QStringLiteral("Failed to read sqlite database at %1: %2").arg(path, e.short_text()),
                e.error());
        }
        UserVersion version;
        try {
            version = UserVersion::from_int(stored);
        } catch (const ValueError &) {
            throw KnownError(
                QStringLiteral("Database at %1 has the schema version %2, which no tarnwick "
                               "version writes; it was left untouched")
                    .arg(path)
                    .arg(stored));
        }
        // Only the major number decides: with 0.4 as the current version, a stored 0.9 is accepted
        // and a stored 1.0 is refused.
        if (version.major > current_user_version.major) {
            throw KnownError(QStringLiteral("Database is too new for this tarnwick version "
                                            "(database version %1, but %2.x is supported)")
                                 .arg(version.text())
                                 .arg(current_user_version.major));
        }
        if (!own_table.isEmpty() && !d::is_own_database(own_table)) {
            throw KnownError(QStringLiteral("Database at %1 belongs to another program: it has "
                                            "tables, but no %2 table; it was left untouched")
                                 .arg(path, own_table));
        }
        // The version found is recorded, not the new one, so after a migration
        // user_version_changed() stays true until close() and SqlTable objects built in that time
        // create their tables.
        d::stored_version() = version;
        if (version != current_user_version) {
            TLOG_INFO(log::sql(), QStringLiteral("Migrating from version %1 to %2")
                                      .arg(version.text(), current_user_version.text()));
            Query(QStringLiteral("PRAGMA user_version = %1").arg(current_user_version.to_int()))
                .run();
            Query(QStringLiteral("PRAGMA journal_mode=WAL")).run();
            Query(QStringLiteral("PRAGMA synchronous=NORMAL")).run();
        }
    } catch (...) {
        close();
        throw;
    }
}

void close()
{
    sql_detail::stored_version().reset();
    const QString name = QString::fromLatin1(QSqlDatabase::defaultConnection);
    if (!QSqlDatabase::contains(name))
        return;
    {
        // The handle lives in its own block because removeDatabase() expects that no QSqlDatabase
        // object uses the connection any more. The false argument keeps database() from opening a
        // closed connection.
        QSqlDatabase database = QSqlDatabase::database(name, false);
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
}

bool is_open()
{
    return QSqlDatabase::contains(QString::fromLatin1(QSqlDatabase::defaultConnection)) &&
           QSqlDatabase::database(QString::fromLatin1(QSqlDatabase::defaultConnection), false)
               .isOpen();
}

QString version()
{
    try {
        if (is_open())
            return Query(QStringLiteral("select sqlite_version()")).run().value().toString();
        // A temporary in-memory database of its own, closed again.
        const QString connection =
            QStringLiteral("version-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QString result;
        {
            QSqlDatabase database =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            database.setDatabaseName(QStringLiteral(":memory:"));
            if (!database.open()) {
                const QSqlError error = database.lastError();
                // The handle is emptied so that it no longer refers to the connection being
                // removed. A KnownError raised next is turned into the UNAVAILABLE text below; a
                // BugError leaves the function.
                database = QSqlDatabase();
                QSqlDatabase::removeDatabase(connection);
                raise_sql_error(QStringLiteral("Failed to open in-memory sqlite database"), error);
            }
            QSqlQuery query(database);
            if (query.exec(QStringLiteral("select sqlite_version()")) && query.next())
                result = query.value(0).toString();
            else
                result = QStringLiteral("UNAVAILABLE (%1)").arg(query.lastError().text());
            database.close();
        }
        QSqlDatabase::removeDatabase(connection);
        return result;
    } catch (const KnownError &e) {
        return QStringLiteral("UNAVAILABLE (%1)").arg(e.text());
    }
}

bool user_version_changed()
{
    return stored_user_version() != current_user_version;
}

UserVersion stored_user_version()
{
    const auto &version = sql_detail::stored_version();
    if (!version)
        throw ProgrammingError(QStringLiteral("The database is not open"));
    return *version;
}

// ---------------------------------------------------------------- Transaction

Transaction::Transaction()
{
    // SQLite does not nest transactions, so a second Transaction, or a run_batch() call, fails to
    // begin while this one is open.
    QSqlDatabase database = QSqlDatabase::database();
    if (!database.transaction()) {
        const QSqlError error = database.lastError();
        raise_sql_error(QStringLiteral("Failed to begin transaction: \"%1\"").arg(error.text()),
                        error);
    }
    m_open = true;
}

Transaction::~Transaction()
{
    if (m_open)
        QSqlDatabase::database().rollback();
}

void Transaction::commit()
{
    QSqlDatabase database = QSqlDatabase::database();
    // A failed commit throws with m_open still true, so the destructor rolls the transaction back.
    if (!database.commit()) {
        const QSqlError error = database.lastError();
        raise_sql_error(QStringLiteral("Failed to commit transaction: \"%1\"").arg(error.text()),
                        error);
    }
    m_open = false;
}

// ---------------------------------------------------------------- Query

Query::Query(const QString &text, bool forward_only)
    : m_text(text), m_placeholders(sql_detail::placeholders(text)), m_query(QSqlDatabase::database())
{
    TLOG_VDEBUG(log::sql(), QStringLiteral("Preparing: %1").arg(text));
    // Preparing already resolves table and column names, so a missing table raises here and not in
    // run().
    check(m_query.prepare(text), QStringLiteral("prepare"));
    m_query.setForwardOnly(forward_only);
}

void Query::check(bool ok, const QString &step)
{
    if (ok)
        return;
    const QSqlError error = m_query.lastError();
    raise_sql_error(QStringLiteral("Failed to %1 query \"%2\": \"%3\"").arg(step, m_text, error.text()),
                    error);
}

void Query::bind_values(const QVariantMap &values)
{
    // A reused query keeps its earlier bindings, so each placeholder must get a value on every run
    // or an old one could slip in. A value whose name has no placeholder is not refused here.
    for (const QString &name : m_placeholders) {
        if (!values.contains(name))
            throw BugError(QStringLiteral("Missing bound values!"));
    }
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_query.bindValue(QLatin1Char(':') + it.key(), it.value());
}

Query &Query::run(const QVariantMap &values)
{
    bind_values(values);
    TLOG_DEBUG(log::sql(), QStringLiteral("Running SQL query: \"%1\"").arg(m_text));
    if (!values.isEmpty())
        TLOG_DEBUG(log::sql(),
                   QStringLiteral("query bindings: %1").arg(sql_detail::describe_values(values)));
    check(m_query.exec(), QStringLiteral("exec"));
    return *this;
}

void Query::run_batch(const QMap<QString, QVariantList> &values)
{
    // Each list becomes one QVariant, so bind_values() can check and bind whole columns as it does
    // single values; url: [a, b] with title: [x, y] then executes for (a, x) and (b, y).
    QVariantMap bound;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        bound.insert(it.key(), it.value());
    bind_values(bound);
    TLOG_DEBUG(log::sql(), QStringLiteral("Running SQL batch: \"%1\"").arg(m_text));

    QSqlDatabase database = QSqlDatabase::database();
    if (!database.transaction()) {
        const QSqlError error = database.lastError();
        raise_sql_error(QStringLiteral("Failed to transaction query \"%1\": \"%2\"")
                            .arg(m_text, error.text()),
                        error);
    }
    if (!m_query.execBatch()) {
        const QSqlError error = m_query.lastError();
        database.rollback();
        raise_sql_error(QStringLiteral("Failed to execBatch query \"%1\": \"%2\"")
                            .arg(m_text, error.text()),
                        error);
    }
    if (!database.commit()) {
        const QSqlError error = database.lastError();
        database.rollback();
        raise_sql_error(
            QStringLiteral("Failed to commit query \"%1\": \"%2\"").arg(m_text, error.text()),
            error);
    }
}

bool Query::next()
{
    if (!m_query.isActive())
        throw BugError(QStringLiteral("Cannot iterate inactive query"));
    return m_query.next();
}

QVariant Query::value()
{
    if (!next())
        throw BugError(QStringLiteral("No result for single-result query"));
    const QVariant result = m_query.value(0);
    // An unfinished statement would keep VACUUM and checkpoints waiting.
    m_query.finish();
    return result;
}

QVariantMap Query::bound_values() const
{
    return m_query.boundValues();
}

// ---------------------------------------------------------------- SqlTable

SqlTable::SqlTable(const QString &name, const QStringList &fields,
                   const QMap<QString, QString> &constraints, QObject *parent, bool force)
    : QObject(parent), m_name(name), m_fields(fields)
{
    if (!force && !user_version_changed())
        return;
    QStringList columns;
    for (const QString &field : fields)
        columns << field + QLatin1Char(' ') + constraints.value(field);
    Query(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
              .arg(name, columns.join(QStringLiteral(", "))))
        .run();
}

void SqlTable::create_index(const QString &index_name, const QString &field)
{
    if (!user_version_changed())
        return;
    Query(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)").arg(index_name, m_name, field))
        .run();
}

Query SqlTable::rows() const
{
    // This is a fresh query, not one from prepared(), because the caller reads it after the return
    // and a later call would reset a shared one.
    Query query(QStringLiteral("SELECT * FROM %1").arg(m_name));
    query.run();
    return query;
}

Query SqlTable::contains_query(const QString &field) const
{
    return Query(
        QStringLiteral("SELECT EXISTS(SELECT * FROM %1 WHERE %2 = :val)").arg(m_name, field));
}

Query &SqlTable::prepared(const QString &text) const
{
    // The text is the key, so equal statements share one query and its result, and a new run()
    // discards what the earlier one was still delivering. Inserting can move the stored queries,
    // so the reference must not be kept across another call.
    auto it = m_prepared.find(text);
    if (it == m_prepared.end())
        it = m_prepared.insert(text, Query(text));
    return *it;
}

int SqlTable::size() const
{
    return prepared(QStringLiteral("SELECT count(*) FROM %1").arg(m_name)).run().value().toInt();
}

bool SqlTable::is_empty() const
{
    Query &query = prepared(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(m_name));
    query.run();
    const bool empty = !query.next();
    // The query stays in m_prepared, so without finish() it could keep its read open after this
    // returns.
    query.finish();
    return empty;
}

void SqlTable::delete_rows(const QString &field, const QVariant &value)
{
    Query &query = prepared(QStringLiteral("DELETE FROM %1 where %2 = :val").arg(m_name, field));
    query.run({{QStringLiteral("val"), value}});
    if (query.rows_affected() == 0)
        throw KeyError(QStringLiteral("No row with %1 = \"%2\"").arg(field, value.toString()));
    Q_EMIT changed();
}

QString SqlTable::insert_statement(const QStringList &columns, bool replace) const
{
    // For the columns title and url of a table History this gives "INSERT INTO History (title,
    // url) values(:title, :url)". The placeholders carry the column names, so one map supplies
    // both the columns and the bound values.
    QStringList params;
    for (const QString &column : columns)
        params << QLatin1Char(':') + column;
    return QStringLiteral("%1 INTO %2 (%3) values(%4)")
        .arg(replace ? QStringLiteral("REPLACE") : QStringLiteral("INSERT"), m_name,
             columns.join(QStringLiteral(", ")), params.join(QStringLiteral(", ")));
}

void SqlTable::insert(const QVariantMap &values, bool replace)
{
    // keys() is sorted, so inserts with the same columns build the same text and reuse one
    // prepared query. A failed run throws before the signal.
    prepared(insert_statement(values.keys(), replace)).run(values);
    Q_EMIT changed();
}

void SqlTable::insert_batch(const QMap<QString, QVariantList> &values, bool replace)
{
    // run_batch() begins its own transaction, so this cannot be called inside an open Transaction.
    // Listeners get one signal for the whole batch.
    prepared(insert_statement(values.keys(), replace)).run_batch(values);
    Q_EMIT changed();
}

void SqlTable::delete_all()
{
    prepared(QStringLiteral("DELETE FROM %1").arg(m_name)).run();
    Q_EMIT changed();
}

Query SqlTable::select(const QString &sort_by, const QString &sort_order, int limit) const
{
    // Names and sort keywords cannot be bound, so they go into the text, while the limit is a
    // placeholder; SQLite reads a negative limit as none.
    Query query(
        QStringLiteral("SELECT * FROM %1 ORDER BY %2 %3 LIMIT :limit").arg(m_name, sort_by, sort_order));
    query.run({{QStringLiteral("limit"), limit}});
    return query;
}

}  // namespace tarn::sql
