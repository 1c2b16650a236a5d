// The dispatcher's commands for opening URLs, moving tabs between windows,
// history steps, :navigate, page-wise scrolling and find in page, on real
// tabs with pages from the local test server.

#include "support/messages.h"
#include "tabbedbrowser_fixture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tarn::test_dispatcher {

using browsertab::AbstractTab;
using tabbedbrowser_fixture::TestWindow;
using usertypes::MessageLevel;

// Runs dispatcher commands in real windows, mostly as command lines through run() and run_error(),
// and checks the resulting tabs, URLs and messages. Where a test needs several lines of text or an
// explicit target, it calls the dispatcher's open() directly. Pages load asynchronously, so tests
// wait with wait_urls() or load() before they read paths() or a tab's URL. Windows that a command
// creates are appended to `windows`, after the fixture's own window at index 0. A test that opens
// nothing starts without tabs, which WithoutTabs relies on.
class DispatcherTest : public tabbedbrowser_fixture::TabbedBrowserTest
{
protected:
    void SetUp() override
    {
        TabbedBrowserTest::SetUp();
        use_test_windows();
    }

    // Waits until every tab of `of` has loaded something.
    static bool wait_urls(const TabbedBrowser *of, int count)
    {
        // The count has to match exactly, so a surplus tab fails the wait just like a missing one,
        // after 15 seconds.
        return test::wait_until(
            [&] {
                if (of->tab_count() != count)
                    return false;
                for (AbstractTab *tab : of->widgets()) {
                    // A tab that already shows a page passes this at once, even if a new load has
                    // just been started in it. Tests that reuse a tab therefore wait for the
                    // expected path as well.
                    if (tab->url().isEmpty())
                        return false;
                }
                return true;
            },
            15000);
    }

    // Loads `url` in `tab` and waits until that load (not an earlier one
    // still under way) has ended.
    static bool load(AbstractTab *tab, const QUrl &url)
    {
        tab->load_url(url);
        // The URL is compared exactly, so an address that the server redirects would run into the
        // timeout. Use this helper for pages that stay at the address requested.
        return test::wait_until(
            [&] {
                return tab->url() == url && tab->load_status() != usertypes::LoadStatus::loading;
            },
            15000);
    }

    // With just the fixture's window this returns that window's own browser, so callers first
    // assert that `windows` has grown. Keep the returned pointer if further windows are going to
    // be made, because "last" then means another one.
    TabbedBrowser *other_window_browser() const { return windows.last()->browser; }
};

TEST_F(DispatcherTest, RefusalsWithTheirMessages)
{
    // One tab with one page is what the table relies on: there is no history entry to go back or
    // forward to, and tab-give has no second tab that could stay behind.
    open("one.html");
    const QString url = page("one.html").toString();
    struct Case
    {
        QString command;
        QString error;
    };
    // The cases share one window, and each is refused, so none changes the state the next one
    // finds. The numbers are picked to miss: 1e10 is above the largest 32-bit int (2147483647),
    // and index 7 is past the single tab.
    const QVector<Case> cases{
        {"open -t -b " + url, "Only one of -t/-b/-w/-p can be given!"},
        {"open -b -p " + url, "Only one of -t/-b/-w/-p can be given!"},
        {"tab-clone -b -w", "Only one of -b/-w can be given!"},
        {"navigate -t -w up", "Only one of -t/-b/-w can be given!"},
        {"back", "At beginning of history."},
        {"forward", "At end of history."},
        {"search-next", "No search done yet."},
        {"scroll-page 0 1e10", "Numeric argument is too large for internal int representation."},
        {"tab-give", "Cannot detach from a window with only one tab"},
        {QStringLiteral("tab-give %1").arg(window->win_id()), "Can't give a tab to the same window"},
        {"tab-give 9999", "There's no window with id 9999!"},
        {QStringLiteral("tab-take %1/1").arg(window->win_id()),
         "Can't take a tab from the same window"},
        {"tab-take 9999/1", "There's no window with id 9999!"},
        {QStringLiteral("tab-select %1/7").arg(window->win_id()), "There's no tab with index 7!"},
        {"tab-select", "The tab list (tarn://tabs/) is not supported in this version yet"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run_error(c.command), c.error) << c.command.toStdString();
    // Kept out of the table because its cases carry no count; here the second argument passes a
    // count of 2.
    EXPECT_EQ(run_error("navigate strip", 2), "Count is not supported when stripping URL components");

    set("tabs.tabs_are_windows", true);
    // The same window still has a single tab, yet the message differs from the plain tab-give
    // above: the setting is checked before the number of tabs.
    EXPECT_EQ(run_error("tab-give"), "Can't give tabs when using windows as tabs");
    EXPECT_EQ(run_error("tab-take 0/1"), "Can't take tabs when using windows as tabs");
}

TEST_F(DispatcherTest, WithoutTabs)
{
    // No page is opened first, so the commands find no current tab to work on.
    EXPECT_EQ(run_error("back"), "No WebView available yet!");
    EXPECT_EQ(run_error("tab-clone"), "No WebView available yet!");
    // :open without a tab opens one; with a count it does nothing.
    run("open " + page("one.html").toString(), 3);
    EXPECT_EQ(browser->tab_count(), 0);
    // The same command without a count opens the window's first tab.
    run("open " + page("one.html").toString());
    ASSERT_TRUE(wait_urls(browser, 1));
    EXPECT_EQ(paths(browser), QStringList({"/data/one.html"}));
}

TEST_F(DispatcherTest, OpenSeveralLinesOpensFurtherOnesInTheBackground)
{
    open("one.html");
    // Of the five lines, the empty one and the one holding two spaces are skipped. The first URL
    // replaces the current page and the other two get new tabs, which makes three tabs.
    window->dispatcher->open(page("two.html").toString() + "\n\n  \n" + page("three.html").toString() +
                                 "\n" + page("notitle.html").toString(),
                             {}, false, std::nullopt);
    ASSERT_TRUE(wait_urls(browser, 3));
    // The first tab may still report one.html, which is enough for wait_urls(), so the switch to
    // two.html needs its own wait.
    EXPECT_TRUE(test::wait_until(
        [&] { return paths(browser).first() == "/data/two.html"; }, 15000));
    EXPECT_EQ(paths(browser),
              QStringList({"/data/two.html", "/data/three.html", "/data/notitle.html"}));
    EXPECT_EQ(current_index(), 0);
}

TEST_F(DispatcherTest, OpenSeveralLinesWithWindowOpensEachInANewWindow)
{
    open("one.html");
    CommandDispatcher::Targets targets;
    targets.window = true;
    window->dispatcher->open(page("two.html").toString() + "\n" + page("three.html").toString(),
                             targets, false, std::nullopt);
    // The fixture's window plus one for each of the two lines. The new windows are appended in the
    // order of the lines, so index 1 holds two.html and index 2 three.html.
    ASSERT_EQ(windows.size(), 3);
    EXPECT_TRUE(wait_urls(windows.at(1)->browser, 1));
    EXPECT_TRUE(wait_urls(windows.at(2)->browser, 1));
    EXPECT_EQ(paths(windows.at(1)->browser), QStringList({"/data/two.html"}));
    EXPECT_EQ(paths(windows.at(2)->browser), QStringList({"/data/three.html"}));
    // With a window target even the first line leaves the current window alone.
    EXPECT_EQ(browser->tab_count(), 1);
}

TEST_F(DispatcherTest, OpenSeveralLinesPrivatelyUsesOnePrivateWindow)
{
    open("one.html");
    CommandDispatcher::Targets targets;
    targets.is_private = true;
    window->dispatcher->open(page("two.html").toString() + "\n" + page("three.html").toString(),
                             targets, false, std::nullopt);
    // Unlike the plain window target, which makes a window per line, the second line here joins
    // the private window made for the first: two windows in all, not three.
    ASSERT_EQ(windows.size(), 2);
    TabbedBrowser *other = other_window_browser();
    EXPECT_TRUE(other->is_private());
    ASSERT_TRUE(wait_urls(other, 2));
    EXPECT_EQ(paths(other), QStringList({"/data/two.html", "/data/three.html"}));
    EXPECT_EQ(other->widget()->currentIndex(), 0) << "further URLs open in the background";
    EXPECT_EQ(browser->tab_count(), 1);
}

TEST_F(DispatcherTest, OpenLinesOfWordsAreOneSearch)
{
    open("one.html");
    set("url.searchengines",
        QVariantMap{{"DEFAULT", page("two.html").toString() + "?q={}"}});
    // Neither line is a URL, so the text is not split, and the line break between the two becomes
    // part of the search term.
    window->dispatcher->open("two words\nand more", {}, false, std::nullopt);
    // one.html was opened without a query, so a query in the URL shows that the search page has
    // replaced it.
    ASSERT_TRUE(test::wait_until([&] { return browser->widgets().first()->url().hasQuery(); }, 15000));
    EXPECT_EQ(browser->tab_count(), 1);
    // The encoded form makes the separators visible: %20 for the spaces and %0A for the line break
    // that was kept.
    EXPECT_EQ(browser->widgets().first()->url().query(QUrl::FullyEncoded),
              "q=two%20words%0Aand%20more");
}

TEST_F(DispatcherTest, OpenInAPinnedFrozenTabOpensANewTab)
{
    open("one.html");
    set("tabs.pinned.frozen", true);
    run("tab-pin");
    // Created after tab-pin, so what it records comes from the :open that follows.
    test::MessageRecorder recorder;
    run("open " + page("two.html").toString());
    ASSERT_TRUE(wait_urls(browser, 2));
    // The pinned tab keeps its page; the new URL sits in a tab after it.
    EXPECT_EQ(paths(browser), QStringList({"/data/one.html", "/data/two.html"}));
    EXPECT_TRUE(recorder.messages.contains({MessageLevel::info, "Tab is pinned! Opening in new tab."}));
    // A count past the last tab does nothing.
    run("open " + page("three.html").toString(), 5);
    EXPECT_EQ(browser->tab_count(), 2);
}

TEST_F(DispatcherTest, OpenSecureAndDefaultPage)
{
    open("one.html");
    set("url.default_page", page("two.html").toString());
    // Without a URL, :open loads url.default_page in the current tab.
    run("open");
    EXPECT_TRUE(test::wait_until(
        [&] { return paths(browser) == QStringList({"/data/two.html"}); }, 15000));
    QUrl http = page("three.html");
    // The page's address is a plain http one. The -s flag turns the scheme into https, and -t puts
    // the load into a second tab.
    run("open -s -t " + http.toString());
    // The tab count is compared directly rather than through wait_urls(), since the https load
    // cannot succeed here and url() may stay empty.
    ASSERT_EQ(browser->tab_count(), 2);
    // The test server speaks no TLS; what counts is the requested URL.
    EXPECT_TRUE(test::wait_until(
        [&] { return browser->widgets().last()->url(true).scheme() == "https"; }, 15000));
}

TEST_F(DispatcherTest, GiveAndTakeTabsBetweenWindows)
{
    open("one.html");
    open("two.html");
    // two.html was opened last and is the current tab, so it is the one given away; one.html
    // stays.
    run("tab-give");
    ASSERT_EQ(windows.size(), 2);
    TabbedBrowser *other = other_window_browser();
    ASSERT_TRUE(wait_urls(other, 1));
    EXPECT_EQ(paths(other), QStringList({"/data/two.html"}));
    EXPECT_EQ(paths(browser), QStringList({"/data/one.html"}));
    EXPECT_TRUE(browser->undo_stack().empty()) << "giving a tab leaves no undo entry";

    // With --keep a single tab may be given; a copy goes to the new window.
    run("tab-give --keep");
    // The refusal for a window with a single tab does not apply with --keep, because the original
    // stays where it is.
    ASSERT_EQ(windows.size(), 3);
    EXPECT_TRUE(wait_urls(windows.last()->browser, 1));
    EXPECT_EQ(browser->tab_count(), 1);

    // Gives the second window another tab, so that it still has one after two.html is taken from
    // it.
    open("three.html", false, windows.at(1)->browser);
    // The argument is window id, slash, tab index counted from 1. two.html was that window's first
    // tab, so 1 names it although three.html was opened since.
    run(QStringLiteral("tab-take %1/1").arg(windows.at(1)->win_id()));
    ASSERT_TRUE(wait_urls(browser, 2));
    EXPECT_EQ(paths(browser), QStringList({"/data/one.html", "/data/two.html"}));
    EXPECT_EQ(paths(windows.at(1)->browser), QStringList({"/data/three.html"}));
    EXPECT_TRUE(windows.at(1)->browser->undo_stack().empty());

    // Into an existing window by count (window id + 1), not private.
    const int target = windows.at(2)->win_id();
    // The -p flag asks for a private window, and the target exists but is a normal one, so the
    // command refuses instead of moving the tab there.
    EXPECT_EQ(run_error(QStringLiteral("tab-give -p %1").arg(target)),
              QStringLiteral("The window with id %1 is not private").arg(target));
    // The count is one more than the id: for a window with id 2 it is 3. The window already holds
    // the copy of one.html and now gets a second tab.
    run("tab-give -k", target + 1);
    EXPECT_TRUE(wait_urls(windows.at(2)->browser, 2));
}

TEST_F(DispatcherTest, CloneCopiesHistoryTitleZoomAndPin)
{
    AbstractTab *tab = open("one.html");
    // The second page gives the tab two history entries with the later one current, so the clone
    // must show a count of 2 and index 1.
    ASSERT_TRUE(load(tab, page("two.html")));
    tab->zoom().set_factor(1.5);
    run("tab-pin");
    run("tab-clone -b");
    ASSERT_EQ(browser->tab_count(), 2);
    AbstractTab *clone = browser->widgets().last();
    EXPECT_EQ(current_index(), 0) << "cloned into a background tab";
    EXPECT_TRUE(clone->data().keep_icon);
    // Read without waiting: the title is copied when the clone is made and does not depend on its
    // page having loaded.
    EXPECT_EQ(browser->widget()->page_title(1), tab->title());
    // The history may be filled in later than the tab is made, so its count is waited for before
    // the index is compared.
    EXPECT_TRUE(test::wait_until([&] { return clone->history().count() == 2; }, 15000));
    EXPECT_EQ(clone->history().current_idx(), 1);
    EXPECT_EQ(clone->zoom().factor(), 1.5);
    EXPECT_TRUE(clone->data().pinned);

    run("tab-clone -w");
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows.last()->browser->tab_count(), 1);
}

TEST_F(DispatcherTest, TabSelectAcrossWindows)
{
    open("one.html");
    open("two.html");
    TestWindow *second = make_window();
    open("three.html", false, second->browser);
    open("notitle.html", false, second->browser);
    // In each window the tab opened last is current, at index 1. Selecting tab 1 must therefore
    // move to index 0, first in the other window and then in the window the command runs in.
    run(QStringLiteral("tab-select %1/1").arg(second->win_id()));
    EXPECT_EQ(second->browser->widget()->currentIndex(), 0);
    run(QStringLiteral("tab-select %1/1").arg(window->win_id()));
    EXPECT_EQ(current_index(), 0);
    // An argument that is not a window and index pair is taken as text to search for, which is
    // refused.
    EXPECT_EQ(run_error("tab-select two"),
              "Can't look up tabs by text without the tab completion: two");
}

TEST_F(DispatcherTest, BackInANewTabLeavesTheOriginalOnItsPage)
{
    AbstractTab *tab = open("one.html");
    ASSERT_TRUE(load(tab, page("two.html")));
    run("tab-pin");
    run("back -t");
    ASSERT_EQ(browser->tab_count(), 2);
    // The clone may be placed before or after the original, so it is identified as the tab that is
    // not `tab`.
    AbstractTab *clone = browser->widgets().last() == tab ? browser->widgets().first()
                                                          : browser->widgets().last();
    EXPECT_TRUE(test::wait_until([&] { return clone->url().path() == "/data/one.html"; }, 15000));
    EXPECT_EQ(tab->url().path(), "/data/two.html");
    EXPECT_TRUE(clone->data().pinned) << "a clone keeps the pinned state";

    // Steps by count, or to a history index.
    browser->widget()->setCurrentWidget(clone);
    // History commands act on the current tab, which is now the clone. Going forward works because
    // the clone took over the entry for two.html as well.
    run("forward");
    EXPECT_TRUE(test::wait_until([&] { return clone->url().path() == "/data/two.html"; }, 15000));
    // The number is a position in the history, not a number of steps: entry 0 is one.html.
    run("back 0");
    EXPECT_TRUE(test::wait_until([&] { return clone->url().path() == "/data/one.html"; }, 15000));
}

TEST_F(DispatcherTest, NavigateComputesTheNextUrl)
{
    struct Case
    {
        QString start;
        QString command;
        int count;
        QString expected;  // the path and query loaded, or the error
    };
    // The count is the step: 209 with a count of 9 becomes 200. Decrementing 0 is refused rather
    // than going negative, and strip drops both the query and the fragment.
    const QVector<Case> cases{
        {"/status/200", "navigate increment", 1, "/status/201"},
        {"/status/209", "navigate decrement", 9, "/status/200"},
        {"/data/one.html?p=0", "navigate decrement", 1, "Can't decrement 0 by 1!"},
        {"/data/one.html", "navigate increment", 1, "No number found in URL!"},
        {"/data/one.html?x=1#top", "navigate strip", 1, "/data/one.html"},
        {"/data/one.html", "navigate up", 1, "/data"},
        {"/", "navigate up", 1, "Can't go up!"},
    };
    AbstractTab *tab = open("one.html");
    for (const Case &c : cases) {
        // A successful case leaves the tab on a new page, so each case loads its own start first.
        ASSERT_TRUE(load(tab, server->url(c.start))) << c.start.toStdString();
        const QString error = run_error(c.command, c.count);
        // The expected paths begin with a slash and the error texts do not, which tells the two
        // kinds of case apart.
        if (c.expected.startsWith('/')) {
            EXPECT_EQ(error, QString()) << c.command.toStdString();
            // Scheme and authority are left out of the comparison, so the test server's host and
            // port do not matter.
            EXPECT_TRUE(test::wait_until(
                [&] { return tab->url().toString(QUrl::RemoveScheme | QUrl::RemoveAuthority) == c.expected; },
                15000))
                << c.command.toStdString() << " from " << c.start.toStdString() << ": "
                << tab->url().toString().toStdString();
        } else {
            EXPECT_EQ(error, c.expected) << c.command.toStdString();
        }
    }
    // With a target the new URL opens in a new tab.
    ASSERT_TRUE(load(tab, server->url("/status/200")));
    run("navigate -b increment");
    ASSERT_TRUE(wait_urls(browser, 2));
    EXPECT_EQ(paths(browser), QStringList({"/status/200", "/status/201"}));
}

TEST_F(DispatcherTest, SearchNextRunsTheWindowsSearchInATabThatNeverSearched)
{
    AbstractTab *first = open("long.html");
    test::MessageRecorder recorder;
    // A search without a match still becomes the window's last search, which is what the second
    // tab picks up below.
    run("search no-such-text-anywhere");
    EXPECT_TRUE(test::wait_until(
        [&] {
            return recorder.messages.contains(
                {MessageLevel::warning, "Text 'no-such-text-anywhere' not found on page!"});
        },
        15000));
    AbstractTab *second = open("one.html");
    // Confirms that this tab has no search of its own, so the text found after search-next must
    // come from the window.
    ASSERT_FALSE(second->search().text());
    run("search-next");
    EXPECT_EQ(second->search().text(), QString("no-such-text-anywhere"));
    EXPECT_EQ(first->search().text(), QString("no-such-text-anywhere"));
    // :search without a text clears the search shown in the current tab.
    run("search");
    EXPECT_FALSE(second->search().search_displayed());
}

TEST_F(DispatcherTest, SearchStepsPastTheEndSayTheyWrapped)
{
    // search.html has "marker" near its top and near its bottom, 5000 pixels
    // apart; one.html has "needle" once. Each step is one command and the
    // wrap message it shows (or none).
    const QString bottom = "Search hit BOTTOM, continuing at TOP";
    const QString top = "Search hit TOP, continuing at BOTTOM";
    // With the matches numbered 1 (top) and 2 (bottom), the first case goes 1, 2, wraps to 1, 2,
    // 1, wraps to 2, then 1. The reversed case goes 2, 1, wraps to 2, and its search-prev runs
    // downwards and wraps to 1.
    const struct
    {
        QString page;
        QVector<QPair<QString, QString>> steps;
    } cases[] = {
        {"search.html",
         {{"search marker", ""},
          {"search-next", ""},
          {"search-next", bottom},
          {"search-next", ""},
          {"search-prev", ""},
          {"search-prev", top},
          {"search-prev", ""}}},
        // Reversed, :search-next goes up.
        {"search.html",
         {{"search --reverse marker", ""},
          {"search-next", ""},
          {"search-next", top},
          {"search-prev", bottom}}},
        // A single match: every step comes back to it around the end.
        {"one.html", {{"search needle", ""}, {"search-next", bottom}, {"search-prev", top}}},
    };
    for (const auto &c : cases) {
        AbstractTab *tab = open(c.page);
        // Made before the first command so that no result is missed; the new tab per case also
        // gives each case a fresh search.
        QSignalSpy finished(&tab->search(), &browsertab::AbstractSearch::finished);
        for (const auto &[command, expected] : c.steps) {
            const std::string label = (c.page + ": " + command).toStdString();
            test::MessageRecorder recorder;
            // Waiting for one signal more than before the command ties the result to this step and
            // not to an earlier one.
            const int before = finished.count();
            run(command);
            ASSERT_TRUE(test::wait_until([&] { return finished.count() == before + 1; }, 15000))
                << label;
            // A step that wraps still counts as a match found.
            EXPECT_EQ(finished.last().first().toBool(), true) << label;
            const QStringList shown = recorder.texts(MessageLevel::info);
            // An empty expectation means that no info message at all may appear, so a wrap message
            // on a normal step fails too.
            EXPECT_EQ(shown, expected.isEmpty() ? QStringList() : QStringList{expected})
                << label;
        }
    }
}

TEST_F(DispatcherTest, WithoutWrappingSearchStopsAtTheEnds)
{
    config::instance().set_obj("search.wrap", false);
    AbstractTab *tab = open("search.html");
    QSignalSpy finished(&tab->search(), &browsertab::AbstractSearch::finished);
    run("search marker");
    ASSERT_TRUE(test::wait_until([&] { return finished.count() == 1; }, 15000));
    run("search-next");
    ASSERT_TRUE(test::wait_until([&] { return finished.count() == 2; }, 15000));
    // The second match lies far down the page, so leaving the top shows that the view has followed
    // the search before the steps begin.
    ASSERT_TRUE(test::wait_until([&] { return !tab->scroller().at_top(); }, 15000));

    // Steps past either end stop there, say so and report no result.
    const struct
    {
        const char *command;
        QStringList shown;
        // The running total of finished signals after the step, not the number for this step. Two
        // have come before the loop; stopping at an end adds none, so the totals go 2, 3, 3, 4.
        int finished;
    } steps[] = {
        {"search-next", {"Search hit BOTTOM"}, 2},
        {"search-prev", {}, 3},
        {"search-prev", {"Search hit TOP"}, 3},
        {"search-next", {}, 4},
    };
    for (const auto &step : steps) {
        test::MessageRecorder recorder;
        run(step.command);
        if (step.shown.isEmpty()) {
            ASSERT_TRUE(test::wait_until([&] { return finished.count() == step.finished; }, 15000))
                << step.command;
        } else {
            // There is no signal to wait for when none is expected, so a fixed pause gives an
            // unwanted one time to show up.
            QTest::qWait(200);
            EXPECT_EQ(finished.count(), step.finished) << step.command;
        }
        EXPECT_EQ(recorder.texts(MessageLevel::info), step.shown) << step.command;
    }
    config::instance().set_obj("search.wrap", true);
}

TEST_F(DispatcherTest, NavigateFollowsPreviousAndNextLinks)
{
    AbstractTab *tab = open("webelem_prevnext.html");
    run("navigate next");
    ASSERT_TRUE(test::wait_until([&] { return tab->url() == page("three.html"); }, 15000))
        << tab->url().toString().toStdString();
    // The URL changes before the load has ended. Waiting for the end keeps :back, and later the
    // link lookup, from running into a load still under way.
    ASSERT_TRUE(test::wait_until([&] { return tab->load_status() != usertypes::LoadStatus::loading; }));
    run("back");
    ASSERT_TRUE(test::wait_until([&] { return tab->url() == page("webelem_prevnext.html"); }, 15000));
    ASSERT_TRUE(test::wait_until([&] { return tab->load_status() != usertypes::LoadStatus::loading; }));
    // The link is looked up in the page that :back restored. Its target goes to a background tab,
    // so the current tab keeps both its page and its place.
    run("navigate --bg prev");
    ASSERT_TRUE(wait_urls(browser, 2));
    EXPECT_EQ(paths(browser), QStringList({"/data/webelem_prevnext.html", "/data/one.html"}));
    EXPECT_EQ(current_index(), 0);
}

}  // namespace tarn::test_dispatcher
