// The web history over real SQLite files: what is recorded and in which
// form, the completion table and its rebuilds at start, deleting and
// clearing, the history page's queries and the history commands.

#include "app/objects.h"
#include "browser/history.h"
#include "commands/cmdexc.h"
#include "commands/runners.h"
#include "config/config.h"
#include "misc/sql.h"
#include "support/databases.h"
#include "support/messages.h"
#include "support/programenv.h"
#include "support/testenv.h"
#include "utils/message.h"

#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarn::test_history {

using history::WebHistory;

class HistoryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::init_program_environment(); }

    void SetUp() override { open(); }

    void TearDown() override
    {
        close();
        config::instance().clear();
        app::objects().debug_flags.clear();
    }

    // Opens the database file and the web history on it.
    void open()
    {
        sql::init(path());
        history = std::make_unique<WebHistory>();
    }
    void close()
    {
        history.reset();
        sql::close();
    }
    void reopen()
    {
        close();
        open();
    }

    QString path() const { return dir.filePath(QStringLiteral("history.sqlite")); }

    // The rows of a statement, each as "column=value" texts joined by "|".
    static QStringList rows(const QString &statement)
    {
        sql::Query query(statement);
        query.run();
        QStringList result;
        while (query.next()) {
            const QSqlRecord record = query.record();
            QStringList fields;
            for (int i = 0; i < record.count(); ++i)
                fields << record.value(i).toString();
            result << fields.join(QLatin1Char('|'));
        }
        return result;
    }
    static QStringList history_rows()
    {
        return rows(QStringLiteral("SELECT url, title, redirect FROM History ORDER BY rowid"));
    }
    static QStringList completion_rows()
    {
        return rows(QStringLiteral("SELECT url, title FROM CompletionHistory ORDER BY url"));
    }
    QString meta(const QString &key) const
    {
        return history->metainfo().get(key).toString();
    }

    static void set(const QString &option, const QVariant &value)
    {
        config::instance().set_obj(option, value);
    }

    QTemporaryDir dir;
    std::unique_ptr<WebHistory> history;
};

TEST_F(HistoryTest, NewDatabaseHasItsTablesAndDefaults)
{
    EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                   "'CompletionSearch%' ORDER BY name"),
              QStringList({"CompletionHistory", "CompletionMetaInfo", "History"}));
    // The search index of the completion table, kept in step by triggers.
    EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE name LIKE 'CompletionSearch%' AND "
                   "(type = 'trigger' OR name NOT LIKE '%\\_%' ESCAPE '\\') ORDER BY name"),
              QStringList({"CompletionSearch", "CompletionSearchAfterDelete",
                           "CompletionSearchAfterInsert", "CompletionSearchAfterUpdate",
                           "CompletionSearchBeforeInsert", "CompletionSearchQueue",
                           "CompletionSearchState"}));
    EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                   "ORDER BY name"),
              QStringList({"CompletionHistoryAtimeIndex", "HistoryAtimeIndex", "HistoryIndex"}));
    EXPECT_EQ(rows("SELECT key, value FROM CompletionMetaInfo ORDER BY key"),
              QStringList({"excluded_patterns|", "force_rebuild|0"}));
    EXPECT_EQ(rows("pragma journal_mode"), QStringList({"wal"}));
    EXPECT_THROW(history->metainfo().get("other"), sql::KeyError);
    EXPECT_THROW(history->metainfo().set("other", 1), sql::KeyError);
}

TEST_F(HistoryTest, VisitsAreStoredWithoutPasswordsInTwoForms)
{
    history->add_url(QUrl("http://user:secret@example.com/\u00e4 path?q=\u00fc"),
                     QStringLiteral("Umlauts"), false, 1000);
    EXPECT_EQ(history_rows(),
              QStringList({"http://user@example.com/%C3%A4%20path?q=%C3%BC|Umlauts|0"}));
    EXPECT_EQ(completion_rows(), QStringList({"http://user@example.com/\u00e4 path?q=\u00fc|Umlauts"}));
    EXPECT_TRUE(history->contains_url("http://user@example.com/%C3%A4%20path?q=%C3%BC"));
    EXPECT_FALSE(history->contains_url("http://user:secret@example.com/%C3%A4%20path?q=%C3%BC"));
    EXPECT_EQ(rows("SELECT atime FROM History"), QStringList({"1000"}));
}

TEST_F(HistoryTest, RecordingRulesOfTabs)
{
    const QUrl one("http://example.com/one");
    const QUrl two("http://example.com/two");
    const struct
    {
        QUrl url;
        QUrl requested;
        QStringList added;  // rows of History
    } cases[] = {
        {one, one, {"http://example.com/one|Title|0"}},
        // The same page again (a reload): nothing.
        {one, one, {}},
        // A redirect: the requested URL as redirect row, then the page.
        {two, one, {"http://example.com/one|Title|1", "http://example.com/two|Title|0"}},
        // Reloading the redirect adds the redirect row only.
        {two, one, {"http://example.com/one|Title|1"}},
        // No requested URL.
        {one, QUrl(), {"http://example.com/one|Title|0"}},
        // Never recorded, also not as redirect.
        {QUrl("data:text/html,foo"), QUrl("data:text/html,foo"), {}},
        {QUrl("view-source:http://example.com/"), QUrl("view-source:http://example.com/"), {}},
        {QUrl("tarn://pdfjs/web/viewer.html"), QUrl("tarn://pdfjs/web/viewer.html"), {}},
        {QUrl("tarn://back"), QUrl("tarn://back"), {}},
        {one, QUrl("data:text/html,redirected"), {}},
        {QUrl(), QUrl(), {}},
        // Other internal pages are recorded.
        {QUrl("tarn://version"), QUrl("tarn://version"), {"tarn://version|Title|0"}},
    };
    QStringList expected;
    for (const auto &c : cases) {
        history->add_from_tab(c.url, c.requested, QStringLiteral("Title"));
        expected << c.added;
        EXPECT_EQ(history_rows(), expected) << c.url.toString().toStdString();
    }
    EXPECT_EQ(completion_rows(), QStringList({"http://example.com/one|Title",
                                              "http://example.com/two|Title",
                                              "tarn://version|Title"}));
}

TEST_F(HistoryTest, NewestVisitIsTheCompletionRow)
{
    history->add_url(QUrl("http://example.com/"), "Old", false, 100);
    history->add_url(QUrl("http://example.com/"), "New", false, 200);
    EXPECT_EQ(history_rows().size(), 2);
    EXPECT_EQ(rows("SELECT url, title, last_atime FROM CompletionHistory"),
              QStringList({"http://example.com/|New|200"}));
}

TEST_F(HistoryTest, VisitsReachTheSearchIndexWhenBrowsingPauses)
{
    const auto queued = [] {
        return sql::Query("SELECT count(*) FROM CompletionSearchQueue").run().value().toInt();
    };
    history->add_url(QUrl("http://example.com/"), "Page");
    EXPECT_EQ(queued(), 1);
    EXPECT_TRUE(test::wait_until([&] { return queued() == 0; }, 15000));
}

TEST_F(HistoryTest, NothingIsRecordedWithTheDebugFlag)
{
    app::objects().debug_flags.insert("no-sql-history");
    history->add_url(QUrl("http://example.com/"));
    history->add_url(QUrl("not a url://"));  // invalid: only a warning
    EXPECT_TRUE(history->is_empty());
}

TEST_F(HistoryTest, ExcludedUrlsAreRecordedButNotCompleted)
{
    set("completion.web_history.exclude", QVariantList{"*://secret.example/*"});
    history->add_url(QUrl("https://secret.example/page"), "Secret");
    history->add_url(QUrl("https://open.example/page"), "Open");
    EXPECT_EQ(history_rows().size(), 2);
    EXPECT_EQ(completion_rows(), QStringList({"https://open.example/page|Open"}));
}

// Another program holding the database's write lock: a connection of its
// own, as a second process would have.
class LockHolder
{
public:
    explicit LockHolder(const QString &path)
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", m_name);
        database.setDatabaseName(path);
        EXPECT_TRUE(database.open());
        EXPECT_TRUE(QSqlQuery(database).exec("BEGIN EXCLUSIVE"));
    }
    ~LockHolder()
    {
        {
            QSqlDatabase database = QSqlDatabase::database(m_name);
            QSqlQuery(database).exec("ROLLBACK");
            database.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

private:
    const QString m_name = QUuid::createUuid().toString();
};

TEST_F(HistoryTest, VisitsTheDatabaseDoesNotTakeAreKeptAndTheErrorShownOnce)
{
    const struct
    {
        const char *name;
        std::function<std::shared_ptr<void>(const QString &)> refuse;  // until released
        const char *error;
    } cases[] = {
        {"locked by another program",
         [](const QString &path) { return std::make_shared<LockHolder>(path); },
         "Failed to write history: database is locked"},
        {"read-only",
         [](const QString &) {
             sql::Query("PRAGMA query_only = ON").run();
             return std::shared_ptr<void>(nullptr,
                                          [](void *) { sql::Query("PRAGMA query_only = OFF").run(); });
         },
         "Failed to write history: attempt to write a readonly database"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        history->clear();
        QStringList expected;
        test::MessageRecorder recorder;
        std::shared_ptr<void> refusal = c.refuse(path());
        for (int i = 0; i < 2; ++i) {
            // While it refuses, visits come in as usual.
            const QUrl one(QString("http://example.com/%1/one").arg(i));
            const QUrl two(QString("http://example.com/%1/two").arg(i));
            history->add_from_tab(one, one, "One");
            history->add_from_tab(two, QUrl("http://example.com/moved"), "Two");
            expected << one.toString() + "|One|0" << "http://example.com/moved|Two|1"
                     << two.toString() + "|Two|0";
        }
        message::global_bridge().flush();
        EXPECT_EQ(recorder.texts(usertypes::MessageLevel::error), QStringList({c.error}));
        EXPECT_EQ(history->unwritten(), 6);
        EXPECT_TRUE(history_rows().isEmpty());

        refusal.reset();
        EXPECT_TRUE(test::wait_until([&] { return history_rows() == expected; }, 15000))
            << history_rows().join('\n').toStdString();
        EXPECT_EQ(history->unwritten(), 0);
        EXPECT_EQ(completion_rows().size(), 4);
        message::global_bridge().flush();
        EXPECT_EQ(recorder.texts(usertypes::MessageLevel::error), QStringList({c.error}));

        // A new refusal is a new error.
        refusal = c.refuse(path());
        history->add_url(QUrl("http://example.com/later"), "Later");
        message::global_bridge().flush();
        EXPECT_EQ(recorder.texts(usertypes::MessageLevel::error), QStringList({c.error, c.error}));
        refusal.reset();
        history->add_url(QUrl("http://example.com/last"), "Last");
        EXPECT_EQ(history_rows().size(), 8);
    }
}

TEST_F(HistoryTest, ClearingAndDeletingDropKeptVisits)
{
    const LockHolder lock(path());
    history->add_url(QUrl("http://example.com/a"), "A");
    history->add_url(QUrl("http://example.com/b"), "B");
    history->add_url(QUrl("http://example.com/a"), "A");
    EXPECT_EQ(history->unwritten(), 3);
    EXPECT_THROW(history->delete_url("http://example.com/a"), sql::Error);
    EXPECT_EQ(history->unwritten(), 1);
    history->clear();
    EXPECT_EQ(history->unwritten(), 0);
}

TEST_F(HistoryTest, ChangedExclusionsRebuildTheCompletionAtStart)
{
    history->add_url(QUrl("https://secret.example/a"), "Secret", false, 100);
    history->add_url(QUrl("https://open.example/a"), "Open old", false, 100);
    history->add_url(QUrl("https://open.example/a"), "Open new", false, 300);
    history->add_url(QUrl("https://open.example/r"), "Redirect", true, 200);
    EXPECT_EQ(completion_rows().size(), 2);

    set("completion.web_history.exclude", QVariantList{"*://secret.example/*"});
    reopen();
    EXPECT_EQ(meta("excluded_patterns"), config::instance().get_str("completion.web_history.exclude"));
    EXPECT_EQ(meta("force_rebuild"), "0");
    EXPECT_EQ(completion_rows(), QStringList({"https://open.example/a|Open new"}));
    EXPECT_EQ(history_rows().size(), 4);
    EXPECT_EQ(history->progress().dialog(), nullptr);

    // Unchanged: no rebuild (a row added behind its back stays away).
    sql::Query("INSERT INTO History (url, title, atime, redirect) values('https://x.example/', 'X', 1, 0)")
        .run();
    reopen();
    EXPECT_EQ(completion_rows().size(), 1);
}

TEST_F(HistoryTest, InterruptedRebuildIsDoneAtTheNextStart)
{
    history->add_url(QUrl("https://example.com/"), "Page", false, 100);
    history->completion().delete_all();
    history->metainfo().set("force_rebuild", true);
    reopen();
    EXPECT_EQ(completion_rows(), QStringList({"https://example.com/|Page"}));
    EXPECT_EQ(meta("force_rebuild"), "0");
}

TEST_F(HistoryTest, OlderSchemaIsCleanedAndRebuilt)
{
    for (const char *url : {"data:text/plain,x", "view-source:http://a.example/",
                            "tarn://back#x", "tarn://pdfjs/web/viewer.html", "http://a.example/"})
        sql::Query("INSERT INTO History (url, title, atime, redirect) values(:url, 'T', 1, 0)")
            .run({{"url", QString::fromLatin1(url)}});
    close();
    {
        // As an older program version left it.
        sql::init(path());
        sql::Query("PRAGMA user_version = 2").run();
        sql::close();
    }
    open();
    EXPECT_EQ(history_rows(), QStringList({"http://a.example/|T|0"}));
    EXPECT_EQ(completion_rows(), QStringList({"http://a.example/|T"}));
    EXPECT_EQ(rows("pragma user_version"), QStringList({"4"}));
}

TEST_F(HistoryTest, MissingMetaTableIsRecreated)
{
    sql::Query("DROP TABLE CompletionMetaInfo").run();
    reopen();
    EXPECT_EQ(meta("force_rebuild"), "0");
    EXPECT_EQ(meta("excluded_patterns"), "");
}

// A meta table that lost rows gets them back with their defaults, and the
// start goes on as after any other repair.
TEST_F(HistoryTest, MissingMetaRowsAreRepaired)
{
    set("completion.web_history.exclude", QStringList{"*://excluded.example/*"});
    const QString excluded = config::instance().get_str("completion.web_history.exclude");
    history->add_url(QUrl("https://example.com/"), "Page", false, 100);
    reopen();
    const QStringList rebuilt{"https://example.com/|Page"};
    const struct
    {
        const char *deleted;  // a LIKE pattern for the keys of the rows removed
        QStringList completion;
    } cases[] = {
        // No rebuild is known to be pending.
        {"force_rebuild", {}},
        // The patterns differ from the default: stored and rebuilt.
        {"excluded_patterns", rebuilt},
        {"%", rebuilt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.deleted);
        history->metainfo().set("force_rebuild", true);
        history->completion().delete_all();
        sql::Query("DELETE FROM CompletionMetaInfo WHERE key LIKE :key").run({{"key", QString(c.deleted)}});
        reopen();
        EXPECT_EQ(meta("force_rebuild"), "0");
        EXPECT_EQ(meta("excluded_patterns"), excluded);
        EXPECT_EQ(completion_rows(), c.completion);
    }
}

TEST_F(HistoryTest, DeletingOneUrl)
{
    history->add_url(QUrl("http://example.com/\u00e4"), "A", false, 1);
    history->add_url(QUrl("http://example.com/\u00e4"), "A", false, 2);
    history->add_url(QUrl("http://example.com/b"), "B", false, 3);
    QSignalSpy cleared(history.get(), &WebHistory::url_cleared);
    history->delete_url("http://example.com/\u00e4");
    EXPECT_EQ(history_rows(), QStringList({"http://example.com/b|B|0"}));
    EXPECT_EQ(completion_rows(), QStringList({"http://example.com/b|B"}));
    ASSERT_EQ(cleared.count(), 1);
    EXPECT_EQ(cleared.at(0).at(0).toUrl(), QUrl("http://example.com/\u00e4"));

    try {
        history->delete_url("http://example.com/c");
        ADD_FAILURE() << "no error";
    } catch (const sql::KeyError &e) {
        EXPECT_EQ(e.text(), "No row with url = \"http://example.com/c\"");
    }
    EXPECT_EQ(cleared.count(), 1);
}

TEST_F(HistoryTest, DeletedLastVisitIsRecordedAgain)
{
    const QUrl url("http://example.com/");
    history->add_from_tab(url, url, "T");
    history->delete_url(url.toString());
    history->add_from_tab(url, url, "T");
    EXPECT_EQ(history_rows().size(), 1);
}

TEST_F(HistoryTest, ClearingKeepsTheMetaTable)
{
    const QUrl url("http://example.com/");
    history->add_from_tab(url, url, "T");
    history->metainfo().set("excluded_patterns", "kept");
    QSignalSpy cleared(history.get(), &WebHistory::history_cleared);
    history->clear();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_TRUE(history->is_empty());
    EXPECT_TRUE(history->completion().is_empty());
    EXPECT_EQ(meta("excluded_patterns"), "kept");
    // The last visit is forgotten.
    history->add_from_tab(url, url, "T");
    EXPECT_EQ(history_rows().size(), 1);
}

TEST_F(HistoryTest, HistoryPageQueries)
{
    history->add_url(QUrl("http://example.com/1"), "1", false, 100);
    history->add_url(QUrl("http://example.com/2"), "2", false, 200);
    history->add_url(QUrl("http://example.com/r"), "r", true, 250);
    history->add_url(QUrl("tarn://version"), "v", false, 260);
    history->add_url(QUrl("http://example.com/3"), "3", false, 300);
    const auto titles = [](sql::Query query) {
        QStringList result;
        while (query.next())
            result << query.record().value("title").toString();
        return result;
    };
    EXPECT_EQ(titles(history->entries_between(100, 300)), QStringList({"3", "2"}));
    EXPECT_EQ(titles(history->entries_between(0, 250)), QStringList({"2", "1"}));
    EXPECT_EQ(titles(history->entries_before(300, 2, 0)), QStringList({"3", "2"}));
    EXPECT_EQ(titles(history->entries_before(300, 2, 1)), QStringList({"2", "1"}));
    EXPECT_EQ(titles(history->entries_before(150, 10, 0)), QStringList({"1"}));
    EXPECT_EQ(titles(history->get_recent()), QStringList({"3", "v", "r", "2", "1"}));
}

// ---------------------------------------------------------------- commands

class HistoryCommandTest : public HistoryTest
{
protected:
    // The commands use the process's web history.
    void SetUp() override
    {
        HistoryTest::SetUp();
        history.reset();
        history.reset(history::init(nullptr));
    }

    // The error text of a command, or empty when it ran.
    static QString run(const QString &command)
    {
        try {
            commands::CommandRunner(0).run(command);
        } catch (const commands::CommandBaseError &e) {
            return e.text();
        }
        return QString();
    }
};

TEST_F(HistoryCommandTest, ClearAsksFirstUnlessForced)
{
    history->add_url(QUrl("http://example.com/"));
    EXPECT_EQ(run(":history-clear"),
              "History not cleared: can't ask for confirmation yet (use :history-clear --force)");
    EXPECT_FALSE(history->is_empty());

    QVector<QPointer<usertypes::Question>> questions;
    const auto connection = QObject::connect(
        &message::global_bridge(), &message::GlobalMessageBridge::ask_question,
        [&questions](usertypes::Question *question, bool) { questions << question; });
    EXPECT_EQ(run(":history-clear"), "");
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions.at(0)->title(), "Clear all browsing history?");
    questions.at(0)->set_answer(false);
    questions.at(0)->done();
    EXPECT_FALSE(history->is_empty());
    EXPECT_EQ(run(":history-clear"), "");
    ASSERT_EQ(questions.size(), 2);
    questions.at(1)->set_answer(true);
    questions.at(1)->done();
    EXPECT_TRUE(history->is_empty());
    QObject::disconnect(connection);

    history->add_url(QUrl("http://example.com/"));
    EXPECT_EQ(run(":history-clear --force"), "");
    EXPECT_TRUE(history->is_empty());
}

TEST_F(HistoryCommandTest, DumpWritesOneLinePerVisit)
{
    history->add_url(QUrl("http://example.com/\u00e4"), "T\u00eftle", false, 100);
    history->add_url(QUrl("http://example.com/r"), "", true, 200);
    const QString dest = dir.filePath("dump.txt");
    test::MessageRecorder recorder;
    EXPECT_EQ(run(":debug-dump-history " + dest), "");
    message::global_bridge().flush();
    EXPECT_TRUE(recorder.texts().contains("Dumped history to " + dest));
    QFile file(dest);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              "100 http://example.com/%C3%A4 T\u00eftle\n200-r http://example.com/r ");
    EXPECT_TRUE(run(":debug-dump-history " + dir.filePath("no/such/dir/dump.txt"))
                    .startsWith("Could not write history: "));
}

}  // namespace tarn::test_history
