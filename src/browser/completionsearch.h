#pragma once

// A trigram full-text index of CompletionHistory's url and title
// (CompletionSearch), so that the history completion finds the rows that
// contain a typed word without reading every row.
//
// The index is a filter only: it names the rowids of CompletionHistory rows
// that may contain a text (case folded, possibly more than the rows that
// really do), and the completion checks its LIKE conditions on those rows.
// Triggers on CompletionHistory keep it in step with every writer of the
// table.
//
// Read in descending rowid order the index gives the newest rows first as
// long as CompletionHistory's rowids follow its last_atime, which holds
// while visits are recorded as they happen (a visit takes the next rowid).
// The triggers note in CompletionSearchState when a row breaks that order
// (a visit recorded with an older time, an update of a time); the flag is
// set again when the table becomes empty (clearing, a rebuild).

#include <QString>

#include <memory>

namespace tarn::sql {
class Query;
}

namespace tarn::history::completion_search {

// Whether the SQLite library has FTS5 with the trigram tokenizer.
bool supported();

// Makes sure the open database has the index with its triggers: when a part
// is missing, the index is made anew from CompletionHistory (which takes a
// while on a large table). Without SQLite support the triggers are removed
// (so that writing the history keeps working) and false is returned.
bool ensure();

// Removes the index and its triggers (before CompletionHistory is emptied
// or refilled: the triggers would update the index row by row).
void drop();

// Whether the index is there.
bool exists();

// Takes the changes of CompletionHistory since the last time into the
// index. The triggers only queue them, so that recording a visit does not
// wait for the index.
void flush();

// Whether the index is there and CompletionHistory's rowids follow its
// last_atime (ties in any order), so that the rows of descending rowid are
// the rows of descending last_atime and then rowid.
bool ordered();

// ordered() for a caller that asks on every key: the statement is prepared
// once, when the index exists at construction (else the answer is always
// false).
class OrderedCheck
{
public:
    OrderedCheck();
    ~OrderedCheck();
    OrderedCheck(const OrderedCheck &) = delete;
    OrderedCheck &operator=(const OrderedCheck &) = delete;

    // Also brings the index up to date (flush()) when changes wait.
    bool operator()();

private:
    std::unique_ptr<sql::Query> m_query;
    std::unique_ptr<sql::Query> m_pending;
};

// The name of the index table and its hidden column for MATCH.
inline QString table_name()
{
    return QStringLiteral("CompletionSearch");
}

}  // namespace tarn::history::completion_search
