// The status bar and its widgets: colour flags and their style-sheet
// rules, mode texts, drawing statusbar.widgets, the visibility rules, the
// URL, percentage, back/forward, tab index, key string and progress
// widgets, with real tabs loading pages from the local test server.

#include "browser/browsertab.h"
#include "config/config.h"
#include "config/configinit.h"
#include "config/configtypes_fonts.h"
#include "config/keyconfig.h"
#include "keyinput/keyutils.h"
#include "keyinput/modeman.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/statusbar/backforward.h"
#include "mainwindow/statusbar/bar.h"
#include "mainwindow/statusbar/command.h"
#include "mainwindow/statusbar/keystring.h"
#include "mainwindow/statusbar/percentage.h"
#include "mainwindow/statusbar/progress.h"
#include "mainwindow/statusbar/tabindex.h"
#include "mainwindow/statusbar/textbase.h"
#include "mainwindow/statusbar/url.h"
#include "mainwindow/tabbedbrowser.h"
#include "mainwindow/tabwidget.h"
#include "support/httpserver.h"
#include "support/programenv.h"
#include "support/testenv.h"
#include "utils/objreg.h"

#include <QLayout>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tarn::test_statusbar {

using browsertab::AbstractTab;
using browsertab::SelectionState;
using statusbar::ColorFlags;
using statusbar::StatusBar;
using usertypes::KeyMode;
using usertypes::LoadStatus;

// A real main window, with its status bar, tabbed browser and mode manager
// at hand.
class BarWindow : public MainWindow
{
public:
    // The MainWindow base is complete before the member initialisers run, so its accessors and
    // win_id() can be used there. The three pointers only refer to the window's parts, and nothing
    // here deletes them.
    explicit BarWindow(bool is_private)
        : MainWindow(is_private),
          browser(tabbed_browser()),
          bar(status()),
          modes(&modeman::instance(win_id()))
    {
        resize(800, 600);
    }

    TabbedBrowser *browser;
    StatusBar *bar;
    modeman::ModeManager *modes;
};

// A base for several suites: the parameterised classes derived from it are suites of their own, so
// the suite set-up and tear-down run once for each of them, one server after another. Windows
// belong to a single test.
class StatusBarTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        test::init_program_environment();
        server = new test::HttpServer(test::source_path(QStringLiteral("tests/browser/data")));
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    // The windows go first, so that resetting the options no longer reaches them. A window that is
    // already gone leaves a null QPointer, and deleting null does nothing. The deferred deletions
    // are sent explicitly because no event loop runs here that would deliver them.
    void TearDown() override
    {
        for (const QPointer<BarWindow> &made : qAsConst(m_windows))
            delete made.data();
        config::instance().clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // A shown window; the bar's first visibility pass has run.
    BarWindow *make(bool is_private = false)
    {
        auto *window = new BarWindow(is_private);
        // Remembered before anything can fail, so that TearDown() deletes the window even if it
        // never gets exposed.
        m_windows << window;
        window->show();
        // EXPECT and not ASSERT, since ASSERT returns without a value and so needs a void
        // function.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        QCoreApplication::processEvents();
        return window;
    }

    // The tests read the bar directly after this call, without processing events, so they rely on
    // a changed option reaching existing windows at once.
    static void set(const QString &option, const QVariant &value)
    {
        config::instance().set_obj(option, value);
    }

    static QUrl page(const QString &name) { return server->url(QStringLiteral("/data/") + name); }

    // Call this straight after starting a load. The spy sees only signals emitted after it was
    // made, so a load that finished earlier would use up the whole 15 seconds and return false.
    static bool wait_loaded(AbstractTab *tab)
    {
        QSignalSpy finished(tab, &AbstractTab::load_finished);
        return test::wait_until([&] { return !finished.isEmpty(); }, 15000);
    }

    // The widgets after the command line / text slot, in layout order.
    static QVector<QWidget *> drawn(const StatusBar *bar)
    {
        QVector<QWidget *> widgets;
        // Hidden widgets keep their place in the layout, so an idle progress bar is in the result
        // too.
        for (int i = 1; i < bar->layout()->count(); ++i)
            widgets << bar->layout()->itemAt(i)->widget();
        return widgets;
    }

    // Reads the palette that the style sheet has filled in, which shows the winning colour rule
    // without looking at pixels.
    static QColor background(const QWidget *widget) { return widget->palette().color(QPalette::Window); }

    // Shared by the whole suite and null outside it, so page() works only between the suite's
    // set-up and tear-down.
    static inline test::HttpServer *server = nullptr;

private:
    QVector<QPointer<BarWindow>> m_windows;
};

// ---------------------------------------------------------------- colour flags

struct FlagsCase
{
    ColorFlags flags;
    QStringList expected;
};

class StatusBarColorFlags : public ::testing::TestWithParam<FlagsCase>
{
};

// The arguments are positional, in the order in which to_stringlist() names the flags. The caret
// state comes last and is off unless given.
ColorFlags make_flags(bool prompt, bool insert, bool command, bool is_private, bool passthrough,
                      ColorFlags::CaretMode caret = ColorFlags::CaretMode::off)
{
    ColorFlags flags;
    flags.prompt = prompt;
    flags.insert = insert;
    flags.command = command;
    flags.private_ = is_private;
    flags.passthrough = passthrough;
    flags.caret = caret;
    return flags;
}

// The order of the names is fixed. "private-command" is no flag of its own but follows from two
// others: command and private together give command, private, private-command, while insert and
// private add nothing. The caret state gives "caret" or "caret-selection", not both.
TEST_P(StatusBarColorFlags, ListsTheSetFlagsInOrder)
{
    EXPECT_EQ(GetParam().flags.to_stringlist(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusBarColorFlags,
    ::testing::Values(
        FlagsCase{make_flags(false, false, false, false, false), {}},
        FlagsCase{make_flags(true, true, true, true, true, ColorFlags::CaretMode::on),
                  {"prompt", "insert", "command", "private", "passthrough", "private-command", "caret"}},
        FlagsCase{make_flags(false, false, true, true, false),
                  {"command", "private", "private-command"}},
        FlagsCase{make_flags(false, true, false, true, false), {"insert", "private"}},
        FlagsCase{make_flags(false, false, true, false, false), {"command"}},
        FlagsCase{make_flags(false, false, false, true, false, ColorFlags::CaretMode::selection),
                  {"private", "caret-selection"}},
        FlagsCase{make_flags(false, false, false, false, true), {"passthrough"}}));

// Calls the bar's slots directly, so the window's mode manager stays in its own mode throughout.
// Each step starts from the flags the previous one left.
TEST_F(StatusBarTest, FlagsFollowModesAndCaretSelection)
{
    StatusBar *bar = make(true)->bar;
    // Read as a Qt property here and through the getter below; both have to give the same list.
    EXPECT_EQ(bar->property("color_flags").toStringList(), QStringList{"private"});
    bar->on_mode_entered(KeyMode::command);
    EXPECT_EQ(bar->color_flags(), QStringList({"command", "private", "private-command"}));
    bar->on_mode_left(KeyMode::command, KeyMode::normal);
    bar->on_mode_entered(KeyMode::yesno);
    // A yes/no question counts as a prompt, so it shares the prompt flag and its colours.
    EXPECT_EQ(bar->color_flags(), QStringList({"prompt", "private"}));
    bar->on_mode_left(KeyMode::yesno, KeyMode::normal);

    bar->on_mode_entered(KeyMode::caret);
    EXPECT_EQ(bar->color_flags(), QStringList{"private"});  // caret sets nothing itself
    // SelectionState::none means caret mode without a selection, so it sets the "caret" flag and
    // doesn't clear it.
    bar->on_caret_selection_toggled(SelectionState::none);
    EXPECT_EQ(bar->color_flags(), QStringList({"private", "caret"}));
    bar->on_caret_selection_toggled(SelectionState::line);
    EXPECT_EQ(bar->color_flags(), QStringList({"private", "caret-selection"}));
    // Leaving caret mode is what resets the caret state, even while a selection is still on.
    bar->on_mode_left(KeyMode::caret, KeyMode::normal);
    EXPECT_EQ(bar->color_flags(), QStringList{"private"});
}

// Every option gets a number of its own, so the colour found tells which rule won when several
// flags match at once.
TEST_F(StatusBarTest, LaterColourRulesWinAndFollowFlagChanges)
{
    set("colors.statusbar.normal.bg", "#000001");
    set("colors.statusbar.private.bg", "#000002");
    set("colors.statusbar.insert.bg", "#000003");
    set("colors.statusbar.command.bg", "#000004");
    set("colors.statusbar.command.private.bg", "#000005");
    set("colors.statusbar.caret.selection.bg", "#000006");
    set("colors.prompts.bg", "#000007");

    StatusBar *plain = make(false)->bar;
    EXPECT_EQ(background(plain), QColor("#000001"));
    EXPECT_EQ(background(plain->txt()), QColor("#000001"));
    plain->on_mode_entered(KeyMode::command);
    EXPECT_EQ(background(plain), QColor("#000004"));
    plain->on_mode_left(KeyMode::command, KeyMode::normal);
    // Sets the selection flag without entering caret mode, so that it and the prompt flag are set
    // together and their rules compete.
    plain->on_caret_selection_toggled(SelectionState::normal);
    plain->on_mode_entered(KeyMode::prompt);
    // prompt comes after caret-selection
    EXPECT_EQ(background(plain->txt()), QColor("#000007"));

    StatusBar *bar = make(true)->bar;
    EXPECT_EQ(background(bar), QColor("#000002"));
    bar->on_mode_entered(KeyMode::command);
    // The private, command and private-command rules all match here. #000005 must beat both
    // #000002 and #000004.
    EXPECT_EQ(background(bar), QColor("#000005"));
    EXPECT_EQ(background(bar->txt()), QColor("#000005"));
    // The bar is told of the old mode's end before the new mode's start. With insert and private
    // both set, the insert colour wins; after leaving insert, the private colour is back.
    bar->on_mode_left(KeyMode::command, KeyMode::insert);
    bar->on_mode_entered(KeyMode::insert);
    EXPECT_EQ(background(bar), QColor("#000003"));
    bar->on_mode_left(KeyMode::insert, KeyMode::normal);
    EXPECT_EQ(background(bar), QColor("#000002"));
}

// ---------------------------------------------------------------- mode texts

struct ModeTextCase
{
    KeyMode mode;
    QString text;
};

// The fixture supplies windows and the clean-up, and WithParamInterface adds only the parameter.
// TestWithParam would bring in a second ::testing::Test base.
class StatusBarModeTexts : public StatusBarTest, public ::testing::WithParamInterface<ModeTextCase>
{
};

TEST_P(StatusBarModeTexts, EnteringShowsTheModeText)
{
    StatusBar *bar = make()->bar;
    // A marker text: if it's still there afterwards, entering the mode didn't touch the text.
    bar->set_text("before");
    bar->on_mode_entered(GetParam().mode);
    EXPECT_EQ(bar->txt()->text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusBarModeTexts,
    ::testing::Values(ModeTextCase{KeyMode::insert, "-- INSERT MODE --"},
                      ModeTextCase{KeyMode::command, "-- COMMAND MODE --"},
                      ModeTextCase{KeyMode::prompt, "-- PROMPT MODE --"},
                      ModeTextCase{KeyMode::caret, "-- CARET MODE --"},
                      ModeTextCase{KeyMode::passthrough,
                                   "-- PASSTHROUGH MODE -- (<Shift+Escape> to leave)"},
                      // modes that do not pass keys through keep the text
                      ModeTextCase{KeyMode::yesno, "before"},
                      ModeTextCase{KeyMode::hint, "before"}));

struct ModeLeftCase
{
    KeyMode old_mode;
    KeyMode new_mode;
    QString text;
};

class StatusBarModeLeft : public StatusBarTest, public ::testing::WithParamInterface<ModeLeftCase>
{
};

// Both modes matter. Leaving a mode that has a text of its own shows the new mode's text, or
// clears the slot if the new mode has none: prompt to hint gives an empty text. Leaving yesno or
// hint changes nothing, so yesno to insert still reads "before"; the insert text comes with
// entering.
TEST_P(StatusBarModeLeft, LeavingShowsTheNewModeOrClears)
{
    StatusBar *bar = make()->bar;
    bar->set_text("before");
    bar->on_mode_left(GetParam().old_mode, GetParam().new_mode);
    EXPECT_EQ(bar->txt()->text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusBarModeLeft,
    ::testing::Values(ModeLeftCase{KeyMode::insert, KeyMode::normal, ""},
                      ModeLeftCase{KeyMode::prompt, KeyMode::insert, "-- INSERT MODE --"},
                      ModeLeftCase{KeyMode::prompt, KeyMode::hint, ""},
                      ModeLeftCase{KeyMode::yesno, KeyMode::insert, "before"},
                      ModeLeftCase{KeyMode::hint, KeyMode::normal, "before"}));

struct PassthroughCase
{
    // These keys are unbound first, then the ones in `bind` are bound to mode-leave, both in
    // passthrough mode only.
    QStringList unbind;
    QStringList bind;
    QString text;
};

class StatusBarPassthroughKeys : public StatusBarTest,
                                 public ::testing::WithParamInterface<PassthroughCase>
{
};

// The hint is built from the current bindings. Without a key for mode-leave the brackets are left
// out altogether. With several keys the order isn't that of binding: <Ctrl+x> is bound before q,
// yet the text says "q or <Ctrl+x>".
TEST_P(StatusBarPassthroughKeys, ListsTheModeLeaveKeys)
{
    config::KeyConfig &keys = config::key_instance();
    for (const QString &key : GetParam().unbind)
        keys.unbind(keyutils::KeySequence::parse(key), "passthrough");
    for (const QString &key : GetParam().bind)
        keys.bind(keyutils::KeySequence::parse(key), "mode-leave", "passthrough");
    // mode_text() is static, so the test needs no window. The insert text below shows that the key
    // hint belongs to passthrough alone.
    EXPECT_EQ(StatusBar::mode_text("passthrough"), GetParam().text);
    EXPECT_EQ(StatusBar::mode_text("insert"), "-- INSERT MODE --");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusBarPassthroughKeys,
    ::testing::Values(
        PassthroughCase{{}, {}, "-- PASSTHROUGH MODE -- (<Shift+Escape> to leave)"},
        PassthroughCase{{"<Shift+Escape>"}, {}, "-- PASSTHROUGH MODE --"},
        PassthroughCase{{"<Shift+Escape>"}, {"<Ctrl+x>", "q"},
                        "-- PASSTHROUGH MODE -- (q or <Ctrl+x> to leave)"}));

TEST_F(StatusBarTest, CaretSelectionTexts)
{
    StatusBar *bar = make()->bar;
    // One bar goes through the states in turn, so the last row also shows that the text returns to
    // plain caret mode after a line selection.
    const std::pair<SelectionState, QString> cases[] = {
        {SelectionState::normal, "-- CARET SELECTION MODE --"},
        {SelectionState::line, "-- CARET LINE SELECTION MODE --"},
        {SelectionState::none, "-- CARET MODE --"},
    };
    for (const auto &[state, text] : cases) {
        bar->on_caret_selection_toggled(state);
        EXPECT_EQ(bar->txt()->text(), text);
    }
}

// Unlike the tests that call the slots themselves, this one changes the mode by window id, so it
// fails if the mode manager's signals aren't connected to the bar.
TEST_F(StatusBarTest, RealModeManagerDrivesTextAndFlags)
{
    BarWindow *window = make();
    modeman::enter(window->win_id(), KeyMode::insert, "test");
    EXPECT_EQ(window->bar->txt()->text(), "-- INSERT MODE --");
    EXPECT_EQ(window->bar->color_flags(), QStringList{"insert"});
    modeman::leave(window->win_id(), KeyMode::insert, "test");
    EXPECT_EQ(window->bar->txt()->text(), "");
    EXPECT_EQ(window->bar->color_flags(), QStringList{});
}

TEST_F(StatusBarTest, SetTextAndRegistration)
{
    BarWindow *window = make();
    window->bar->set_text("Follow hint...");
    EXPECT_EQ(window->bar->txt()->text(), "Follow hint...");
    EXPECT_EQ(window->bar->objectName(), "StatusBar");
    // The registry of this window must hold the very object the bar uses, not a second command
    // line.
    EXPECT_EQ(objreg::get("status-command", objreg::Options::in_window(window->win_id())),
              window->bar->cmd());
}

// ---------------------------------------------------------------- statusbar.widgets

TEST_F(StatusBarTest, DrawsTheListedWidgetsInOrder)
{
    StatusBar *bar = make()->bar;
    set("statusbar.widgets", QVariantList{"tabs", "text:a:b", "url", "keypress", "text:"});
    const QVector<QWidget *> widgets = drawn(bar);
    ASSERT_EQ(widgets.size(), 5);
    EXPECT_EQ(widgets.at(0), bar->tabindex());
    // Text widgets are made for each "text:" entry and have no accessor on the bar, so they are
    // recognised by their type. Only the first colon separates: "text:a:b" gives "a:b", and
    // "text:" gives an empty text.
    auto *text = qobject_cast<statusbar::TextBase *>(widgets.at(1));
    // ASSERT, because the lines below use the pointer.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "a:b");
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(widgets.at(2), bar->url());
    EXPECT_EQ(widgets.at(3), bar->keystring());
    EXPECT_EQ(qobject_cast<statusbar::TextBase *>(widgets.at(4))->text(), "");
    // Widgets that aren't listed are hidden, not deleted, so the bar's accessors stay valid and
    // the widgets can be drawn again later.
    for (QWidget *widget : QVector<QWidget *>{bar->percentage(), bar->prog(), bar->backforward()})
        EXPECT_TRUE(widget->isHidden());
    // These two show themselves when a page loads or the history changes. Hiding alone wouldn't
    // last, so they must be disabled as well.
    EXPECT_FALSE(bar->prog()->enabled());
    EXPECT_FALSE(bar->backforward()->enabled());

    // Redrawing drops the old text widgets.
    QPointer<QWidget> old_text = text;
    set("statusbar.widgets", QVariantList{"url"});
    EXPECT_EQ(drawn(bar), QVector<QWidget *>{bar->url()});
    EXPECT_TRUE(bar->tabindex()->isHidden());
    // The old text widget is removed by a deferred deletion, so the pointer is sure to be null
    // only after such events have been delivered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old_text.isNull());
}

// The first load shows that the default list enables the progress widget. The second runs after
// its removal and must not bring it back.
TEST_F(StatusBarTest, RemovingProgressKeepsItHiddenDuringLoads)
{
    BarWindow *window = make();
    StatusBar *bar = window->bar;
    AbstractTab *tab = window->browser->tabopen(page("one.html"));
    ASSERT_TRUE(wait_loaded(tab));
    EXPECT_TRUE(bar->prog()->enabled());

    set("statusbar.widgets", QVariantList{"url", "scroll"});
    EXPECT_FALSE(bar->prog()->enabled());
    // Sampled during the load, because a bar that appeared and hid itself again at 100 would pass
    // a check made only at the end.
    bool ever_visible = false;
    // Qt calls slots in the order in which they were connected, so this one runs after those
    // connected while the window was built and sees their effect.
    QObject::connect(window->browser, &TabbedBrowser::cur_progress, bar,
                     [&] { ever_visible = ever_visible || bar->prog()->isVisible(); });
    QObject::connect(window->browser, &TabbedBrowser::cur_load_started, bar,
                     [&] { ever_visible = ever_visible || bar->prog()->isVisible(); });
    tab->load_url(page("two.html"));
    ASSERT_TRUE(wait_loaded(tab));
    EXPECT_FALSE(ever_visible);
    EXPECT_TRUE(bar->prog()->isHidden());
}

// Both names draw the same percentage widget; they differ only in its raw setting, which has to be
// switched off again.
TEST_F(StatusBarTest, ScrollRawThenScrollSwitchesBackToPercent)
{
    StatusBar *bar = make()->bar;
    set("statusbar.widgets", QVariantList{"scroll_raw"});
    EXPECT_TRUE(bar->percentage()->is_raw());
    bar->percentage()->set_perc(0, 5);
    // set_perc() is throttled, so the text may change a little later.
    ASSERT_TRUE(test::wait_until([&] { return bar->percentage()->text() == "[05]"; }));
    set("statusbar.widgets", QVariantList{"scroll"});
    EXPECT_FALSE(bar->percentage()->is_raw());
    // No new position arrives here. The switch itself has to format the last one again, turning
    // "[05]" into "[05%]" at once.
    EXPECT_EQ(bar->percentage()->text(), "[05%]");
}

// Both pages load while neither widget is in the bar, so once drawn they must take their state
// from the current tab and not wait for its next signal.
TEST_F(StatusBarTest, HistoryAndProgressFollowTheCurrentTabWhenDrawn)
{
    BarWindow *window = make();
    StatusBar *bar = window->bar;
    set("statusbar.widgets", QVariantList{"url"});
    AbstractTab *tab = window->browser->tabopen(page("one.html"));
    ASSERT_TRUE(wait_loaded(tab));
    tab->load_url(page("two.html"));
    ASSERT_TRUE(wait_loaded(tab));
    // The history can be updated after load_finished, so it needs a wait of its own.
    ASSERT_TRUE(test::wait_until([&] { return tab->history().can_go_back(); }));
    EXPECT_TRUE(bar->backforward()->isHidden());

    set("statusbar.widgets", QVariantList{"history", "progress"});
    EXPECT_EQ(drawn(bar), QVector<QWidget *>({bar->backforward(), bar->prog()}));
    // One page lies behind the current one and none ahead, hence only the back arrow.
    EXPECT_EQ(bar->backforward()->text(), "[<]");
    EXPECT_TRUE(bar->backforward()->isVisible());
    EXPECT_TRUE(bar->prog()->isHidden());  // not loading
}

TEST_F(StatusBarTest, PaddingAndMinimumSizeHint)
{
    StatusBar *bar = make()->bar;
    set("statusbar.padding", QVariantMap{{"top", 3}, {"bottom", 4}, {"left", 5}, {"right", 6}});
    // Only left and right become layout margins. Top and bottom go into the height instead: 3 + 4
    // makes the 7 pixels added to the font's height in the next check.
    EXPECT_EQ(bar->layout()->contentsMargins(), QMargins(5, 0, 6, 0));
    EXPECT_EQ(bar->minimumSizeHint().height(), bar->fontMetrics().height() + 7);
    EXPECT_EQ(bar->layout()->spacing(), 5);
}

// The default family and size are placeholders inside other font options. Changing one must update
// the style sheet of bars made before the late start-up as well as after it.
TEST_F(StatusBarTest, FontFollowsTheDefaultFamilyAndSize)
{
    set("fonts.default_family", QVariantList{"Tarn Test Sans"});
    set("fonts.default_size", "13pt");
    // One bar exists before the late start-up of the configuration, one after.
    StatusBar *early = make()->bar;
    // ASSERT, since without the late start-up the cases below would mean nothing.
    ASSERT_TRUE(configinit::late_init(true));
    StatusBar *late = make()->bar;

    struct Case
    {
        // Null for the first row, which checks the values set before the windows were made.
        const char *option;
        QVariant value;
        const char *font;
    };
    // The rows build on each other: "Other" from the second is still the family when the third
    // sets 9pt, and "bold" stays for the last one. Family names with a space are put in quotes,
    // while Mono stays bare.
    const Case cases[] = {
        {nullptr, QVariant(), "font: 13pt \"Tarn Test Sans\";"},
        {"fonts.default_family", "Other", "font: 13pt Other;"},
        {"fonts.default_size", "9pt", "font: 9pt Other;"},
        {"fonts.statusbar", "bold default_size default_family", "font: bold 9pt Other;"},
        {"fonts.default_family", QVariantList{"Tarn Serif", "Mono"}, "font: bold 9pt \"Tarn Serif\", Mono;"},
    };
    for (const Case &c : cases) {
        if (c.option)
            set(c.option, c.value);
        for (const StatusBar *bar : {early, late}) {
            EXPECT_TRUE(bar->styleSheet().contains(c.font)) << c.font << "\n" << bar->styleSheet().toStdString();
            // No placeholder such as default_size may be left in the sheet, as Qt couldn't read it
            // as a font.
            EXPECT_FALSE(bar->styleSheet().contains("default_")) << bar->styleSheet().toStdString();
        }
    }
    // The defaults are the whole process's: leave them as they were.
    config::instance().clear();
    // TearDown() clears the configuration but not these static defaults, which later tests would
    // otherwise inherit.
    configtypes::FontBase::clear_defaults();
}

// ---------------------------------------------------------------- visibility

TEST_F(StatusBarTest, InModeHiddenInNormalShownForCommandLine)
{
    set("statusbar.show", "in-mode");
    BarWindow *window = make();
    StatusBar *bar = window->bar;
    EXPECT_TRUE(bar->isHidden());

    // Only the command line's signal is sent and no mode is entered, so the bar appears because of
    // the command line alone.
    Q_EMIT bar->cmd()->show_cmd();
    EXPECT_FALSE(bar->isHidden());
    EXPECT_TRUE(bar->is_command_shown());
    Q_EMIT bar->cmd()->hide_cmd();
    EXPECT_FALSE(bar->is_command_shown());
    EXPECT_TRUE(bar->isHidden());

    modeman::enter(window->win_id(), KeyMode::insert, "test");
    EXPECT_FALSE(bar->isHidden());
    // A request to hide must look at the mode again: in insert mode the bar has to stay.
    bar->maybe_hide();
    EXPECT_FALSE(bar->isHidden());
    modeman::leave(window->win_id(), KeyMode::insert, "test");
    EXPECT_TRUE(bar->isHidden());
}

// Changing the option must act on an existing bar at once, without a mode change in between.
TEST_F(StatusBarTest, ShowOptionNeverAndAlways)
{
    StatusBar *bar = make()->bar;
    EXPECT_FALSE(bar->isHidden());
    set("statusbar.show", "never");
    EXPECT_TRUE(bar->isHidden());
    Q_EMIT bar->cmd()->show_cmd();  // the command line still appears
    EXPECT_FALSE(bar->isHidden());
    // Once the command line is gone the option decides again, and "never" hides the bar.
    Q_EMIT bar->cmd()->hide_cmd();
    EXPECT_TRUE(bar->isHidden());
    set("statusbar.show", "always");
    EXPECT_FALSE(bar->isHidden());
}

TEST_F(StatusBarTest, HiddenWhileTheTabIsFullscreen)
{
    BarWindow *window = make();
    StatusBar *bar = window->bar;
    AbstractTab *tab = window->browser->tabopen(page("one.html"));
    ASSERT_TRUE(wait_loaded(tab));
    EXPECT_FALSE(bar->isHidden());

    // The flag is set before the signal, so both agree when the bar reacts. The option change
    // below brings no fullscreen signal with it, and even "always" must not show the bar then.
    tab->data().fullscreen = true;
    Q_EMIT tab->fullscreen_requested(true);
    EXPECT_TRUE(bar->isHidden());
    set("statusbar.show", "always");
    EXPECT_TRUE(bar->isHidden());

    tab->data().fullscreen = false;
    Q_EMIT tab->fullscreen_requested(false);
    EXPECT_FALSE(bar->isHidden());
}

// ---------------------------------------------------------------- URL

TEST_F(StatusBarTest, UrlTexts)
{
    statusbar::UrlText url;
    EXPECT_EQ(url.objectName(), "UrlText");
    // No type is set before the first URL. Afterwards even an empty URL has the type "normal".
    EXPECT_EQ(url.urltype(), "");

    url.set_url(QUrl("http://example.com/path"));
    EXPECT_EQ(url.text(), "http://example.com/path");
    EXPECT_EQ(url.property("urltype").toString(), "normal");

    // A space isn't allowed in a host name, so QUrl rejects this. The ASSERT makes sure the next
    // step really gets an invalid URL.
    const QUrl invalid("http://exa mple.com/");
    ASSERT_FALSE(invalid.isValid());
    url.set_url(invalid);
    EXPECT_EQ(url.text(), "Invalid URL!");

    url.set_url(QUrl("http://xn--mnchen-3ya.de/"));
    // An encoded host is shown in both forms, the encoded one in brackets in front. The bytes c3
    // bc are the UTF-8 form of ü, and the escape ends there because n is no hexadecimal digit.
    EXPECT_EQ(url.text(), QString::fromUtf8("(xn--mnchen-3ya.de) http://m\xc3\xbcnchen.de/"));

    // A default QUrl isn't valid either, but it counts as empty and not as an error, so the text
    // is cleared and "Invalid URL!" doesn't appear.
    url.set_url(QUrl());
    EXPECT_EQ(url.text(), "");
    EXPECT_EQ(url.urltype(), "normal");
}

// A hovered link only covers the page's URL and load status. Both are kept underneath and return
// when the hover URL is set to an empty string.
TEST_F(StatusBarTest, UrlHoverAndLoadStatus)
{
    statusbar::UrlText url;
    url.set_url(QUrl("https://example.com/"));
    url.on_load_status_changed(LoadStatus::success_https);
    EXPECT_EQ(url.urltype(), "success_https");

    url.set_hover_url("http://example.org/link");
    EXPECT_EQ(url.text(), "http://example.org/link");
    EXPECT_EQ(url.urltype(), "hover");

    const QString bad = "http://exa mple.org/";
    url.set_hover_url(bad);
    // The text is shown as it was given, since an invalid QUrl has nothing useful to display.
    EXPECT_EQ(url.text(), "(invalid URL!) " + bad);
    EXPECT_EQ(url.urltype(), "hover");

    url.set_hover_url("");
    EXPECT_EQ(url.text(), "https://example.com/");
    EXPECT_EQ(url.urltype(), "success_https");
}

class StatusBarLoadStatus
    : public ::testing::TestWithParam<std::pair<LoadStatus, const char *>>
{
};

// The load status maps straight to a type name, except that none and loading share "normal": a
// page has no result colour until its load ends.
TEST_P(StatusBarLoadStatus, SetsTheUrlType)
{
    statusbar::UrlText url;
    url.set_url(QUrl("http://example.com/"));
    url.on_load_status_changed(GetParam().first);
    EXPECT_EQ(url.urltype(), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusBarLoadStatus,
                         ::testing::Values(std::make_pair(LoadStatus::none, "normal"),
                                           std::make_pair(LoadStatus::loading, "normal"),
                                           std::make_pair(LoadStatus::success, "success"),
                                           std::make_pair(LoadStatus::success_https, "success_https"),
                                           std::make_pair(LoadStatus::error, "error"),
                                           std::make_pair(LoadStatus::warn, "warn")));

TEST_F(StatusBarTest, UrlFollowsTheTabAndItsColour)
{
    set("colors.statusbar.url.success.http.fg", "#010101");
    set("colors.statusbar.url.hover.fg", "#020202");
    BarWindow *window = make();
    statusbar::UrlText *url = window->bar->url();
    AbstractTab *tab = window->browser->tabopen(page("one.html"));
    ASSERT_TRUE(wait_loaded(tab));
    // The type may change a moment after the load has finished. The server speaks plain http,
    // hence "success" and not "success_https".
    ASSERT_TRUE(test::wait_until([&] { return url->urltype() == "success"; }));
    EXPECT_EQ(url->text(), page("one.html").toDisplayString());
    EXPECT_EQ(url->palette().color(QPalette::WindowText), QColor("#010101"));

    url->set_hover_url("http://example.org/");
    EXPECT_EQ(url->palette().color(QPalette::WindowText), QColor("#020202"));

    // Puts a foreign URL in the widget so that on_tab_changed() has something to correct.
    // Afterwards neither this URL nor the hovered one may be left.
    url->set_url(QUrl("http://other.example/"));
    url->on_tab_changed(tab);
    EXPECT_EQ(url->text(), page("one.html").toDisplayString());
    EXPECT_EQ(url->urltype(), "success");
}

// ---------------------------------------------------------------- percentage

// Counts the texts it is given.
class CountingPercentage : public statusbar::Percentage
{
public:
    // Records every call, repeated texts included, and passes it on so that text() still works. A
    // text set in the base constructor isn't counted, because virtual calls made there don't reach
    // this class yet.
    void setText(const QString &text) override
    {
        texts << text;
        Percentage::setText(text);
    }
    QStringList texts;
};

TEST_F(StatusBarTest, PercentageTexts)
{
    statusbar::Percentage perc;
    EXPECT_EQ(perc.text(), "[top]");
    EXPECT_EQ(perc.elide_mode(), Qt::ElideNone);
    const std::tuple<bool, int, const char *> cases[] = {
        {false, 0, "[top]"},  {false, 100, "[bot]"}, {false, 5, "[05%]"}, {false, 99, "[99%]"},
        {true, 5, "[05]"},    {true, 0, "[top]"},    {true, 100, "[bot]"}, {false, -1, "[???]"},
        {true, 101, "[???]"},
    };
    for (const auto &[raw, y, text] : cases) {
        perc.set_raw(raw);
        EXPECT_EQ(perc.text_for(y), text) << raw << " " << y;
    }
}

TEST_F(StatusBarTest, PercentageUpdatesAreThrottled)
{
    CountingPercentage perc;
    // Fifty positions without a return to the event loop, as in fast scrolling.
    for (int y = 1; y <= 50; ++y)
        perc.set_perc(0, y);
    ASSERT_TRUE(test::wait_until([&] { return perc.text() == "[50%]"; }));
    // A little longer, in case another change were still coming.
    QTest::qWait(2 * statusbar::Percentage::THROTTLE_MS);
    // Two changes are allowed for fifty calls: one made at once and one after the interval. The
    // last has to carry the newest value, 50, or the display would stay behind the page.
    EXPECT_LE(perc.texts.size(), 2);
    EXPECT_EQ(perc.texts.last(), "[50%]");
    EXPECT_EQ(perc.text(), "[50%]");
}

TEST_F(StatusBarTest, PercentageFollowsTheTab)
{
    BarWindow *window = make();
    AbstractTab *tab = window->browser->tabopen(page("long.html"));
    ASSERT_TRUE(wait_loaded(tab));
    // std::nullopt leaves the horizontal position alone.
    tab->scroller().to_perc(std::nullopt, 100);
    ASSERT_TRUE(test::wait_until([&] { return window->bar->percentage()->text() == "[bot]"; }, 10000));
    // Makes the widget differ from the page, which is still at its end, so that on_tab_changed()
    // has to read the real position.
    window->bar->percentage()->set_perc(0, 0);
    // Waits out the throttle. Without it the old "[bot]" could still be showing, and the last
    // check would pass without any update.
    ASSERT_TRUE(test::wait_until([&] { return window->bar->percentage()->text() == "[top]"; }));
    window->bar->on_tab_changed(tab);
    EXPECT_TRUE(test::wait_until([&] { return window->bar->percentage()->text() == "[bot]"; }));
}

// ---------------------------------------------------------------- back/forward

TEST_F(StatusBarTest, BackforwardTexts)
{
    BarWindow *window = make();
    statusbar::Backforward *backforward = window->bar->backforward();
    ASSERT_TRUE(backforward->enabled());  // "history" is listed by default
    AbstractTab *tab = window->browser->tabopen(page("one.html"));
    ASSERT_TRUE(wait_loaded(tab));
    EXPECT_EQ(backforward->text(), "");
    EXPECT_TRUE(backforward->isHidden());

    for (const char *name : {"two.html", "three.html"}) {
        tab->load_url(page(name));
        ASSERT_TRUE(wait_loaded(tab));
    }
    ASSERT_TRUE(test::wait_until([&] { return backforward->text() == "[<]"; }));
    EXPECT_TRUE(backforward->isVisible());

    tab->history().back();
    ASSERT_TRUE(test::wait_until([&] { return backforward->text() == "[<>]"; }, 10000));
    tab->history().back();
    ASSERT_TRUE(test::wait_until([&] { return backforward->text() == "[>]"; }, 10000));

    // While disabled the widget stays hidden, although there is history and the tab change is
    // reported to it.
    backforward->set_enabled(false);
    backforward->on_tab_changed(tab);
    EXPECT_EQ(backforward->text(), "[>]");
    EXPECT_TRUE(backforward->isHidden());

    backforward->set_enabled(true);
    // Without a tab there is no history to show, so even an enabled widget empties and hides
    // itself.
    backforward->on_tab_changed(nullptr);
    EXPECT_EQ(backforward->text(), "");
    EXPECT_TRUE(backforward->isHidden());
}

// ---------------------------------------------------------------- small widgets

TEST_F(StatusBarTest, TabIndexAndKeyString)
{
    BarWindow *window = make();
    // The index counts from 0 and the text from 1: index 1 of 3 tabs reads "[2/3]". The made-up
    // values are replaced as soon as a real tab opens.
    window->bar->tabindex()->on_tab_index_changed(1, 3);
    EXPECT_EQ(window->bar->tabindex()->text(), "[2/3]");
    window->browser->tabopen(page("one.html"));
    EXPECT_EQ(window->bar->tabindex()->text(), "[1/1]");

    window->bar->keystring()->on_keystring_updated(KeyMode::normal, "3g");
    EXPECT_EQ(window->bar->keystring()->text(), "3g");
}

TEST_F(StatusBarTest, Progress)
{
    statusbar::Progress prog;
    EXPECT_TRUE(prog.isHidden());
    EXPECT_FALSE(prog.isTextVisible());
    EXPECT_EQ(prog.sizeHint().height(), prog.fontMetrics().height());
    // With equal hints a layout doesn't squeeze the widget below its usual size.
    EXPECT_EQ(prog.minimumSizeHint(), prog.sizeHint());

    // A load must not show a widget that isn't enabled, which is how it stays hidden when it's not
    // listed in the bar.
    prog.on_load_started();
    EXPECT_TRUE(prog.isHidden());  // not enabled
    prog.set_enabled(true);
    prog.on_load_started();
    EXPECT_FALSE(prog.isHidden());
    EXPECT_EQ(prog.value(), 0);
    prog.on_load_progress(40);
    EXPECT_EQ(prog.value(), 40);
    EXPECT_FALSE(prog.isHidden());
    // Reaching 100 hides the widget without a separate signal for the end of the load.
    prog.on_load_progress(100);
    EXPECT_TRUE(prog.isHidden());
}

TEST_F(StatusBarTest, ProgressFollowsTheTab)
{
    BarWindow *window = make();
    AbstractTab *tab = window->browser->tabopen(page("one.html"));
    ASSERT_TRUE(wait_loaded(tab));
    statusbar::Progress *prog = window->bar->prog();
    // Puts the widget back to the start of a load although the tab has finished its own. The tab
    // change must then take over the tab's 100 and hide it.
    prog->on_load_started();
    prog->on_tab_changed(tab);
    EXPECT_EQ(prog->value(), 100);
    EXPECT_TRUE(prog->isHidden());
}

TEST_F(StatusBarTest, TextBaseElides)
{
    // Resize events reach shown widgets only.
    statusbar::TextBase text;
    text.show();
    text.resize(40, 20);
    // 200 letters can't fit into 40 pixels, so the default mode cuts the text and ends it with
    // U+2026, the ellipsis.
    text.setText(QString(200, 'x'));
    EXPECT_TRUE(text.elided_text().endsWith(QChar(0x2026)));
    EXPECT_LT(text.elided_text().size(), 200);
    // The shortened text must be made anew from the full one on each resize, or widening couldn't
    // bring the letters back.
    text.resize(10000, 20);
    EXPECT_EQ(text.elided_text(), QString(200, 'x'));

    // With ElideNone the full text is kept however narrow the widget is.
    statusbar::TextBase plain(nullptr, Qt::ElideNone);
    plain.resize(40, 20);
    plain.setText(QString(200, 'x'));
    EXPECT_EQ(plain.elided_text(), QString(200, 'x'));
}

}  // namespace tarn::test_statusbar
