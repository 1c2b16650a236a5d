// The first road through the real program: typing an address, reading the
// page, switching, closing and restoring tabs, quitting, JavaScript
// switched off on the command line, and the history database a run leaves
// behind, with real key presses on a private X server.
#include "browser/history.h"
#include "misc/sql.h"
#include "support/databases.h"
#include "support/programenv.h"
#include "support/programkeys.h"
#include "support/testenv.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace tarn::test_browsing {

// Adds two small pages, /one and /two, to the local server and starts the program with a blank
// start page. The tests then press keys and judge the outcome from outside: by the server's hit
// counts, the window title, the log and the files left in the base directory.
class Browsing : public test::ProgramKeys
{
protected:
    void SetUp() override
    {
        // A fatal failure only leaves the function it happens in, so the macro is needed to stop
        // here as well when the base class could not set up.
        ASSERT_NO_FATAL_FAILURE(ProgramKeys::SetUp());
        for (const char *name : {"one", "two"}) {
            const QByteArray title = QByteArray("Page ") + name;
            // The handler captures the title by value because it is called long after this loop
            // iteration has ended.
            server.route(QStringLiteral("/") + name, [title](const test::HttpServer::Request &) {
                test::HttpServer::Response response;
                response.body = "<html><head><title>" + title + "</title></head><body><p>" +
                                title + "</p></body></html>";
                return response;
            });
        }
    }

    // Starts the program with `arguments` after the fixed ones (in a
    // temporary base directory unless `basedir` is given) and focuses its
    // window.
    void start(const QStringList &arguments = {}, const QString &basedir = QString())
    {
        start_program(blank_start + arguments, logfilter, basedir);
    }

    // For a test that waits for the process itself and presses no keys; it differs from start()
    // only in going through launch_program.
    void launch(const QStringList &arguments, const QString &basedir)
    {
        launch_program(blank_start + arguments, logfilter, basedir);
    }

    QString url(const char *path) const { return server.url(QString::fromLatin1(path)).toString(); }

    // The messages of the status bar's URL widget, in order.
    QStringList shown_urls() { return messages("statusbar", "URL shown: "); }

    // Whether the status bar's URL widget comes to show `expected` (its
    // log lines arrive a little after the window title changed).
    bool shows_url_last(const QString &expected)
    {
        // The log is read again on each poll, for up to 10 s. Only the newest entry counts, so an
        // address shown earlier does not satisfy a later check.
        return test::wait_until(
            [&] {
                // The empty check comes first because last() must not be called on an empty list.
                const QStringList urls = shown_urls();
                return !urls.isEmpty() && urls.last() == expected;
            },
            10000);
    }

    const QStringList blank_start{"--set", "url.start_pages", "[\"about:blank\"]"};
    // shown_urls() depends on "statusbar" being in this list, as it reads that category's log
    // lines.
    const QStringList logfilter{"statusbar", "commands"};
};

TEST_F(Browsing, OpenSwitchCloseRestoreAndQuitFromTheKeyboard)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // "o" loads into the current tab and "O" further down into a new one, so the tabs are then
    // one, two, with two in front.
    type("o");
    type(url("/one"));
    key("Return");
    // Waiting for exactly one hit shows that the typed address reached the server before the title
    // is looked at.
    ASSERT_TRUE(test::wait_until([&] { return server.hits("/one") == 1; }, 30000)) << log().toStdString();
    ASSERT_TRUE(wait_for_title("Page one")) << title().toStdString();
    EXPECT_TRUE(shows_url_last(url("/one"))) << log().toStdString();

    type("O");
    type(url("/two"));
    key("Return");
    ASSERT_TRUE(test::wait_until([&] { return server.hits("/two") == 1; }, 30000)) << log().toStdString();
    ASSERT_TRUE(wait_for_title("Page two"));
    EXPECT_TRUE(shows_url_last(url("/two"))) << shown_urls().join(' ').toStdString();

    // "K" goes to the tab before and "J" to the one after.
    type("K");
    EXPECT_TRUE(wait_for_title("Page one"));
    EXPECT_TRUE(shows_url_last(url("/one")));
    type("J");
    EXPECT_TRUE(wait_for_title("Page two"));

    // "d" closes the tab of page two, which leaves page one in front; "u" brings the closed tab
    // back and makes it current.
    type("d");
    EXPECT_TRUE(wait_for_title("Page one"));
    type("u");
    EXPECT_TRUE(wait_for_title("Page two"));
    EXPECT_TRUE(shows_url_last(url("/two")));

    type(":quit");
    key("Return");
    EXPECT_TRUE(test::wait_until([&] { return program.state() == QProcess::NotRunning; }, 30000))
        << log().toStdString();
    // Tells a regular exit from a crash; the exit code means something only after a regular exit.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << log().toStdString();
}

TEST_F(Browsing, AddressesOnTheCommandLineOpenInTabs)
{
    // The second one is no address and goes to the search engine.
    QString search_query;
    // Takes the place of the /two handler from SetUp, to record the query the search sends.
    server.route("/two", [&search_query](const test::HttpServer::Request &request) {
        // Fully encoded, so that the space stays visible as %20 in the comparison below.
        search_query = request.url.query(QUrl::FullyEncoded);
        test::HttpServer::Response response;
        response.body = "<html><head><title>Page two</title></head></html>";
        return response;
    });
    // The braces mark where the search words go: "paper planes" ends up as q=paper%20planes.
    const QString engine = server.url("/two").toString() + "?q={}";
    ASSERT_NO_FATAL_FAILURE(
        start({"--set", "url.searchengines", QStringLiteral("{\"DEFAULT\": \"%1\"}").arg(engine),
               url("/one"), "paper planes"}));
    // Both pages load side by side, so the test waits for the two hits together and assumes no
    // order.
    ASSERT_TRUE(test::wait_until([&] { return server.hits("/one") == 1 && server.hits("/two") == 1; },
                                 30000))
        << log().toStdString();
    EXPECT_EQ(search_query, "q=paper%20planes");
    EXPECT_TRUE(wait_for_title("Page two")) << "the last one opened is the current tab";
    type("K");
    EXPECT_TRUE(wait_for_title("Page one"));
    // "K" wraps round from the first tab to the last. With exactly two tabs the second press
    // returns to page two; a further tab would show up here instead.
    type("K");
    EXPECT_TRUE(wait_for_title("Page two")) << "no start page besides the two";
}

TEST_F(Browsing, TemporaryBaseDirectoriesShareNoCookies)
{
    QStringList cookies;  // the Cookie header of every request
    server.route("/cookie", [&cookies](const test::HttpServer::Request &request) {
        // A request without the header adds an empty string, so the list also records when no
        // cookie was sent.
        cookies << QString::fromUtf8(request.headers.value("cookie"));
        test::HttpServer::Response response;
        // Max-Age makes this a persistent cookie. A session cookie would vanish at exit anyway and
        // could not show whether two runs share storage.
        response.headers.insert("Set-Cookie", "tarn=kept; Max-Age=3600; Path=/");
        response.body = "<html><head><title>Cookie page</title></head></html>";
        return response;
    });
    const QString home_data = x.environment().value("XDG_DATA_HOME");
    const QString home_cache = x.environment().value("XDG_CACHE_HOME");
    // Looks for entries named QtWebEngine or Cookies, hidden ones included, at any depth below the
    // two directories.
    const auto engine_files_at_home = [&] {
        QStringList found;
        for (const QString &root : {home_data, home_cache}) {
            QDirIterator it(root, {"QtWebEngine", "Cookies"}, QDir::AllEntries | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                found << it.next();
        }
        return found;
    };
    // Taken before the first run, so that entries already there do not count against the program.
    const QStringList before = engine_files_at_home();

    // start() gets no base directory, so each round runs in a temporary one of its own.
    for (int run = 1; run <= 2; ++run) {
        ASSERT_NO_FATAL_FAILURE(start({url("/cookie")}));
        // Each run makes two requests: the first run waits for totals 1 and 2, the second for 3
        // and 4.
        ASSERT_TRUE(test::wait_until([&] { return cookies.size() == 2 * run - 1; }, 30000))
            << log().toStdString();
        ASSERT_TRUE(wait_for_title("Cookie page"));
        // Within one run the cookie is kept.
        type("o");
        type(url("/cookie"));
        key("Return");
        ASSERT_TRUE(test::wait_until([&] { return cookies.size() == 2 * run; }, 30000))
            << log().toStdString();
        type(":quit");
        key("Return");
        ASSERT_TRUE(test::wait_until([&] { return program.state() == QProcess::NotRunning; }, 30000));
    }
    // The first request of each run carries no cookie and the second carries the one just set. A
    // shared store would turn the third entry into "tarn=kept".
    EXPECT_EQ(cookies, QStringList({"", "tarn=kept", "", "tarn=kept"}));
    EXPECT_EQ(engine_files_at_home(), before) << "the engine wrote below the home directory";
}

TEST_F(Browsing, RestartReopensEveryWindowWithItsTabs)
{
    server.route("/three", [](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.body = "<html><head><title>Page three</title></head></html>";
        return response;
    });
    // The directory is the test's own because the restarted process must find the same data, and
    // because the session file is looked up in it below.
    QTemporaryDir basedir;
    // The last word is a command, so page three gets a second window, while one and two are tabs
    // of the first.
    ASSERT_NO_FATAL_FAILURE(start({url("/one"), url("/two"), ":open --window " + url("/three")},
                                  basedir.path()));
    // All three counts must equal `count` at the same moment: 1 after the start, 2 once each tab
    // has been loaded again.
    const auto hits = [&](int count) {
        return test::wait_until(
            [&] {
                return server.hits("/one") == count && server.hits("/two") == count &&
                       server.hits("/three") == count;
            },
            30000);
    };
    ASSERT_TRUE(hits(1)) << log().toStdString();
    ASSERT_TRUE(wait_for_title("Page"));
    type(":restart");
    key("Return");
    // `program` follows only the process the test started. Its successor is a separate process,
    // found later through its window.
    ASSERT_TRUE(test::wait_until([&] { return program.state() == QProcess::NotRunning; }, 30000))
        << log().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << log().toStdString();

    // The new process restores both windows from the restart session,
    // which it deletes once loaded.
    ASSERT_TRUE(hits(2)) << log().toStdString();
    // xdotool prints one window id per line; skipping empty parts drops the piece after the final
    // line break.
    const auto visible_windows = [&] {
        return x.xdotool({"search", "--onlyvisible", "--name", "tarnwick"})
            .split('\n', Qt::SkipEmptyParts);
    };
    ASSERT_TRUE(test::wait_until([&] { return visible_windows().size() == 2; }, 30000))
        << visible_windows().join(' ').toStdString();
    EXPECT_FALSE(QFile::exists(basedir.filePath("data/sessions/_restart.yml")));
    QStringList titles;
    for (const QString &id : visible_windows()) {
        // Once loaded, the title shows no progress any more.
        test::wait_until([&] { return x.xdotool({"getwindowname", id}).startsWith("Page "); }, 30000);
        const QString name = x.xdotool({"getwindowname", id});
        // Keeps what stands before the first " - ", which leaves the page title alone.
        titles << name.section(" - ", 0, 0);
        // Key presses and title checks go to the window named here, so it must be changed from the
        // old process's window to the new one.
        if (name.contains("Page two"))
            window = id;
    }
    // The order in which xdotool lists windows is not fixed. Each window shows just its current
    // tab, hence two titles for three pages.
    titles.sort();
    EXPECT_EQ(titles, QStringList({"Page three", "Page two"}));
    ASSERT_FALSE(window.isEmpty());
    const qint64 restarted = x.xdotool({"getwindowpid", window}).toLongLong();
    // toLongLong() gives 0 for output that is no number, and kill() with 0 would signal the test's
    // own process group.
    ASSERT_GT(restarted, 0);
    x.xdotool({"windowfocus", "--sync", window});
    type("K");
    EXPECT_TRUE(wait_for_title("Page one")) << title().toStdString();
    type("K");
    EXPECT_TRUE(wait_for_title("Page two")) << "no other tab: " << title().toStdString();
    type(":quit");
    key("Return");
    // The restarted process is not handled by QProcess here, so its end is checked by process id.
    EXPECT_TRUE(test::wait_until([&] { return !test::process_running(restarted); }, 30000));
    // Keeps a program that did not quit from outliving the test.
    if (test::process_running(restarted))
        ::kill(restarted, SIGKILL);
}

TEST_F(Browsing, SessionSavedAtQuitComesBackAtTheNextStart)
{
    server.route("/three", [](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.body = "<html><head><title>Page three</title></head></html>";
        return response;
    });
    QTemporaryDir basedir;
    const QString state = basedir.filePath("data/state");
    ASSERT_NO_FATAL_FAILURE(start({"--set", "auto_save.session", "true", url("/one"), url("/two"),
                                   url("/three")},
                                  basedir.path()));
    // Page three was opened last and is the current tab, so its title is the one to wait for.
    ASSERT_TRUE(wait_for_title("Page three")) << log().toStdString();
    type(":quit");
    key("Return");
    ASSERT_TRUE(test::wait_until([&] { return program.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(program.exitCode(), 0) << log().toStdString();
    EXPECT_TRUE(QFile::exists(basedir.filePath("data/sessions/default.yml")));
    EXPECT_FALSE(QFile::exists(basedir.filePath("data/sessions/_autosave.yml")));
    QFile state_file(state);
    ASSERT_TRUE(state_file.open(QIODevice::ReadOnly));
    // The line breaks on both sides make this match a whole line and not part of a longer one.
    EXPECT_TRUE(state_file.readAll().contains("\nsession = default\n"));
    // The same QFile is opened again after the second run, which works only once it is closed.
    state_file.close();

    // No addresses are given this time, so the three pages can come only from the saved session.
    ASSERT_NO_FATAL_FAILURE(start({}, basedir.path()));
    ASSERT_TRUE(test::wait_until(
        [&] {
            return server.hits("/one") == 2 && server.hits("/two") == 2 && server.hits("/three") == 2;
        },
        30000))
        << log().toStdString();
    EXPECT_TRUE(wait_for_title("Page three")) << title().toStdString();
    // Starting on page three, "K" leads to two, then one, then round to three again, which shows
    // that there are exactly three tabs in their old order.
    type("K");
    EXPECT_TRUE(wait_for_title("Page two")) << title().toStdString();
    type("K");
    EXPECT_TRUE(wait_for_title("Page one")) << title().toStdString();
    type("K");
    EXPECT_TRUE(wait_for_title("Page three")) << "no start page: " << title().toStdString();
    type(":quit");
    key("Return");
    ASSERT_TRUE(test::wait_until([&] { return program.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(program.exitCode(), 0) << log().toStdString();
    ASSERT_TRUE(state_file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(state_file.readAll().contains("session =")) << "the stored name was cleared";
}

TEST_F(Browsing, KilledWhilePagesLoadTheAutosaveBringsThemBack)
{
    for (const char *name : {"/slow1", "/slow2"}) {
        const QByteArray title = QByteArray("Slow ") + name;
        server.route(name, [title](const test::HttpServer::Request &) {
            test::HttpServer::Response response;
            response.body = "<html><head><title>" + title + "</title></head></html>";
            // The 20 s delay keeps both slow pages loading while /one finishes.
            response.delay_ms = 20000;
            return response;
        });
    }
    QTemporaryDir basedir;
    const QString autosave = basedir.filePath("data/sessions/_autosave.yml");
    ASSERT_NO_FATAL_FAILURE(start({url("/slow1"), url("/one"), url("/slow2")}, basedir.path()));
    // The first finished load writes the autosave with every tab.
    ASSERT_TRUE(test::wait_until(
        [&] {
            QFile file(autosave);
            // Until the file exists, opening it fails and the content counts as empty, so polling
            // simply goes on.
            const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            return content.contains(url("/one").toUtf8()) && content.contains(url("/slow1").toUtf8()) &&
                   content.contains(url("/slow2").toUtf8());
        },
        30000))
        << log().toStdString();
    // One request so far, so the count of 2 awaited below must include one from the second run.
    ASSERT_EQ(server.hits("/slow1"), 1);
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the program has no chance to save anything on the way out. The
    // process must be gone before the next one uses the same directory.
    ASSERT_TRUE(program.waitForFinished());

    ASSERT_NO_FATAL_FAILURE(start({}, basedir.path()));
    EXPECT_TRUE(test::wait_until(
        [&] {
            return server.hits("/slow1") == 2 && server.hits("/one") == 2 && server.hits("/slow2") == 2;
        },
        30000))
        << log().toStdString();
    type(":quit");
    key("Return");
    ASSERT_TRUE(test::wait_until([&] { return program.state() == QProcess::NotRunning; }, 30000));
    EXPECT_FALSE(QFile::exists(autosave)) << "a clean exit removes it";
}

// One program per case, each on its own X server: a second program started
// on one server right after the first was killed sometimes could not
// connect (the server resets when its last client leaves).
struct ScriptCase
{
    QStringList arguments;
    // Load progress and page title, joined by "|" as the title format in the test sets them.
    QString title;
};

class BrowsingScripts : public Browsing, public ::testing::WithParamInterface<ScriptCase>
{
};

TEST_P(BrowsingScripts, JavaScriptFollowsTheCommandLine)
{
    server.route("/script", [](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        // "script off" is the title in the markup and stays when the script does not run.
        response.body = "<html><head><title>script off</title></head><body>"
                        "<script>document.title = 'script ran';</script></body></html>";
        return response;
    });
    // The window title carries the load progress: a script that runs has
    // renamed the page before the load reaches 100.
    ASSERT_NO_FATAL_FAILURE(start(GetParam().arguments +
                                  QStringList{"--set", "window.title_format",
                                              "{perc_raw}|{current_title}", url("/script")}));
    EXPECT_TRUE(wait_for_title(GetParam().title)) << title().toStdString();
}

// The second case passes no arguments and so checks the default, where scripts run.
INSTANTIATE_TEST_SUITE_P(
    SwitchedOffAndByDefault, BrowsingScripts,
    ::testing::Values(ScriptCase{{"--set", "content.javascript.enabled", "false"}, "100|script off"},
                      ScriptCase{{}, "100|script ran"}));

TEST_F(Browsing, VisitedPagesAreInTheHistoryAfterQuitting)
{
    QTemporaryDir basedir;
    ASSERT_NO_FATAL_FAILURE(start({url("/one")}, basedir.path()));
    ASSERT_TRUE(wait_for_title("Page one")) << log().toStdString();
    type("o");
    type(url("/two"));
    key("Return");
    ASSERT_TRUE(wait_for_title("Page two")) << log().toStdString();
    type(":quit");
    key("Return");
    // The database is read only after the process has ended, when the program can no longer be
    // writing to it.
    ASSERT_TRUE(test::wait_until([&] { return program.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(program.exitCode(), 0) << log().toStdString();

    const QString database = basedir.filePath("data/history.sqlite");
    // The LIKE condition leaves out entries such as about:blank. rowid settles the order when both
    // visits carry the same atime.
    EXPECT_EQ(test::read_database(database, "SELECT url || ' ' || title FROM History WHERE url LIKE 'http%' "
                                  "ORDER BY atime, rowid"),
              QStringList({url("/one") + " Page one", url("/two") + " Page two"}));
    EXPECT_EQ(test::read_database(database, "SELECT title FROM CompletionHistory WHERE url LIKE 'http%' "
                                  "ORDER BY title"),
              QStringList({"Page one", "Page two"}));
}

TEST_F(Browsing, OpeningAPageFromTheHistoryCompletion)
{
    server.route("/report", [](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.body = "<html><head><title>Quarterly report</title></head></html>";
        return response;
    });
    QTemporaryDir basedir;
    ASSERT_NO_FATAL_FAILURE(start({url("/report")}, basedir.path()));
    ASSERT_TRUE(wait_for_title("Quarterly report")) << log().toStdString();
    type("o");
    type(url("/one"));
    key("Return");
    ASSERT_TRUE(wait_for_title("Page one"));
    // Fixes the count at 1, so that the 2 at the end proves a fresh load of the page.
    ASSERT_EQ(server.hits("/report"), 1);

    // A word of the title is enough to find the page again.
    type("o");
    // Typed in lower case although the title begins with a capital, so the match must ignore case.
    // Tab then selects the entry that Return opens.
    type("quarterly");
    key("Tab");
    key("Return");
    EXPECT_TRUE(wait_for_title("Quarterly report")) << title().toStdString();
    EXPECT_EQ(server.hits("/report"), 2);
}

TEST_F(Browsing, KilledDuringARebuildTheNextStartRebuildsAgain)
{
    // Enough rows for the rebuild to last until the test has noticed it and killed the program.
    constexpr int visits = 200000;
    QTemporaryDir basedir;
    ASSERT_TRUE(QDir(basedir.path()).mkpath("data"));
    const QString database = basedir.filePath("data/history.sqlite");
    test::init_program_environment();
    {
        sql::init(database);
        // Held by pointer so that it can be destroyed before sql::close() while the block goes on.
        auto history = std::make_unique<history::WebHistory>();
        QVariantList urls, titles, atimes, redirects;
        for (int i = 0; i < visits; ++i) {
            urls << QStringLiteral("http://example.com/page/%1").arg(i);
            titles << QStringLiteral("Page %1").arg(i);
            atimes << i;
            redirects << 0;
        }
        // The four lists run in parallel: row i takes element i of each, so they must have equal
        // lengths.
        history->insert_batch({{"url", urls}, {"title", titles}, {"atime", atimes}, {"redirect", redirects}});
        // Built with other exclusions than the program has: it rebuilds.
        history->metainfo().set("excluded_patterns", "*://other.example/*");
        history.reset();
        sql::close();
    }

    launch({}, basedir.path());
    ASSERT_TRUE(program.waitForStarted());
    const auto force_rebuild = [&] {
        return test::read_database(database, "SELECT value FROM CompletionMetaInfo WHERE key = 'force_rebuild'");
    };
    // Polling also stops when the program exits, so an early end is reported by the next check
    // instead of after 60 s.
    ASSERT_TRUE(test::wait_until(
        [&] { return force_rebuild() == QStringList{"1"} || program.state() == QProcess::NotRunning; },
        60000));
    ASSERT_NE(program.state(), QProcess::NotRunning) << log().toStdString();
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished());
    // The flag is still stored after the kill, which is how the next start can tell that the
    // rebuild did not finish.
    ASSERT_EQ(force_rebuild(), QStringList{"1"});
    // Fewer rows than visits confirms that the kill came before the completion table was full.
    EXPECT_LT(test::read_database(database, "SELECT count(*) FROM CompletionHistory").value(0).toInt(), visits);

    // The second start happens inside the test process: constructing WebHistory on the same
    // database has to notice the flag and rebuild.
    sql::init(database);
    {
        history::WebHistory history;
        EXPECT_EQ(history.metainfo().get("force_rebuild").toInt(), 0);
        // Each visit has an address of its own, so a full rebuild gives one completion row per
        // visit, 200000 in all.
        EXPECT_EQ(history.completion().size(), visits);
    }
    // The inner block has destroyed `history` by now, so nothing uses the database when it is
    // closed.
    sql::close();
}

}  // namespace tarn::test_browsing
