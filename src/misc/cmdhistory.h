#pragma once

// The command history: the command lines entered so far, oldest first,
// shared by every non-private window and kept in the file "cmd-history";
// and browsing through the entries that begin with a typed text.

#include "utils/error.h"
#include "utils/neighborlist.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tarn {

class LimitLineParser;
class LineParser;

namespace app {
class Quitter;
}

namespace cmdhistory {

// No entry begins with the text browsing started with.
class HistoryEmptyError : public Error
{
public:
    HistoryEmptyError() : Error(QStringLiteral("History is empty.")) {}
    QString type_name() const override { return QStringLiteral("HistoryEmptyError"); }
};

// A step past the oldest or the newest entry being browsed.
class HistoryEndReachedError : public Error
{
public:
    HistoryEndReachedError() : Error(QStringLiteral("History end reached")) {}
    QString type_name() const override { return QStringLiteral("HistoryEndReachedError"); }
};

class History : public QObject
{
    Q_OBJECT

public:
    // An in-memory history of its own (a private window's), starting with
    // `entries`.
    explicit History(const QStringList &entries = {}, QObject *parent = nullptr);
    // A history on the lines of `store`: every History made on the same
    // store sees the same entries, and `changed` is forwarded to the
    // store's `changed`. The entries stay usable after the store is gone.
    explicit History(LineParser &store, QObject *parent = nullptr);

    // Oldest first.
    const QStringList &entries() const { return *m_entries; }

    bool is_browsing() const { return m_browsing.has_value(); }

    // Starts browsing the entries that begin with `text` (all of them for an
    // empty text) and returns the newest of them. HistoryEmptyError when
    // there is none; browsing then does not start.
    QString start(const QString &text);
    // The next older / newer entry being browsed. HistoryEndReachedError
    // past the oldest / newest one (the position stays). Calling them while
    // not browsing is a programming error.
    QString previtem();
    QString nextitem();
    void stop();

    // Adds `text` as the newest entry unless it equals the newest entry
    // already there; emits `changed` when it was added.
    void append(const QString &text);

Q_SIGNALS:
    void changed();

private:
    QString step(int offset);

    std::shared_ptr<QStringList> m_entries;
    std::optional<usertypes::NeighborList<QString>> m_browsing;
};

// Creates the shared history: the line file "cmd-history" in the data
// directory, limited by completion.cmd_history_max_items, registered
// globally as "command-history" (a child of `parent`); the save manager
// writes it. A
// file that cannot be read is reported as an error message and gives no
// shared history (null): the windows then keep their own lists and the
// file is left as it is. Needs the standard directories and the
// configuration.
LimitLineParser *init(QObject *parent);

// The shared history made by init(), or null before.
LimitLineParser *shared_history();

// Saves the shared history now; a failure is logged and gives false. Does
// nothing before init().
bool save();

}  // namespace cmdhistory
}  // namespace tarn
