// Sessions over real files and real windows: what is written for which
// windows, names and paths, the commands' messages, restoring tabs with
// their back/forward history on the real engine, lazy restore, and what the
// start-up loads.
#include "misc/sessions.h"

#include "browser/browsertab.h"
#include "commands/cmdexc.h"
#include "commands/runners.h"
#include "config/config.h"
#include "config/statefile.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tabbedbrowser.h"
#include "mainwindow/tabwidget.h"
#include "support/httpserver.h"
#include "support/messages.h"
#include "support/programenv.h"
#include "support/testenv.h"
#include "utils/yaml.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace tarn::test_sessions {

using sessions::SessionManager;

// Gives the same empty result for a file that cannot be opened and for an empty one. Where the
// difference matters, the caller has to ask for the file's existence too.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held; its directory must exist. The assertion ends only this helper, so
// the calling test is marked as failed but runs on. The content is on disk on return, because the
// destructor of `file` closes it.
void write_file(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The usual path of a test: `make_window` loads real pages from the suite's server, `run` issues a
// command on a window, and `read_session` with `tab_summary` turns the written file into short
// strings to compare. The server is shared by the whole suite, so its hit counts go on from test
// to test; manager, sessions directory and recorded messages start anew.
class SessionsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        test::init_program_environment();
        server = new test::HttpServer(test::source_path(QStringLiteral("tests/browser/data")));
        for (const char *name : {"a", "b", "c"}) {
            const QByteArray title = QByteArray("Lazy ") + name;
            // The handler runs on a later request, when the loop has ended, so it keeps its own
            // copy of the title.
            server->route(QStringLiteral("/lazy/") + name, [title](const test::HttpServer::Request &) {
                test::HttpServer::Response response;
                response.body = "<html><head><title>" + title + "</title></head></html>";
                return response;
            });
        }
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    // A manager of its own for every test (the program's is registered
    // globally; the entry of the last one goes once it is deleted).
    void SetUp() override
    {
        delete sessions::instance();
        QCoreApplication::processEvents();
        manager = sessions::init(qApp);
        // Other tests leave session files, an autosave and maybe a stored session name behind.
        // Directory and state entry are cleared, since `list_sessions` and `load_default` would
        // pick them up.
        QDir(manager->base_path()).removeRecursively();
        QDir().mkpath(manager->base_path());
        configfiles::state().remove(QStringLiteral("general"), QStringLiteral("session"));
    }

    void TearDown() override
    {
        for (MainWindow *window : open_windows())
            delete window;
        // No event loop runs between tests, so objects waiting after a `deleteLater` are deleted
        // here by hand. Otherwise closed windows could still be around when the next test counts
        // them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        config::instance().clear();
    }

    static QUrl page(const QString &name) { return server->url(QStringLiteral("/data/") + name); }

    // Loads `url` in `tab` and waits for the load.
    static bool load(browsertab::AbstractTab *tab, const QUrl &url)
    {
        // The spy is connected before the load starts, so an early signal is not missed. The
        // signal's argument is not looked at: true means that the load ended in time, and false
        // that 15 seconds passed without it.
        QSignalSpy finished(tab, &browsertab::AbstractTab::load_finished);
        tab->load_url(url);
        return test::wait_until([&] { return !finished.isEmpty(); }, 15000);
    }

    // A shown window with a tab for each list of pages, each page loaded in
    // turn.
    static MainWindow *make_window(const QVector<QStringList> &tabs, bool is_private = false)
    {
        // An inner list without pages still opens a tab, so `{{}}` gives a window with one tab
        // that loaded nothing. Tabs open one after the other and the last one ends up current,
        // which is why the summaries below have brackets around the last tab.
        auto *window = new MainWindow(is_private);
        window->show();
        for (const QStringList &pages : tabs) {
            browsertab::AbstractTab *tab = window->tabbed_browser()->tabopen(std::nullopt, false);
            for (const QString &name : pages)
                EXPECT_TRUE(load(tab, page(name))) << name.toStdString();
        }
        return window;
    }

    // The error text of a command, or empty when it ran.
    static QString run(const MainWindow *window, const QString &command)
    {
        // Only command errors become text. Any other exception leaves this helper and fails the
        // test, so an empty result does mean that the command ran through.
        try {
            commands::CommandRunner(window->win_id()).run(command);
        } catch (const commands::CommandBaseError &e) {
            return e.text();
        }
        return QString();
    }

    QString path(const QString &name) const { return manager->path_for(name); }

    QVariantMap read_session(const QString &name) const
    {
        // A document that is no mapping comes back as an empty map, so a wrong file shows up as
        // missing windows in the comparisons that follow.
        return yaml_load(read_file(path(name))).toMap();
    }

    static QVariantList windows_of(const QVariantMap &session)
    {
        return session.value("windows").toList();
    }

    // The URLs of every tab of a window record, and which entries and tab
    // are active.
    static QStringList tab_summary(const QVariantMap &window)
    {
        // An entry is shortened to the file name of its URL, with `*` behind the active one, and
        // the active tab stands in brackets. A window with one.html in its first tab, and two.html
        // then three.html in its second and current tab, gives "one.html*" and "[two.html
        // three.html*]".
        QStringList tabs;
        for (const QVariant &tab : window.value("tabs").toList()) {
            QStringList entries;
            for (const QVariant &entry : tab.toMap().value("history").toList()) {
                const QVariantMap map = entry.toMap();
                entries << QUrl(map.value("url").toString()).fileName() +
                               (map.value("active").toBool() ? "*" : "");
            }
            tabs << (tab.toMap().value("active").toBool() ? "[" : "") + entries.join(' ') +
                        (tab.toMap().value("active").toBool() ? "]" : "");
        }
        return tabs;
    }

    static QVariantMap two_tab_session();
    static bool wait_for_tabs(MainWindow *window);
    // The warnings about bad values in session files shown so far.
    QStringList session_warnings() const;

    // Created and deleted by the suite's set-up and tear-down, not by a single test.
    static test::HttpServer *server;
    // Not owned by the fixture: it is handed `qApp` at creation and lives on after the test, until
    // the next `SetUp` deletes it through `sessions::instance()`.
    SessionManager *manager = nullptr;
    // Collects over the whole test, so tests that run through a table of cases clear its messages
    // before each case.
    test::MessageRecorder recorder;
};

test::HttpServer *SessionsTest::server = nullptr;

// ---------------------------------------------------------------- saving

TEST_F(SessionsTest, PrivateWindowsAreSavedOnlyWhenAskedFor)
{
    // The second tab is the current one, as it was opened last.
    MainWindow *normal = make_window({{"one.html"}, {"two.html", "three.html"}});
    MainWindow *secret = make_window({{"search.html"}}, true);

    EXPECT_EQ(run(normal, ":session-save plain"), "");
    QVariantList windows = windows_of(read_session("plain"));
    ASSERT_EQ(windows.size(), 1);
    // The key is left out for a normal window, not written as false.
    EXPECT_FALSE(windows.at(0).toMap().contains("private"));
    EXPECT_EQ(tab_summary(windows.at(0).toMap()), QStringList({"one.html*", "[two.html three.html*]"}));

    // Here the private window is the one the command runs in, and choosing it with
    // `--only-active-window` is asking for it: no `-p` is needed.
    EXPECT_EQ(run(secret, ":session-save --only-active-window solo"), "");
    windows = windows_of(read_session("solo"));
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows.at(0).toMap().value("private"), true);
    EXPECT_EQ(tab_summary(windows.at(0).toMap()), QStringList({"[search.html*]"}));

    // With `-p` both windows are written, in the order in which they were opened.
    EXPECT_EQ(run(normal, ":session-save -p everything"), "");
    windows = windows_of(read_session("everything"));
    ASSERT_EQ(windows.size(), 2);
    EXPECT_FALSE(windows.at(0).toMap().contains("private"));
    EXPECT_EQ(windows.at(1).toMap().value("private"), true);

    message::global_bridge().flush();
    EXPECT_EQ(recorder.texts(usertypes::MessageLevel::info),
              QStringList({"Saved session plain.", "Saved session solo.", "Saved session everything."}));
    EXPECT_EQ(run(normal, ":session-save --quiet quiet"), "");
    EXPECT_EQ(recorder.texts(usertypes::MessageLevel::info).size(), 3);
}

TEST_F(SessionsTest, EntriesCarryWhatTheFileFormatAsks)
{
    // Two pages loaded in one tab make a history of two entries with the second as the current
    // one, so both kinds of entry can be checked in one file.
    MainWindow *window = make_window({{"notitle.html", "one.html"}});
    // Pinning belongs to the tab, but the file has it on the entries, so both of them must show it
    // below.
    window->tabbed_browser()->current_widget()->set_pinned(true);
    EXPECT_EQ(run(window, ":session-save format"), "");
    const QString text = QString::fromUtf8(read_file(path("format")));
    const QVariantMap session = yaml_load(text).toMap();
    const QVariantMap window_record = windows_of(session).at(0).toMap();
    // The bytes must survive the way through YAML unchanged. That works because they are written
    // with the binary tag checked next and not as plain text.
    EXPECT_EQ(window_record.value("geometry").toByteArray(), window->saveGeometry());
    EXPECT_TRUE(text.contains("geometry: !!binary")) << text.toStdString();

    const QVariantList history =
        window_record.value("tabs").toList().at(0).toMap().value("history").toList();
    ASSERT_EQ(history.size(), 2);
    const QVariantMap first = history.at(0).toMap();
    const QVariantMap second = history.at(1).toMap();
    // An entry without a title that is not the current one has its URL.
    EXPECT_EQ(first.value("title"), page("notitle.html").toDisplayString());
    EXPECT_EQ(second.value("title"), "Page one");
    EXPECT_EQ(first.value("pinned"), true);
    EXPECT_EQ(second.value("pinned"), true);
    EXPECT_FALSE(first.contains("active"));
    EXPECT_FALSE(first.contains("zoom")) << "only the current entry";
    // Only the current entry has the `active` mark, zoom and scroll position; the other one must
    // do without these keys.
    EXPECT_EQ(second.value("active"), true);
    EXPECT_EQ(second.value("zoom"), 1.0);
    EXPECT_EQ(second.value("scroll-pos").toMap(), (QVariantMap{{"x", 0}, {"y", 0}}));
    EXPECT_TRUE(QDateTime::fromString(second.value("last_visited").toString(), Qt::ISODate).isValid())
        << second.value("last_visited").toString().toStdString();
    EXPECT_FALSE(second.contains("original-url"));
    // Keys in sorted order.
    EXPECT_LT(text.indexOf("last_visited:"), text.indexOf("pinned:"));
    EXPECT_LT(text.indexOf("title:"), text.indexOf("url:"));
}

// ---------------------------------------------------------------- names

TEST_F(SessionsTest, NamesPathsAndInternalSessions)
{
    MainWindow *window = make_window({{"one.html"}});
    // A leading underscore makes a name internal. Saving, loading and deleting each refuse it
    // without `--force`, and the refused save must not have created a file.
    EXPECT_EQ(run(window, ":session-save _foo"),
              "_foo is an internal session, use --force to save anyways.");
    EXPECT_FALSE(QFile::exists(path("_foo")));
    EXPECT_EQ(run(window, ":session-save --force _foo"), "");
    EXPECT_TRUE(QFile::exists(QDir(manager->base_path()).filePath("_foo.yml")));
    EXPECT_EQ(run(window, ":session-load _foo"),
              "_foo is an internal session, use --force to load anyways.");
    EXPECT_EQ(run(window, ":session-delete _foo"),
              "_foo is an internal session, use --force to delete anyways.");
    EXPECT_EQ(run(window, ":session-delete --force _foo"), "");
    EXPECT_FALSE(QFile::exists(path("_foo")));

    EXPECT_EQ(run(window, ":session-save relative"), "");
    // A plain name is placed in the sessions directory and gets the `.yml` suffix.
    EXPECT_TRUE(QFile::exists(QDir(manager->base_path()).filePath("relative.yml")));
    QTemporaryDir elsewhere;
    // An absolute path is used exactly as given: the file keeps its own suffix and no `.yml` is
    // added.
    const QString absolute = elsewhere.filePath("absolute.session");
    EXPECT_EQ(run(window, ":session-save " + absolute), "");
    EXPECT_TRUE(QFile::exists(absolute));
    EXPECT_EQ(manager->path_for("~/some/session"), QDir::homePath() + "/some/session");
    // The pages loaded wrote the autosave.
    EXPECT_EQ(manager->list_sessions(), QStringList({"_autosave", "relative"}));

    // Loading without `--clear` adds the session's windows to the open ones, hence one more than
    // before.
    const int before = open_windows().size();
    EXPECT_EQ(run(window, ":session-load " + absolute), "");
    EXPECT_EQ(open_windows().size(), before + 1);
    // The name given to the command becomes the current one unchanged, here the whole path.
    EXPECT_EQ(manager->current(), absolute);

    EXPECT_EQ(run(window, ":session-load nope"), "Session nope not found!");
    EXPECT_EQ(run(window, ":session-delete nope"), "Session nope not found!");
    // Only the start is compared, as the rest of the message describes why the file could not be
    // written.
    EXPECT_TRUE(run(window, ":session-save /no/such/dir/x.yml").startsWith("Error while saving session: "));
}

// A name given as a path can name any file: outside the sessions directory
// only a file that reads as a session is deleted. Anything else stays, and
// the message names it.
TEST_F(SessionsTest, DeletingOutsideTheSessionsDirectoryTakesOnlySessions)
{
    MainWindow *window = make_window({{"one.html"}});
    QTemporaryDir elsewhere;
    const QString session = elsewhere.filePath("kept.session");
    // Saved before the table is built, because one of the rows copies the content of this file to
    // have a genuine session. The last step of the test then loads and deletes the file itself.
    EXPECT_EQ(run(window, ":session-save --quiet " + session), "");
    // An empty reason means that the file must be deleted. Otherwise the refusal must quote the
    // reason, and "*" accepts any wording, for content that fails before its structure is looked
    // at. The two deletable rows show how little is asked of a session: a mapping with a list of
    // windows, which may be empty.
    const struct
    {
        QString file;
        QByteArray content;
        QString reason;  // empty: the file reads as a session
    } cases[] = {
        {elsewhere.filePath("notes.txt"), "Remember the milk\n",
         "Invalid session file: the session is no mapping"},
        {elsewhere.filePath("config.yml"), "windows: 3\n", "Invalid session file: windows is no list"},
        {elsewhere.filePath("empty"), "", "Got empty session file"},
        {elsewhere.filePath("binary"), QByteArray("\x7f" "ELF\x02\x01\x01\x00\xff\xfe", 10), "*"},
        {QDir(manager->base_path()).filePath("../outside.yml"), "a: 1\n",
         "Invalid session file: windows is no list"},
        {elsewhere.filePath("written.yml"), read_file(session), ""},
        {elsewhere.filePath("hand-written"), "windows: []\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        write_file(c.file, c.content);
        const QString error = run(window, ":session-delete " + c.file);
        if (c.reason.isEmpty()) {
            EXPECT_EQ(error, "");
            EXPECT_FALSE(QFile::exists(c.file));
            continue;
        }
        const QString refusal = "Not deleting " + c.file + ": it is not a session file (";
        if (c.reason == "*")
            EXPECT_TRUE(error.startsWith(refusal)) << error.toStdString();
        else
            EXPECT_EQ(error, refusal + c.reason + ")");
        // Comparing the content is not enough for the row with the empty file, since a deleted
        // file also reads as empty. The check for existence after it settles that.
        EXPECT_EQ(read_file(c.file), c.content);
        EXPECT_TRUE(QFile::exists(c.file));
    }
    // A name that leaves the sessions directory is taken as the path it
    // makes.
    EXPECT_EQ(run(window, ":session-delete ../outside"),
              "Not deleting " + QDir(manager->base_path()).filePath("../outside.yml") +
                  ": it is not a session file (Invalid session file: windows is no list)");
    EXPECT_TRUE(QFile::exists(QDir(manager->base_path()).filePath("../outside.yml")));
    // This file lies beside the sessions directory, where the clean-up in `SetUp` does not reach,
    // so the test has to remove it.
    QFile::remove(QDir(manager->base_path()).filePath("../outside.yml"));

    // In the sessions directory every file is a session's.
    write_file(path("junk"), "Remember the milk\n");
    EXPECT_EQ(run(window, ":session-delete junk"), "");
    EXPECT_FALSE(QFile::exists(path("junk")));

    // Loading and deleting a session file elsewhere still works.
    EXPECT_EQ(run(window, ":session-load --delete " + session), "");
    EXPECT_FALSE(QFile::exists(session));
}

TEST_F(SessionsTest, EmptyAndBrokenFilesFailToLoad)
{
    // This window is needed to run the commands in and must be the only one open at the end: none
    // of the failed loads may leave a window behind.
    MainWindow *window = make_window({{}});
    write_file(path("empty"), "");
    EXPECT_EQ(run(window, ":session-load empty"), "Error while loading session: Got empty session file");
    write_file(path("broken"), "windows: [");
    // For broken YAML and for bytes that are no valid UTF-8 only the prefix is fixed. Where the
    // parsing succeeds and the structure is wrong, the whole message is.
    EXPECT_TRUE(run(window, ":session-load broken").startsWith("Error while loading session: "));
    write_file(path("odd"), "windows: 3");
    EXPECT_EQ(run(window, ":session-load odd"),
              "Error while loading session: Invalid session file: windows is no list");
    write_file(path("list"), "- windows: []\n");
    EXPECT_EQ(run(window, ":session-load list"),
              "Error while loading session: Invalid session file: the session is no mapping");
    write_file(path("bytes"), "windows: [\xff\xfe]\n");
    EXPECT_TRUE(run(window, ":session-load bytes").startsWith("Error while loading session: "));
    EXPECT_EQ(open_windows().size(), 1);
}

// ---------------------------------------------------------------- bad values

// Two tabs: the first (current) with one.html and two.html (current
// entry), the second with three.html.
QVariantMap SessionsTest::two_tab_session()
{
    // Zoom and scroll position go only into the active entry, in the same way as in a saved file.
    const auto entry = [](const QString &name, const QString &title, bool active) {
        QVariantMap entry{{"url", page(name).toString()},
                          {"title", title},
                          {"last_visited", "2024-05-01T10:00:00"},
                          {"pinned", false}};
        if (active) {
            entry.insert("active", true);
            entry.insert("zoom", 1.0);
            entry.insert("scroll-pos", QVariantMap{{"x", 0}, {"y", 0}});
        }
        return entry;
    };
    const QVariantMap first{
        {"active", true},
        {"history", QVariantList{entry("one.html", "Page one", false), entry("two.html", "Page two", true)}}};
    // This tab has no `active` key, which reads as not being the current one. The window record
    // likewise has no `private`, `geometry` or `active`, so the table rows for those keys add
    // them.
    const QVariantMap second{{"history", QVariantList{entry("three.html", "Page three", true)}}};
    return {{"windows", QVariantList{QVariantMap{{"tabs", QVariantList{first, second}}}}}};
}

// Waits until every tab of the window finished loading.
bool SessionsTest::wait_for_tabs(MainWindow *window)
{
    // Asks for success and not just for the end of the load, so a tab that ends on an error page
    // lets this run into the timeout and return false. For a window without tabs the condition
    // holds at once.
    return test::wait_until(
        [window] {
            const QVector<browsertab::AbstractTab *> tabs = window->tabbed_browser()->widgets();
            return std::all_of(tabs.cbegin(), tabs.cend(), [](const browsertab::AbstractTab *tab) {
                return tab->load_status() == usertypes::LoadStatus::success;
            });
        },
        15000);
}

QStringList SessionsTest::session_warnings() const
{
    // Flushing first brings waiting messages to the recorder. The filter then drops warnings from
    // elsewhere, so that the lists can be compared exactly.
    message::global_bridge().flush();
    return recorder.texts(usertypes::MessageLevel::warning).filter(QRegularExpression("^Session "));
}

// One bad value of an entry, tab or window is left out with a warning
// naming where it was, and the rest of the session is restored. Saving
// again writes what was restored, never an error page.
TEST_F(SessionsTest, BadValuesAreLeftOutWithAWarning)
{
    // The commands run in this window. It stays open through all the cases and is therefore the
    // first in `open_windows()`.
    MainWindow *window = make_window({{}});
    const QString at1 = "Session bad, window 1, tab 1, entry 1: ";
    const QString at2 = "Session bad, window 1, tab 1, entry 2: ";
    const QString tab1 = "Session bad, window 1, tab 1: ";
    const QString win1 = "Session bad, window 1: ";
    // What is saved again when the bad value costs neither an entry nor a tab, and the current
    // ones stay the same.
    const QStringList both = {"[one.html two.html*]", "three.html*"};
    // Each row changes one value of `two_tab_session`. A zoom of 0 and a null `last_visited` are
    // accepted without a warning. When two entries claim to be active the first one wins: with
    // entry 1 set to active, the tab is saved as "[one.html* two.html]". When the first tab loses
    // its mark, no tab is marked, and the last one becomes the current one: "[three.html*]".
    const struct
    {
        const char *where;  // "window", "tab" (the first) or "entry N" (of the first tab)
        const char *key;    // empty: the whole record
        const char *value;  // the value in YAML; null: the key is removed
        QStringList warnings;
        QStringList restored;  // the tabs saved again
    } cases[] = {
        {"entry 2", "zoom", "-5", {at2 + "zoom is -5, not a zoom factor; ignored"}, both},
        {"entry 2", "zoom", "0", {}, both},
        {"entry 2", "zoom", ".nan", {at2 + "zoom is nan, not a zoom factor; ignored"}, both},
        {"entry 2", "zoom", "1.0e+300", {at2 + "zoom is 1e+300, not a zoom factor; ignored"}, both},
        {"entry 2", "zoom", "'big'", {at2 + "zoom is 'big', not a zoom factor; ignored"}, both},
        {"entry 2", "url", "~", {at2 + "url is null, not a URL; entry skipped"}, {"[one.html*]", "three.html*"}},
        {"entry 2", "url", "''", {at2 + "url is '', not a URL; entry skipped"}, {"[one.html*]", "three.html*"}},
        {"entry 1", "url", nullptr, {at1 + "no url; entry skipped"}, {"[two.html*]", "three.html*"}},
        {"entry 1", "url", "3", {at1 + "url is 3, not a URL; entry skipped"}, {"[two.html*]", "three.html*"}},
        {"entry 1", "url", "[a]", {at1 + "url is a list, not a URL; entry skipped"}, {"[two.html*]", "three.html*"}},
        {"entry 1", "", "5", {"Session bad, window 1, tab 1, entry 1 is 5, not a mapping; skipped"},
         {"[two.html*]", "three.html*"}},
        {"entry 2", "title", "[1]", {at2 + "title is a list, not a text; ignored"}, both},
        {"entry 1", "title", "5", {at1 + "title is 5, not a text; ignored"}, both},
        {"entry 1", "original-url", "7", {at1 + "original-url is 7, not a URL; ignored"}, both},
        {"entry 1", "last_visited", "'yesterday'",
         {at1 + "last_visited is 'yesterday', not a date and time; ignored"}, both},
        {"entry 1", "last_visited", "~", {}, both},
        {"entry 2", "scroll-pos", "3", {at2 + "scroll-pos is 3, not a position with x and y; ignored"}, both},
        {"entry 2", "scroll-pos", "{x: a, y: 1}",
         {at2 + "scroll-pos is a mapping, not a position with x and y; ignored"}, both},
        {"entry 2", "scroll-pos", "{x: 1, y: 99999999999}",
         {at2 + "scroll-pos is a mapping, not a position with x and y; ignored"}, both},
        {"entry 1", "pinned", "'maybe'", {at1 + "pinned is 'maybe', not true or false; ignored"}, both},
        {"entry 2", "active", "'yes please'",
         {at2 + "active is 'yes please', not true or false; ignored", tab1 + "no entry is active; the last one is"},
         both},
        {"entry 2", "active", nullptr, {tab1 + "no entry is active; the last one is"}, both},
        {"entry 1", "active", "true", {at2 + "active is true, but entry 1 is active already; ignored"},
         {"[one.html* two.html]", "three.html*"}},
        {"tab", "active", "3", {tab1 + "active is 3, not true or false; ignored"},
         {"one.html two.html*", "[three.html*]"}},
        {"tab", "zoom", "-1", {tab1 + "zoom is -1, not a zoom factor; ignored"}, both},
        {"tab", "history", "3", {tab1 + "history is 3, not a list; tab skipped"}, {"[three.html*]"}},
        {"tab", "history", nullptr, {tab1 + "no history; tab skipped"}, {"[three.html*]"}},
        {"tab", "history", "[3]",
         {"Session bad, window 1, tab 1, entry 1 is 3, not a mapping; skipped", tab1 + "no entry left; tab skipped"},
         {"[three.html*]"}},
        {"window", "private", "'no'", {win1 + "private is 'no', not true or false; ignored"}, both},
        {"window", "geometry", "'abc'", {win1 + "geometry is 'abc', not window geometry; ignored"}, both},
        {"window", "active", "{}", {win1 + "active is a mapping, not true or false; ignored"}, both},
    };
    for (const auto &c : cases) {
        // The null value is replaced before it is joined to the text, as a string must not be
        // built from a null pointer.
        SCOPED_TRACE(std::string(c.where) + " " + c.key + ": " + (c.value ? c.value : "(none)"));
        // Built anew for each row, so the damage done by one row does not reach the next. The
        // lists and maps taken out below are copies: a change inside has to be put back level by
        // level, from the entry up to the session.
        QVariantMap session = two_tab_session();
        QVariantList windows = session.value("windows").toList();
        QVariantMap window_record = windows.at(0).toMap();
        QVariantList tabs = window_record.value("tabs").toList();
        QVariantMap tab = tabs.at(0).toMap();
        QVariantList history = tab.value("history").toList();
        const QString where = c.where;
        // With an empty key the record itself is replaced by the parsed value, so it may stop
        // being a mapping. With a null value the key is removed, which is different from the row
        // that sets it to a YAML null.
        const auto change = [&](QVariant &record) {
            if (!*c.key) {
                record = yaml_load(c.value);
                return;
            }
            QVariantMap map = record.toMap();
            if (c.value)
                map.insert(c.key, yaml_load(c.value));
            else
                map.remove(c.key);
            record = map;
        };
        // The last character of `where` is the entry's number, counted from 1: "entry 2" gives
        // index 1. This holds for single digits only.
        QVariant record = where == "window" ? QVariant(window_record)
                          : where == "tab"  ? QVariant(tab)
                                            : history.at(where.right(1).toInt() - 1);
        change(record);
        if (where.startsWith("entry"))
            history[where.right(1).toInt() - 1] = record;
        else if (where == "tab")
            tab = record.toMap();
        else
            window_record = record.toMap();
        // A row about the tab may have replaced or removed its `history`, and putting the original
        // list back would undo that. The same goes for the window record and its tabs below.
        if (where != "tab")
            tab.insert("history", history);
        tabs[0] = tab;
        if (where != "window")
            window_record.insert("tabs", tabs);
        windows[0] = window_record;
        session.insert("windows", windows);
        write_file(path("bad"), yaml_dump(session).toUtf8());

        recorder.messages.clear();
        EXPECT_EQ(run(window, ":session-load bad"), "");
        EXPECT_EQ(session_warnings(), c.warnings);
        const QVector<MainWindow *> open = open_windows();
        EXPECT_EQ(open.size(), 2);
        // Goes on with the next row instead of ending the test, but without touching a second
        // window that is not there.
        if (open.size() != 2)
            continue;
        MainWindow *restored = open.at(1);
        // The save below reads the tabs as they are now, so their pages have to be loaded first.
        EXPECT_TRUE(wait_for_tabs(restored));
        sessions::SaveOptions options;
        // Without this the record of the command window would come first in the file, and the
        // summary would describe the wrong window.
        options.only_window = restored->win_id();
        manager->save("again", options);
        EXPECT_EQ(tab_summary(windows_of(read_session("again")).value(0).toMap()), c.restored);
        // The next row again expects exactly two windows after its load.
        delete restored;
    }
}

// A window without any tab left is not opened; the others are.
TEST_F(SessionsTest, WindowsThatFailToLoadAreNotKept)
{
    MainWindow *window = make_window({{}});
    // A complete window record that ends with a line break, so that the text of a case can be
    // appended as the second item of the same list.
    const QByteArray good = "windows:\n- tabs:\n  - history:\n    - url: " + page("one.html").toEncoded() +
                            "\n      title: One\n      active: true\n";
    const QString at = "Session partial, window 2";
    const struct
    {
        QByteArray bad;  // the record of the second window
        QStringList warnings;
    } cases[] = {
        {"- private: false\n", {at + ": no tabs; window skipped"}},
        {"- tabs: 3\n", {at + ": tabs is 3, not a list; window skipped"}},
        {"- tabs: []\n", {at + ": no tabs; window skipped"}},
        {"- 3\n", {at + " is 3, not a mapping; skipped"}},
        {"- tabs:\n  - 3\n", {at + ", tab 1 is 3, not a mapping; skipped", at + ": no tab left; window skipped"}},
        {"- tabs:\n  - history: 3\n",
         {at + ", tab 1: history is 3, not a list; tab skipped", at + ": no tab left; window skipped"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bad.toStdString());
        write_file(path("partial"), good + c.bad);
        recorder.messages.clear();
        // A session that is only partly usable still counts as loaded: the command reports no
        // error, and what was left out appears in the warnings alone.
        EXPECT_EQ(run(window, ":session-load partial"), "");
        EXPECT_EQ(session_warnings(), c.warnings);
        // Windows waiting for their deletion are removed before the count, so that a skipped
        // window cannot be taken for an open one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QVector<MainWindow *> windows = open_windows();
        ASSERT_EQ(windows.size(), 2);
        EXPECT_EQ(windows.at(0), window);
        EXPECT_TRUE(windows.at(1)->isVisible());
        EXPECT_EQ(windows.at(1)->tabbed_browser()->tab_count(), 1);

        EXPECT_EQ(run(window, ":session-save --quiet saved"), "");
        const QVariantList saved = windows_of(read_session("saved"));
        // The command window and the one good window. The skipped record must not come back in a
        // file saved afterwards.
        ASSERT_EQ(saved.size(), 2);
        EXPECT_EQ(saved.at(1).toMap().value("tabs").toList().size(), 1);
        delete windows.at(1);
    }
}

// Many bad values: the first few are shown, the rest only logged.
TEST_F(SessionsTest, ManyBadValuesShowOnlyTheFirstFew)
{
    // The entries get the zoom values -1 to -25, one bad value each, and the last entry is also
    // the active one so that no further warning is added.
    QByteArray text = "windows:\n- tabs:\n  - history:\n";
    for (int i = 0; i < 25; ++i)
        text += "    - url: " + page("one.html").toEncoded() + "\n      zoom: -" + QByteArray::number(i + 1) +
                (i == 24 ? "\n      active: true\n" : "\n");
    write_file(path("many"), text);
    manager->load("many");
    const QStringList warnings = session_warnings();
    // Ten warnings in full and one line that counts the others: 25 - 10 = 15.
    ASSERT_EQ(warnings.size(), 11);
    EXPECT_EQ(warnings.at(0), "Session many, window 1, tab 1, entry 1: zoom is -1, not a zoom factor; ignored");
    EXPECT_EQ(warnings.at(10), "Session many: 15 more bad values left out, see the log");
    ASSERT_EQ(open_windows().size(), 1);
    // An entry with a bad zoom loses only the zoom, so all 25 are in the history.
    EXPECT_EQ(open_windows().at(0)->tabbed_browser()->widgets().at(0)->history().count(), 25);
}

TEST_F(SessionsTest, LoadOptionsAndTheCurrentSession)
{
    MainWindow *first = make_window({{"one.html"}});
    // Nothing has been loaded in this test yet, and `--current` does not fall back on a default
    // name.
    EXPECT_EQ(run(first, ":session-save --current"), "No session loaded currently!");
    EXPECT_EQ(run(first, ":session-save work"), "");
    // With `--temp` the windows open, but the session does not become the current one, so the
    // default name stays as it was.
    EXPECT_EQ(run(first, ":session-load --temp work"), "");
    EXPECT_EQ(manager->current(), "");
    EXPECT_EQ(manager->default_name(), "default");

    // At this point the first window and the one from the temporary load are open, and `--clear`
    // closes both. `--delete` removes the file after loading, yet the session stays the current
    // one by name.
    EXPECT_EQ(run(first, ":session-load --clear --delete work"), "");
    EXPECT_EQ(manager->current(), "work");
    EXPECT_EQ(manager->default_name(), "work");
    EXPECT_FALSE(QFile::exists(path("work")));
    // The closed windows go away only when their deferred deletion is processed, so this has to
    // come before the count.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QVector<MainWindow *> windows = open_windows();
    ASSERT_EQ(windows.size(), 1) << "the windows open before were closed";
    // The pointer is only compared here; the window it pointed to is gone by now.
    EXPECT_FALSE(windows.contains(first));

    // Writes the deleted file again, under the name that the load left as the current one.
    EXPECT_EQ(run(windows.at(0), ":session-save --current"), "");
    EXPECT_TRUE(QFile::exists(path("work")));
    config::instance().set_obj("session.default_name", "configured");
    // The configured name takes precedence over the loaded session, which is still "work", and a
    // `:session-save` without a name then writes to it.
    EXPECT_EQ(manager->default_name(), "configured");
    EXPECT_EQ(run(windows.at(0), ":session-save"), "");
    EXPECT_TRUE(QFile::exists(path("configured")));
}

// ---------------------------------------------------------------- restoring

TEST_F(SessionsTest, RestoredTabsHaveTheirHistoryTitlesAndCurrentTab)
{
    // Three tabs for three situations: the second entry current, an entry with another one ahead
    // of it, and a single entry.
    MainWindow *window = make_window({{"one.html", "two.html"}, {"three.html", "one.html"}, {"two.html"}});
    TabbedBrowser *browser = window->tabbed_browser();
    browsertab::AbstractTab *middle = browser->widgets().at(1);
    QSignalSpy back(middle, &browsertab::AbstractTab::load_finished);
    // Going back makes the first of two entries the current one, so the file has to keep an entry
    // that lies ahead of it.
    middle->history().back();
    ASSERT_TRUE(test::wait_until([&] { return !back.isEmpty(); }, 15000));
    // Without this the last tab would be the current one, and a restore that just ends on the last
    // tab would look right.
    browser->widget()->setCurrentWidget(middle);
    EXPECT_EQ(run(window, ":session-save three"), "");
    delete window;

    ASSERT_EQ(open_windows().size(), 0);
    manager->load("three");
    ASSERT_EQ(open_windows().size(), 1);
    TabbedBrowser *restored = open_windows().at(0)->tabbed_browser();
    const QVector<browsertab::AbstractTab *> tabs = restored->widgets();
    ASSERT_EQ(tabs.size(), 3);
    EXPECT_EQ(restored->current_widget(), tabs.at(1));
    // In tab order: the URLs of the history, the index of the current entry and the title of its
    // page. The middle tab expects index 0, because it was saved after going back.
    const struct
    {
        QStringList urls;
        int current;
        QString title;
    } expected[] = {
        {{"one.html", "two.html"}, 1, "Page two"},
        {{"three.html", "one.html"}, 0, "Page three"},
        {{"two.html"}, 0, "Page two"},
    };
    for (int i = 0; i < 3; ++i) {
        browsertab::AbstractTab *tab = tabs.at(i);
        // Waits for the title before the rest is compared, as the restored pages load in the
        // background.
        EXPECT_TRUE(test::wait_until([&] { return tab->title() == expected[i].title; }, 15000))
            << i << " " << tab->title().toStdString();
        QStringList urls;
        for (const browsertab::HistoryItem &item : tab->history().items())
            urls << item.url.fileName();
        EXPECT_EQ(urls, expected[i].urls) << i;
        EXPECT_EQ(tab->history().current_idx(), expected[i].current) << i;
        EXPECT_EQ(restored->widget()->page_title(i), expected[i].title) << i;
    }

    // Going back and forward loads the pages of the restored entries.
    QSignalSpy first_loaded(tabs.at(0), &browsertab::AbstractTab::load_finished);
    tabs.at(0)->history().back();
    ASSERT_TRUE(test::wait_until([&] { return !first_loaded.isEmpty(); }, 15000));
    EXPECT_EQ(tabs.at(0)->url(), page("one.html"));
    EXPECT_EQ(tabs.at(0)->title(), "Page one");
    QSignalSpy middle_loaded(tabs.at(1), &browsertab::AbstractTab::load_finished);
    // The entry ahead of the current one has to be usable as well: forward leads from three.html
    // to one.html.
    tabs.at(1)->history().forward();
    ASSERT_TRUE(test::wait_until([&] { return !middle_loaded.isEmpty(); }, 15000));
    EXPECT_EQ(tabs.at(1)->url(), page("one.html"));
}

TEST_F(SessionsTest, LazyRestoreLoadsATabWhenItIsFirstShown)
{
    const auto entry = [](const QString &url, const QString &title, bool active) {
        // All three arguments are filled in with one call, so a percent sign in a URL or title is
        // not taken for a place marker. For an active entry the first one becomes "active: true",
        // a line break and the indentation of the other keys, which keeps `last_visited` in the
        // same mapping.
        return QStringLiteral("    - %1last_visited: ''\n      pinned: false\n      title: %2\n"
                              "      url: %3\n")
            .arg(active ? QStringLiteral("active: true\n      ") : QString(), title, url);
    };
    QString text = QStringLiteral("windows:\n- active: true\n  tabs:\n");
    int index = 0;
    for (const char *name : {"a", "b", "c"}) {
        // The first tab becomes the active one by the same means: the text ends with the
        // indentation under which `history` belongs.
        text += QStringLiteral("  - %1history:\n").arg(index == 0 ? "active: true\n    " : "");
        text += entry(page("one.html").toString(), "Page one", false);
        text += entry(server->url(QStringLiteral("/lazy/") + name).toString(),
                      QStringLiteral("Saved %1").arg(name), true);
        ++index;
    }
    write_file(path("lazy"), text.toUtf8());
    // Read back before the load, to be compared with what a later save writes for the tabs not
    // shown yet.
    const QVariantMap written = read_session("lazy");
    config::instance().set_obj("session.lazy_restore", true);
    // The server is shared by the suite and other tests load this page too, so only the difference
    // counts. The `/lazy/` pages are requested in this test alone and can be compared with fixed
    // numbers.
    const int one_before = server->hits("/data/one.html");

    manager->load("lazy");
    ASSERT_EQ(open_windows().size(), 1);
    TabbedBrowser *browser = open_windows().at(0)->tabbed_browser();
    const QVector<browsertab::AbstractTab *> tabs = browser->widgets();
    ASSERT_EQ(tabs.size(), 3);
    ASSERT_TRUE(test::wait_until([&] { return tabs.at(0)->title() == "Lazy a"; }, 15000));
    EXPECT_EQ(server->hits("/lazy/a"), 1);
    // The shown tab loaded; the others asked the server for nothing.
    EXPECT_EQ(server->hits("/lazy/b"), 0);
    EXPECT_EQ(server->hits("/lazy/c"), 0);
    // This page is the earlier entry in all three tabs. Restoring must not fetch it, not even for
    // the tab that is shown.
    EXPECT_EQ(server->hits("/data/one.html"), one_before);
    // The title can only come from the file: the page itself would call itself "Lazy b".
    EXPECT_EQ(tabs.at(1)->title(), "Saved b");
    EXPECT_EQ(browser->widget()->page_title(1), "Saved b");
    EXPECT_EQ(tabs.at(1)->url(), server->url("/lazy/b"));

    // Saved before they were shown, they are written as they were read.
    EXPECT_EQ(run(open_windows().at(0), ":session-save again"), "");
    // Only the second and third tab are compared. The first one has loaded, so its record now
    // describes the real page with its own title.
    const QVariantList tabs_written = windows_of(written).at(0).toMap().value("tabs").toList();
    const QVariantList tabs_again = windows_of(read_session("again")).at(0).toMap().value("tabs").toList();
    ASSERT_EQ(tabs_again.size(), 3);
    EXPECT_EQ(tabs_again.at(1), tabs_written.at(1));
    EXPECT_EQ(tabs_again.at(2), tabs_written.at(2));

    // Showing the tab is what starts its load, and the third tab must stay untouched by it.
    browser->widget()->setCurrentIndex(1);
    EXPECT_TRUE(test::wait_until([&] { return tabs.at(1)->title() == "Lazy b"; }, 15000));
    EXPECT_EQ(server->hits("/lazy/b"), 1);
    EXPECT_EQ(server->hits("/lazy/c"), 0);
    // The saved history holds one.html and the lazy page. Loading the tab must neither add an
    // entry nor drop the earlier one.
    EXPECT_EQ(tabs.at(1)->history().count(), 2);
}

// ---------------------------------------------------------------- start and quit

TEST_F(SessionsTest, TheLastWindowClosedIsWhatQuittingSaves)
{
    MainWindow *window = make_window({{"one.html"}});
    MainWindow *secret = make_window({{"two.html"}}, true);
    // The order matters: the private window closes last, and its closing must not replace what was
    // kept from the normal one.
    window->close();
    secret->close();
    sessions::SaveOptions options;
    // With both windows closed, the record kept at the closing is saved instead of the open
    // windows. `load_next_time` also puts the name into the state file, which the last check
    // reads.
    options.last_window = true;
    options.load_next_time = true;
    // An empty name stands for the default one, and the name really used is returned.
    EXPECT_EQ(manager->save(QString(), options), "default");
    EXPECT_EQ(tab_summary(windows_of(read_session("default")).value(0).toMap()),
              QStringList({"[one.html*]"}))
        << "a private window closing keeps what the window before it held";
    EXPECT_EQ(configfiles::state().value("general", "session"), QString("default"));
}

TEST_F(SessionsTest, StartUpLoadsTheAutosaveOrTheStoredSession)
{
    MainWindow *window = make_window({{"one.html"}});
    EXPECT_EQ(run(window, ":session-save stored"), "");
    EXPECT_EQ(run(window, ":session-save --force _autosave"), "");
    delete window;

    configfiles::state().set("general", "session", "stored");
    // Without a name on the command line the start-up looks for an autosave first. The stored
    // session's entry in the state is removed in this case too, so it is not loaded at a later
    // start.
    manager->load_default(QString());
    ASSERT_EQ(open_windows().size(), 1);
    EXPECT_EQ(configfiles::state().value("general", "session"), std::nullopt);
    EXPECT_TRUE(QFile::exists(path("_autosave"))) << "written over while pages load, removed at quit";

    // With the autosave out of the way, the same call has to fall back on the stored session,
    // which adds a second window.
    manager->delete_autosave();
    EXPECT_FALSE(QFile::exists(path("_autosave")));
    configfiles::state().set("general", "session", "stored");
    manager->load_default(QString());
    EXPECT_EQ(open_windows().size(), 2);
    EXPECT_EQ(configfiles::state().value("general", "session"), std::nullopt);

    // At start no command is there to take an error, so an unknown name must appear as a message
    // and not as an exception.
    manager->load_default("nope");
    message::global_bridge().flush();
    EXPECT_EQ(recorder.texts(usertypes::MessageLevel::error), QStringList{"Session nope not found!"});
}

TEST_F(SessionsTest, TheRestartSessionGoesOnlyOnceItLoaded)
{
    // Broken YAML, so that the load fails. File and state entry must both survive that, or the
    // windows from before the restart could not be restored any more.
    write_file(path("_restart"), "windows: [");
    configfiles::state().set("general", "session", "_restart");
    manager->load_default("_restart");
    message::global_bridge().flush();
    ASSERT_EQ(recorder.texts(usertypes::MessageLevel::error).size(), 1);
    EXPECT_TRUE(recorder.texts(usertypes::MessageLevel::error)
                    .at(0)
                    .startsWith("Failed to load session _restart: "));
    EXPECT_TRUE(QFile::exists(path("_restart")));
    EXPECT_EQ(configfiles::state().value("general", "session"), QString("_restart"));

    MainWindow *window = make_window({{"one.html"}});
    // Now a readable session replaces the broken one under the same name. Only after this load
    // succeeds do the file and the state entry go away.
    EXPECT_EQ(run(window, ":session-save --force _restart"), "");
    delete window;
    manager->load_default("_restart");
    EXPECT_EQ(open_windows().size(), 1);
    EXPECT_FALSE(QFile::exists(path("_restart")));
    EXPECT_EQ(configfiles::state().value("general", "session"), std::nullopt);
    EXPECT_EQ(manager->current(), "") << "internal sessions do not become the current one";
}

TEST_F(SessionsTest, AutosaveIsThrottled)
{
    QTemporaryDir dir;
    // A manager apart from the program's, with its own directory. The page loads in this test make
    // the fixture's manager write its autosave elsewhere, so the file checked here is changed only
    // through `own`.
    SessionManager own(dir.path());
    MainWindow *window = make_window({{"one.html"}});
    const QString file = own.path_for("_autosave");
    // The first call writes at once and starts the waiting time.
    own.save_autosave();
    EXPECT_EQ(tab_summary(windows_of(yaml_load(read_file(file)).toMap()).value(0).toMap()),
              QStringList({"[one.html*]"}));
    // Within the minute the latest state waits.
    ASSERT_TRUE(load(window->tabbed_browser()->current_widget(), page("two.html")));
    // The window now shows two.html, but this call falls within the waiting time, so the file must
    // still hold the state of the first one.
    own.save_autosave();
    EXPECT_EQ(tab_summary(windows_of(yaml_load(read_file(file)).toMap()).value(0).toMap()),
              QStringList({"[one.html*]"}));
    // Removes the file although a later state is still waiting to be written.
    own.delete_autosave();
    EXPECT_FALSE(QFile::exists(file));
}

}  // namespace tarn::test_sessions
