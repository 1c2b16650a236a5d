/*
 * Checks the helper objects of a web engine tab for scrolling, printing, history and caret on real
 * pages, and the binary history format without a tab. Most actions only start something in the
 * engine, so the tests act, wait for the page, a signal or the server to show the effect, and then
 * compare. The history part first pins down the stream byte layout by reading it field by field,
 * then restores entries into live tabs. Page hit counts and saved titles that differ from real
 * ones show which entries were truly loaded.
 */
#include "browser/webengine/webenginetab_companions.h"
#include "browser_testutil.h"
#include "keyinput/modeman.h"
#include "utils/clipboard.h"
#include "utils/loghandlers.h"
#include "utils/qtutils.h"

#include <QDataStream>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QTest>

namespace tarn::test_webenginecompanions {

using browser_test::WebEngineTabTest;
using browsertab::SelectionState;
using browsertab::TabHistoryItem;
using usertypes::KeyMode;

// ---------------------------------------------------------------- scrolling

TEST_F(WebEngineTabTest, PageAsTallAsTheViewIsAtTheBottom)
{
    ASSERT_EQ(load(page("long.html")), true);
    // Moves away from both ends first. Otherwise at_bottom() could already be true from this page,
    // and the wait after the next load would prove nothing about the new one.
    tab->scroller().to_perc(std::nullopt, 50);
    ASSERT_TRUE(test::wait_until([&] { return tab->scroller().pos_perc().second == 50; }));
    ASSERT_FALSE(tab->scroller().at_bottom());

    ASSERT_EQ(load(page("exact.html")), true);
    EXPECT_TRUE(test::wait_until([&] { return tab->scroller().at_bottom(); }));
    // With nothing to scroll, the position is 0 percent although the page is at its top and its
    // bottom at once. Code that took 100 percent as the sign of the bottom would miss this case.
    EXPECT_EQ(tab->scroller().pos_perc(), qMakePair(0, 0));
    EXPECT_TRUE(tab->scroller().at_top());
}

TEST_F(WebEngineTabTest, ScrollJumpsLandWhereTheMathsSays)
{
    ASSERT_EQ(load(page("long.html")), true);
    browsertab::AbstractScroller &scroller = tab->scroller();
    const int view_height = run_js("window.innerHeight").toInt();
    ASSERT_GT(view_height, 0);
    // The page is 5000 pixels tall, and its top edge can move only by what does not fit into the
    // view. With a view of 600 pixels that leaves 4400.
    const int scrollable = 5000 - view_height;

    scroller.delta_page(0, 1);
    ASSERT_TRUE(test::wait_until([&] { return scroller.pos_px().y() == view_height; }))
        << scroller.pos_px().y();
    scroller.delta_page(0, -0.5);
    // One page down and half a page up leaves half a view: with 600 pixels, 600 - 300 = 300.
    ASSERT_TRUE(test::wait_until([&] { return scroller.pos_px().y() == view_height / 2; }))
        << scroller.pos_px().y();

    scroller.to_perc(std::nullopt, 25);
    // Percentages refer to the scrollable range, not to the page height: with a range of 4400
    // pixels, 25 percent is 1100 and not 1250.
    ASSERT_TRUE(test::wait_until([&] { return scroller.pos_px().y() == scrollable / 4; }))
        << scroller.pos_px().y();
    EXPECT_EQ(scroller.pos_perc().second, 25);
    scroller.to_perc(std::nullopt, 100);
    ASSERT_TRUE(test::wait_until([&] { return scroller.at_bottom(); }));
    EXPECT_EQ(scroller.pos_px().y(), scrollable);
}

TEST_F(WebEngineTabTest, KeyScrollingFakesAtMostAThousandPresses)
{
    ASSERT_EQ(load(page("keycount.html")), true);
    tab->scroller().down(5000);
    // Waits for at least 1000 and not exactly 1000, so that an overshoot ends the wait and is
    // caught by the comparison below. The longer timeout allows for that many key events.
    ASSERT_TRUE(test::wait_until([&] { return run_js("keydowns").toInt() >= 1000; }, 30000));
    // Gives surplus key presses time to arrive. Without the pause, a count that merely passes
    // through 1000 would look like a correct limit.
    QTest::qWait(500);
    EXPECT_EQ(run_js("keydowns").toInt(), 1000);
    tab->scroller().bottom();
    // Scrolling to the bottom by key takes a single press, so the count goes from 1000 to 1001.
    ASSERT_TRUE(test::wait_until([&] { return run_js("keydowns").toInt() == 1001; }));
}

// ---------------------------------------------------------------- printing

TEST_F(WebEngineTabTest, ClosingATabWhileItPrintsAPdfFinishesThePdf)
{
    // The engine used to crash when the page went away before it reported
    // the end of the PDF.
    ASSERT_EQ(load(page("long.html")), true);
    QTemporaryDir dir;
    const QString path = dir.filePath("page.pdf");
    // Watches the page without owning it, and turns null when the page is deleted. The page has to
    // outlive its tab until the PDF is done.
    QPointer<QWebEnginePage> engine_page = tab->view()->page();
    // Connected before printing starts and to the page, not the tab, because the tab is already
    // gone when the signal comes.
    QSignalSpy printed(engine_page.data(), &QWebEnginePage::pdfPrintingFinished);
    tab->printing().to_pdf(path);
    delete tab;
    // The tab was deleted by hand, so the fixture's pointer is cleared and does not keep pointing
    // at freed memory.
    tab = nullptr;
    ASSERT_TRUE(test::wait_until([&] { return !printed.isEmpty(); }, 30000));
    // The second argument of the signal tells whether the PDF was written successfully; the first
    // is the path.
    EXPECT_TRUE(printed.first().at(1).toBool());
    // Checked after the signal: the page must finish the job first, but must not stay around
    // forever.
    EXPECT_TRUE(test::wait_until([&] { return engine_page.isNull(); }));
    QFile pdf(path);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
}

// ---------------------------------------------------------------- history stream

TabHistoryItem history_item(const QUrl &url, const QString &title, bool active = false)
{
    // The original URL starts out equal to the URL, and the last visit stays unset, so tests that
    // care about either one set it themselves.
    TabHistoryItem item;
    item.url = url;
    item.original_url = url;
    item.title = title;
    item.active = active;
    return item;
}

TEST(WebEngineHistoryStream, HeaderAndItemsInTheEnginesFormat)
{
    TabHistoryItem first = history_item(QUrl("https://a.example/"), "A");
    first.last_visited = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    // Only the second item is active, hence the current index 1 in the header below.
    const QByteArray data =
        webengine::serialize_history({first, history_item(QUrl("https://b.example/"), "B", true)});

    QDataStream stream(data);
    // The checked numbers and flags start with values other than the expected ones, so a field
    // that was not read cannot pass by accident.
    qint32 version = 0, count = 0, current = 0;
    stream >> version >> count >> current;
    EXPECT_EQ(version, 3);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(current, 1);
    QUrl url, referrer, original;
    QString title;
    QByteArray state;
    qint32 transition = -1, policy = -1, status = 0;
    bool post = true, user_agent = true;
    qint64 timestamp = 0;
    // QDataStream stores no field names or types here, so the order and the exact types of these
    // variables are the format. Reading one field with another width would shift all that follow.
    stream >> url >> title >> state >> transition >> post >> referrer >> policy >> original
        >> user_agent >> timestamp >> status;
    check_qdatastream(stream);
    EXPECT_EQ(url, QUrl("https://a.example/"));
    EXPECT_EQ(title, "A");
    EXPECT_TRUE(state.isEmpty());
    EXPECT_EQ(transition, 0);
    EXPECT_FALSE(post);
    EXPECT_TRUE(referrer.isEmpty());
    EXPECT_EQ(original, QUrl("https://a.example/"));
    // The offset is added in milliseconds and the sum then multiplied by 1000: 1000 +
    // 11644516800000 gives 11644516801000, written as 11644516801000000.
    EXPECT_EQ(timestamp, (1000 + 11644516800000LL) * 1000);
    EXPECT_EQ(status, 200);
    // An item without a known visit counts from the offset alone.
    stream >> url >> title >> state >> transition >> post >> referrer >> policy >> original
        >> user_agent >> timestamp >> status;
    EXPECT_EQ(timestamp, 11644516800000LL * 1000);
    // Two items were announced and two were read, so anything left over would be data outside the
    // format.
    EXPECT_TRUE(stream.atEnd());
}

TEST(WebEngineHistoryStream, ExactlyOneItemMustBeActive)
{
    const TabHistoryItem active = history_item(QUrl("https://a.example/"), "A", true);
    const TabHistoryItem inactive = history_item(QUrl("https://b.example/"), "B");
    // The message names the positions of the first two active items, counted from 0: with the
    // inactive item between them these are 0 and 2.
    const struct
    {
        QVector<TabHistoryItem> items;
        QString error;
    } cases[] = {
        {{active, inactive, active}, "Multiple active items (0 and 2) found!"},
        {{inactive, inactive}, "No active item found!"},
    };
    for (const auto &c : cases) {
        try {
            webengine::serialize_history(c.items);
            ADD_FAILURE() << c.error.toStdString();
        } catch (const ValueError &e) {
            EXPECT_EQ(e.text(), c.error);
        }
    }
    // An empty history is the exception to the rule: there is no item that could be active, so it
    // is written with a count of 0 and the index -1 instead of raising an error.
    QDataStream empty(webengine::serialize_history({}));
    qint32 version = 0, count = -1, current = 0;
    empty >> version >> count >> current;
    EXPECT_EQ(count, 0);
    EXPECT_EQ(current, -1);
}

TEST(WebEngineHistoryStream, ParsingGivesTheItemsBack)
{
    // The escaped path and the letter outside ASCII show that neither the URL nor the title is
    // changed on the way through the stream.
    TabHistoryItem first = history_item(QUrl("https://a.example/%C3%A4"), "A \u00e4");
    // The odd 123 milliseconds would be lost if the time were stored in whole seconds.
    first.last_visited = QDateTime::fromMSecsSinceEpoch(1600000000123);
    TabHistoryItem second = history_item(QUrl("https://b.example/"), "B", true);
    // Differs from the URL so that mixing up the two fields would show.
    second.original_url = QUrl("https://b.example/redirect");
    const QVector<TabHistoryItem> items =
        webengine::parse_history(webengine::serialize_history({first, second}));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.at(0).url, first.url);
    EXPECT_EQ(items.at(0).title, first.title);
    EXPECT_FALSE(items.at(0).active);
    EXPECT_EQ(items.at(0).last_visited, first.last_visited);
    EXPECT_EQ(items.at(1).original_url, QUrl("https://b.example/redirect"));
    EXPECT_TRUE(items.at(1).active);
    // An unset visit is written as the bare offset, and reading that offset has to give "unset"
    // again, not a visit at the epoch.
    EXPECT_FALSE(items.at(1).last_visited.has_value());
}

// Restoring a tab's history from session entries on the real engine.
class RestoredHistoryTest : public WebEngineTabTest
{
protected:
    // The titles begin with "Saved", while the pages call themselves "Page one" and so on, so a
    // title tells whether an entry was really loaded. An index outside 0 to 2, such as -1, leaves
    // every entry inactive.
    QVector<TabHistoryItem> three_pages(int active)
    {
        QVector<TabHistoryItem> items;
        int i = 0;
        for (const char *name : {"one", "two", "three"}) {
            items << history_item(page(QStringLiteral("%1.html").arg(name)),
                                  QStringLiteral("Saved %1").arg(name), i == active);
            ++i;
        }
        return items;
    }

    int hits(const char *name) const
    {
        return server->hits(QStringLiteral("/data/%1.html").arg(name));
    }

    // The URLs of the tab's history, and its current index.
    QPair<QStringList, int> history_of(browsertab::AbstractTab *of)
    {
        // Keeps only the file names, so the expected lists do not depend on the address of the
        // test server.
        QStringList urls;
        for (const browsertab::HistoryItem &item : of->history().items())
            urls << item.url.fileName();
        return {urls, of->history().current_idx()};
    }

    // Runs a history step and waits for its load.
    std::optional<bool> step(const std::function<void()> &how)
    {
        return browser_test::wait_for_load(tab, how);
    }
};

TEST_F(RestoredHistoryTest, EveryEntryComesBackAndOnlyTheActiveOneLoads)
{
    // The counts are compared as differences, so requests made before this point do not matter.
    const int before[] = {hits("one"), hits("two"), hits("three")};
    ASSERT_EQ(step([&] { tab->history().private_api().load_items(three_pages(1)); }), true);
    EXPECT_EQ(history_of(tab), qMakePair(QStringList({"one.html", "two.html", "three.html"}), 1));
    EXPECT_EQ(tab->url(), page("two.html"));
    // The active entry was loaded and shows its real title, whereas the entry before it still has
    // the saved one.
    EXPECT_EQ(tab->title(), "Page two");
    EXPECT_EQ(tab->history().item_at(0).title, "Saved one") << "not loaded, the saved title";
    EXPECT_EQ(hits("one") - before[0], 0);
    EXPECT_EQ(hits("two") - before[1], 1);
    EXPECT_EQ(hits("three") - before[2], 0);

    // Going back loads an entry that has existed only as restored data until now, so its title
    // changes from "Saved one" to "Page one".
    ASSERT_EQ(step([&] { tab->history().back(); }), true);
    EXPECT_EQ(history_of(tab), qMakePair(QStringList({"one.html", "two.html", "three.html"}), 0));
    EXPECT_EQ(tab->title(), "Page one");
    EXPECT_FALSE(tab->history().can_go_back());

    // Jumps from index 0 straight to 2, over the entry between them.
    ASSERT_EQ(step([&] { tab->history().forward(2); }), true);
    EXPECT_EQ(history_of(tab), qMakePair(QStringList({"one.html", "two.html", "three.html"}), 2));
    EXPECT_EQ(tab->title(), "Page three");

    // A new page from the middle drops the entries after it, as always.
    ASSERT_EQ(step([&] { tab->history().back(); }), true);
    ASSERT_EQ(load(page("search.html")), true);
    // The step back led to index 1. The new page takes index 2 and replaces three.html, so the
    // list keeps its length of three.
    EXPECT_EQ(history_of(tab), qMakePair(QStringList({"one.html", "two.html", "search.html"}), 2));
    ASSERT_EQ(step([&] { tab->history().back(2); }), true);
    EXPECT_EQ(tab->url(), page("one.html"));
    EXPECT_EQ(tab->title(), "Page one");
}

TEST_F(RestoredHistoryTest, SerialisedRestoredHistoryMovesToAnotherTab)
{
    ASSERT_EQ(step([&] { tab->history().private_api().load_items(three_pages(2)); }), true);
    // Taken from a history that was itself restored, so entries the engine has never loaded must
    // survive being written out again.
    const QByteArray data = tab->history().private_api().serialize();
    browsertab::AbstractTab *other = browser->tabopen(std::nullopt, false);
    ASSERT_EQ(browser_test::wait_for_load(
                  other, [&] { other->history().private_api().deserialize(data); }),
              true);
    EXPECT_EQ(history_of(other), qMakePair(QStringList({"one.html", "two.html", "three.html"}), 2));
    EXPECT_EQ(other->title(), "Page three");
    // This entry was not loaded in either tab, so its title can only have come through the
    // serialised data.
    EXPECT_EQ(other->history().item_at(1).title, "Saved two");
}

TEST_F(RestoredHistoryTest, PlaceholderStandsForTheEntryBeforeIt)
{
    // No real entry is active. The placeholder inserted at index 2 is, which makes the list one,
    // two, placeholder, three.
    QVector<TabHistoryItem> items = three_pages(-1);
    items.insert(2, history_item(QUrl("tarn://back#Saved%20two"), "Saved two", true));
    // The zoom is stored with the entry that the placeholder stands for and must be applied
    // although that entry was not marked active itself.
    items[1].user_data.insert("zoom", 1.5);
    ASSERT_EQ(step([&] { tab->history().private_api().load_items(items); }), true);
    // The placeholder is dropped from the list, leaving three entries, and the current index moves
    // from 2 to 1, the entry in front of it.
    EXPECT_EQ(history_of(tab), qMakePair(QStringList({"one.html", "two.html", "three.html"}), 1));
    EXPECT_EQ(tab->url(), page("two.html"));
    EXPECT_DOUBLE_EQ(tab->zoom().factor(), 1.5);
}

TEST_F(RestoredHistoryTest, DeferredEntriesWaitForTheTabToBeShown)
{
    browsertab::AbstractTab *hidden = browsertab::create(window->win_id(), false, window);
    // Hidden before the entries are handed over, because being shown is what starts their loading.
    hidden->hide();
    const int before = hits("three");
    QVector<TabHistoryItem> items = three_pages(2);
    hidden->history().defer_items(items);
    // The URL and title come from the active saved entry straight away, so the tab can be labelled
    // before anything is loaded.
    EXPECT_EQ(hidden->url(), page("three.html"));
    EXPECT_EQ(hidden->title(), "Saved three");
    // Entries still waiting are included when the history is serialised, so saving a tab that was
    // never shown does not lose them.
    EXPECT_EQ(webengine::parse_history(hidden->history().private_api().serialize()).size(), 3);
    // A page loaded meanwhile in the shown tab went all the way through the
    // engine; the hidden one asked for nothing.
    ASSERT_EQ(load(page("one.html")), true);
    EXPECT_EQ(hits("three"), before);

    // Showing the tab is the only trigger here. Afterwards nothing is pending, and the active page
    // has been requested exactly once.
    ASSERT_EQ(browser_test::wait_for_load(hidden, [&] { hidden->show(); }), true);
    EXPECT_FALSE(hidden->history().has_pending_items());
    EXPECT_EQ(hits("three") - before, 1);
    EXPECT_EQ(hidden->title(), "Page three");
    EXPECT_EQ(hidden->history().count(), 3);

    // A page loaded into a tab that was not shown yet wins over the entries.
    browsertab::AbstractTab *other = browsertab::create(window->win_id(), false, window);
    other->hide();
    other->history().defer_items(items);
    ASSERT_EQ(browser_test::wait_for_load(other, [&] { other->load_url(page("two.html")); }), true);
    EXPECT_FALSE(other->history().has_pending_items());
    // Showing the tab now must not bring the dropped entries back: the history holds just the page
    // that was loaded.
    other->show();
    EXPECT_EQ(other->url(), page("two.html"));
    EXPECT_EQ(other->history().count(), 1);

    // The last entry is active already, so this makes two. The error must come when the entries
    // are handed over, not later when the tab is shown.
    items[0].active = true;
    try {
        hidden->history().defer_items(items);
        ADD_FAILURE() << "two active items were kept";
    } catch (const ValueError &e) {
        EXPECT_EQ(e.text(), "Multiple active items (0 and 2) found!");
    }
}

// ---------------------------------------------------------------- caret

class CaretTest : public WebEngineTabTest
{
protected:
    void SetUp() override
    {
        WebEngineTabTest::SetUp();
        ASSERT_EQ(load(page("companion_caret.html")), true);
        modes = &modeman::instance(window->win_id());
    }

    void TearDown() override
    {
        // Ends whatever mode the test left active; CaretFollowsOnlyTheCurrentTab, for one, enters
        // caret mode and does not leave it.
        if (modes->mode() != KeyMode::normal)
            modes->leave(modes->mode());
        WebEngineTabTest::TearDown();
    }

    QString selection()
    {
        // Starts without a value, so that an empty selection counts as an answer and only a
        // missing answer keeps the wait going. A timeout is recorded as a failure and gives an
        // empty string.
        std::optional<QString> text;
        tab->caret().selection([&](const QString &selected) { text = selected; });
        EXPECT_TRUE(test::wait_until([&] { return text.has_value(); }));
        return text.value_or(QString());
    }

    // Points to the manager of the test window and is not owned by the fixture. It is set in
    // SetUp.
    modeman::ModeManager *modes = nullptr;
};

TEST_F(CaretTest, MoveSelectYankAndLeave)
{
    QSignalSpy toggled(&tab->caret(), &browsertab::AbstractCaret::selection_toggled);
    modes->enter(KeyMode::caret, "test");
    ASSERT_TRUE(test::wait_until([&] { return toggled.size() == 1; }));
    // Entering the mode reports the state once although nothing is selected yet, so the signals of
    // the later toggles are the second and the third.
    EXPECT_EQ(toggled.last().first().value<SelectionState>(), SelectionState::none);

    tab->caret().toggle_selection();
    ASSERT_TRUE(test::wait_until([&] { return toggled.size() == 2; }));
    EXPECT_EQ(toggled.last().first().value<SelectionState>(), SelectionState::normal);
    tab->caret().move_to_end_of_word();
    // Every poll asks for the selection again, because a move returns before the page has carried
    // it out.
    EXPECT_TRUE(test::wait_until([&] { return selection() == "Alpha"; })) << selection().toStdString();
    // From the end of "Alpha", two words ahead is the start of "gamma", and the next move goes to
    // its end. The selection keeps its start and grows to "Alpha beta gamma".
    tab->caret().move_to_next_word(2);
    tab->caret().move_to_end_of_word();
    EXPECT_TRUE(test::wait_until([&] { return selection().trimmed() == "Alpha beta gamma"; }))
        << selection().toStdString();
    tab->caret().move_to_next_line();
    EXPECT_TRUE(test::wait_until([&] { return selection().contains("Delta"); }))
        << selection().toStdString();

    const QString selected = selection();
    set_clipboard(selected);
    EXPECT_EQ(get_clipboard(), selected);

    // With the argument true the toggle switches the running selection to whole lines instead of
    // ending it.
    tab->caret().toggle_selection(true);
    ASSERT_TRUE(test::wait_until([&] { return toggled.size() == 3; }));
    EXPECT_EQ(toggled.last().first().value<SelectionState>(), SelectionState::line);

    tab->caret().drop_selection();
    // Dropping empties the selection while caret mode is still on; leaving the mode is a separate
    // step.
    EXPECT_TRUE(test::wait_until([&] { return selection().isEmpty(); }));
    modes->leave(KeyMode::caret);
    EXPECT_TRUE(test::wait_until([&] { return run_js("window.getSelection().toString()") == ""; }));
}

TEST_F(CaretTest, CaretFollowsOnlyTheCurrentTab)
{
    QSignalSpy toggled(&tab->caret(), &browsertab::AbstractCaret::selection_toggled);
    browsertab::AbstractTab *other = browser->tabopen(page("one.html"), false);
    ASSERT_NE(other, nullptr);
    modes->enter(KeyMode::caret, "test");
    // A signal that must not come cannot be waited for, so a fixed pause gives it the chance to
    // appear. The caret being watched belongs to the first tab, while the newly opened one is
    // current.
    QTest::qWait(300);
    EXPECT_TRUE(toggled.isEmpty());
}

TEST_F(CaretTest, FollowingTheSelectedLinkOpensIt)
{
    QSignalSpy done(&tab->caret(), &browsertab::AbstractCaret::follow_selected_done);
    // Selects the link through the DOM, without caret mode, so following has to work from the
    // page's own selection.
    ASSERT_EQ(run_js("const range = document.createRange();"
                     "range.selectNodeContents(document.getElementById('link'));"
                     "window.getSelection().removeAllRanges();"
                     "window.getSelection().addRange(range); 'selected'"),
              QVariant("selected"));
    ASSERT_EQ(browser_test::wait_for_load(tab, [&] { tab->caret().follow_selected(); }), true);
    EXPECT_EQ(tab->url(), page("one.html"));
    EXPECT_EQ(done.size(), 1);

    // Nothing selected and nothing focused: nothing happens, but done.
    tab->caret().follow_selected();
    // The signal must come even when there is nothing to follow, since a caller waiting for it
    // would otherwise never go on. The count rises from 1 to 2 while the URL stays.
    ASSERT_TRUE(test::wait_until([&] { return done.size() == 2; }));
    EXPECT_EQ(tab->url(), page("one.html"));
}

TEST_F(CaretTest, AMalformedSelectedElementStillEndsFollowing)
{
    // The cast gives access to the handler of the concrete class, so a broken answer can be passed
    // in directly without needing a page that produces one.
    auto &caret = static_cast<webengine::WebEngineCaret &>(tab->caret());
    QSignalSpy done(&caret, &browsertab::AbstractCaret::follow_selected_done);
    const log::LogCapture capture(log::Level::Error);
    caret.on_selected_link_found(QJsonObject{{"id", "not a number"}, {"unexpected", 1}}, false);
    // The handler has finished when it returns, so no wait is needed. The bad element ends up as
    // one logged error, not as an exception, and following is still reported as done.
    EXPECT_EQ(done.size(), 1);
    ASSERT_EQ(capture.messages().size(), 1);
    EXPECT_TRUE(capture.messages().first().startsWith("Invalid selected element: "))
        << capture.messages().first().toStdString();
    EXPECT_EQ(tab->url(), page("companion_caret.html"));
}

}  // namespace tarn::test_webenginecompanions
