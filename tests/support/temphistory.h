#pragma once

#include "browser/history.h"
#include "misc/sql.h"

#include <QTemporaryDir>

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

}  // namespace tarn::test
