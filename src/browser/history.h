#pragma once

// The browsing history in the SQL database: every visit of a non-private
// tab in the table History, the newest visit of each URL in
// CompletionHistory (what the URL completion offers), and what that table
// was last built with in CompletionMetaInfo.

#include "misc/sql.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <optional>

namespace tarn::history {

// The key/value table about the completion table: "excluded_patterns"
// (the text of completion.web_history.exclude it was built with) and
// "force_rebuild" (true while a rebuild runs). Other keys are refused
// with a KeyError.
class CompletionMetaInfo : public sql::SqlTable
{
    Q_OBJECT

public:
    explicit CompletionMetaInfo(QObject *parent = nullptr, bool force = false);

    // Writes the default of each key that is not stored.
    void init_default_values();
    bool contains(const QString &key) const;
    QVariant get(const QString &key) const;
    void set(const QString &key, const QVariant &value);

private:
    static void check_key(const QString &key);
};

// One row per URL: its newest visit.
class CompletionHistory : public sql::SqlTable
{
    Q_OBJECT

public:
    explicit CompletionHistory(QObject *parent = nullptr);
};

// The progress dialog of a rebuild. Ticking or finishing before start()
// does nothing; after finish() it can start again.
class HistoryProgress
{
public:
    HistoryProgress() = default;
    ~HistoryProgress();
    HistoryProgress(const HistoryProgress &) = delete;
    HistoryProgress &operator=(const HistoryProgress &) = delete;

    // Shows the dialog at once with `text` (rich text), as a busy indicator.
    void start(const QString &text);
    // Counts from 0 to `maximum`; 0 goes back to the busy indicator.
    void set_maximum(int maximum);
    void tick();
    void finish();

    QProgressDialog *dialog() const { return m_dialog; }
    int value() const { return m_value; }

private:
    void process_events();

    QPointer<QProgressDialog> m_dialog;
    int m_value = 0;
    int m_maximum = 0;
    int m_shown_percent = -1;
};

// The visits: records them, rebuilds the completion table when the schema
// version or the exclusions changed, deletes single URLs and everything.
class WebHistory : public sql::SqlTable
{
    Q_OBJECT

public:
    // Opens the tables of the open database and rebuilds the completion
    // table if needed.
    explicit WebHistory(QObject *parent = nullptr);
    ~WebHistory() override;

    // The table every history database has.
    static QString table_name() { return QStringLiteral("History"); }

    CompletionHistory &completion() { return *m_completion; }
    CompletionMetaInfo &metainfo() { return *m_metainfo; }
    HistoryProgress &progress() { return m_progress; }

    // The forms a URL is stored in (both without the password): fully
    // percent-encoded in History, readable in CompletionHistory.
    static QString history_url(const QUrl &url);
    static QString completion_url(const QUrl &url);
    // Never recorded: data: and view-source: URLs, tarn://pdfjs and
    // tarn://back.
    static bool is_excluded_entirely(const QUrl &url);
    // Recorded, but not offered by the completion
    // (completion.web_history.exclude).
    static bool is_excluded_from_completion(const QUrl &url);

    // Whether History has a row with exactly this url text.
    bool contains_url(const QString &url) const;

    // A tab finished loading `url`, asked for as `requested_url`.
    void add_from_tab(const QUrl &url, const QUrl &requested_url, const QString &title);
    // Records one visit; the time is now unless given (seconds since the
    // epoch). A visit the database does not take (locked, read-only,
    // damaged) is kept and written with the next visit or a retry; the
    // first such error of a row of them becomes an error message.
    void add_url(const QUrl &url, const QString &title = QString(), bool redirect = false,
                 std::optional<qint64> atime = std::nullopt);
    // Deletes every row of the URL from both tables; sql::KeyError when
    // History has none.
    void delete_url(const QString &url);
    // Deletes all visits (the meta table stays).
    void clear();

    // The newest 100 visits, newest first.
    sql::Query get_recent();
    // Visits after `earliest` up to `latest`, newest first, without
    // redirects and tarn:// pages.
    sql::Query entries_between(qint64 earliest, qint64 latest);
    // Visits up to `latest`, newest first, a page of them; without
    // redirects and tarn:// pages.
    sql::Query entries_before(qint64 latest, int limit, int offset);

    // Rebuilds CompletionHistory from History.
    void rebuild_completion();

    // Every History row, oldest first: "{atime}[-r] {url} {title}" per line.
    QString dump() const;

    // Visits waiting for the database to take them.
    int unwritten() const { return m_unwritten.size(); }

Q_SIGNALS:
    void history_cleared();
    void url_cleared(const QUrl &url);

private:
    // The meta values "force_rebuild" and "excluded_patterns", repaired
    // once when they cannot be read.
    void read_meta_info(bool &rebuild, QString &excluded_patterns);

    // A visit the database did not take yet.
    struct Visit
    {
        QUrl url;
        QString title;
        bool redirect;
        qint64 atime;
    };
    // Writes the unwritten visits in one transaction: all or none.
    void write_unwritten();
    void write_visit(const Visit &visit);

    CompletionHistory *m_completion;
    CompletionMetaInfo *m_metainfo;
    HistoryProgress m_progress;
    QUrl m_last_url;
    // Visits the database did not take yet, oldest first, and the retry of
    // writing them; whether their error was shown.
    QVector<Visit> m_unwritten;
    QTimer *m_retry_timer;
    bool m_write_error_shown = false;
    // Takes recorded visits into the completion's search index once
    // browsing pauses, so that the next search need not.
    QTimer *m_index_timer;
    // Prepared once the tables are there.
    mutable std::optional<sql::Query> m_contains;
    std::optional<sql::Query> m_between;
    std::optional<sql::Query> m_before;
};

// The process's web history, or null before init() / after it is gone.
WebHistory *web_history();
// Creates the web history (the database must be open) and sends the
// visits of non-private tabs to it.
WebHistory *init(QObject *parent);

}  // namespace tarn::history
