// The tab widget with real tabs: title texts from the title formats, the
// title fields, the per-tab data with its range checks, load indicators,
// favicons of pinned tabs and the options it follows.

#include "browser/browsertab.h"
#include "config/config.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tabwidget.h"
#include "mainwindow_testenv.h"
#include "support/testenv.h"
#include "utils/urlutils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace tarn::test_tabwidget {

using browsertab::AbstractTab;

// A window that lends its registries to the tabs, and a tab widget of our
// own in it.
class TabWidgetTest : public ::testing::Test
{
protected:
    // googletest calls this once for each suite that uses it, so it runs again for the paint suite
    // derived from this one. init_environment() therefore has to bear repeated calls in one
    // process.
    static void SetUpTestSuite() { mainwindow_test::init_environment(); }

    // The window comes first: its id goes to the tab widget, and it is handed over as the widget's
    // parent.
    void SetUp() override
    {
        window = std::make_unique<MainWindow>();
        widget = new TabWidget(window->win_id(), window.get());
    }

    // The window is destroyed before the options are cleared, so the widget in it is gone and does
    // not react to options falling back to their defaults.
    void TearDown() override
    {
        window.reset();
        config::instance().clear();
    }

    // Adds `count` tabs titled "Title 1", "Title 2", ...
    void add_tabs(int count)
    {
        for (int i = 0; i < count; ++i) {
            AbstractTab *tab = browsertab::create(window->win_id(), false, widget);
            // The number comes from the count before the add, so titles run on across calls: with
            // two tabs present, add_tabs(1) adds "Title 3".
            widget->addTab(tab, QStringLiteral("Title %1").arg(widget->count() + 1));
        }
    }

    // Tests read the widget right after calling this, with no event loop in between, so a change
    // of an option has to reach the widget synchronously.
    static void set(const QString &option, const QVariant &value)
    {
        config::instance().set_obj(option, value);
    }

    // The text a tool tip of tab `index` shows: Qt takes it as rich text
    // when it looks like some.
    QString shown_tooltip(int index) const
    {
        // Makes the same choice as Qt does for a tool tip with automatic text format. A tip that
        // does not look like markup is returned as it is; any other is rendered and read back,
        // which undoes escaping such as "&lt;" for "<".
        const QString tip = widget->tabToolTip(index);
        if (!Qt::mightBeRichText(tip))
            return tip;
        QTextDocument document;
        document.setHtml(tip);
        return document.toPlainText();
    }

    std::unique_ptr<MainWindow> window;
    // Not owned here: it lives in the window and dangles once TearDown() has reset that. Each test
    // gets a fresh fixture object, so the stale pointer is not reused.
    TabWidget *widget = nullptr;
};

TEST_F(TabWidgetTest, TitleTextFollowsTheFormat)
{
    add_tabs(2);
    // The default format puts the index, counted from 1, before the title, while the calls here
    // count tabs from 0.
    EXPECT_EQ(widget->tabText(0), "1: Title 1");
    EXPECT_EQ(widget->tabText(1), "2: Title 2");

    set("tabs.title.format", "{current_title}{title_sep}[{id}]");
    // The new format takes effect without a call to update_tab_title(), and {title_sep} turns into
    // " - ".
    EXPECT_EQ(widget->tabText(1),
              QStringLiteral("Title 2 - [%1]").arg(widget->tab_at(1)->tab_id()));

    set("tabs.title.format", QVariant());  // none: no text at all
    EXPECT_EQ(widget->tabText(0), "");
}

TEST_F(TabWidgetTest, AmpersandsInTitlesAreShownAsSuch)
{
    add_tabs(1);
    widget->set_page_title(0, "Fish & Chips");
    EXPECT_EQ(widget->page_title(0), "Fish & Chips");
    // Qt's tab bar reads a single "&" as the mark of a shortcut key and would swallow it, so the
    // text carries it doubled. The stored title and the tool tip keep the single one.
    EXPECT_EQ(widget->tabText(0), "1: Fish && Chips");
    EXPECT_EQ(shown_tooltip(0), "Fish & Chips");
}

TEST_F(TabWidgetTest, TooltipsShowTitlesAsPlainText)
{
    add_tabs(1);
    // Handed on raw, the first title would show as a heading "Big" and an image, and the second
    // would lose its tags. Each has to come out of shown_tooltip() character by character as it
    // went in.
    for (const QString &title : {QStringLiteral("<h1>Big</h1><img src=x>"),
                                 QStringLiteral("<b>bold</b> & a < b"), QStringLiteral("plain")}) {
        widget->set_page_title(0, title);
        EXPECT_EQ(shown_tooltip(0), title);
    }
}

TEST_F(TabWidgetTest, TooltipsCanBeSwitchedOff)
{
    set("tabs.tooltips", false);
    // The option is already off when the tab is added, so neither the add nor the title change
    // below may fill in a tool tip.
    add_tabs(1);
    widget->set_page_title(0, "Quiet");
    EXPECT_EQ(widget->tabToolTip(0), "");
}

TEST_F(TabWidgetTest, AlignedIndexIsPaddedToTheWidthOfTheTabCount)
{
    set("tabs.title.format", "{aligned_index}|{index}");
    // With 9 tabs the highest index has one digit, so the third tab shows "3". With 12 tabs it has
    // two digits, so the same index is padded with a space to " 3", while {index} stays "3".
    const struct
    {
        int tabs;
        QString third;
    } cases[] = {{9, "3|3"}, {12, " 3|3"}};
    for (const auto &c : cases) {
        // Emptied before each round, so that the count equals c.tabs after the add; left-over tabs
        // would change the padding width.
        while (widget->count() > 0)
            widget->removeTab(0);
        add_tabs(c.tabs);
        EXPECT_EQ(widget->tabText(2), c.third) << c.tabs;
    }
}

TEST_F(TabWidgetTest, PinnedTabsUseTheirOwnFormat)
{
    add_tabs(2);
    AbstractTab *tab = widget->tab_at(1);
    tab->set_pinned(true);
    // The title is refreshed explicitly after the pin is set, whereas the change of the option
    // further down refreshes it by itself.
    widget->update_tab_title(1);
    // The default format for pinned tabs consists of the index alone, so the title is gone from
    // the text.
    EXPECT_EQ(widget->tabText(1), "2");
    set("tabs.title.format_pinned", "P{index}: {current_title}");
    EXPECT_EQ(widget->tabText(1), "P2: Title 2");
}

TEST_F(TabWidgetTest, UpdatesForAFieldOnlyWhenTheFormatMentionsIt)
{
    add_tabs(1);
    // Plants a text that no format yields. If it survives an update, the update was skipped; if it
    // is replaced, the text was built anew.
    widget->setTabText(0, "stale");
    widget->update_tab_title(0, {"perc"});
    EXPECT_EQ(widget->tabText(0), "stale");
    // One mentioned field among those given is enough: the default format lacks perc but has
    // current_title.
    widget->update_tab_title(0, {"perc", "current_title"});
    EXPECT_EQ(widget->tabText(0), "1: Title 1");

    // An empty set of fields stands for an update that is not tied to a field, so it matches this
    // format.
    EXPECT_TRUE(TabWidget::format_mentions("{perc}{current_title}", {}));
    EXPECT_TRUE(TabWidget::format_mentions("{perc}{current_title}", {"perc_raw", "perc"}));
    // Names are compared whole: "perc" is a prefix of "perc_raw" but does not count as a mention
    // of it.
    EXPECT_FALSE(TabWidget::format_mentions("{perc_raw}", {"perc"}));
    EXPECT_FALSE(TabWidget::format_mentions("", {"perc"}));
}

TEST_F(TabWidgetTest, FieldsOfATabThatLoadedNothing)
{
    add_tabs(1);
    AbstractTab *tab = widget->tab_at(0);
    // The whole hash is compared, so a field added to get_tab_fields() fails this test until it is
    // listed here. The index fields that formats can use are not part of this hash.
    const QHash<QString, QString> fields = widget->get_tab_fields(0);
    // A tab without a page still gives every field a value: perc is empty although perc_raw is
    // "0", and the scroll position counts as "top".
    const QHash<QString, QString> expected{
        {"id", QString::number(tab->tab_id())},
        {"current_title", "Title 1"},
        {"title_sep", " - "},
        {"perc_raw", "0"},
        {"backend", "QtWebEngine"},
        {"private", ""},
        {"audio", ""},
        {"perc", ""},
        {"host", ""},
        {"current_url", ""},
        {"protocol", ""},
        {"scroll_pos", "top"},
    };
    EXPECT_EQ(fields, expected);
}

TEST_F(TabWidgetTest, UrlOfATabWithoutPageIsInvalid)
{
    add_tabs(1);
    // Index 0 is a tab with no page, index 5 is no tab at all. Both end in the same
    // InvalidUrlError, unlike the functions in the next test, which report a bad index as
    // TabIndexError.
    for (int index : {0, 5}) {
        try {
            widget->tab_url(index);
            ADD_FAILURE() << "no error for index " << index;
        } catch (const urlutils::InvalidUrlError &e) {
            EXPECT_EQ(e.text(), "Invalid URL");
        }
    }
}

TEST_F(TabWidgetTest, IndexesOutsideTheTabsAreRefused)
{
    add_tabs(2);
    // Calls and texts are paired by position, so a new call needs its message at the same place in
    // the list below. Index 2 equals the count and is the first one past the end; -1 is the first
    // one before the start.
    const std::function<void()> calls[] = {
        [this] { widget->page_title(2); },
        [this] { widget->set_page_title(-1, "x"); },
        [this] { widget->tab_indicator_color(2); },
        [this] { widget->set_tab_indicator_color(7, Qt::red); },
        [this] { widget->update_tab_title(2); },
        [this] { widget->get_tab_fields(3); },
    };
    // The first number is the refused index, the second the number of tabs.
    const QString texts[] = {
        "Tab index (2) out of range (2)!", "Tab index (-1) out of range (2)!",
        "Tab index (2) out of range (2)!", "Tab index (7) out of range (2)!",
        "Tab index (2) out of range (2)!", "Tab index (3) out of range (2)!",
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        try {
            calls[i]();
            ADD_FAILURE() << "no error for call " << i;
        } catch (const TabIndexError &e) {
            EXPECT_EQ(e.text(), texts[i]);
        }
    }
}

TEST_F(TabWidgetTest, IndicatorColorIsStoredPerTab)
{
    add_tabs(2);
    // An invalid QColor stands for "no indicator colour". Setting the colour of tab 1 must leave
    // tab 0 in that state.
    EXPECT_FALSE(widget->tab_indicator_color(0).isValid());
    widget->set_tab_indicator_color(1, QColor("#00aa00"));
    EXPECT_EQ(widget->tab_indicator_color(1), QColor("#00aa00"));
    EXPECT_FALSE(widget->tab_indicator_color(0).isValid());
}

TEST_F(TabWidgetTest, CurrentChangesReportIndexAndCount)
{
    add_tabs(3);
    QSignalSpy spy(widget, &TabWidget::tab_index_changed);
    widget->setCurrentIndex(2);
    ASSERT_EQ(spy.count(), 1);
    // The signal carries the current index counted from 0 and then the number of tabs: the third
    // of three tabs gives 2, 3.
    EXPECT_EQ(spy.first(), (QVariantList{2, 3}));

    // Removing a tab after the current one leaves the current tab but not
    // the count; removing one before it moves both.
    widget->setCurrentIndex(0);
    // The setCurrentIndex() call before this reports a change of its own, which must not pass for
    // the one from the removal.
    spy.clear();
    widget->removeTab(2);
    ASSERT_FALSE(spy.isEmpty());
    // Only the last report is compared, so a removal may emit more than once as long as it ends
    // with the settled state.
    EXPECT_EQ(spy.last(), (QVariantList{0, 2}));
    widget->setCurrentIndex(1);
    spy.clear();
    widget->removeTab(0);
    ASSERT_FALSE(spy.isEmpty());
    // Tab 1 was current; with tab 0 gone it moves to index 0, and one tab is left.
    EXPECT_EQ(spy.last(), (QVariantList{0, 1}));
}

TEST_F(TabWidgetTest, FollowsTheTabOptions)
{
    add_tabs(1);
    EXPECT_TRUE(widget->isMovable());
    // The first checks rely on the default options, which TearDown() of the previous test has
    // restored.
    EXPECT_EQ(widget->tabBar()->selectionBehaviorOnRemove(), QTabBar::SelectRightTab);
    set("tabs.select_on_remove", "last-used");
    EXPECT_EQ(widget->tabBar()->selectionBehaviorOnRemove(), QTabBar::SelectPreviousTab);

    EXPECT_FALSE(widget->tab_bar()->vertical());
    set("tabs.position", "left");
    EXPECT_EQ(widget->tabPosition(), QTabWidget::West);
    // The bar keeps its own idea of its direction, which has to follow the position of the tab
    // widget around it.
    EXPECT_TRUE(widget->tab_bar()->vertical());
}

TEST_F(TabWidgetTest, ShrunkPinnedTabsAlwaysShowAnIcon)
{
    add_tabs(2);
    AbstractTab *pinned = widget->tab_at(0);
    pinned->set_pinned(true);
    // The pinned tab gets an icon when it is shrunk and icons are not switched off. "never" wins
    // over shrinking, and an unshrunk pinned tab gets none even with "always".
    const struct
    {
        QString show;
        bool shrink;
        bool icon;
    } cases[] = {{"always", true, true}, {"pinned", true, true},
                 {"never", true, false}, {"always", false, false}};
    for (const auto &c : cases) {
        set("tabs.favicons.show", c.show);
        set("tabs.pinned.shrink", c.shrink);
        widget->update_tab_favicon(pinned);
        widget->update_tab_favicon(widget->tab_at(1));
        // The pages have no icon: only the pinned tab gets the standard one.
        EXPECT_EQ(!widget->tabIcon(0).isNull(), c.icon) << c.show.toStdString() << c.shrink;
        EXPECT_TRUE(widget->tabIcon(1).isNull());
    }
}

// Counts the paint events of a widget.
class PaintCounter : public QObject
{
public:
    // Qt drops an event filter when the filter object is destroyed, so a counter can be a local
    // variable that ends before the widget does.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // False lets the event go on to the widget, so counting does not keep it from being
        // painted.
        return false;
    }

    int count = 0;
};

class TabWidgetPaintTest : public TabWidgetTest
{
protected:
    // Three tabs in the shown window, painted and settled.
    void SetUp() override
    {
        // The base class has to make the window and the widget before tabs can be added to them.
        TabWidgetTest::SetUp();
        add_tabs(3);
        widget->setGeometry(0, 0, 600, 400);
        window->show();
        // A fatal failure here ends the set-up, and googletest then skips the test body, which
        // could count no paints in a window that is not exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }

    // Runs the event loop until nothing has been painted for 200 ms (at
    // most 3 s): on a loaded machine the window's first exposures arrive
    // late and would count as paints of what a test changes.
    void settle()
    {
        // An event filter sees the events of its own widget, not those of its children, so the bar
        // needs a second counter.
        const PaintCounter whole(widget);
        const PaintCounter bar(widget->tab_bar());
        QElapsedTimer total;
        total.start();
        QElapsedTimer quiet;
        quiet.start();
        int seen = 0;
        // Each paint restarts the quiet time: one seen 150 ms after the start puts the return at
        // 350 ms or later. When the 3 s run out, the function returns without a failure.
        while (total.elapsed() < 3000 && quiet.elapsed() < 200) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (whole.count + bar.count != seen) {
                seen = whole.count + bar.count;
                quiet.restart();
            }
            // Keeps the loop from spinning at full load while there is nothing to process.
            QThread::msleep(5);
        }
    }
};

TEST_F(TabWidgetPaintTest, LayoutChangesInsideAPageRepaintNothing)
{
    // Set up after SetUp() has settled, so it starts at zero and counts what the layout request
    // causes. Paints of the bar alone are not seen by it.
    const PaintCounter whole(widget);
    // As when a page's view gets its render widget: the page asks for a new
    // layout, which keeps the bar and the pages where they are.
    widget->currentWidget()->updateGeometry();
    settle();
    EXPECT_EQ(whole.count, 0);
}

TEST_F(TabWidgetPaintTest, QuickChangesOfTheBarArePaintedTogether)
{
    TabBar *bar_widget = widget->tab_bar();
    // The bar is quiet, then the interval is long enough that it cannot pass
    // during the changes below.
    bar_widget->set_repaint_interval(0);
    // Painting during SetUp() may have started an interval; a change made inside it would be held
    // and the first expectation below would fail.
    ASSERT_TRUE(test::wait_until([&] { return !bar_widget->in_repaint_interval(); }));
    settle();
    bar_widget->set_repaint_interval(600000);
    const PaintCounter bar(bar_widget);
    const PaintCounter whole(widget);

    widget->set_page_title(0, QStringLiteral("One"));
    // A change outside an interval goes through at once and starts the interval; the changes after
    // it fall into that one and are held.
    EXPECT_FALSE(bar_widget->repaints_held()) << "the first change is painted at once";
    ASSERT_TRUE(test::wait_until([&] { return bar.count == 1; }));
    settle();
    // The first change may also repaint the tab widget around the bar, so this count is the base
    // for the comparison below rather than zero.
    const int whole_painted = whole.count;

    widget->set_page_title(1, QStringLiteral("Two"));
    widget->set_tab_indicator_color(2, QColor("#ff0000"));
    widget->set_page_title(2, QStringLiteral("Three"));
    EXPECT_TRUE(bar_widget->repaints_held());
    // The texts and colours are there at once; only their painting waits.
    EXPECT_EQ(widget->tabText(1), "2: Two");
    EXPECT_EQ(widget->tabText(2), "3: Three");
    EXPECT_EQ(widget->tab_indicator_color(2), QColor("#ff0000"));
    // Gives a paint that slipped past the hold time to arrive before the counts are compared.
    settle();
    EXPECT_EQ(bar.count, 1);
    EXPECT_EQ(whole.count, whole_painted);

    // The end of the interval paints them in one go.
    bar_widget->set_repaint_interval(0);
    // Setting the interval to 0 also ends one that is already running, with its held changes:
    // three changes become a single paint, and the count goes from 1 to 2.
    ASSERT_TRUE(test::wait_until([&] { return !bar_widget->repaints_held(); }));
    ASSERT_TRUE(test::wait_until([&] { return bar.count == 2; }));
    settle();
    EXPECT_EQ(bar.count, 2);

    // The same colour again changes nothing and paints nothing.
    ASSERT_TRUE(test::wait_until([&] { return !bar_widget->in_repaint_interval(); }));
    widget->set_tab_indicator_color(2, QColor("#ff0000"));
    // An equal colour has to be noticed before a repaint is asked for, since a repaint would start
    // a new interval.
    EXPECT_FALSE(bar_widget->in_repaint_interval());
    EXPECT_FALSE(bar_widget->repaints_held());
    settle();
    EXPECT_EQ(bar.count, 2);
}

TEST_F(TabWidgetTest, BarVisibilityFollowsTabsShow)
{
    TabBar *bar = widget->tab_bar();
    add_tabs(1);
    const struct
    {
        const char *show;
        bool with_one;
        bool with_two;
    } cases[] = {{"always", true, true},
                 {"never", false, false},
                 {"multiple", false, true},
                 {"switching", false, false}};
    // Each round starts with one tab, sets the option and then adds a second, so the bar is
    // checked both when the option changes and when the count does. "multiple" is the case where
    // the two differ.
    for (const auto &c : cases) {
        // Removes the second tab of the previous round; in the first round there is nothing to do.
        while (widget->count() > 1)
            delete widget->widget(1);
        set("tabs.show", c.show);
        // The window is not shown in this test, so isVisible() would be false in each case.
        // isHidden() tells whether the bar itself was hidden.
        EXPECT_EQ(!bar->isHidden(), c.with_one) << c.show;
        add_tabs(1);
        EXPECT_EQ(!bar->isHidden(), c.with_two) << c.show;
    }
}

TEST_F(TabWidgetTest, SwitchingShowsTheBarUntilTheDelayPasses)
{
    TabBar *bar = widget->tab_bar();
    add_tabs(2);
    set("tabs.show", "switching");
    set("tabs.show_switching_delay", 600000);
    EXPECT_TRUE(bar->isHidden());
    // Adding tabs left tab 0 current, so this is a real switch, and that is what brings the bar
    // up.
    widget->setCurrentIndex(1);
    EXPECT_FALSE(bar->isHidden());
    // The delay is far longer than the test, so the bar is still waiting to hide when this is
    // read.
    EXPECT_TRUE(bar->auto_hide_pending());
    set("tabs.show_switching_delay", 1);
    // The second switch starts the wait anew with the short delay, so the bar hides soon after.
    widget->setCurrentIndex(0);
    ASSERT_TRUE(test::wait_until([&] { return bar->isHidden(); }));
    EXPECT_FALSE(bar->auto_hide_pending());
}

TEST_F(TabWidgetTest, VerticalTabsTakeTabsWidth)
{
    add_tabs(2);
    // Percentages are taken of the window's width: 15% of 1000 is 150. A plain number such as 200
    // is used as it stands.
    window->resize(1000, 600);
    set("tabs.position", "left");
    const struct
    {
        QVariant value;
        int width;
    } cases[] = {{"15%", 150}, {"33%", 330}, {200, 200}};
    for (const auto &c : cases) {
        set("tabs.width", c.value);
        // Lays the bar out again, so that tabRect() reflects the new option.
        widget->tab_bar()->refresh();
        EXPECT_EQ(widget->tab_bar()->tabRect(0).width(), c.width)
            << c.value.toString().toStdString();
        EXPECT_EQ(widget->tab_bar()->tabRect(1).width(), c.width);
    }
}

TEST_F(TabWidgetTest, MinimumTabSizes)
{
    add_tabs(2);
    set("tabs.padding", QVariantMap{{"top", 2}, {"bottom", 3}, {"left", 3}, {"right", 4}});
    set("tabs.indicator.padding",
        QVariantMap{{"top", 0}, {"bottom", 0}, {"left", 1}, {"right", 2}});
    set("tabs.indicator.width", 3);
    TabBar *bar = widget->tab_bar();
    widget->tab_at(0)->set_pinned(true);
    widget->update_tab_title(0);
    const QFontMetrics metrics = bar->fontMetrics();
    // Padding 7, indicator 3 with its padding 3.
    const int extra = 13;
    const int title = metrics.horizontalAdvance(bar->tabText(0));
    const int ellipsis = metrics.horizontalAdvance(QString(QChar(0x2026)));
    // A min_width of -1 sets no minimum, so the content decides. With 300, the unpinned tab is
    // raised to 300, and so is a pinned one that is not shrunk, while a shrunk pinned tab ignores
    // the minimum and keeps its full title.
    const struct
    {
        int min_width;
        bool shrink;
        int pinned;    // full text
        int unpinned;  // with the ellipsis
    } cases[] = {{-1, true, title + extra, ellipsis + extra},
                 {300, true, title + extra, 300},
                 {300, false, 300, 300},
                 {-1, false, title + extra, ellipsis + extra}};
    for (const auto &c : cases) {
        set("tabs.min_width", c.min_width);
        set("tabs.pinned.shrink", c.shrink);
        const QSize pinned = bar->minimum_tab_size_hint(0, c.shrink);
        // Unshrunk, a short title is not widened by the ellipsis.
        EXPECT_EQ(pinned.width(), c.shrink ? c.pinned
                                           : std::max(std::min(ellipsis, title) + extra,
                                                      c.min_width))
            << c.min_width << c.shrink;
        // The 5 is the top padding of 2 plus the bottom padding of 3.
        EXPECT_EQ(pinned.height(), metrics.height() + 5);
        EXPECT_EQ(bar->minimum_tab_size_hint(1).width(), c.unpinned) << c.min_width << c.shrink;
    }
    EXPECT_EQ(bar->minimum_tab_height(), metrics.height() + 5);
}

TEST_F(TabWidgetPaintTest, ShrunkPinnedTabIsAsWideAsItsTitle)
{
    set("tabs.indicator.width", 0);
    widget->tab_at(0)->set_pinned(true);
    // Pinning alone is followed by explicit updates of the icon and the title, since both feed
    // into the width measured below.
    widget->update_tab_favicon(widget->tab_at(0));
    widget->update_tab_title(0);
    settle();
    TabBar *bar = widget->tab_bar();
    ASSERT_FALSE(widget->tabIcon(0).isNull());
    // An icon may be smaller than the bar's icon size, so the width it really takes is used,
    // capped at that size.
    const int icon = std::min(widget->tabIcon(0).actualSize(bar->iconSize()).width(),
                              bar->iconSize().width()) +
                     4;
    EXPECT_EQ(bar->tabRect(0).width(),
              bar->fontMetrics().horizontalAdvance(bar->tabText(0)) + icon + 10);
}

TEST_F(TabWidgetPaintTest, MouseButtonsOnTheBar)
{
    TabBar *bar = widget->tab_bar();
    set("tabs.max_width", 100);
    bar->refresh();
    settle();
    // The middle tab is current, so "close-current" gives 1 and "close-last" gives 2, and the two
    // cannot be confused.
    widget->setCurrentIndex(1);
    const QPoint on_tab = bar->tabRect(2).center();
    // Three tabs of at most 100 pixels leave the right end of the 600 pixel wide bar free.
    const QPoint empty(bar->width() - 10, bar->height() / 2);
    ASSERT_LT(bar->tabAt(empty), 0);
    // On a tab, the chosen button closes that tab even if the bar option is "ignore". On the free
    // part the bar option decides, and a button other than the chosen one does nothing there.
    const struct
    {
        const char *button_option;
        const char *on_bar;
        Qt::MouseButton button;
        QPoint pos;
        int closed;  // -1: none
        bool new_tab;
    } cases[] = {{"middle", "close-last", Qt::MiddleButton, empty, 2, false},
                 {"middle", "close-current", Qt::MiddleButton, empty, 1, false},
                 {"middle", "new-tab", Qt::MiddleButton, empty, -1, true},
                 {"middle", "ignore", Qt::MiddleButton, empty, -1, false},
                 {"middle", "ignore", Qt::MiddleButton, on_tab, 2, false},
                 {"middle", "close-last", Qt::RightButton, empty, -1, false},
                 {"right", "close-last", Qt::RightButton, empty, 2, false},
                 {"right", "ignore", Qt::RightButton, on_tab, 2, false}};
    for (const auto &c : cases) {
        set("tabs.close_mouse_button", c.button_option);
        set("tabs.close_mouse_button_on_bar", c.on_bar);
        QSignalSpy closed(widget, &QTabWidget::tabCloseRequested);
        QSignalSpy new_tab(widget, &TabWidget::new_tab_requested);
        QTest::mousePress(bar, c.button, {}, c.pos);
        QTest::mouseRelease(bar, c.button, {}, c.pos);
        const std::string name = std::string(c.button_option) + " " + c.on_bar;
        // Fatal on a mismatch, because the argument is read from the first recorded signal below.
        ASSERT_EQ(closed.count(), c.closed >= 0 ? 1 : 0) << name;
        if (c.closed >= 0) {
            EXPECT_EQ(closed.at(0).at(0).toInt(), c.closed) << name;
        }
        ASSERT_EQ(new_tab.count(), c.new_tab ? 1 : 0) << name;
        if (c.new_tab) {
            EXPECT_EQ(new_tab.at(0).at(0).toUrl(),
                      config::cache()[QStringLiteral("url.default_page")].toUrl());
        }
        // The widget only asks for a tab to be closed. Nothing is connected that removes it, so
        // each case starts from the same three tabs.
        EXPECT_EQ(widget->count(), 3);
    }
}

TEST_F(TabWidgetPaintTest, TabColoursByParitySelectionAndPin)
{
    // A fourth tab gives one odd and one even tab both among the unpinned and among the pinned
    // ones.
    add_tabs(1);
    set("tabs.pinned.shrink", false);
    set("tabs.indicator.width", 0);
    const char *pairs[] = {"odd",          "even",          "selected.odd",
                           "selected.even", "pinned.odd",    "pinned.even",
                           "pinned.selected.odd", "pinned.selected.even"};
    // Each name gets a colour of its own: i = 0 gives (20, 200, 0) and i = 7 gives (195, 60, 70),
    // so a wrong choice shows as a wrong pixel.
    for (int i = 0; i < 8; ++i)
        set(QStringLiteral("colors.tabs.%1.bg").arg(pairs[i]),
            QColor::fromRgb(20 + 25 * i, 200 - 20 * i, 10 * i).name());
    const auto colour = [&](const char *pair) {
        for (int i = 0; i < 8; ++i) {
            if (QLatin1String(pair) == QLatin1String(pairs[i]))
                return QColor::fromRgb(20 + 25 * i, 200 - 20 * i, 10 * i);
        }
        // An invalid colour equals no pixel, so a misspelt name in the table below fails instead
        // of passing by chance.
        return QColor();
    };
    widget->tab_at(2)->set_pinned(true);
    widget->tab_at(3)->set_pinned(true);
    // Odd and even count tabs from 1, so index 0 is "odd". Each of the four tabs is current once,
    // which brings up each of the eight colours.
    const struct
    {
        int current;
        const char *expected[4];
    } cases[] = {{1, {"odd", "selected.even", "pinned.odd", "pinned.even"}},
                 {0, {"selected.odd", "even", "pinned.odd", "pinned.even"}},
                 {2, {"odd", "even", "pinned.selected.odd", "pinned.even"}},
                 {3, {"odd", "even", "pinned.odd", "pinned.selected.even"}}};
    TabBar *bar = widget->tab_bar();
    for (const auto &c : cases) {
        widget->setCurrentIndex(c.current);
        settle();
        const QImage image = bar->grab().toImage();
        for (int i = 0; i < 4; ++i) {
            const QRect rect = bar->tabRect(i);
            // Taken close to the right edge at half height, as the title could cover the
            // background further in. Positions in the bar are used as pixels of the image, which
            // fits a device pixel ratio of 1.
            const QPoint sample(rect.right() - 3, rect.center().y());
            EXPECT_EQ(image.pixelColor(sample), colour(c.expected[i]))
                << "current " << c.current << ", tab " << i;
        }
    }
}

TEST_F(TabWidgetPaintTest, BarStyleSheetSetsFontsAndBackground)
{
    TabBar *bar = widget->tab_bar();
    set("tabs.max_width", 100);
    set("tabs.indicator.width", 0);
    set("tabs.title.format", "MMMM");
    set("colors.tabs.bar.bg", "#123456");
    // No tab is pinned here, so these four cover the tabs shown. White on black makes a light
    // pixel inside a tab part of its title.
    for (const char *pair : {"odd", "even", "selected.odd", "selected.even"}) {
        set(QStringLiteral("colors.tabs.%1.bg").arg(pair), "#000000");
        set(QStringLiteral("colors.tabs.%1.fg").arg(pair), "#ffffff");
    }
    set("fonts.tabs.unselected", "8pt sans-serif");
    set("fonts.tabs.selected", "bold 16pt sans-serif");
    bar->refresh();
    settle();
    // The bar's own font is the unselected one; the selected tab gets its larger font apart from
    // it.
    EXPECT_EQ(bar->font().pointSize(), 8);

    const QImage image = bar->grab().toImage();
    // The tabs are limited to 100 pixels, so this point lies beyond the last one and shows the
    // bar's background.
    EXPECT_EQ(image.pixelColor(bar->width() - 10, bar->height() / 2), QColor("#123456"));
    // Rows of the tab that hold any lit pixel of the title.
    const auto ink_rows = [&](int index) {
        const QRect rect = bar->tabRect(index);
        int rows = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                // One light pixel is enough for a row, and the break keeps the row from being
                // counted again.
                if (image.pixelColor(x, y).lightness() > 128) {
                    ++rows;
                    break;
                }
            }
        }
        return rows;
    };
    ASSERT_EQ(widget->currentIndex(), 0);
    EXPECT_GT(ink_rows(1), 0);
    // Both tabs show the same "MMMM", so more rows can only come from the larger font of the
    // current tab.
    EXPECT_GT(ink_rows(0), ink_rows(1));
}

TEST_F(TabWidgetPaintTest, IconSizeFollowsTheFontAndTheScale)
{
    TabBar *bar = widget->tab_bar();
    // The font's line height less 2, times the scale, truncated.
    const auto expected = [bar](double scale) {
        // With a line height of 17 and a scale of 1.7 this is 15 * 1.7 = 25.5, so 25. The metrics
        // are read at each call, so the same function also fits after a change of font.
        const int side = static_cast<int>((bar->fontMetrics().height() - 2) * scale);
        return QSize(side, side);
    };
    EXPECT_EQ(bar->iconSize(), expected(1.0));
    // The last scale, 1.7, stays in force for the check after the font change.
    for (double scale : {2.0, 0.5, 1.7}) {
        set("tabs.favicons.scale", scale);
        EXPECT_EQ(bar->iconSize(), expected(scale)) << scale;
    }
    const int before = bar->fontMetrics().height();
    set("fonts.tabs.unselected", "30pt sans-serif");
    // If the font had not grown, the size check below would pass without showing that the icon
    // follows it.
    ASSERT_GT(bar->fontMetrics().height(), before);
    EXPECT_EQ(bar->iconSize(), expected(1.7));
}

TEST_F(TabWidgetPaintTest, IndicatorIsPaintedInItsColour)
{
    set("tabs.padding", QVariantMap{{"top", 0}, {"bottom", 0}, {"left", 2}, {"right", 2}});
    set("tabs.indicator.padding",
        QVariantMap{{"top", 1}, {"bottom", 1}, {"left", 1}, {"right", 1}});
    set("tabs.indicator.width", 4);
    set("colors.tabs.odd.bg", "#000080");
    set("colors.tabs.selected.odd.bg", "#000080");
    // Tabs 0 and 2 are both odd, and tab 0 is also selected; the two options above give them the
    // same background, so one colour serves for both.
    widget->set_tab_indicator_color(0, QColor("#ff8000"));
    TabBar *bar = widget->tab_bar();
    settle();
    const QImage image = bar->grab().toImage();
    const QRect rect = bar->tabRect(0);
    // Half height keeps clear of the indicator's padding of 1 at the top and the bottom.
    const int y = rect.center().y();
    // Tab padding 2 and indicator padding 1, then 4 pixels of indicator.
    EXPECT_EQ(image.pixelColor(rect.left() + 3, y), QColor("#ff8000"));
    // The stripe covers offsets 3 to 6, so 6 is its last pixel and 7 the first of the background
    // again.
    EXPECT_EQ(image.pixelColor(rect.left() + 6, y), QColor("#ff8000"));
    EXPECT_EQ(image.pixelColor(rect.left() + 7, y), QColor("#000080"));
    // Tab 2 has no indicator colour: no stripe.
    EXPECT_EQ(image.pixelColor(bar->tabRect(2).left() + 4, y), QColor("#000080"));
}

}  // namespace tarn::test_tabwidget
