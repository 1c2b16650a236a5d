/*
 * Records page visits in an SQL table and derives from it a second table with one row per URL for
 * completion. A visit enters through the recorder that init() installs, passes the exclusion
 * checks, waits in a list and leaves that list once a transaction has committed it; a failed write
 * stays there for a timer to retry. Construction compares stored settings with the current ones
 * and refills the completion table where they differ, before the first visit can arrive. Deleting
 * and clearing also work on the waiting list, so that a retry cannot bring deleted visits back.
 * The commands at the end look the history up when they run.
 */
#include "browser/history.h"

#include "app/objects.h"
#include "browser/completionsearch.h"
#include "commands/command.h"
#include "config/config.h"
#include "mainwindow/tabbedbrowser.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/stacktrace.h"
#include "utils/urlmatch.h"
#include "utils/urlutils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace tarn::history {

namespace history_detail {

// Returns the pointer by reference: init() assigns through it, and the destructor sets it back to
// null through the same function.
WebHistory *&instance()
{
    static WebHistory *history = nullptr;
    return history;
}

// Serves two purposes: the values for missing rows, and the set of keys that check_key() accepts.
// A new key has to be entered here before get() or set() will take it.
const QVariantMap &meta_defaults()
{
    static const QVariantMap defaults{{QStringLiteral("excluded_patterns"), QString()},
                                      {QStringLiteral("force_rebuild"), false}};
    return defaults;
}

const QString &exclude_option()
{
    static const QString name = QStringLiteral("completion.web_history.exclude");
    return name;
}

// History rows that are never recorded, for the clean-up after a version
// change.
const QString &excluded_cleanup()
{
    // The SQL counterpart of is_excluded_entirely(), for rows that are already stored. An
    // exclusion added there affects new visits, and old rows go only if this statement covers it
    // too.
    static const QString statement = QStringLiteral(
        "DELETE FROM History WHERE url LIKE 'data:%' OR url LIKE 'view-source:%' OR "
        "url LIKE 'tarn://back%' OR url LIKE 'tarn://pdfjs%'");
    return statement;
}

// How long after the last recorded visit the search index takes it in.
constexpr int index_delay_ms = 5000;

// How often visits the database did not take are tried again.
constexpr int write_retry_ms = 1000;

const QString &rebuild_text()
{
    static const QString text = QStringLiteral(
        "<b>Rebuilding completion...</b><br>This is a one-time operation and happens because "
        "the database version or <i>completion.web_history.exclude</i> was changed.");
    return text;
}

}  // namespace history_detail

// ---------------------------------------------------------------- CompletionMetaInfo

CompletionMetaInfo::CompletionMetaInfo(QObject *parent, bool force)
    : sql::SqlTable(QStringLiteral("CompletionMetaInfo"),
                    {QStringLiteral("key"), QStringLiteral("value")},
                    {{QStringLiteral("key"), QStringLiteral("PRIMARY KEY")}}, parent, force)
{
    // Without either condition nothing is written here, so a missing row shows up later as the
    // KeyError of get(), which read_meta_info() answers with a forced construction.
    if (force || sql::user_version_changed())
        init_default_values();
}

void CompletionMetaInfo::check_key(const QString &key)
{
    if (!history_detail::meta_defaults().contains(key))
        throw sql::KeyError(key);
}

void CompletionMetaInfo::init_default_values()
{
    const QVariantMap &defaults = history_detail::meta_defaults();
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        // Stored values win over defaults. A force_rebuild left at true by an interrupted rebuild
        // therefore survives this step.
        if (!contains(it.key()))
            set(it.key(), it.value());
    }
}

bool CompletionMetaInfo::contains(const QString &key) const
{
    check_key(key);
    return contains_query(QStringLiteral("key"))
        .run({{QStringLiteral("val"), key}})
        .value()
        .toBool();
}

QVariant CompletionMetaInfo::get(const QString &key) const
{
    check_key(key);
    sql::Query query(QStringLiteral("SELECT value FROM CompletionMetaInfo WHERE key = :key"));
    query.run({{QStringLiteral("key"), key}});
    // A permitted key without a row throws the same error type as an unknown key, so
    // read_meta_info() needs one handler for both.
    if (!query.next())
        throw sql::KeyError(key);
    const QVariant value = query.record().value(0);
    query.finish();
    return value;
}

void CompletionMetaInfo::set(const QString &key, const QVariant &value)
{
    check_key(key);
    // The key is the primary key: replacing lets a second set() overwrite the row instead of
    // violating the constraint.
    insert({{QStringLiteral("key"), key}, {QStringLiteral("value"), value}}, /*replace=*/true);
}

// ---------------------------------------------------------------- CompletionHistory

CompletionHistory::CompletionHistory(QObject *parent)
    : sql::SqlTable(QStringLiteral("CompletionHistory"),
                    {QStringLiteral("url"), QStringLiteral("title"), QStringLiteral("last_atime")},
                    {{QStringLiteral("url"), QStringLiteral("PRIMARY KEY")},
                     {QStringLiteral("title"), QStringLiteral("NOT NULL")},
                     {QStringLiteral("last_atime"), QStringLiteral("NOT NULL")}},
                    parent)
{
}

// ---------------------------------------------------------------- HistoryProgress

HistoryProgress::~HistoryProgress()
{
    // The dialog is created without a parent, so it is deleted here if finish() was not reached,
    // for example when a rebuild threw. The QPointer is null if the dialog is already gone, and
    // deleting null does nothing.
    delete m_dialog.data();
}

void HistoryProgress::process_events()
{
    // The rebuild blocks the thread's event loop, so the dialog can paint only through this call.
    // Other pending events are delivered as well: timers and slots may run inside start(),
    // set_maximum() and tick().
    QCoreApplication::processEvents();
}

void HistoryProgress::start(const QString &text)
{
    // A start() while a dialog is open reuses it. Auto-close and auto-reset are off because the
    // rebuild still has work to do after the last tick, and without a cancel button it runs to its
    // end.
    if (!m_dialog) {
        m_dialog = new QProgressDialog();
        m_dialog->setMinimumDuration(0);
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        m_dialog->setCancelButton(nullptr);
    }
    m_dialog->setLabelText(text);
    m_dialog->setRange(0, 0);  // busy
    m_value = 0;
    m_maximum = 0;
    // No percentage equals -1, so the first tick reaches the dialog even when it computes 0.
    m_shown_percent = -1;
    m_dialog->show();
    process_events();
}

void HistoryProgress::set_maximum(int maximum)
{
    if (!m_dialog)
        return;
    m_maximum = maximum;
    m_value = 0;
    m_shown_percent = -1;
    m_dialog->setRange(0, maximum);
    process_events();
}

void HistoryProgress::tick()
{
    if (!m_dialog)
        return;
    // Counted before the percentage is taken, so the last of `maximum` ticks gives 100.
    ++m_value;
    // The dialog shows whole percents: it only needs to hear of a change of
    // one.
    const int percent = m_maximum > 0 ? static_cast<int>(qint64(m_value) * 100 / m_maximum) : 0;
    // With 1000 rows the first tick gives 0 and is shown, ticks 2 to 9 give 0 again and stop here,
    // and tick 10 gives 1. The product above is 64 bits wide because value * 100 would overflow an
    // int from 21474837 rows on.
    if (percent == m_shown_percent)
        return;
    m_shown_percent = percent;
    m_dialog->setValue(m_value);
    process_events();
}

void HistoryProgress::finish()
{
    if (!m_dialog)
        return;
    // Hidden explicitly, since deleteLater() leaves the deletion to the event loop. The null
    // pointer afterwards turns further ticks into no-ops and makes start() build a new dialog.
    m_dialog->hide();
    m_dialog->deleteLater();
    m_dialog = nullptr;
}

// ---------------------------------------------------------------- WebHistory

WebHistory::WebHistory(QObject *parent)
    : sql::SqlTable(table_name(),
                    {QStringLiteral("url"), QStringLiteral("title"), QStringLiteral("atime"),
                     QStringLiteral("redirect")},
                    {{QStringLiteral("url"), QStringLiteral("NOT NULL")},
                     {QStringLiteral("title"), QStringLiteral("NOT NULL")},
                     {QStringLiteral("atime"), QStringLiteral("NOT NULL")},
                     {QStringLiteral("redirect"), QStringLiteral("NOT NULL")}},
                    parent),
      m_completion(new CompletionHistory(this)),
      m_metainfo(new CompletionMetaInfo(this)),
      m_retry_timer(new QTimer(this)),
      m_index_timer(new QTimer(this))
{
    namespace d = history_detail;
    m_retry_timer->setSingleShot(true);
    m_retry_timer->setInterval(d::write_retry_ms);
    connect(m_retry_timer, &QTimer::timeout, this, &WebHistory::write_unwritten);
    // Starting a running timer begins its interval again, so during steady browsing the flush
    // waits until no visit has been indexed for five seconds.
    m_index_timer->setSingleShot(true);
    m_index_timer->setInterval(d::index_delay_ms);
    connect(m_index_timer, &QTimer::timeout, this, [] {
        try {
            completion_search::flush();
        } catch (const sql::KnownError &e) {
            TLOG_WARNING(log::sql(), QStringLiteral("Failed to update the search index of the "
                                                    "completion history: %1")
                                         .arg(e.short_text()));
        }
    });
    m_completion->create_index(QStringLiteral("CompletionHistoryAtimeIndex"),
                               QStringLiteral("last_atime"));

    // Comes out true if the stored flag was left set, which means that an earlier rebuild did not
    // reach its end.
    bool rebuild = false;
    QString stored_excluded;
    read_meta_info(rebuild, stored_excluded);

    // The clean-up comes before the rebuild, which reads History and would otherwise carry the
    // removed rows into the completion table.
    if (sql::user_version_changed()) {
        sql::Query cleanup(d::excluded_cleanup());
        cleanup.run();
        TLOG_DEBUG(log::sql(), QStringLiteral("Cleaned up %1 rows").arg(cleanup.rows_affected()));
        rebuild = true;
    }

    const QString excluded = config::instance().get_str(d::exclude_option());
    // The option is compared as text, so any edit of it triggers a rebuild, even one that matches
    // the same URLs.
    if (stored_excluded != excluded) {
        m_metainfo->set(QStringLiteral("excluded_patterns"), excluded);
        rebuild = true;
    }

    // With an empty History there is nothing to derive, so a first start shows no dialog.
    if (rebuild && !is_empty())
        rebuild_completion();
    // A rebuild has already made the index; this call covers a start without one. A failure is
    // logged and does not keep the history from opening.
    try {
        completion_search::ensure();
    } catch (const sql::KnownError &e) {
        // The completion then reads every row.
        TLOG_WARNING(log::sql(), QStringLiteral("Failed to make the search index of the "
                                                "completion history: %1")
                                     .arg(e.short_text()));
    }

    // The first index serves lookups and deletions by URL, the second the time ranges and the
    // sorting by time.
    create_index(QStringLiteral("HistoryIndex"), QStringLiteral("url"));
    create_index(QStringLiteral("HistoryAtimeIndex"), QStringLiteral("atime"));
    m_contains.emplace(QStringLiteral("SELECT EXISTS(SELECT * FROM History WHERE url = :val)"));
    // The lower bound is exclusive and the upper one inclusive, so adjoining ranges share no
    // visit: one at 200 belongs to 100..200 and not to 200..300.
    m_between.emplace(QStringLiteral(
        "SELECT * FROM History WHERE NOT redirect AND NOT url LIKE 'tarn://%' "
        "AND atime > :earliest AND atime <= :latest ORDER BY atime desc"));
    m_before.emplace(QStringLiteral(
        "SELECT * FROM History WHERE NOT redirect AND NOT url LIKE 'tarn://%' "
        "AND atime <= :latest ORDER BY atime desc LIMIT :limit OFFSET :offset"));
}

WebHistory::~WebHistory()
{
    // A last attempt for kept visits, skipped when the database is already closed. Errors are
    // caught because an exception leaving a destructor would end the program.
    if (!m_unwritten.isEmpty() && sql::is_open()) {
        try {
            write_unwritten();
        } catch (const sql::Error &) {
            // Reported below.
        }
    }
    if (!m_unwritten.isEmpty()) {
        TLOG_WARNING(log::sql(), QStringLiteral("%1 visits could not be written to the history")
                                     .arg(m_unwritten.size()));
    }
    // Another instance may be the registered one; its pointer must stay when this object goes.
    if (history_detail::instance() == this)
        history_detail::instance() = nullptr;
}

void WebHistory::read_meta_info(bool &rebuild, QString &excluded_patterns)
{
    // Sets both results or throws. If the second read throws after the first succeeded, the read
    // in the repair assigns both again.
    const auto read = [&] {
        rebuild = m_metainfo->get(QStringLiteral("force_rebuild")).toBool();
        excluded_patterns = m_metainfo->get(QStringLiteral("excluded_patterns")).toString();
    };
    // A missing table or a missing row: the table is made anew where
    // needed and the missing rows get their defaults.
    const auto repair = [&] {
        log::sql().log(log::Level::Warning,
                       QStringLiteral("Failed to access meta info, trying to recover..."),
                       __FILE__, __func__, __LINE__, current_stack());
        // The old table object goes first, then a forced one takes its place. An error from the
        // read that follows is not caught here and leaves the constructor, so there is one repair
        // and no loop.
        delete m_metainfo;
        m_metainfo = new CompletionMetaInfo(this, /*force=*/true);
        read();
    };
    try {
        read();
    } catch (const sql::BugError &) {
        repair();
    } catch (const sql::KeyError &) {
        repair();
    }
}

QString WebHistory::history_url(const QUrl &url)
{
    // The exact text used as the key for rows in History: a path /é is stored as /%C3%A9. Lookups
    // and deletions must use this form to find the row.
    return url.toString(QUrl::RemovePassword | QUrl::FullyEncoded);
}

QString WebHistory::completion_url(const QUrl &url)
{
    // The default format decodes what can be shown readably, so /%C3%A9 becomes /é. This text is
    // the primary key of CompletionHistory, and it differs from the History text for such URLs.
    return url.toString(QUrl::RemovePassword);
}

bool WebHistory::is_excluded_entirely(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("view-source"))
        return true;
    return scheme == QLatin1String("tarn") &&
           (url.host() == QLatin1String("pdfjs") || url.host() == QLatin1String("back"));
}

bool WebHistory::is_excluded_from_completion(const QUrl &url)
{
    const QVariantList patterns =
        config::cache()[history_detail::exclude_option()].toList();
    if (patterns.isEmpty())
        return false;
    // Prepared once and matched against each pattern in turn; the first match decides.
    const urlmatch::PreparedUrl prepared(url);
    for (const QVariant &pattern : patterns) {
        if (pattern.value<urlmatch::UrlPattern>().matches(prepared))
            return true;
    }
    return false;
}

bool WebHistory::contains_url(const QString &url) const
{
    // A plain text comparison in SQL: the caller has to pass the form made by history_url().
    return m_contains->run({{QStringLiteral("val"), url}}).value().toBool();
}

void WebHistory::add_from_tab(const QUrl &url, const QUrl &requested_url, const QString &title)
{
    // If either URL is excluded, neither is recorded, so a redirect from or to an excluded page
    // leaves no trace.
    if (is_excluded_entirely(url) || is_excluded_entirely(requested_url) || url.isEmpty())
        return;
    // QUrl's == would call a URL and its normalised form the same.
    if (requested_url.isValid() &&
        requested_url.toString(QUrl::FullyEncoded) != url.toString(QUrl::FullyEncoded))
        add_url(requested_url, title, /*redirect=*/true);
    // Repeated loads of the same page, such as reloads, give one row, while A, B, A gives three.
    // The last URL is shared by all callers, not kept per tab.
    if (url != m_last_url) {
        add_url(url, title);
        m_last_url = url;
    }
}

void WebHistory::add_url(const QUrl &url, const QString &title, bool redirect,
                         std::optional<qint64> atime)
{
    if (!url.isValid()) {
        TLOG_WARNING(log::misc(), QStringLiteral("Ignoring invalid URL being added to history"));
        return;
    }
    if (app::debug_flag(QStringLiteral("no-sql-history")))
        return;
    // The time is fixed here, so a visit written by a later retry keeps the moment it happened.
    const qint64 time = atime.value_or(QDateTime::currentSecsSinceEpoch());
    // A null text would be stored as NULL.
    m_unwritten.append({url, title.isNull() ? QStringLiteral("") : title, redirect, time});
    // New visits go through the list even when the database works, which keeps them behind older
    // ones still waiting. A BugError passes on to the caller.
    write_unwritten();
}

void WebHistory::write_unwritten()
{
    // The retry timer can fire after a deletion has emptied the list.
    if (m_unwritten.isEmpty())
        return;
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        // The list is cleared only after the commit. If the third of five visits fails, all five
        // stay and the next attempt begins with the first again.
        sql::Transaction transaction;
        for (const Visit &visit : qAsConst(m_unwritten))
            write_visit(visit);
        transaction.commit();
    } catch (const sql::KnownError &e) {
        TLOG_DEBUG(log::sql(), QStringLiteral("%1 visits not written (after %2 ms), kept: %3")
                                   .arg(m_unwritten.size())
                                   .arg(elapsed.elapsed())
                                   .arg(e.short_text()));
        // Retries fail about once a second while the database is locked; the flag limits this to
        // one message until a write succeeds.
        if (!m_write_error_shown) {
            m_write_error_shown = true;
            message::error(QStringLiteral("Failed to write history: %1").arg(e.short_text()));
        }
        // Single-shot, so each failed attempt has to start it again; this keeps the retries going
        // until one succeeds.
        m_retry_timer->start();
        return;
    } catch (const sql::BugError &) {
        // Trying them again would only fail again.
        m_unwritten.clear();
        throw;
    }
    if (m_write_error_shown)
        TLOG_INFO(log::sql(), QStringLiteral("Wrote %1 kept visits").arg(m_unwritten.size()));
    m_unwritten.clear();
    m_write_error_shown = false;
    m_retry_timer->stop();
}

void WebHistory::write_visit(const Visit &visit)
{
    insert({{QStringLiteral("url"), history_url(visit.url)},
            {QStringLiteral("title"), visit.title},
            {QStringLiteral("atime"), visit.atime},
            {QStringLiteral("redirect"), visit.redirect}});
    // Redirects and excluded URLs stay in History alone. For the others, the row of the URL is
    // replaced, so the title and time of the visit written last remain.
    if (!visit.redirect && !is_excluded_from_completion(visit.url)) {
        m_completion->insert({{QStringLiteral("url"), completion_url(visit.url)},
                              {QStringLiteral("title"), visit.title},
                              {QStringLiteral("last_atime"), visit.atime}},
                             /*replace=*/true);
        m_index_timer->start();
    }
}

void WebHistory::delete_url(const QString &text)
{
    const QUrl url(text);
    if (!url.isValid())
        throw ProgrammingError(QStringLiteral("Invalid URL deleted from history: %1").arg(text));
    const QString encoded = history_url(url);
    // Waiting visits go first, otherwise the next write would put the URL back. They are compared
    // in the stored form, so spellings that encode alike count as one URL.
    m_unwritten.erase(std::remove_if(m_unwritten.begin(), m_unwritten.end(),
                                     [&encoded](const Visit &visit) {
                                         return history_url(visit.url) == encoded;
                                     }),
                      m_unwritten.end());
    delete_rows(QStringLiteral("url"), encoded);
    m_completion->delete_rows(QStringLiteral("url"), completion_url(url));
    // Forgotten so that opening the deleted page again is recorded, not skipped as a repeat.
    if (url == m_last_url)
        m_last_url = QUrl();
    Q_EMIT url_cleared(url);
}

void WebHistory::clear()
{
    // Done before the tables are emptied: a visit left here would reappear with the next write.
    m_unwritten.clear();
    m_retry_timer->stop();
    try {
        delete_all();
        // Emptied row by row by its triggers the search index would take
        // long; it is made anew.
        completion_search::drop();
        m_completion->delete_all();
        completion_search::ensure();
    } catch (const sql::KnownError &e) {
        message::error(QStringLiteral("Failed to write history: %1").arg(e.short_text()));
    }
    Q_EMIT history_cleared();
    // The page that is open now can be recorded again on its next load.
    m_last_url = QUrl();
}

sql::Query WebHistory::get_recent()
{
    return select(QStringLiteral("atime"), QStringLiteral("desc"), 100);
}

sql::Query WebHistory::entries_between(qint64 earliest, qint64 latest)
{
    m_between->run({{QStringLiteral("earliest"), earliest}, {QStringLiteral("latest"), latest}});
    return *m_between;
}

sql::Query WebHistory::entries_before(qint64 latest, int limit, int offset)
{
    // With a limit of 100 and an offset of 200 the result is the 201st to 300th newest visit up to
    // `latest`. Keeping `latest` the same between pages stops newer visits from shifting them.
    m_before->run({{QStringLiteral("latest"), latest},
                   {QStringLiteral("limit"), limit},
                   {QStringLiteral("offset"), offset}});
    return *m_before;
}

void WebHistory::rebuild_completion()
{
    // Stays true until the last line of this method. If the process ends or an error is thrown in
    // between, the next start finds the flag and rebuilds again.
    m_metainfo->set(QStringLiteral("force_rebuild"), true);
    m_progress.start(history_detail::rebuild_text());
    // Made anew from the rebuilt table at the end.
    completion_search::drop();
    m_completion->delete_all();
    QCoreApplication::processEvents();

    // Next to max(), SQLite takes the other columns from the row that holds the maximum: visits
    // titled Old at 10 and New at 20 give New, 20. Scrolling has to be allowed because the rows
    // are counted first.
    sql::Query query(QStringLiteral("SELECT url, title, max(atime) AS atime FROM History "
                                    "WHERE NOT redirect GROUP BY url ORDER BY atime asc"),
                     /*forward_only=*/false);
    query.run();
    // The row count, for the dialog: the query scrolls to its end and back.
    QSqlQuery &rows = const_cast<QSqlQuery &>(query.query());
    int count = 0;
    // Positions start at 0, so a last row at 2 means 3 rows. Without rows last() fails and the
    // count stays 0.
    if (rows.last())
        count = rows.at() + 1;
    // Back to before the first row, so that the first next() below lands on it.
    rows.seek(QSql::BeforeFirstRow);
    m_progress.set_maximum(count);

    QVariantList urls;
    QVariantList titles;
    QVariantList atimes;
    urls.reserve(count);
    titles.reserve(count);
    atimes.reserve(count);
    while (rows.next()) {
        m_progress.tick();
        const QUrl url(rows.value(0).toString(), QUrl::StrictMode);
        // Skipped before anything is appended: the three lists must stay equally long, since entry
        // i of each makes up row i of the batch.
        if (is_excluded_from_completion(url))
            continue;
        urls << completion_url(url);
        titles << rows.value(1);
        atimes << rows.value(2);
    }
    // SQLite refuses VACUUM while another statement is still active, so the query has to end
    // first.
    rows.finish();

    // The remaining steps report no count, so the dialog returns to its busy indicator.
    m_progress.set_maximum(0);
    sql::Query(QStringLiteral("VACUUM")).run();
    // Rows come oldest first, so if two History texts share one completion text, the newer
    // replaces the older.
    m_completion->insert_batch({{QStringLiteral("url"), urls},
                                {QStringLiteral("title"), titles},
                                {QStringLiteral("last_atime"), atimes}},
                               /*replace=*/true);
    completion_search::ensure();
    m_progress.finish();
    m_metainfo->set(QStringLiteral("force_rebuild"), false);
}

QString WebHistory::dump() const
{
    sql::Query query(QStringLiteral("SELECT * FROM History ORDER BY atime asc"));
    query.run();
    QStringList lines;
    while (query.next()) {
        const QSqlRecord row = query.record();
        // URL and title are filled in by one call, so a sequence such as %20 in the URL is not
        // mistaken for a place marker when the title is inserted. A redirect at 100 begins with
        // "100-r".
        lines << QStringLiteral("%1%2 %3 %4")
                     .arg(row.value(QStringLiteral("atime")).toLongLong())
                     .arg(row.value(QStringLiteral("redirect")).toBool() ? QStringLiteral("-r")
                                                                         : QString())
                     .arg(row.value(QStringLiteral("url")).toString(),
                          row.value(QStringLiteral("title")).toString());
    }
    return lines.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------- the instance

WebHistory *web_history()
{
    return history_detail::instance();
}

WebHistory *init(QObject *parent)
{
    auto *history = new WebHistory(parent);
    // Registered after construction, so events handled during a rebuild in the constructor do not
    // find this object through web_history().
    history_detail::instance() = history;
    // The recorder holds no pointer but asks for the instance at each visit, so it may outlive the
    // history; visits are then dropped.
    TabbedBrowser::set_history_recorder(
        [](const QUrl &url, const QUrl &requested_url, const QString &title) {
            if (WebHistory *history = web_history())
                history->add_from_tab(url, requested_url, title);
        });
    return history;
}

// ---------------------------------------------------------------- commands

namespace history_detail {

WebHistory &existing_history()
{
    // Commands can be called before init() or after the history is gone; this turns the null
    // pointer into an error for the user.
    WebHistory *history = web_history();
    if (!history)
        throw commands::CommandError(QStringLiteral("The web history is not open"));
    return *history;
}

void history_clear(bool force)
{
    WebHistory &history = existing_history();
    if (force) {
        history.clear();
        return;
    }
    if (!message::global_bridge().can_ask())
        throw commands::CommandError(QStringLiteral(
            "History not cleared: can't ask for confirmation yet (use :history-clear --force)"));
    // The answer arrives later, when the history may have been destroyed; the guard is null then
    // and the answer has no effect.
    QPointer<WebHistory> guard(&history);
    message::confirm_async(QStringLiteral("Clear all browsing history?"), [guard] {
        if (guard)
            guard->clear();
    });
}

void debug_dump_history(const QString &destination)
{
    const QString path = urlutils::expand_user(destination);
    QSaveFile file(path);
    // The dump is made before the file is opened, so without a history the destination stays
    // untouched. QSaveFile replaces the destination on commit(), so a failed write leaves an
    // existing file as it was.
    const QByteArray data = existing_history().dump().toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw commands::CommandError(
            QStringLiteral("Could not write history: %1").arg(file.errorString()));
    message::info(QStringLiteral("Dumped history to %1").arg(path));
}

}  // namespace history_detail

// Registered during static initialisation, before any history exists; the handler therefore finds
// the instance when it is called.
static const commands::Registration history_clear_command(
    commands::declare("history_clear",
                      [](const commands::CommandCall &call) {
                          history_detail::history_clear(call.flag("force"));
                      })
        .desc("Clear all browsing history.\n\nThis only clears the recorded history "
              "(history.sqlite in the data directory), not cookies, the back/forward history "
              "of the tabs, the cache or other stored data.")
        .flag("force", commands::ArgType::boolean(), false,
              "Don't ask for confirmation."));

static const commands::Registration debug_dump_history_command(
    commands::declare("debug_dump_history",
                      [](const commands::CommandCall &call) {
                          // The name has to match the positional argument declared below.
                          history_detail::debug_dump_history(call.text("dest"));
                      })
        .desc("Dump the history to a file, one visit per line.")
        .pos("dest", commands::ArgType::text(), "Where to write the file to.")
        .debug());

}  // namespace tarn::history
