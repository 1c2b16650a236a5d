#pragma once

#include "browser/history.h"
#include "misc/sql.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

namespace tarn::test {

// The web history over a new database file in a temporary directory, for
// as long as this exists.
class TempHistory
{
public:
    TempHistory()
    {
        sql::init(path());
        history = history::init(nullptr);
    }
    ~TempHistory()
    {
        delete history;
        sql::close();
    }
    TempHistory(const TempHistory &) = delete;
    TempHistory &operator=(const TempHistory &) = delete;

    QString path() const { return dir.filePath(QStringLiteral("history.sqlite")); }

    QTemporaryDir dir;
    history::WebHistory *history = nullptr;
};

// Runs `statement` on a database file through a connection of its own (as
// another program would, also while one writes to it) and returns the first
// column of every row.
inline QStringList read_database(const QString &path, const QString &statement)
{
    const QString name = QUuid::createUuid().toString();
    QStringList result;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        if (database.open()) {
            QSqlQuery query(database);
            if (query.exec(statement)) {
                while (query.next())
                    result << query.value(0).toString();
            }
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

}  // namespace tarn::test
