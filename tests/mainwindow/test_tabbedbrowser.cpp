// The tabbed browser with real tabs and the real engine: where new tabs go
// (also those that clicked links ask for), closing with tabs.last_close,
// the undo stack and window undo, the focus stack, the current-tab signal
// filter, titles and load indicators, marks, modes on tab changes, the
// crash page, and the tab commands with their messages.

#include "browser/browsertab.h"
#include "browser/commands.h"
#include "browser/signalfilter.h"
#include "commands/cmdexc.h"
#include "commands/runners.h"
#include "config/config.h"
#include "keyinput/modeman.h"
#include "mainwindow/tabbedbrowser.h"
#include "mainwindow/tabwidget.h"
#include "mainwindow_testenv.h"
#include "misc/sql.h"
#include "support/databases.h"
#include "support/httpserver.h"
#include "support/messages.h"
#include "support/testenv.h"
#include "tabbedbrowser_fixture.h"
#include "utils/message.h"
#include "utils/objreg.h"

#include <QPointer>
#include <QSignalSpy>
#include <QSqlRecord>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include <sys/types.h>

namespace tarn::test_tabbedbrowser {

using browsertab::AbstractTab;
using tabbedbrowser_fixture::QuestionRecorder;
using tabbedbrowser_fixture::TabbedBrowserTest;
using tabbedbrowser_fixture::TestWindow;
using usertypes::KeyMode;
using usertypes::MessageLevel;

// ---------------------------------------------------------------- opening tabs

TEST_F(TabbedBrowserTest, StackedBackgroundTabsKeepTheirOpeningOrder)
{
    AbstractTab *first = open("one.html");
    QSignalSpy new_tabs(browser, &TabbedBrowser::new_tab);
    QVector<AbstractTab *> opened;
    // The flag keeps the first tab current, so three tabs are opened from the same place. Stacking
    // puts each one behind the tab opened before it; inserting directly right of the current tab
    // would give the reverse order.
    for (const char *name : {"two.html", "three.html", "long.html"})
        opened << browser->tabopen(page(name), std::optional<bool>(true));

    EXPECT_EQ(browser->widgets(), (QVector<AbstractTab *>{first, opened[0], opened[1], opened[2]}));
    EXPECT_EQ(browser->current_widget(), first);
    ASSERT_EQ(new_tabs.count(), 3);
    // The second signal argument is the index of the new tab: 1 for two.html and 3 for long.html,
    // as the first tab holds index 0.
    EXPECT_EQ(new_tabs.at(0).at(1).toInt(), 1);
    EXPECT_EQ(new_tabs.at(2).at(1).toInt(), 3);

    // After a switch the next one opens right of the new current tab.
    browser->widget()->setCurrentWidget(opened[0]);
    // The new current tab sits at index 1, so the next related tab belongs at index 2, in front of
    // three.html. A stacking offset kept from the three earlier tabs would put it further right.
    AbstractTab *later = browser->tabopen(page("one.html"), std::optional<bool>(true));
    EXPECT_EQ(browser->widget()->indexOf(later), 2);
}

TEST_F(TabbedBrowserTest, OnlyTheCurrentTabIsShown)
{
    AbstractTab *first = open("one.html");
    AbstractTab *background = open("two.html", true);
    // isHidden() looks at the explicit hide state of the tab itself, while isVisible() would also
    // depend on whether the window around it is shown.
    EXPECT_FALSE(first->isHidden());
    EXPECT_TRUE(background->isHidden());
    browser->widget()->setCurrentWidget(background);
    EXPECT_TRUE(first->isHidden());
    EXPECT_FALSE(background->isHidden());
    AbstractTab *foreground = open("one.html");
    EXPECT_FALSE(foreground->isHidden());
    EXPECT_TRUE(background->isHidden());
}

TEST_F(TabbedBrowserTest, NewPositionsWithAndWithoutStacking)
{
    // Three tabs T0 T1 T2 with T1 current; three related background tabs
    // a, b, c are opened from T1.
    const struct
    {
        QString position;
        bool stacking;
        QString order;
    } cases[] = {
        {"next", true, "T0 T1 a b c T2"},  {"next", false, "T0 T1 c b a T2"},
        {"prev", true, "T0 c b a T1 T2"},  {"prev", false, "T0 a b c T1 T2"},
        {"first", true, "c b a T0 T1 T2"}, {"last", true, "T0 T1 T2 a b c"},
    };
    for (const auto &c : cases) {
        // A fresh window for each case keeps tabs and stacking offsets of the previous case out of
        // the result.
        TabbedBrowser *tabs = make_window()->browser;
        set("tabs.new_position.related", c.position);
        set("tabs.new_position.stacking", c.stacking);
        add_empty_tabs(3, tabs);
        QHash<AbstractTab *, QString> names;
        for (int i = 0; i < 3; ++i)
            names.insert(tabs->widgets().at(i), QStringLiteral("T%1").arg(i));
        tabs->widget()->setCurrentIndex(1);
        // With T1 current and "next", stacking gives T1 a, T1 a b, T1 a b c, and without it T1 a,
        // T1 b a, T1 c b a. "prev" is the mirror image: stacking grows to the left as c b a T1,
        // and without it every tab lands directly left of T1, which reads a b c T1. The last
        // argument marks the tab as related to the current one.
        for (const char *name : {"a", "b", "c"})
            names.insert(tabs->tabopen(std::nullopt, std::optional<bool>(true), true), name);
        QStringList order;
        for (AbstractTab *tab : tabs->widgets())
            order << names.value(tab);
        EXPECT_EQ(order.join(' '), c.order) << c.position.toStdString() << " " << c.stacking;
    }
}

TEST_F(TabbedBrowserTest, UnrelatedTabsUseTheirOwnPosition)
{
    add_empty_tabs(2);
    // Index 0 has to be current for the check to tell the two positions apart: a related tab would
    // go to index 1 by default, an unrelated one to index 2 at the end.
    browser->widget()->setCurrentIndex(0);
    AbstractTab *unrelated = browser->tabopen(std::nullopt, std::optional<bool>(true), false);
    EXPECT_EQ(browser->widgets().last(), unrelated);  // "last" by default
}

TEST_F(TabbedBrowserTest, ForegroundAndBackgroundTabs)
{
    AbstractTab *first = open("one.html");
    AbstractTab *background = browser->tabopen(page("two.html"), std::optional<bool>(true));
    EXPECT_EQ(browser->current_widget(), first);
    // The background tab is hidden but must already have the size of the visible one, so that its
    // page is laid out for the area it will be shown in.
    EXPECT_EQ(background->size(), first->size());
    AbstractTab *foreground = browser->tabopen(page("three.html"), std::optional<bool>(false));
    EXPECT_EQ(browser->current_widget(), foreground);
    // Without a flag tabs.background decides.
    set("tabs.background", false);
    // With no flag and tabs.background off the tab is opened in the foreground and becomes
    // current.
    AbstractTab *decided = browser->tabopen(page("one.html"));
    EXPECT_EQ(browser->current_widget(), decided);
}

TEST_F(TabbedBrowserTest, TabsRequestedByClickedLinksFollowTheBackgroundSetting)
{
    // links.html: a plain link over (0, 0)-(400, 100), a target=_blank one
    // over (0, 200)-(400, 300). A middle click asks the browser for a
    // background tab, a target=_blank link for a foreground one.
    const struct
    {
        Qt::MouseButton button;
        QPoint at;
        bool background;
        bool new_tab_current;
        QString path;
    } cases[] = {
        {Qt::MiddleButton, {200, 50}, true, false, "/data/two.html"},
        {Qt::MiddleButton, {200, 50}, false, true, "/data/two.html"},
        {Qt::LeftButton, {200, 250}, true, true, "/data/three.html"},
        {Qt::LeftButton, {200, 250}, false, false, "/data/three.html"},
    };
    // With tabs.background on, the kind of tab the page asked for is kept. Turning it off swaps
    // both kinds: the middle click then gives a foreground tab and the target=_blank link a
    // background one, which is why new_tab_current differs between the two rows of each button.
    for (const auto &c : cases) {
        const std::string label = QStringLiteral("%1 tabs.background=%2")
                                      .arg(c.button == Qt::MiddleButton ? "middle click"
                                                                        : "target=_blank")
                                      .arg(c.background)
                                      .toStdString();
        set("tabs.background", c.background);
        TabbedBrowser *tabs = make_window()->browser;
        AbstractTab *links = open("links.html", false, tabs);
        // The click is sent to the widget the tab names as its event target. The check after it is
        // fatal because QTest cannot click on a null widget.
        QWidget *render_widget = links->private_api().event_target();
        ASSERT_NE(render_widget, nullptr) << label;
        QTest::mouseClick(render_widget, c.button, Qt::NoModifier, c.at);
        // The request for a new tab comes back from the engine after the click, so the tab count
        // has to be polled. Reading widgets().at(1) earlier would go past the end of the list.
        ASSERT_TRUE(test::wait_until([&] { return tabs->tab_count() == 2; })) << label;
        AbstractTab *opened = tabs->widgets().at(1);
        EXPECT_EQ(tabs->current_widget(), c.new_tab_current ? opened : links) << label;
        EXPECT_TRUE(test::wait_until([&] { return opened->url().path() == c.path; }, 15000))
            << label << " " << opened->url().toString().toStdString();
        // The click must open the target in the new tab alone and leave the page with the links
        // where it was.
        EXPECT_EQ(links->url(), page("links.html")) << label;
    }
}

TEST_F(TabbedBrowserTest, LoadUrlUsesTheCurrentTabOrANewOne)
{
    browser->load_url(page("one.html"), false);  // no tab yet: a new one
    ASSERT_EQ(browser->tab_count(), 1);
    AbstractTab *tab = browser->current_widget();
    ASSERT_TRUE(wait_loaded(tab));
    browser->load_url(page("two.html"), false);
    ASSERT_TRUE(test::wait_until([&] { return tab->url() == page("two.html"); }, 15000));
    EXPECT_EQ(browser->tab_count(), 1);
    // The second argument asks for a new tab even though a current one could take the URL, so the
    // count goes from 1 to 2.
    browser->load_url(page("three.html"), true);
    EXPECT_EQ(browser->tab_count(), 2);
    // An invalid QUrl is a mistake of the caller and throws. Opening an empty tab is asked for by
    // passing no URL at all, as tabopen() or with std::nullopt.
    EXPECT_THROW(browser->load_url(QUrl(), false), ProgrammingError);
    EXPECT_THROW(browser->tabopen(QUrl()), ProgrammingError);
}

TEST_F(TabbedBrowserTest, TabsAsWindowsOpenEveryFurtherTabInANewWindow)
{
    use_test_windows();
    set("tabs.tabs_are_windows", true);
    // The window has no tab yet, so the first one stays here. The second finds the place taken and
    // goes to a window of its own, in spite of the background flag; the returned pointer then
    // belongs to the browser of that other window.
    browser->tabopen();
    AbstractTab *second = browser->tabopen(page("one.html"), std::optional<bool>(true));
    EXPECT_EQ(browser->tab_count(), 1);
    // The list counts the window of the fixture as well, so 2 means that exactly one was added.
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows.last()->browser->widgets(), QVector<AbstractTab *>{second});
    EXPECT_TRUE(windows.last()->isVisible());
}

// ---------------------------------------------------------------- closing and undo

TEST_F(TabbedBrowserTest, ClosingTheOnlyTabFollowsLastClose)
{
    set("url.default_page", page("two.html").toString());
    set("url.start_pages",
        QVariantList{page("two.html").toString(), page("three.html").toString()});
    // The expected tabs after closing the only one, which shows one.html: "ignore" keeps it,
    // "startpage" opens one tab for each of the two start pages, and "close" leaves no tab and
    // asks for the window to be closed.
    const struct
    {
        QString last_close;
        QStringList after;
        bool closes_window;
    } cases[] = {
        {"ignore", {"/data/one.html"}, false},
        {"blank", {"about:blank"}, false},
        {"default-page", {"/data/two.html"}, false},
        {"startpage", {"/data/two.html", "/data/three.html"}, false},
        {"close", {}, true},
    };
    for (const auto &c : cases) {
        TabbedBrowser *tabs = make_window()->browser;
        set("tabs.last_close", c.last_close);
        AbstractTab *only = open("one.html", false, tabs);
        // A spy records from its creation on, so it has to exist before the tab is closed.
        QSignalSpy close_window(tabs, &TabbedBrowser::close_window);
        tabs->close_tab(only);
        // Replacement pages load asynchronously, so the paths are polled until they match. The
        // label prints the paths that were there at the end when they do not.
        EXPECT_TRUE(test::wait_until([&] { return paths(tabs) == c.after; }, 15000))
            << c.last_close.toStdString() << ": " << paths(tabs).join(' ').toStdString();
        EXPECT_EQ(close_window.count(), c.closes_window ? 1 : 0) << c.last_close.toStdString();
    }
}

TEST_F(TabbedBrowserTest, UndoAfterLastCloseBlankReusesTheBlankTab)
{
    set("tabs.last_close", "blank");
    open("one.html");
    run("tab-close");
    ASSERT_TRUE(test::wait_until([&] { return paths(browser) == QStringList{"about:blank"}; }));
    AbstractTab *blank = browser->current_widget();
    // Undo is run once about:blank has become the single history entry of the tab, so that it
    // meets a settled blank tab and not one whose first load is still under way.
    ASSERT_TRUE(test::wait_until([&] { return blank->history().count() == 1; }, 15000));

    run("undo");
    EXPECT_EQ(browser->tab_count(), 1);
    // The same tab object has to show the old page. A reopened tab next to the blank one would
    // leave the user with a tab that nobody asked for.
    EXPECT_EQ(browser->current_widget(), blank);
    EXPECT_TRUE(test::wait_until([&] { return blank->url() == page("one.html"); }, 15000));
    // The first undo used up the single group, so the stack is empty again.
    EXPECT_EQ(run_error("undo"), "Nothing to undo (use :undo --window to reopen a closed window)");
}

TEST_F(TabbedBrowserTest, UndoReopensAtTheOldIndexWithHistoryAndPin)
{
    open("one.html");
    AbstractTab *middle = open("two.html");
    open("three.html");
    // A second page in the same tab gives it two history entries, which the restored tab must have
    // too, not just the last URL.
    middle->load_url(page("long.html"));
    ASSERT_TRUE(wait_loaded(middle));
    middle->set_pinned(true);
    // close_tab() on the browser closes a pinned tab without a question; asking is left to the
    // command level.
    browser->close_tab(middle);
    EXPECT_EQ(paths(browser), (QStringList{"/data/one.html", "/data/three.html"}));

    browser->undo();
    ASSERT_TRUE(test::wait_until([&] {
        return paths(browser) ==
               QStringList{"/data/one.html", "/data/long.html", "/data/three.html"};
    }, 15000));
    // The tab comes back at index 1, between its old neighbours, and becomes current although
    // three.html was current when it was closed.
    AbstractTab *restored = browser->widgets().at(1);
    EXPECT_TRUE(restored->data().pinned);
    EXPECT_EQ(browser->current_widget(), restored);
    // The history is filled in asynchronously, so the entry count is polled. Two entries with the
    // later page shown mean that going back must be possible.
    EXPECT_TRUE(test::wait_until([&] { return restored->history().count() == 2; }, 15000));
    EXPECT_TRUE(restored->history().can_go_back());
}

TEST_F(TabbedBrowserTest, UndoStackSizeBoundsTheClosedTabs)
{
    const struct
    {
        // Four tabs are opened and three closed. Size 0 keeps nothing, size 2 keeps the two newest
        // groups, and -1 sets no limit, so all three can be undone.
        int size;
        int undoable;
    } cases[] = {{0, 0}, {2, 2}, {-1, 3}};
    for (const auto &c : cases) {
        set("tabs.undo_stack_size", c.size);
        TabbedBrowser *tabs = make_window()->browser;
        for (const char *name : {"one.html", "two.html", "three.html", "long.html"})
            open(name, false, tabs);
        // Three of the four tabs are closed. One stays open, so tabs.last_close has no part in the
        // result.
        for (int i = 0; i < 3; ++i)
            tabs->close_tab(tabs->widgets().last());
        int undone = 0;
        try {
            // The counter goes up after an undo that worked; one that throws leaves it as it is.
            // With size 2 the third call throws and undone stays 2. Five passes are more than the
            // three closed tabs, so even the unlimited stack runs empty.
            for (int i = 0; i < 5; ++i, ++undone)
                tabs->undo();
        } catch (const EmptyStackError &e) {
            EXPECT_EQ(e.text(), "Nothing to undo");
        }
        EXPECT_EQ(undone, c.undoable) << c.size;
    }
}

TEST_F(TabbedBrowserTest, UndoStackSizeZeroReportsNothingToUndo)
{
    set("tabs.undo_stack_size", 0);
    open("one.html");
    open("two.html");
    run("tab-close");
    // The hint at :undo --window is given for a plain undo. With a depth or a count the user has
    // named a group of this window, so the message is short.
    EXPECT_EQ(run_error("undo"), "Nothing to undo (use :undo --window to reopen a closed window)");
    EXPECT_EQ(run_error("undo 1"), "Nothing to undo");
    EXPECT_EQ(run_error("undo", 1), "Nothing to undo");
    EXPECT_EQ(browser->tab_count(), 1);
}

TEST_F(TabbedBrowserTest, ShrinkingTheUndoStackKeepsTheNewestGroups)
{
    open("one.html");
    for (const char *name : {"two.html", "three.html", "long.html"})
        open(name);
    // Closing from the end puts long.html, three.html and two.html on the stack in that order,
    // which makes two.html the newest group.
    for (int i = 0; i < 3; ++i)
        browser->close_tab(browser->widgets().last());
    set("tabs.undo_stack_size", 1);
    // Lowering the setting trims the existing stack at once, without waiting for the next closed
    // tab, and drops the oldest groups from the front.
    ASSERT_EQ(browser->undo_stack().size(), 1);
    EXPECT_EQ(browser->undo_stack().at(0).first().url, page("two.html"));
}

TEST_F(TabbedBrowserTest, UndoWithDepthTakesAnOlderGroup)
{
    open("one.html");
    open("two.html");
    open("three.html");
    run("tab-close");  // three
    run("tab-close");  // two
    // Depth 1 is the newest group, two.html, so depth 2 is three.html. That group alone is taken
    // out, and the newer one stays on the stack for a later undo.
    run("undo 2");
    ASSERT_TRUE(test::wait_until(
        [&] { return paths(browser) == QStringList{"/data/one.html", "/data/three.html"}; },
        15000));
    ASSERT_EQ(browser->undo_stack().size(), 1);
    EXPECT_EQ(browser->undo_stack().at(0).first().url, page("two.html"));
    EXPECT_EQ(run_error("undo 5"), "Nothing to undo");
    EXPECT_EQ(run_error("undo 0"), "Nothing to undo");
    // The negative depth is handed to the dispatcher directly, past the command parser. Like the
    // depths 0 and 5 it must be refused without touching the remaining group.
    EXPECT_THROW(window->dispatcher->undo(false, -1, std::nullopt), commands::CommandError);
    EXPECT_EQ(browser->undo_stack().size(), 1);
}

TEST_F(TabbedBrowserTest, ShutdownPutsTheWindowsTabsIntoOneNewGroup)
{
    open("one.html");
    open("two.html");
    open("three.html");
    // This close makes a group of its own at index 0 of the stack, so the group from shutdown()
    // has to appear at index 1 and must not be merged into it.
    browser->close_tab(browser->widgets().last());  // an older group
    browser->tabopen();  // an empty tab gets no entry
    browser->shutdown();
    ASSERT_EQ(browser->undo_stack().size(), 2);
    const UndoGroup &group = browser->undo_stack().at(1);
    // The entries are stored from the last tab to the first: two.html with index 1, then one.html
    // with index 0. Each index is the position the tab had while the tabs left of it were still
    // there. The empty tab has no URL to reopen and is left out.
    ASSERT_EQ(group.size(), 2);
    EXPECT_EQ(group.at(0).url, page("two.html"));
    EXPECT_EQ(group.at(0).index, 1);
    EXPECT_EQ(group.at(1).url, page("one.html"));
    EXPECT_EQ(group.at(1).index, 0);
}

TEST_F(TabbedBrowserTest, WindowUndoRestoresOrderAndPin)
{
    use_test_windows();
    // The unique_ptr owns the manager for the length of the test. It is also the context object of
    // the connection below, so that connection ends with it.
    std::unique_ptr<WindowUndoManager> manager(init_window_undo_manager(nullptr));
    EXPECT_EQ(run_error("undo --window"), "Nothing to undo");

    TestWindow *closing = make_window();
    for (const char *name : {"one.html", "two.html", "three.html"})
        open(name, false, closing->browser);
    // The count is 1-based, so 2 pins the middle tab, at index 1.
    closing->dispatcher->tab_pin(2);
    closing->resize(640, 480);
    // The manager has to look at the window during shutdown, on the signal, because the window
    // itself is deleted further down.
    QObject::connect(closing->browser, &TabbedBrowser::shutting_down, manager.get(),
                     [&] { manager->on_window_closing(*closing->browser); });
    QSignalSpy shutting_down(closing->browser, &TabbedBrowser::shutting_down);
    closing->browser->shutdown();
    closing->browser->shutdown();  // a second call changes nothing
    // The repeated shutdown() must not emit the signal again, otherwise the manager would keep the
    // same window twice.
    EXPECT_EQ(shutting_down.count(), 1);
    EXPECT_TRUE(closing->browser->is_shutting_down());
    EXPECT_EQ(closing->browser->tab_count(), 0);
    ASSERT_EQ(manager->size(), 1);
    // With the window gone, undo can rebuild it just from what the manager stored, not from live
    // tabs.
    delete closing;

    run("undo --window");
    TabbedBrowser *reopened = windows.last()->browser;
    ASSERT_NE(reopened, browser);
    EXPECT_TRUE(test::wait_until([&] {
        return paths(reopened) ==
               QStringList{"/data/one.html", "/data/two.html", "/data/three.html"};
    }, 15000)) << paths(reopened).join(' ').toStdString();
    EXPECT_EQ(pinned(reopened), (QVector<bool>{false, true, false}));
    EXPECT_EQ(windows.last()->size(), QSize(640, 480));
    EXPECT_EQ(manager->size(), 0);
    // The manager is empty at this point, yet the message is about the count. The arguments are
    // thus checked before the stack is looked at.
    EXPECT_EQ(run_error("undo -w 2"), ":undo --window does not support a count/depth");
    EXPECT_EQ(run_error("undo -w", 3), ":undo --window does not support a count/depth");
}

TEST_F(TabbedBrowserTest, PrivateWindowsAreNotKeptButTheirTabsAre)
{
    WindowUndoManager manager;
    TestWindow *hidden = make_window(true);
    AbstractTab *first = open("one.html", false, hidden->browser);
    open("two.html", false, hidden->browser);
    EXPECT_TRUE(first->is_private());
    // Within a private window the undo stack works as usual; it lives and goes with that window.
    hidden->browser->close_tab(first);
    hidden->browser->undo();
    EXPECT_TRUE(test::wait_until([&] { return hidden->browser->tab_count() == 2; }));

    hidden->browser->shutdown();
    // The window is handed to the manager directly, as no signal is connected here. It must leave
    // no entry, since reopening a private window would mean keeping its pages after it was closed.
    manager.on_window_closing(*hidden->browser);
    EXPECT_EQ(manager.size(), 0);
}

TEST_F(TabbedBrowserTest, VisitsOfNonPrivateWindowsReachTheWebHistory)
{
    test::TempHistory temp;
    // Returns the first two columns of each row as "first|second", so that whole tables can be
    // compared as string lists.
    const auto rows = [](const QString &statement) {
        sql::Query query(statement);
        query.run();
        QStringList result;
        while (query.next()) {
            result << query.record().value(0).toString() + '|' +
                          query.record().value(1).toString();
        }
        return result;
    };
    const QString one = page("one.html").toString();
    const QString two = page("two.html").toString();
    AbstractTab *tab = open("one.html");
    // The private window visits two.html first. If that visit were recorded, its row would come
    // before the redirect and break the expected order.
    open("two.html", false, make_window(true)->browser);

    // Reloads add nothing.
    for (int i = 0; i < 2; ++i) {
        tab->reload();
        ASSERT_TRUE(wait_loaded(tab));
    }
    // A redirect: the requested URL as a redirect row, then the page.
    const QUrl redirect = server->url("/redirect-to?url=" + QUrl::toPercentEncoding(two));
    tab->load_url(redirect);
    ASSERT_TRUE(test::wait_until([&] { return tab->url() == page("two.html"); }, 15000));
    // Rows can be written later than the URL changes, so the table is polled until it has the
    // three rows expected: the first page, the redirect and its target.
    ASSERT_TRUE(test::wait_until(
        [&] { return rows("SELECT url, redirect FROM History").size() == 3; }, 15000));
    EXPECT_EQ(rows("SELECT url, redirect FROM History ORDER BY rowid"),
              QStringList({one + "|0", redirect.toString(QUrl::FullyEncoded) + "|1", two + "|0"}));
    // The completion table has one row for each page with its title. The redirect URL is missing
    // from it, as it is no page the user would want to be offered.
    EXPECT_EQ(rows("SELECT url, title FROM CompletionHistory ORDER BY url"),
              QStringList({one + "|Page one", two + "|Page two"}));
}

TEST_F(TabbedBrowserTest, OnlyServerRedirectsAreRecordedAsRedirects)
{
    test::TempHistory temp;
    // Rows come back as "url|title|redirect" in the order they were inserted, which is the order
    // of the visits.
    const auto rows = [] {
        sql::Query query("SELECT url, title, redirect FROM History ORDER BY rowid");
        query.run();
        QStringList result;
        while (query.next()) {
            const QSqlRecord row = query.record();
            result << row.value(0).toString() + '|' + row.value(1).toString() + '|' +
                          row.value(2).toString();
        }
        return result;
    };
    // Pages that go on by themselves once loaded: by script, by script to
    // a server's redirect, and by a refresh.
    const auto chain = [](const QString &title, const QString &head, const QString &script) {
        // The handler is called long after chain() has returned, so it captures the strings by
        // value. Capturing the reference parameters by reference would leave it with dangling
        // ones.
        return [=](const test::HttpServer::Request &) {
            test::HttpServer::Response response;
            response.body = ("<!DOCTYPE html><html><head><title>" + title + "</title>" + head +
                             "</head><body><script>" + script + "</script></body></html>")
                                .toUtf8();
            return response;
        };
    };
    // The script waits for the load event and one more timer turn before it navigates. A
    // navigation during loading can replace the entry of the page, and the page would then not
    // count as a visit of its own.
    const auto later = [](const QString &target) {
        return "addEventListener('load', function() { setTimeout(function() { location.href = '" +
               target + "'; }, 0); });";
    };
    // This is the one step in the chain where a server answers with a redirect, so it is the one
    // that should be flagged. It is reached by script from /chain/two and leads to /chain/three.
    const QString moved = "/redirect-to?url=" + QUrl::toPercentEncoding("/chain/three");
    server->route("/chain/one", chain("Chain one", "", later("/chain/two")));
    server->route("/chain/two", chain("Chain two", "", later(moved)));
    server->route("/chain/three",
                  chain("Chain three", "<meta http-equiv='refresh' content='0; url=/chain/four'>", ""));
    server->route("/chain/four", chain("Chain four", "", ""));
    const auto url = [](const QString &path) { return server->url(path).toString(QUrl::FullyEncoded); };

    AbstractTab *tab = browser->tabopen(server->url("/chain/one"), std::optional<bool>(false));
    // The last page of the chain is awaited together with its title, so the rows of the earlier
    // pages are there before the next navigation starts.
    ASSERT_TRUE(test::wait_until([&] { return rows().contains(url("/chain/four") + "|Chain four|0"); },
                                 15000))
        << rows().join('\n').toStdString();
    // A server's redirect of a typed address, in this tab and in a new one.
    const QUrl redirect = server->url("/redirect-to?url=" + QUrl::toPercentEncoding(page("two.html").toString()));
    tab->load_url(redirect);
    ASSERT_TRUE(wait_loaded(tab));
    browser->tabopen(redirect, std::optional<bool>(false));
    ASSERT_TRUE(test::wait_until([&] { return rows().size() >= 8; }, 15000))
        << rows().join('\n').toStdString();
    // Eight rows are expected. Five come from the chain, where the redirect URL carries the title
    // of the page it led to and the flag 1, and the steps by script or refresh carry 0. The typed
    // redirect adds its own row and that of its target. The same address in a new tab adds the
    // redirect row again, but not a second row for two.html, the page recorded last.
    EXPECT_EQ(rows(), QStringList({url("/chain/one") + "|Chain one|0",
                                   url("/chain/two") + "|Chain two|0",
                                   url(moved) + "|Chain three|1",
                                   url("/chain/three") + "|Chain three|0",
                                   url("/chain/four") + "|Chain four|0",
                                   redirect.toString(QUrl::FullyEncoded) + "|Page two|1",
                                   page("two.html").toString() + "|Page two|0",
                                   redirect.toString(QUrl::FullyEncoded) + "|Page two|1"}))
        << rows().join('\n').toStdString();
}

TEST_F(TabbedBrowserTest, ClosingHundredTabsLeavesNoTabObjects)
{
    set("tabs.last_close", "close");
    // A QPointer turns null when its object is destroyed, so these can be checked after the tabs
    // are gone, which raw pointers could not.
    QVector<QPointer<AbstractTab>> opened;
    for (int i = 0; i < 100; ++i)
        opened << browser->tabopen(std::nullopt, std::optional<bool>(true));
    EXPECT_EQ(window->tab_registry().size(), 100);

    QSignalSpy close_window(browser, &TabbedBrowser::close_window);
    for (AbstractTab *tab : browser->widgets())
        browser->close_tab(tab);
    EXPECT_EQ(browser->tab_count(), 0);
    // The request to close the window belongs to the moment the last tab goes, so 100 closed tabs
    // give one signal.
    EXPECT_EQ(close_window.count(), 1);

    // Closed tabs are deleted later from the event loop, not inside close_tab(). The pending
    // deletions have to run before the registry and the pointers can show that nothing is left.
    flush_deletions();
    EXPECT_TRUE(test::wait_until([&] { return window->tab_registry().isEmpty(); }, 10000))
        << window->tab_registry().size();
    EXPECT_TRUE(std::all_of(opened.begin(), opened.end(),
                            [](const QPointer<AbstractTab> &tab) { return tab.isNull(); }));
}

TEST_F(TabbedBrowserTest, RemovingATabTheBrowserDoesNotHoldIsAnError)
{
    add_empty_tabs(2);
    TestWindow *other = make_window();
    AbstractTab *foreign = other->browser->tabopen();
    // The call must fail before it changes anything: the other window keeps its tab, and the tab
    // is not marked as on its way out, so it stays usable.
    EXPECT_THROW(browser->close_tab(foreign), TabDeletedError);
    EXPECT_EQ(other->browser->tab_count(), 1);
    EXPECT_EQ(browser->tab_count(), 2);
    EXPECT_FALSE(foreign->pending_removal());
}

// ---------------------------------------------------------------- signals, titles, indicators

TEST_F(TabbedBrowserTest, BackgroundLoadProgressNeverReachesTheWindow)
{
    open("one.html");
    // The spies are set up after the first page has loaded, so signals of the current tab do not
    // mix with those under test.
    QSignalSpy progress(browser, &TabbedBrowser::cur_progress);
    QSignalSpy started(browser, &TabbedBrowser::cur_load_started);
    QSignalSpy finished(browser, &TabbedBrowser::cur_load_finished);
    QSignalSpy url_changed(browser, &TabbedBrowser::cur_url_changed);

    AbstractTab *background = browser->tabopen(page("two.html"), std::optional<bool>(true));
    QSignalSpy own_progress(background, &AbstractTab::load_progress);
    ASSERT_TRUE(wait_loaded(background));
    // The background tab did report progress on its own signal. Without this check the empty
    // window signals below would also pass if nothing had been sent.
    EXPECT_FALSE(own_progress.isEmpty());
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_TRUE(started.isEmpty());
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(url_changed.isEmpty());

    // Once it is current, its signals reach the window.
    browser->widget()->setCurrentWidget(background);
    // The same tab sends the same kinds of signals again, this time as the current one. The
    // finished signal must arrive once, with true for a successful load.
    background->reload();
    ASSERT_TRUE(wait_loaded(background));
    EXPECT_FALSE(progress.isEmpty());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().first().toBool(), true);
}

TEST_F(TabbedBrowserTest, TitlesAndIndicatorsFollowTheLoads)
{
    AbstractTab *tab = open("one.html");
    EXPECT_TRUE(test::wait_until([&] { return window->windowTitle() == "Page one - tarnwick"; }))
        << window->windowTitle().toStdString();
    EXPECT_EQ(browser->widget()->tabText(0), "1: Page one");
    EXPECT_EQ(browser->widget()->tab_indicator_color(0), QColor("#00aa00"));
    EXPECT_EQ(browser->current_url(), page("one.html"));

    set("window.title_format", "{id}: {host}");
    // The new format is applied as soon as the setting changes, without a reload, so no waiting is
    // needed here.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("%1: 127.0.0.1").arg(window->win_id()));

    // The failed load happens in a background tab. Its own indicator turns to the error colour,
    // while the window title and the current tab remain those of the first tab.
    AbstractTab *failed = browser->tabopen(server->url("/status/404"), std::optional<bool>(true));
    ASSERT_TRUE(wait_loaded(failed));
    EXPECT_EQ(browser->widget()->tab_indicator_color(1), QColor("#ff0000"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("%1: 127.0.0.1").arg(window->win_id()));
    EXPECT_EQ(browser->current_widget(), tab);
}

// The indicator stripe of a rendered tab, sampled in its middle.
static QColor painted_indicator(TabWidget *widget, int index)
{
    TabBar *bar = widget->tab_bar();
    // grab() renders the bar into a pixmap at once, so the sample shows the state as it is
    // painted, not just the colour stored for the tab.
    const QImage image = bar->grab().toImage();
    // The stripe begins 2 + 1 = 3 pixels from the left edge of the tab and covers the offsets 3 to
    // 6, so offset 4 lies inside it. The offsets hold just for the padding and width that the
    // caller has set.
    const QRect rect = bar->tabRect(index);
    // tabs.padding left 2, indicator padding left 1, 4 pixels wide.
    return image.pixelColor(rect.left() + 4, rect.center().y());
}

TEST_F(TabbedBrowserTest, IndicatorMovesFromStartToStopWhileLoading)
{
    set("tabs.padding", QVariantMap{{"top", 2}, {"bottom", 2}, {"left", 2}, {"right", 2}});
    set("tabs.indicator.padding",
        QVariantMap{{"top", 1}, {"bottom", 1}, {"left", 1}, {"right", 1}});
    set("tabs.indicator.width", 4);
    set("colors.tabs.indicator.start", "#0000ff");
    set("colors.tabs.indicator.stop", "#00ff00");
    set("colors.tabs.indicator.error", "#ff0000");
    set("colors.tabs.indicator.system", "rgb");
    // The answer for the image is held back for 1.5 seconds. The page cannot finish before it,
    // which leaves time to look at a half loaded tab. The 404 of an image does not make the page
    // itself fail, so the load still ends in the stop colour.
    server->route(QStringLiteral("/slow.png"), [](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.status = 404;
        response.delay_ms = 1500;
        return response;
    });
    TabWidget *widget = browser->widget();
    AbstractTab *tab = browser->tabopen(
        server->url(QStringLiteral("/html?body=%3Cimg%20src=%22/slow.png%22%3E")));
    // The load is reported through the event loop, which has not run since tabopen(), so this spy
    // cannot miss the end of it.
    QSignalSpy finished(tab, &AbstractTab::load_finished);
    ASSERT_TRUE(test::wait_until([&] { return tab->progress() > 0 && tab->progress() < 100; }));
    // Painted changes wait at most the repaint interval.
    QTest::qWait(100);
    ASSERT_TRUE(finished.isEmpty()) << "the page loaded before the image arrived";
    const QColor loading = painted_indicator(widget, 0);
    EXPECT_EQ(loading, widget->tab_indicator_color(0));
    EXPECT_NE(loading, QColor("#0000ff"));
    EXPECT_NE(loading, QColor("#00ff00"));
    // Between #0000ff and #00ff00 in rgb the red channel stays 0, green grows and blue shrinks. A
    // partial load must therefore show some of both; halfway it would be about equal parts of
    // green and blue.
    EXPECT_EQ(loading.red(), 0);
    EXPECT_GT(loading.green(), 0);
    EXPECT_GT(loading.blue(), 0);

    ASSERT_TRUE(test::wait_until([&] { return !finished.isEmpty(); }, 15000));
    QTest::qWait(100);
    EXPECT_EQ(painted_indicator(widget, 0), QColor("#00ff00"));

    tab->load_url(server->url(QStringLiteral("/status/500")));
    // Waiting succeeds for a failed load as well, as it is about the end of the load and not its
    // result. The status 500 then shows in the error colour.
    ASSERT_TRUE(wait_loaded(tab));
    QTest::qWait(100);
    EXPECT_EQ(painted_indicator(widget, 0), QColor("#ff0000"));
}

TEST_F(TabbedBrowserTest, TabBarIsHiddenWhileTheCurrentTabIsFullscreen)
{
    AbstractTab *tab = open("one.html");
    open("two.html", true);
    TabBar *bar = browser->widget()->tab_bar();
    EXPECT_FALSE(bar->isHidden());
    // The test plays the part of the engine. The flag in the tab data is set before the signal is
    // sent, so that the code reacting to the signal finds the new state in both places.
    tab->data().fullscreen = true;
    Q_EMIT tab->fullscreen_requested(true);
    EXPECT_TRUE(bar->isHidden());
    tab->data().fullscreen = false;
    Q_EMIT tab->fullscreen_requested(false);
    EXPECT_FALSE(bar->isHidden());
}

TEST_F(TabbedBrowserTest, CrashedRendererShowsTheErrorPage)
{
    AbstractTab *tab = open("one.html");
    const std::optional<qint64> pid = tab->renderer_process_pid();
    // Without a process id there is nothing to kill, so the test must stop here and not
    // dereference an empty optional.
    ASSERT_TRUE(pid);
    // A real SIGKILL ends the renderer from outside, and the tab has to notice the loss on its own
    // and load the error page.
    ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGKILL), 0);
    const QString title =
        QStringLiteral("Error loading %1").arg(page("one.html").toDisplayString());
    EXPECT_TRUE(test::wait_until([&] { return tab->title() == title; }, 20000))
        << tab->title().toStdString();
    QString html;
    // The page source arrives through the callback some time later; as long as the string is empty
    // it has not come yet.
    tab->dump_async([&](const QString &text) { html = text; });
    ASSERT_TRUE(test::wait_until([&] { return !html.isEmpty(); }, 10000));
    // The text is compared up to the opening of the status, so the number that follows it does not
    // matter.
    EXPECT_TRUE(html.contains("Renderer process was killed (status ")) << html.toStdString();
}

// Counts the wheel events that reach an object.
class WheelCounter : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Wheel)
            ++count;
        // Returning false lets the event go on to its receiver, so counting does not change what
        // the tab does with it.
        return false;
    }
    int count = 0;
};

TEST_F(TabbedBrowserTest, WheelEventsGoToTheFocusedTab)
{
    // Sends one notch of the wheel, an angle of 120 in eighths of a degree, to the browser widget
    // and not to a tab, and returns whether it was accepted. A new event is built for each call,
    // so no accepted state is left over from the one before.
    const auto wheel = [&] {
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(browser, &event);
        return event.isAccepted();
    };
    EXPECT_FALSE(wheel());  // no tab: ignored

    AbstractTab *tab = browser->tabopen();
    WheelCounter counter;
    // The event is sent to the browser, so a count of 1 on the tab shows that it was passed on,
    // and once only.
    tab->installEventFilter(&counter);
    wheel();
    EXPECT_EQ(counter.count, 1);
}

// ---------------------------------------------------------------- modes and marks

TEST_F(TabbedBrowserTest, ModesOnTabChange)
{
    const struct
    {
        QString mode_on_change;
        KeyMode after_switch;
        KeyMode after_return;
    } cases[] = {
        {"normal", KeyMode::normal, KeyMode::normal},
        {"persist", KeyMode::insert, KeyMode::insert},
        {"restore", KeyMode::normal, KeyMode::insert},
    };
    for (const auto &c : cases) {
        TestWindow *w = make_window();
        set("tabs.mode_on_change", c.mode_on_change);
        add_empty_tabs(2, w->browser);
        // The first tab has to be current before insert mode is entered, because "restore" ties
        // the mode to the tab it was used in.
        w->browser->widget()->setCurrentIndex(0);
        modeman::enter(w->win_id(), KeyMode::insert, "test");
        w->browser->widget()->setCurrentIndex(1);
        const modeman::ModeManager &modes = modeman::instance(w->win_id());
        // In the "restore" case the second tab has no mode of its own and starts in normal mode,
        // while the return to the first brings insert back. "normal" drops the mode at the first
        // switch, so the return finds normal too, and "persist" carries insert through both.
        EXPECT_EQ(modes.mode(), c.after_switch) << c.mode_on_change.toStdString();
        w->browser->widget()->setCurrentIndex(0);
        EXPECT_EQ(modes.mode(), c.after_return) << c.mode_on_change.toStdString();
    }
}

TEST_F(TabbedBrowserTest, CaretModeIsLeftOnTabChangeEvenWhenModesPersist)
{
    set("tabs.mode_on_change", "persist");
    add_empty_tabs(2);
    modeman::ModeManager &modes = modeman::instance(window->win_id());
    modes.enter(KeyMode::caret, "test");
    // The last opened tab is current, so going to index 0 is a real tab change. Caret mode works
    // on the text of one page and cannot be carried over to another, whatever the setting says.
    browser->widget()->setCurrentIndex(0);
    EXPECT_EQ(modes.mode(), KeyMode::normal);
}

TEST_F(TabbedBrowserTest, LocalAndGlobalMarks)
{
    test::MessageRecorder messages;
    browser->set_mark("a");  // no tab yet
    browser->set_mark("'");
    browser->jump_mark("a");
    // Three calls give two errors. Setting the ' mark without a page stays quiet, since jumps set
    // that mark on their own and the user has not asked for it.
    EXPECT_EQ(messages.texts(MessageLevel::error),
              (QStringList{"Failed to set mark: url invalid", "Current URL is invalid!"}));

    AbstractTab *tab = open("long.html");
    // Scrolling takes effect asynchronously, so the position is polled after the request. The
    // lambda after this one does the polling alone, for jumps that start the scrolling themselves.
    const auto scroll_to = [&](int y) {
        tab->scroller().to_point(QPoint(0, y));
        return test::wait_until([&] { return tab->scroller().pos_px().y() == y; }, 10000);
    };
    const auto at = [&](int y) {
        return test::wait_until([&] { return tab->scroller().pos_px().y() == y; }, 10000);
    };
    ASSERT_TRUE(scroll_to(1000));
    // Both marks are set at 1000. The lower case one belongs to this page, the upper case one
    // remembers the page as well; the difference shows further down, once the tab has left
    // long.html.
    browser->set_mark("a");
    browser->set_mark("A");
    ASSERT_TRUE(scroll_to(300));
    // The jump itself stores the position 300 under ' before it scrolls to 1000, which is what
    // makes the jump back possible.
    browser->jump_mark("a");
    EXPECT_TRUE(at(1000));
    browser->jump_mark("'");  // where the last jump started
    EXPECT_TRUE(at(300));

    // A local mark ignores the fragment, but not another page.
    tab->load_url(QUrl(page("long.html").toString() + "#end"));
    ASSERT_TRUE(test::wait_until([&] { return tab->url().fragment() == "end"; }, 10000));
    browser->jump_mark("a");
    EXPECT_TRUE(at(1000));
    tab->load_url(page("one.html"));
    ASSERT_TRUE(wait_loaded(tab));
    // The errors from the time without a tab are still recorded and would spoil the comparison.
    messages.messages.clear();
    // Mark a exists, but on long.html, and b was not set anywhere. On one.html both count as not
    // set and give the same message.
    browser->jump_mark("a");
    browser->jump_mark("b");
    EXPECT_EQ(messages.texts(MessageLevel::error),
              (QStringList{"Mark a is not set", "Mark b is not set"}));

    // A global mark goes back to its page.
    browser->jump_mark("A");
    EXPECT_TRUE(test::wait_until([&] { return tab->url() == page("long.html"); }, 15000));
    // The page has to load before it can be scrolled, so the jump ends in a position that is
    // reached some time after the URL is.
    EXPECT_TRUE(at(1000));
    browser->jump_mark("B");
    EXPECT_EQ(messages.texts(MessageLevel::error).last(), "Mark B is not set");
}

// ---------------------------------------------------------------- commands

class TabbedBrowserCommandTest : public TabbedBrowserTest
{
};

TEST_F(TabbedBrowserCommandTest, TabCloseSelectsByOptionOrFlag)
{
    const struct
    {
        QString command;
        QString select_on_remove;
        int selected;  // index among the original tabs A B C
    } cases[] = {
        {"tab-close", "next", 2},       {"tab-close", "prev", 0},
        {"tab-close --prev", "next", 0}, {"tab-close -n", "prev", 2},
        {"tab-close -o", "next", 0},    {"tab-close --opposite", "prev", 2},
    };
    for (const auto &c : cases) {
        TestWindow *w = make_window();
        set("tabs.select_on_remove", c.select_on_remove);
        add_empty_tabs(3, w->browser);
        // The list keeps the original order A B C, so selected names a tab regardless of how the
        // indexes shift when B is closed.
        const QVector<AbstractTab *> tabs = w->browser->widgets();
        w->browser->widget()->setCurrentIndex(1);
        // B is closed from the middle, so both neighbours exist. "next" then selects C and "prev"
        // selects A, a flag overrides the option, and -o turns it around: "next" with -o gives A.
        commands::CommandRunner(w->win_id()).run(c.command);
        EXPECT_EQ(w->browser->current_widget(), tabs.at(c.selected)) << c.command.toStdString();
        // The override held for that close only.
        EXPECT_EQ(w->browser->widget()->tabBar()->selectionBehaviorOnRemove(),
                  config::cache()[QStringLiteral("tabs.select_on_remove")]
                      .value<QTabBar::SelectionBehavior>());
    }
}

TEST_F(TabbedBrowserCommandTest, TabCloseRefusals)
{
    // Without a tab the command fails with a message and touches nothing.
    EXPECT_EQ(run_error("tab-close"), "No WebView available yet!");
    add_empty_tabs(2);
    EXPECT_EQ(run_error("tab-close -p -n"), "Only one of -p/-n/-o can be given!");
    set("tabs.select_on_remove", "last-used");
    // "last-used" names no side, so there is no opposite to select. The command has to refuse it
    // and not close the tab with some other selection.
    EXPECT_EQ(run_error("tab-close -o"),
              "-o is not supported with 'tabs.select_on_remove' set to 'last-used'!");
    EXPECT_EQ(browser->tab_count(), 2);
}

TEST_F(TabbedBrowserCommandTest, TabCloseByCount)
{
    add_empty_tabs(3);
    const QVector<AbstractTab *> tabs = browser->widgets();
    // A count beyond the last tab does nothing and raises no error. The count 1 after it closes
    // the first tab, although the last one is current.
    run("tab-close", 7);
    EXPECT_EQ(browser->tab_count(), 3);
    run("tab-close", 1);
    EXPECT_EQ(browser->widgets(), (QVector<AbstractTab *>{tabs[1], tabs[2]}));
}

TEST_F(TabbedBrowserCommandTest, PinnedTabsAreClosedOnlyAfterConfirmation)
{
    // The recorder has to exist before the command runs, because without a receiver for questions
    // the pinned tab is refused with an error instead.
    QuestionRecorder asked;
    add_empty_tabs(3);
    run("tab-pin");
    ASSERT_TRUE(browser->current_widget()->data().pinned);

    run("tab-close");
    ASSERT_EQ(asked.questions.size(), 1);
    usertypes::Question *question = asked.questions.first();
    EXPECT_EQ(question->title(), "Pinned Tab");
    EXPECT_EQ(question->text(), "Are you sure you want to close a pinned tab?");
    // The default is no, so confirming without reading keeps the tab.
    EXPECT_EQ(question->default_value(), QVariant(false));
    // The command has returned, but the tab stays until the question is answered. An answer of no
    // leaves all three tabs in place.
    EXPECT_EQ(browser->tab_count(), 3);
    QuestionRecorder::answer(question, false);
    EXPECT_EQ(browser->tab_count(), 3);

    run("tab-close");
    QuestionRecorder::answer(asked.questions.last(), true);
    EXPECT_EQ(browser->tab_count(), 2);

    // --force skips the question; a destroyed tab withdraws it.
    run("tab-pin");
    run("tab-close --force");
    EXPECT_EQ(browser->tab_count(), 1);
    EXPECT_EQ(asked.questions.size(), 2);
    run("tab-pin");
    run("tab-close");
    ASSERT_EQ(asked.questions.size(), 3);
    // The question may be destroyed together with the tab it is about, so it is held in a
    // QPointer.
    QPointer<usertypes::Question> withdrawn = asked.questions.last();
    bool aborted = false;
    QObject::connect(withdrawn, &usertypes::Question::aborted, [&] { aborted = true; });
    set("tabs.last_close", "close");
    // The tab is closed past the command while its question is still open. The question must be
    // aborted when the tab is destroyed, or a later yes would refer to a tab that no longer
    // exists.
    browser->close_tab(browser->current_widget());
    flush_deletions();
    EXPECT_TRUE(aborted);
}

TEST_F(TabbedBrowserCommandTest, TabOnlyClosesTheOthersAsOneUndoGroup)
{
    for (const char *name : {"one.html", "two.html", "three.html", "long.html"})
        open(name);
    browser->widgets().at(1)->set_pinned(true);
    browser->widget()->setCurrentIndex(2);

    test::MessageRecorder messages;
    // The old flag still works like --pinned close, so the pinned two.html goes as well, and the
    // warning names the new spelling.
    run("tab-only --force");
    EXPECT_EQ(messages.texts(MessageLevel::warning),
              QStringList{"--force is deprecated, use --pinned close instead."});
    EXPECT_EQ(paths(browser), QStringList{"/data/three.html"});

    // One undo brings back three tabs, since they were closed as one group. They return to both
    // sides of three.html in their old order, and two.html is pinned again.
    run("undo");
    ASSERT_TRUE(test::wait_until([&] {
        return paths(browser) == QStringList{"/data/one.html", "/data/two.html",
                                             "/data/three.html", "/data/long.html"};
    }, 15000)) << paths(browser).join(' ').toStdString();
    EXPECT_EQ(pinned(browser), (QVector<bool>{false, true, false, false}));
}

TEST_F(TabbedBrowserCommandTest, TabOnlyWithPinnedTabs)
{
    QuestionRecorder asked;
    // With C current, --prev keeps the tabs on its left and closes D, --next keeps those on its
    // right and closes A, where B stays because of its pin. The plain command closes A and D right
    // away and asks about B.
    const struct
    {
        QString command;
        QStringList kept;  // of A, B (pinned), C (current), D
        int questions;
    } cases[] = {
        {"tab-only --pinned keep", {"B", "C"}, 0},
        {"tab-only -P close", {"C"}, 0},
        {"tab-only", {"B", "C"}, 1},
        {"tab-only --prev --pinned keep", {"A", "B", "C"}, 0},
        {"tab-only --next --pinned keep", {"B", "C", "D"}, 0},
    };
    for (const auto &c : cases) {
        TestWindow *w = make_window();
        add_empty_tabs(4, w->browser);
        QHash<AbstractTab *, QString> names;
        for (int i = 0; i < 4; ++i)
            names.insert(w->browser->widgets().at(i), QString(QChar('A' + i)));
        w->browser->widgets().at(1)->set_pinned(true);
        w->browser->widget()->setCurrentIndex(2);
        // One recorder serves all cases, so the questions of the previous case are dropped before
        // the next command.
        asked.questions.clear();
        commands::CommandRunner(w->win_id()).run(c.command);
        QStringList kept;
        for (AbstractTab *tab : w->browser->widgets())
            kept << names.value(tab);
        EXPECT_EQ(kept, c.kept) << c.command.toStdString();
        ASSERT_EQ(asked.questions.size(), c.questions) << c.command.toStdString();
        for (const QPointer<usertypes::Question> &question : asked.questions) {
            EXPECT_EQ(question->title(), "Pinned Tab");
            EXPECT_EQ(question->text(), "Are you sure you want to close pinned tabs?");
        }
    }
}

TEST_F(TabbedBrowserCommandTest, TabOnlyConfirmedClosesPinnedTabs)
{
    QuestionRecorder asked;
    add_empty_tabs(3);
    browser->widgets().at(0)->set_pinned(true);
    browser->widget()->setCurrentIndex(1);
    run("tab-only");
    ASSERT_EQ(asked.questions.size(), 1);
    // The unpinned tab is closed without waiting for the answer. The pinned one follows when the
    // question is answered with yes.
    EXPECT_EQ(browser->tab_count(), 2);
    QuestionRecorder::answer(asked.questions.first(), true);
    EXPECT_EQ(browser->tab_count(), 1);
}

TEST_F(TabbedBrowserCommandTest, PinnedTabsStayWithAReasonWhileNoQuestionCanBeShown)
{
    // Nothing receives questions here: a question that cannot be shown is
    // no "no"; the user learns what was not done and how to force it.
    ASSERT_FALSE(message::global_bridge().can_ask());
    add_empty_tabs(3);
    browser->widgets().at(0)->set_pinned(true);
    browser->widget()->setCurrentIndex(0);
    test::MessageRecorder messages;
    run("tab-close");
    EXPECT_EQ(browser->tab_count(), 3);
    browser->widget()->setCurrentIndex(2);
    run("tab-only");
    EXPECT_EQ(browser->tab_count(), 2) << "the other unpinned tab is closed";
    // This signal of the tab widget is what a click on a close button sends. It must protect the
    // pinned tab in the same way as the command, with the same message.
    browser->widget()->tabCloseRequested(0);
    EXPECT_EQ(browser->tab_count(), 2);
    EXPECT_EQ(messages.texts(MessageLevel::error),
              QStringList({"Pinned tab not closed: can't ask for confirmation yet (use :tab-close --force)",
                           "Pinned tabs not closed: can't ask for confirmation yet (use :tab-only "
                           "--pinned close)",
                           "Pinned tab not closed: can't ask for confirmation yet (use :tab-close --force)"}));
    // The count 1 picks the pinned tab at index 0, and --force closes it without a question, as
    // the messages suggest. The remaining tab is the unpinned one.
    run("tab-close --force", 1);
    EXPECT_EQ(browser->tab_count(), 1);
    EXPECT_FALSE(browser->widgets().at(0)->data().pinned);
}

TEST_F(TabbedBrowserCommandTest, TabOnlyRefusals)
{
    EXPECT_EQ(run_error("tab-only"), "Failed to get current tab for :tab-only");
    add_empty_tabs(2);
    EXPECT_EQ(run_error("tab-only -p -n"), "Only one of -p/-n can be given!");
    EXPECT_EQ(browser->tab_count(), 2);
}

TEST_F(TabbedBrowserCommandTest, TabPinTogglesTheTabByCount)
{
    add_empty_tabs(2);
    QSignalSpy pinned_changed(browser->widgets().at(0), &AbstractTab::pinned_changed);
    // The second tab is current, so the count has to decide: 1 pins the first tab, which is why
    // the spy watches index 0.
    run("tab-pin", 1);
    EXPECT_EQ(pinned(browser), (QVector<bool>{true, false}));
    EXPECT_EQ(pinned_changed.count(), 1);
    EXPECT_EQ(browser->widget()->tabText(0), "1");  // tabs.title.format_pinned
    run("tab-pin", 1);
    // A count beyond the last tab is ignored; it neither fails nor falls back to the current tab.
    run("tab-pin", 5);
    EXPECT_EQ(pinned(browser), (QVector<bool>{false, false}));
}

TEST_F(TabbedBrowserCommandTest, TabNextAndPrevWrapByOption)
{
    // With wrapping the target is taken modulo the three tabs: 1 + 5 = 6 gives 0, and 0 - 4 = -4
    // gives 2. The last needs care, since -4 % 3 is -1 in C++. Without wrapping the tab stays at
    // the end it has reached.
    const struct
    {
        int start;
        QString command;
        int count;
        bool wrap;
        int expected;
    } cases[] = {
        {0, "tab-next", 1, true, 1},  {2, "tab-next", 1, true, 0},  {2, "tab-next", 1, false, 2},
        {0, "tab-prev", 1, true, 2},  {0, "tab-prev", 1, false, 0}, {1, "tab-next", 5, true, 0},
        {0, "tab-prev", 4, true, 2},  {2, "tab-prev", 2, false, 0},
    };
    add_empty_tabs(3);
    for (const auto &c : cases) {
        set("tabs.wrap", c.wrap);
        browser->widget()->setCurrentIndex(c.start);
        run(c.command, c.count);
        EXPECT_EQ(current_index(), c.expected)
            << c.start << " " << c.command.toStdString() << " " << c.count << " " << c.wrap;
    }
}

TEST_F(TabbedBrowserCommandTest, TabFocusByIndex)
{
    add_empty_tabs(4);
    run("tab-focus 3");
    EXPECT_EQ(current_index(), 2);
    run("tab-focus 1");
    EXPECT_EQ(current_index(), 0);
    run("tab-focus 1");  // the current one: back to the last focused
    EXPECT_EQ(current_index(), 2);
    // With --no-last, asking for the current tab keeps it. Without the flag this would go back to
    // index 0, the tab focused before.
    run("tab-focus 3 --no-last");
    EXPECT_EQ(current_index(), 2);
    run("tab-focus 1", 2);  // the count wins
    EXPECT_EQ(current_index(), 1);
    // Negative indexes count from the end, so -1 is the fourth tab. The call goes to the
    // dispatcher directly, past the command parser.
    window->dispatcher->tab_focus(-1, false, std::nullopt);
    EXPECT_EQ(current_index(), 3);
    // The last focused tab is the one at index 1, left by the jump to the end.
    run("tab-focus last");
    EXPECT_EQ(current_index(), 1);
    EXPECT_EQ(run_error("tab-focus 9"), "There's no tab with index 9!");

    test::MessageRecorder messages;
    run("tab-focus");
    EXPECT_EQ(current_index(), 2);
    EXPECT_EQ(messages.texts(MessageLevel::warning),
              QStringList{"Using :tab-focus without count is deprecated, use :tab-next instead."});
}

TEST_F(TabbedBrowserCommandTest, TabFocusWalksTheFocusStack)
{
    EXPECT_EQ(run_error("tab-focus stack-prev"), "Could not find requested tab!");
    add_empty_tabs(4);
    const QVector<AbstractTab *> tabs = browser->widgets();
    for (int index : {0, 1, 2})
        browser->widget()->setCurrentIndex(index);
    // Walking the stack must not record the steps as new focus changes. Otherwise the second
    // stack-prev would return to tabs[2] and not go on to tabs[0].
    run("tab-focus stack-prev");
    EXPECT_EQ(browser->current_widget(), tabs[1]);
    run("tab-focus stack-prev");
    EXPECT_EQ(browser->current_widget(), tabs[0]);
    run("tab-focus stack-next");
    EXPECT_EQ(browser->current_widget(), tabs[1]);

    // A closed tab drops out of the stack.
    for (int index : {2, 3})
        browser->widget()->setCurrentIndex(index);
    // The stack holds 0, 1 and 2 with tabs[3] current. Closing tabs[2] must remove its entry, so
    // that the next step skips to tabs[1] and does not reach for a closed tab.
    browser->close_tab(tabs[2]);
    browser->widget()->setCurrentWidget(tabs[3]);
    run("tab-focus stack-prev");
    EXPECT_EQ(browser->current_widget(), tabs[1]);
    run("tab-focus stack-prev");
    EXPECT_EQ(browser->current_widget(), tabs[0]);
}

TEST_F(TabbedBrowserCommandTest, FocusStackIsBounded)
{
    set("tabs.focus_stack_size", 1);
    add_empty_tabs(3);
    const QVector<AbstractTab *> tabs = browser->widgets();
    for (int index : {0, 1, 2})
        browser->widget()->setCurrentIndex(index);
    // With room for one entry the stack remembers tabs[1], the tab left last, and has already
    // dropped tabs[0]. The second step back finds nothing.
    run("tab-focus stack-prev");
    EXPECT_EQ(browser->current_widget(), tabs[1]);
    EXPECT_EQ(run_error("tab-focus stack-prev"), "Could not find requested tab!");
}

TEST_F(TabbedBrowserCommandTest, TabMove)
{
    // Positions in commands and messages are 1-based, the expected indexes 0-based: "tab-move 3"
    // ends at index 2. Moving left from the first tab without wrapping aims at position 0 and is
    // refused, and so is position 5 with four tabs. With neither argument nor count the tab goes
    // to the front.
    const struct
    {
        int start;
        QString command;
        std::optional<int> count;
        bool wrap;
        int expected;  // index of the moved tab; -1: refused
        QString error;
    } cases[] = {
        {0, "tab-move -", std::nullopt, true, 3, ""},
        {0, "tab-move -", std::nullopt, false, -1, "Can't move tab to position 0!"},
        {1, "tab-move +", 2, true, 3, ""},
        {3, "tab-move +", std::nullopt, false, -1, "Can't move tab to position 5!"},
        {0, "tab-move 3", std::nullopt, true, 2, ""},
        {2, "tab-move", 1, true, 0, ""},
        {2, "tab-move", std::nullopt, true, 0, ""},
        {1, "tab-move 9", std::nullopt, true, -1, "Can't move tab to position 9!"},
        {1, "tab-move 0", std::nullopt, true, -1, "Can't move tab to position 0!"},
    };
    add_empty_tabs(4);
    for (const auto &c : cases) {
        set("tabs.wrap", c.wrap);
        browser->widget()->setCurrentIndex(c.start);
        AbstractTab *moving = browser->current_widget();
        const QVector<AbstractTab *> before = browser->widgets();
        // An accepted move gives an empty error, so the same call covers both kinds of cases.
        EXPECT_EQ(run_error(c.command, c.count), c.error) << c.command.toStdString();
        if (c.expected < 0) {
            EXPECT_EQ(browser->widgets(), before) << c.command.toStdString();
        } else {
            EXPECT_EQ(browser->widget()->indexOf(moving), c.expected) << c.command.toStdString();
            // The moved tab has to stay current. The four tabs are shared by all cases and change
            // their order, so the check is made by pointer and not by index.
            EXPECT_EQ(browser->current_widget(), moving);
        }
    }
    browser->widget()->setCurrentIndex(0);
    // Counted from the end of four tabs, -1 is index 3 and -2 is index 2.
    window->dispatcher->tab_move(-2, std::nullopt);  // from the end
    EXPECT_EQ(current_index(), 2);
}

// ---------------------------------------------------------------- the signal filter

class SignalFilterTest : public TabbedBrowserTest
{
};

TEST_F(SignalFilterTest, PassesOnlySignalsOfTheCurrentTab)
{
    AbstractTab *first = browser->tabopen();
    AbstractTab *second = browser->tabopen(std::nullopt, std::optional<bool>(true));
    SignalFilter filter(*browser);
    QSignalSpy spy(browser, &TabbedBrowser::cur_progress);
    // The result is a callable that sends the given browser signal on behalf of one tab. It is
    // bound to that tab here, before any signal is sent.
    const auto from_first = filter.create(browser, &TabbedBrowser::cur_progress, first);
    const auto from_second = filter.create(browser, &TabbedBrowser::cur_progress, second);
    const auto values = [&] {
        QList<int> result;
        for (const QVariantList &args : spy)
            result << args.first().toInt();
        return result;
    };

    from_first(10);
    from_second(20);
    EXPECT_EQ(values(), QList<int>{10});
    browser->widget()->setCurrentWidget(second);
    // The callables are the ones made before the switch, and now the other one passes. Which tab
    // is current is thus checked at each call and not fixed when the callable is made.
    from_first(30);
    from_second(40);
    EXPECT_EQ(values(), (QList<int>{10, 40}));

    // A tab on its way out, and one that is gone, pass nothing.
    browser->close_tab(second);
    // The tab is closed but not yet deleted here. After the deletions have run, the same callable
    // is called once more and must cope with a tab that no longer exists.
    from_second(50);
    flush_deletions();
    from_second(60);
    EXPECT_EQ(values(), (QList<int>{10, 40}));
}

TEST_F(SignalFilterTest, ForwardsEveryArgument)
{
    AbstractTab *tab = browser->tabopen();
    SignalFilter filter(*browser);
    QSignalSpy scroll(browser, &TabbedBrowser::cur_scroll_perc_changed);
    QSignalSpy status(browser, &TabbedBrowser::cur_load_status_changed);
    // The callable takes the arguments of its signal, here two integers and below one enum value,
    // and has to hand them on complete and in order.
    filter.create(browser, &TabbedBrowser::cur_scroll_perc_changed, tab)(12, 34);
    filter.create(browser, &TabbedBrowser::cur_load_status_changed,
                  tab)(usertypes::LoadStatus::warn);
    ASSERT_EQ(scroll.count(), 1);
    EXPECT_EQ(scroll.first(), (QVariantList{12, 34}));
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status.first().first().value<usertypes::LoadStatus>(), usertypes::LoadStatus::warn);
}

}  // namespace tarn::test_tabbedbrowser
