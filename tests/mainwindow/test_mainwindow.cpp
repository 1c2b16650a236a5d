/*
 * Tests the main window with real windows, the global config and the object registries: its
 * layout, the overlays above the status bar, fullscreen, closing, saved geometry and the choice of
 * a window for a new URL. MainWindowTest makes the windows, swaps in hooks for what lies outside
 * them and closes the leftovers. Closing is done in two stages, as the window object and its
 * registry entry outlive close() until settle() runs the event loop. Reading the state file is
 * tested in a child process, because it depends on being the first window of a process.
 */
#include "mainwindow/mainwindow.h"

#include "app/app.h"
#include "browser/commands.h"
#include "browser/webengine/webview.h"
#include "commands/runners.h"
#include "config/config.h"
#include "config/statefile.h"
#include "keyinput/modeman.h"
#include "completion/completionwidget.h"
#include "mainwindow/keyhintview.h"
#include "mainwindow/messageview.h"
#include "browser/downloadview.h"
#include "mainwindow/prompt.h"
#include "mainwindow/statusbar/bar.h"
#include "mainwindow/tabbedbrowser.h"
#include "mainwindow_testenv.h"
#include "support/messages.h"
#include "support/testenv.h"
#include "utils/loghandlers.h"
#include "utils/message.h"
#include "utils/standarddir.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace tarn::test_mainwindow {

using usertypes::KeyMode;
using usertypes::Question;

// Answers every question asked through the message bridge and records it.
class QuestionAnswerer
{
public:
    explicit QuestionAnswerer(std::optional<bool> answer) : m_answer(answer)
    {
        // With a direct connection the answer is given inside the signal emission, so a blocking
        // question already has its result when the emission returns and no event loop has to run.
        m_connection = QObject::connect(
            &message::global_bridge(), &message::GlobalMessageBridge::ask_question,
            &m_context,
            [this](Question *question, bool blocking) {
                // The properties are copied out, so a test can look at them after close() has
                // returned without keeping a pointer to the question.
                asked << Asked{question->title(), question->text(), question->default_value(),
                               question->mode(), blocking};
                if (m_answer) {
                    question->set_answer(*m_answer);
                    question->done();
                } else {
                    question->cancel();
                }
            },
            Qt::DirectConnection);
    }

    struct Asked
    {
        QString title;
        QString text;
        QVariant default_value;
        usertypes::PromptMode mode;
        bool blocking;
    };
    QVector<Asked> asked;

private:
    // True and false are given as the answer; nullopt cancels the question instead.
    std::optional<bool> m_answer;
    // Receiver of the connection. Its destruction ends the connection, so the lambda can't run
    // with a dangling this once the answerer has left its scope.
    QObject m_context;
    QMetaObject::Connection m_connection;
};

// Creates real windows and closes what is left of them afterwards.
class MainWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { mainwindow_test::init_environment(); }

    void TearDown() override
    {
        // The hooks go back first: those set by a test may hold references to its local variables,
        // which are gone by now, and closing the windows below could call them.
        window_hooks() = m_saved_hooks;
        set("confirm_quit", QVariantList{"never"});
        // Windows that a test has closed and settled are null here, since QPointer notices the
        // deletion. The others may be closed without a question because confirm_quit was just set
        // to never.
        for (const QPointer<MainWindow> &window : qAsConst(m_windows)) {
            if (window)
                window->close();
        }
        settle();
        config::instance().clear();
    }

    // Runs the deferred deletions of closed windows, then the event-loop
    // turn in which the registries drop their entries.
    static void settle()
    {
        // Deferred deletions need this explicit call, as processEvents() alone does not run them
        // outside an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    MainWindow *make(bool is_private = false, const std::optional<QByteArray> &geometry = std::nullopt)
    {
        // Nobody here owns the window. Closing it leads to its deletion, and the QPointer in
        // m_windows lets TearDown find those that are still open.
        auto *window = new MainWindow(is_private, geometry);
        m_windows << window;
        return window;
    }

    MainWindow *make_shown(bool is_private = false)
    {
        MainWindow *window = make(is_private);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        // The overlays follow their signals after one event-loop turn.
        QCoreApplication::processEvents();
        return window;
    }

    static void set(const char *option, const QVariant &value)
    {
        config::instance().set_obj(option, value);
    }

    static QVector<QWidget *> layout_widgets(const MainWindow &window)
    {
        QVector<QWidget *> widgets;
        for (int i = 0; i < window.layout()->count(); ++i)
            widgets << window.layout()->itemAt(i)->widget();
        return widgets;
    }

    QVector<QPointer<MainWindow>> m_windows;

private:
    // Copied when the fixture is constructed, so before a test body can replace a hook.
    WindowHooks m_saved_hooks = window_hooks();
};

// ---------------------------------------------------------------- registries

TEST_F(MainWindowTest, RegistersItselfAndItsParts)
{
    MainWindow *window = make();
    EXPECT_EQ(objreg::window_registry().at(objreg::window_key(window->win_id())), window);
    objreg::ObjectRegistry &registry = *window->registry();
    const auto in_window = objreg::Options::in_window(window->win_id());
    EXPECT_EQ(objreg::get("main-window", in_window), window);
    EXPECT_EQ(objreg::get("tabbed-browser", in_window), window->tabbed_browser());
    EXPECT_NE(qobject_cast<objreg::ObjectRegistry *>(objreg::get("tab-registry", in_window)), nullptr);
    EXPECT_EQ(objreg::get("mode-manager", in_window), &modeman::instance(window->win_id()));
    // These four are registered for use by commands only: a plain lookup throws, and the same
    // lookup with from_command set finds the object.
    for (const char *name : {"completion", "prompt-container", "hintmanager", "command-dispatcher"}) {
        EXPECT_TRUE(registry.is_command_only(name)) << name;
        EXPECT_THROW(objreg::get(name, in_window), objreg::CommandOnlyError) << name;
    }
    auto from_command = in_window;
    from_command.from_command = true;
    EXPECT_EQ(objreg::get("completion", from_command), window->completion());
    EXPECT_EQ(objreg::get("prompt-container", from_command), window->prompt_container());
    auto *dispatcher = qobject_cast<CommandDispatcher *>(objreg::get("command-dispatcher", from_command));
    ASSERT_NE(dispatcher, nullptr);
    EXPECT_EQ(dispatcher->tabbed_browser(), window->tabbed_browser());
    EXPECT_FALSE(registry.is_command_only("main-window"));
    EXPECT_EQ(registry.names().mid(0, 3), QStringList({"main-window", "tab-registry", "tabbed-browser"}));
}

TEST_F(MainWindowTest, IdsCountUpAndTheRegistryEntryGoesWithTheWindow)
{
    MainWindow *first = make();
    MainWindow *second = make();
    EXPECT_EQ(second->win_id(), first->win_id() + 1);
    // The key is computed while the window is alive, because first is dangling after settle().
    const QString key = objreg::window_key(first->win_id());
    first->close();
    // close() alone leaves the entry in place; it goes once the window is deleted and the event
    // loop has turned.
    EXPECT_TRUE(objreg::window_registry().contains(key));
    settle();
    EXPECT_FALSE(objreg::window_registry().contains(key));
    EXPECT_TRUE(objreg::window_registry().contains(objreg::window_key(second->win_id())));
}

TEST_F(MainWindowTest, ShowingSetsTheLastVisibleWindow)
{
    MainWindow *window = make_shown();
    EXPECT_EQ(objreg::last_visible_window(), window);
    EXPECT_EQ(window->windowTitle(), "tarnwick");
}

TEST_F(MainWindowTest, PrivateBrowsingOptionMakesPrivateWindows)
{
    EXPECT_FALSE(make()->is_private());
    EXPECT_TRUE(make(true)->is_private());
    set("content.private_browsing", true);
    // make() passes false for the private flag here, so the option alone makes the window private.
    MainWindow *window = make();
    EXPECT_TRUE(window->is_private());
    EXPECT_TRUE(window->tabbed_browser()->is_private());
}

// ---------------------------------------------------------------- layout

struct LayoutCase
{
    const char *statusbar;
    const char *downloads;
    QStringList order;
};

TEST_F(MainWindowTest, LayoutFollowsThePositions)
{
    const LayoutCase cases[] = {
        {"bottom", "top", {"downloads", "tabs", "status"}},
        {"top", "top", {"status", "downloads", "tabs"}},
        {"bottom", "bottom", {"tabs", "downloads", "status"}},
        {"top", "bottom", {"status", "tabs", "downloads"}},
    };
    MainWindow *window = make();
    // Maps the widgets back to readable names, so that a wrong order shows up as words in the
    // failure. An unexpected layout item becomes "?".
    const QHash<QWidget *, QString> names = {{window->status(), "status"},
                                             {window->download_view(), "downloads"},
                                             {window->tabbed_browser(), "tabs"}};
    auto order = [&] {
        QStringList result;
        for (QWidget *widget : layout_widgets(*window))
            result << names.value(widget, "?");
        return result;
    };
    // Before an option is touched the order must be that of the first case, which therefore has to
    // hold the default positions.
    EXPECT_EQ(order(), cases[0].order);
    // Each case is tried on the old window, which has to rearrange itself, and on a new one built
    // with the options already set. The options change one by one: from the second case to the
    // third, the old window passes through bottom and top before it reaches bottom and bottom.
    for (const LayoutCase &c : cases) {
        set("statusbar.position", c.statusbar);
        set("downloads.position", c.downloads);
        EXPECT_EQ(order(), c.order) << c.statusbar << " " << c.downloads;
        MainWindow *fresh = make();
        QStringList fresh_order;
        for (QWidget *widget : layout_widgets(*fresh)) {
            fresh_order << (widget == fresh->status() ? "status"
                            : widget == fresh->download_view() ? "downloads"
                            : widget == fresh->tabbed_browser() ? "tabs" : "?");
        }
        EXPECT_EQ(fresh_order, c.order) << "new window " << c.statusbar << " " << c.downloads;
    }
}

// ---------------------------------------------------------------- overlay geometry

// An overlay whose size behaviour the test chooses.
class SizedWidget : public QWidget
{
public:
    // A negative height_for_width means that the widget has no such height and its size hint
    // counts.
    SizedWidget(QSizePolicy::Policy horizontal, QSize hint, int height_for_width = -1)
        : m_hint(hint), m_height_for_width(height_for_width)
    {
        setSizePolicy(horizontal, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return m_hint; }
    bool hasHeightForWidth() const override { return m_height_for_width >= 0; }
    // The height depends on the width, so a test can tell which width was asked for: with 40 it is
    // 48 for a width of 800, but 47 for 780, as the division drops the rest.
    int heightForWidth(int width) const override { return m_height_for_width + width / 100; }

private:
    QSize m_hint;
    int m_height_for_width;
};

struct GeometryCase
{
    const char *name;
    QSizePolicy::Policy policy;
    QSize hint;
    int height_for_width;
    bool centered;
    // Kept free at the left and right; the vertical position does not change with it.
    int padding;
    // The rectangle of the status bar, or nullopt when it is hidden.
    std::optional<QRect> status;
    const char *position;
    // Nullopt means that no usable rectangle exists and the overlay stays where it is.
    std::optional<QRect> expected;
};

class MainWindowOverlayGeometry : public ::testing::TestWithParam<GeometryCase>
{
};

TEST_P(MainWindowOverlayGeometry, PlacesTheOverlay)
{
    const GeometryCase &c = GetParam();
    // The widget is never shown: overlay_geometry works from its size policy and hints and takes
    // the window size as an argument.
    const SizedWidget overlay(c.policy, c.hint, c.height_for_width);
    const std::optional<QRect> rect = MainWindow::overlay_geometry(
        overlay, c.centered, c.padding, QSize(800, 600), c.status, c.position);
    EXPECT_EQ(rect, c.expected);
}

constexpr auto Expanding = QSizePolicy::Expanding;
constexpr auto Fixed = QSizePolicy::Fixed;
// For a bar at the bottom, overlays end at its top(), 580 here. For one at the top they begin at
// its bottom(), which is 19 and not 20, because QRect counts its last pixel row as inside.
const QRect bottom_status(0, 580, 800, 20);
const QRect top_status(0, 0, 800, 20);

// A rectangle made from two points includes both corners, so 0 to 800 is 801 wide. A hint of 100
// above the bar starts at 580 - 100 = 480, and the top never goes above 20. Centring gives (800 -
// 200) / 2 = 300. A hint of 2000 with padding 10 is cut to 780, so the height becomes 40 + 7 = 47
// and the top 533. In the last case the bar starts at 5, above the limit of 20, which would turn
// the rectangle upside down.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, MainWindowOverlayGeometry,
    ::testing::Values(
        GeometryCase{"ExpandingAboveBottomStatus", Expanding, {300, 100}, -1, false, 0,
                     bottom_status, "bottom", QRect(QPoint(0, 480), QPoint(800, 580))},
        GeometryCase{"ExpandingWithPadding", Expanding, {300, 100}, -1, false, 10, bottom_status,
                     "bottom", QRect(QPoint(10, 480), QPoint(790, 580))},
        GeometryCase{"HeightForWidth", Expanding, {300, 100}, 40, false, 0, bottom_status,
                     "bottom", QRect(QPoint(0, 532), QPoint(800, 580))},
        GeometryCase{"TallerThanTheWindowKeepsTwentyPixels", Expanding, {300, 5000}, -1, false,
                     0, bottom_status, "bottom", QRect(QPoint(0, 20), QPoint(800, 580))},
        GeometryCase{"HiddenBottomStatus", Expanding, {300, 100}, -1, false, 0, std::nullopt,
                     "bottom", QRect(QPoint(0, 500), QPoint(800, 600))},
        GeometryCase{"CentredFixedWidth", Fixed, {200, 50}, -1, true, 10, bottom_status,
                     "bottom", QRect(QPoint(300, 530), QPoint(500, 580))},
        GeometryCase{"FixedWidthAtTheLeft", Fixed, {201, 50}, -1, false, 0, bottom_status,
                     "bottom", QRect(QPoint(0, 530), QPoint(201, 580))},
        GeometryCase{"WiderThanTheWindow", Fixed, {2000, 50}, -1, true, 10, bottom_status,
                     "bottom", QRect(QPoint(10, 530), QPoint(790, 580))},
        // Narrower than it likes to be, wrapped text takes the height it
        // needs at that width.
        GeometryCase{"WiderThanTheWindowWithHeightForWidth", Fixed, {2000, 50}, 40, true, 10,
                     bottom_status, "bottom", QRect(QPoint(10, 533), QPoint(790, 580))},
        GeometryCase{"BelowTopStatus", Expanding, {300, 100}, -1, false, 0, top_status, "top",
                     QRect(QPoint(0, 19), QPoint(800, 120))},
        GeometryCase{"TallBelowTopStatus", Expanding, {300, 5000}, -1, false, 0, top_status,
                     "top", QRect(QPoint(0, 19), QPoint(800, 580))},
        GeometryCase{"HiddenTopStatus", Fixed, {100, 30}, -1, true, 0, std::nullopt, "top",
                     QRect(QPoint(350, 0), QPoint(450, 30))},
        GeometryCase{"HugeHeightIsClamped", Expanding, {300, 2147483647}, -1, false, 0,
                     top_status, "top", QRect(QPoint(0, 19), QPoint(800, 580))},
        GeometryCase{"InvalidRectangleIsNotApplied", Expanding, {300, 100}, -1, false, 0,
                     QRect(0, 5, 800, 20), "bottom", std::nullopt}),
    [](const ::testing::TestParamInfo<GeometryCase> &info) { return info.param.name; });

TEST(MainWindowOverlayGeometryErrors, UnknownPositionIsAnError)
{
    // The status bar is hidden in this call, yet the position is still checked. Without an
    // exception, FAIL() ends the test inside the try block.
    const SizedWidget overlay(Expanding, {10, 10});
    try {
        MainWindow::overlay_geometry(overlay, false, 0, QSize(800, 600), std::nullopt, "left");
        FAIL() << "no error";
    } catch (const ProgrammingError &e) {
        EXPECT_STREQ(e.what(), "Invalid position left!");
    }
}

TEST_F(MainWindowTest, OverlaysArePlacedAndFollowResizesAndThePosition)
{
    MainWindow *window = make_shown();
    window->resize(700, 500);
    completion::CompletionView *completion = window->completion();
    completion->show();
    // The overlay gets its size after the event loop has run, so the test waits for a plausible
    // height before it compares the exact rectangle.
    ASSERT_TRUE(test::wait_until([&] { return completion->height() > 100; }));
    QWidget *status = window->status();
    // The completion takes half of the window height by default: 250 of 500 here, and 200 of 400
    // after the next resize.
    EXPECT_EQ(completion->geometry(),
              QRect(QPoint(0, status->y() - 250), QPoint(700, status->y())));

    window->resize(600, 400);
    // 601 and not 600, because the rectangle reaches from 0 to 600 with both ends included.
    ASSERT_TRUE(test::wait_until([&] { return completion->width() == 601; }));
    EXPECT_EQ(completion->geometry(),
              QRect(QPoint(0, status->y() - 200), QPoint(600, status->y())));

    set("statusbar.position", "top");
    ASSERT_TRUE(test::wait_until([&] { return status->y() == 0; }));
    // The upper edge is the last pixel row of the bar, while the lower one is counted from its
    // full height, so the two meet the same rule as in the table above.
    EXPECT_EQ(completion->geometry(),
              QRect(QPoint(0, status->geometry().bottom()), QPoint(600, status->height() + 200)));

    set("completion.height", 1000);
    // A height of 1000 does not fit and is cut so that 20 pixels of the window stay free: 400 - 20
    // = 380.
    EXPECT_EQ(completion->geometry(),
              QRect(QPoint(0, status->geometry().bottom()), QPoint(600, 380)));

    set("statusbar.position", "bottom");
    set("completion.height", 100);
    // Larger padding makes the bar taller, so its top moves up. The completion has to follow at
    // once, as no events are processed between the option change and the checks.
    const int old_top = status->y();
    set("statusbar.padding", QVariantMap{{"top", 10}, {"bottom", 10}, {"left", 0}, {"right", 0}});
    EXPECT_LT(status->y(), old_top);
    EXPECT_EQ(completion->geometry(),
              QRect(QPoint(0, status->y() - 100), QPoint(600, status->y())));
}

TEST_F(MainWindowTest, HiddenOverlaysAreNotMoved)
{
    MainWindow *window = make_shown();
    QWidget *prompts = window->prompt_container();
    // Only visible overlays are placed. The rectangle from before the resize must survive it, even
    // after the event loop had a chance to move the widget.
    const QRect before = prompts->geometry();
    window->resize(640, 480);
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompts->isHidden());
    EXPECT_EQ(prompts->geometry(), before);
}

TEST_F(MainWindowTest, MessagesAppearAboveTheStatusBar)
{
    MainWindow *window = make_shown();
    EXPECT_TRUE(message::global_bridge().is_connected());
    message::info("hello");
    messageview::MessageView *messages = window->message_view();
    EXPECT_TRUE(messages->texts().contains("hello"));
    ASSERT_TRUE(messages->isVisible());
    // The text and the visibility are there right after the message, but the placement needs one
    // more turn of the event loop.
    QCoreApplication::processEvents();
    // bottom() is the last row inside the widget, so equality means that the overlay covers the
    // first row of the status bar.
    EXPECT_EQ(messages->geometry().bottom(), window->status()->y());
    EXPECT_EQ(messages->geometry().left(), 0);
    Q_EMIT message::global_bridge().clear_messages();
    EXPECT_FALSE(messages->isVisible());
}

TEST_F(MainWindowTest, KeyStringsReachTheKeyHints)
{
    set("bindings.commands", QVariantMap{{"normal", QVariantMap{{"zq", "nop"}}}});
    MainWindow *window = make_shown();
    // The signal is emitted by hand in place of typed keys, so this covers the connection from the
    // mode manager to the key hints and not the key parsing.
    Q_EMIT modeman::instance(window->win_id()).keystring_updated(KeyMode::normal, "z");
    EXPECT_TRUE(window->keyhint()->text().contains("nop"));
    ASSERT_TRUE(test::wait_until([&] { return window->keyhint()->isVisible(); }));
    EXPECT_EQ(window->keyhint()->geometry().bottom(), window->status()->y());
    EXPECT_EQ(window->keyhint()->x(), 0);
}

// ---------------------------------------------------------------- title, style, decoration

TEST_F(MainWindowTest, TitleFollowsTheFormat)
{
    MainWindow *window = make_shown();
    // The title is checked with a tab open. Both formats contain the window id, so they also show
    // that the placeholder is replaced wherever it stands.
    window->tabbed_browser()->tabopen(std::nullopt, false);
    set("window.title_format", "{id} one");
    EXPECT_EQ(window->windowTitle(), QString("%1 one").arg(window->win_id()));
    set("window.title_format", "two {id}");
    EXPECT_EQ(window->windowTitle(), QString("two %1").arg(window->win_id()));
}

TEST_F(MainWindowTest, StyleSheetShowsContextMenuColoursOnlyWhenSet)
{
    MainWindow *window = make();
    EXPECT_TRUE(window->styleSheet().contains("HintLabel {"));
    EXPECT_FALSE(window->styleSheet().contains("background-color: #123456"));
    set("colors.contextmenu.menu.bg", "#123456");
    EXPECT_TRUE(window->styleSheet().contains("background-color: #123456;"));
    set("hints.radius", 7);
    EXPECT_TRUE(window->styleSheet().contains("border-radius: 7px;"));
}

TEST_F(MainWindowTest, HidingTheDecorationKeepsTheWindowVisible)
{
    MainWindow *window = make_shown();
    set("window.hide_decoration", true);
    // Qt hides a widget when its window flags change, so the window has to be shown again after
    // each switch of the option.
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::NoDropShadowWindowHint));
    set("window.hide_decoration", false);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::CustomizeWindowHint));

    set("window.hide_decoration", true);
    // The other side of that rule: a window that was never shown gets the flags but must not pop
    // up because of them.
    MainWindow *hidden = make();
    EXPECT_TRUE(hidden->windowFlags().testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(hidden->isVisible());
}

TEST_F(MainWindowTest, TransparentWindows)
{
    EXPECT_FALSE(make()->testAttribute(Qt::WA_TranslucentBackground));
    set("window.transparent", true);
    MainWindow *window = make();
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window->palette().color(QPalette::Window).alpha(), 0);
}

// ---------------------------------------------------------------- fullscreen

TEST_F(MainWindowTest, PageFullscreenSavesAndRestoresTheState)
{
    MainWindow *window = make_shown();
    window->setWindowState(Qt::WindowMaximized);
    Q_EMIT window->tabbed_browser()->cur_fullscreen_requested(true);
    // The maximized bit stays set beside the fullscreen bit. The state from before is stored
    // separately and comes back when the page leaves fullscreen.
    EXPECT_EQ(window->windowState(), Qt::WindowFullScreen | Qt::WindowMaximized);
    EXPECT_EQ(window->state_before_fullscreen(), Qt::WindowMaximized);
    Q_EMIT window->tabbed_browser()->cur_fullscreen_requested(false);
    EXPECT_EQ(window->windowState(), Qt::WindowMaximized);

    // Leaving does nothing when the window is not fullscreen.
    window->setWindowState(Qt::WindowNoState);
    Q_EMIT window->tabbed_browser()->cur_fullscreen_requested(false);
    EXPECT_EQ(window->windowState(), Qt::WindowNoState);
}

TEST_F(MainWindowTest, FullscreenInsideTheWindowLeavesTheState)
{
    set("content.fullscreen.window", true);
    MainWindow *window = make_shown();
    // With content.fullscreen.window set, a page's request must leave the window state untouched.
    window->on_fullscreen_requested(true);
    EXPECT_EQ(window->windowState(), Qt::WindowNoState);
}

TEST_F(MainWindowTest, FullscreenCommandTogglesAndGoesBackToTheStateBefore)
{
    MainWindow *window = make_shown();
    window->setWindowState(Qt::WindowMaximized);
    const Qt::WindowStates full = Qt::WindowFullScreen | Qt::WindowMaximized;
    struct Step
    {
        const char *command;  // or a page's request when empty
        bool page_fullscreen;
        Qt::WindowStates state;
    };
    // The steps build on each other, each starting from the state the one before left. The first
    // saves maximized and adds fullscreen, --enter changes nothing when already there, and the
    // plain command goes back. Later a page enters and leaves while the command's fullscreen is
    // on: the window stays fullscreen, and the next plain command must still find its way back to
    // maximized.
    const Step steps[] = {
        {"fullscreen", false, full},
        {"fullscreen --enter", false, full},
        {"fullscreen", false, Qt::WindowMaximized},
        {"fullscreen --enter", false, full},
        // --leave is only for a page's fullscreen.
        {"fullscreen --leave", false, full},
        // A page going fullscreen and back inside a fullscreen window.
        {"", true, full},
        {"", false, full},
        {"fullscreen", false, Qt::WindowMaximized},
        {"fullscreen --leave", false, Qt::WindowMaximized},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(*step.command ? step.command : step.page_fullscreen ? "page enters" : "page leaves");
        // An empty string starts with the terminating zero, which is false and selects the page's
        // request.
        if (*step.command)
            window->command_runner()->run(step.command);
        else
            Q_EMIT window->tabbed_browser()->cur_fullscreen_requested(step.page_fullscreen);
        EXPECT_EQ(window->windowState(), step.state);
    }
    // The fullscreen bit is masked out because the saved state may contain it, when a page asked
    // for fullscreen in a window that was already fullscreen.
    EXPECT_EQ(window->state_before_fullscreen() & ~Qt::WindowFullScreen, Qt::WindowMaximized);
}

// ---------------------------------------------------------------- closing

struct QuitCase
{
    const char *name;
    QStringList confirm;
    // What the unfinished_downloads hook reports; no download is started.
    int downloads;
    std::optional<QString> question;  // the text, when asked
};

// Takes its cleanup from MainWindowTest and adds the parameter, so the hooks and the config are
// reset after each case.
class MainWindowConfirmQuit : public MainWindowTest, public ::testing::WithParamInterface<QuitCase>
{
};

TEST_P(MainWindowConfirmQuit, AnsweringNoKeepsTheWindow)
{
    const QuitCase &c = GetParam();
    QVariantList confirm;
    for (const QString &value : c.confirm)
        confirm << value;
    set("confirm_quit", confirm);
    // The count is captured by value, so the hook stays valid on its own.
    window_hooks().unfinished_downloads = [count = c.downloads] { return count; };
    MainWindow *window = make_shown();
    QSignalSpy closed(window, &MainWindow::closed);
    // Has to exist before close(), which asks while it runs. Answering no makes the result of
    // close() tell whether there was a question: it is false exactly in the cases that expect one.
    QuestionAnswerer answerer(false);
    EXPECT_EQ(window->close(), !c.question);
    if (!c.question) {
        EXPECT_TRUE(answerer.asked.isEmpty());
        EXPECT_EQ(closed.size(), 1);
        return;
    }
    // Asserted, not just expected, because first() below needs an entry.
    ASSERT_EQ(answerer.asked.size(), 1);
    const QuestionAnswerer::Asked &asked = answerer.asked.first();
    EXPECT_EQ(asked.title, "Really quit?");
    EXPECT_EQ(asked.text, *c.question);
    EXPECT_EQ(asked.default_value, QVariant(true));
    EXPECT_EQ(asked.mode, usertypes::PromptMode::yesno);
    EXPECT_TRUE(asked.blocking);
    // After a no, nothing of the closing may have begun: no signal, no shutdown of the tabs, and
    // the window is still the last visible one.
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(closed.isEmpty());
    EXPECT_FALSE(window->tabbed_browser()->is_shutting_down());
    EXPECT_EQ(objreg::last_visible_window(), window);
}

// Three downloads don't matter with never, nor do two with multiple-tabs, since each value brings
// up just its own reason. The singular and plural texts are separate cases. With always and no
// other reason the list is empty, but the question is asked all the same.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, MainWindowConfirmQuit,
    ::testing::Values(
        QuitCase{"Never", {"never"}, 3, std::nullopt},
        QuitCase{"NoDownloads", {"downloads"}, 0, std::nullopt},
        QuitCase{"OneDownload", {"downloads"}, 1,
                 QString("<ul><li>1 download is running.</li></ul>")},
        QuitCase{"TwoDownloads", {"downloads"}, 2,
                 QString("<ul><li>2 downloads are running.</li></ul>")},
        QuitCase{"OneTabIsNotMultiple", {"multiple-tabs"}, 2, std::nullopt},
        QuitCase{"Always", {"always"}, 0, QString("<ul></ul>")}),
    [](const ::testing::TestParamInfo<QuitCase> &info) { return info.param.name; });

TEST_F(MainWindowTest, ConfirmQuitListsTabsAndDownloads)
{
    set("confirm_quit", QVariantList{"multiple-tabs", "downloads"});
    window_hooks().unfinished_downloads = [] { return 1; };
    MainWindow *window = make_shown();
    // Two tabs are opened and the text says 2, so a new window starts without a tab.
    window->tabbed_browser()->tabopen(std::nullopt, false);
    window->tabbed_browser()->tabopen(std::nullopt, true);
    QuestionAnswerer answerer(true);
    EXPECT_TRUE(window->close());
    ASSERT_EQ(answerer.asked.size(), 1);
    EXPECT_EQ(answerer.asked.first().text,
              "<ul><li>2 tabs are open.</li><li>1 download is running.</li></ul>");
}

TEST_F(MainWindowTest, CancelledConfirmationKeepsTheWindow)
{
    set("confirm_quit", QVariantList{"always"});
    MainWindow *window = make_shown();
    QuestionAnswerer answerer(std::nullopt);
    // Cancelling counts as no, even though the question offers yes as its default.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(answerer.asked.size(), 1);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, ConfirmationThatCannotBeShownKeepsTheWindowWithAReason)
{
    set("confirm_quit", QVariantList{"always"});
    MainWindow *window = make_shown();
    // No QuestionAnswerer exists here, so the bridge has no way to get an answer. The window must
    // then stay open and say why, and it must close normally once the option is set to never.
    ASSERT_FALSE(message::global_bridge().can_ask());
    test::MessageRecorder messages;
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(messages.texts(usertypes::MessageLevel::error),
              QStringList{"Window not closed: can't ask \"Really quit?\" yet (confirm_quit; use "
                          ":quit or :set confirm_quit never)"});
    set("confirm_quit", QVariantList{"never"});
    EXPECT_TRUE(window->close());
}

TEST_F(MainWindowTest, ClosingShutsTheTabbedBrowserDownAndSavesTheGeometry)
{
    QVector<MainWindow *> sessions;
    window_hooks().save_last_window_session = [&sessions](MainWindow *w) { sessions << w; };
    MainWindow *window = make_shown();
    window->setGeometry(70, 80, 500, 400);
    QSignalSpy shutting_down(window->tabbed_browser(), &TabbedBrowser::shutting_down);
    QSignalSpy closed(window, &MainWindow::closed);
    // Taken before closing, as the bytes are compared with the base64 text that closing puts in
    // the state.
    const QByteArray geometry = window->saveGeometry();
    objreg::Options update;
    update.update = true;
    // Set by hand, so that the check does not depend on the window system giving focus to the
    // window. The update flag allows an existing entry to be replaced.
    objreg::register_object("last-focused-main-window", window, update);

    ASSERT_TRUE(window->close());
    EXPECT_EQ(shutting_down.size(), 1);
    ASSERT_EQ(closed.size(), 1);
    // The signal carries the id of the window, which listeners can use without touching the window
    // itself.
    EXPECT_EQ(closed.first().first().toInt(), window->win_id());
    EXPECT_EQ(sessions, QVector<MainWindow *>{window});
    EXPECT_EQ(configfiles::state().value("geometry", "mainwindow"),
              QString::fromLatin1(geometry.toBase64()));
    EXPECT_FALSE(objreg::global_registry().contains("last-visible-main-window"));
    EXPECT_FALSE(objreg::global_registry().contains("last-focused-main-window"));
    // The list of open windows drops the window at once, unlike the window registry, which keeps
    // its entry until the deletion.
    EXPECT_FALSE(open_windows().contains(window));
}

TEST_F(MainWindowTest, ClosingKeepsGlobalEntriesOfOtherWindows)
{
    MainWindow *window = make_shown();
    MainWindow *other = make_shown();
    EXPECT_EQ(objreg::last_visible_window(), other);
    // The entry for the last visible window belongs to other by now, so closing the first window
    // must not remove it.
    window->close();
    EXPECT_EQ(objreg::last_visible_window(), other);
}

TEST_F(MainWindowTest, DuringACrashTheWindowClosesWithoutAsking)
{
    set("confirm_quit", QVariantList{"always"});
    // The crash hook outweighs confirm_quit: despite always and an answerer that would say no, the
    // window closes. The tabbed browser is not shut down in this case.
    window_hooks().crash_in_progress = [] { return true; };
    MainWindow *window = make_shown();
    QSignalSpy shutting_down(window->tabbed_browser(), &TabbedBrowser::shutting_down);
    QuestionAnswerer answerer(false);
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(answerer.asked.isEmpty());
    EXPECT_TRUE(shutting_down.isEmpty());
}

struct PrivateCase
{
    const char *name;
    QVector<bool> windows;  // private flags; the first one closes
    bool wiped;
};

class MainWindowPrivateData : public MainWindowTest, public ::testing::WithParamInterface<PrivateCase>
{
};

TEST_P(MainWindowPrivateData, WipedWhenTheLastPrivateWindowClosesBeforeOthers)
{
    int wipes = 0;
    // The hook only counts. It refers to a local variable, which is why TearDown restores the
    // hooks before it closes the windows that are left.
    window_hooks().wipe_private_data = [&wipes] { ++wipes; };
    QVector<MainWindow *> windows;
    for (bool is_private : GetParam().windows)
        windows << make(is_private);
    // The first flag in the case is the window that closes; the others stay open while the wipes
    // are counted.
    windows.first()->close();
    EXPECT_EQ(wipes, GetParam().wiped ? 1 : 0);
}

// A wipe needs three things: the closing window is private, no other private one is open, and some
// window remains. A single private window therefore causes none, and neither does closing one of
// two private windows.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, MainWindowPrivateData,
    ::testing::Values(PrivateCase{"LastPrivateBeforeNormal", {true, false}, true},
                      PrivateCase{"AnotherPrivateOpen", {true, true, false}, false},
                      PrivateCase{"OnlyWindow", {true}, false},
                      PrivateCase{"NormalWindow", {false, false}, false}),
    [](const ::testing::TestParamInfo<PrivateCase> &info) { return info.param.name; });

TEST_F(MainWindowTest, WipingGivesAFreshPrivateProfile)
{
    QWebEngineProfile *before = webengine::private_profile();
    // This normal window has to stay open, or closing the private one would not wipe anything. No
    // hook is replaced here, so the real wiping runs.
    make(false);
    make(true)->close();
    QWebEngineProfile *after = webengine::private_profile();
    // The old pointer is compared but not used, as the wipe may have deleted its profile.
    EXPECT_NE(after, before);
    EXPECT_TRUE(after->isOffTheRecord());
}

TEST_F(MainWindowTest, CloseCommandsCloseWindows)
{
    MainWindow *first = make_shown();
    MainWindow *second = make_shown();
    MainWindow *third = make_shown();
    // The command closes all windows but the one it runs in.
    first->command_runner()->run("window-only");
    EXPECT_EQ(open_windows().contains(first), true);
    EXPECT_FALSE(open_windows().contains(second));
    EXPECT_FALSE(open_windows().contains(third));
    first->command_runner()->run("close");
    EXPECT_FALSE(open_windows().contains(first));
}

TEST_F(MainWindowTest, LastTabClosingClosesTheWindow)
{
    set("tabs.last_close", "close");
    MainWindow *window = make_shown();
    QSignalSpy closed(window, &MainWindow::closed);
    TabbedBrowser *browser = window->tabbed_browser();
    // The tab is the only one in the window, so closing it is what triggers tabs.last_close.
    browser->close_tab(browser->tabopen(std::nullopt, false));
    EXPECT_EQ(closed.size(), 1);
}

// ---------------------------------------------------------------- geometry

TEST_F(MainWindowTest, ExplicitGeometryIsRestored)
{
    QWidget source;
    source.setGeometry(33, 44, 555, 444);
    // The bytes come from a plain widget that is never shown, which is enough for Qt to save and
    // restore the rectangle.
    MainWindow *window = make(false, source.saveGeometry());
    EXPECT_EQ(window->geometry(), QRect(33, 44, 555, 444));
}

TEST_F(MainWindowTest, RefusedGeometryGivesTheDefault)
{
    // The capture starts before the window is made, because the message is logged in its
    // constructor.
    log::LogCapture capture;
    MainWindow *window = make(false, QByteArray("nonsense"));
    EXPECT_EQ(window->geometry(), QRect(50, 50, 800, 600));
    EXPECT_TRUE(capture.messages().contains("Error while loading geometry."));
}

TEST_F(MainWindowTest, LaterWindowsIgnoreTheStateFile)
{
    // Uses up an id, so that the window under test is not window 0 even when this test runs alone.
    make();
    configfiles::state().set("geometry", "mainwindow", "!!!");
    log::LogCapture capture;
    MainWindow *window = make();
    ASSERT_NE(window->win_id(), 0);
    EXPECT_EQ(window->geometry(), QRect(50, 50, 800, 600));
    // The value set above is not valid base64. Had the window read it, this message would have
    // been logged.
    EXPECT_FALSE(capture.messages().contains("Error while reading geometry"));
}

// Window 0 is the only one that reads the state file, so these run in a
// child process of the test program in which it is the first window.
// The environment tells the child its base directory, what geometry to
// expect, what to log, and which geometry to leave behind.
namespace env {
// An empty value counts as unset for the child. The base directory doubles as the switch that
// makes the child test run at all.
const char *const basedir = "TARN_TEST_WINDOW_BASEDIR";
const char *const expect = "TARN_TEST_WINDOW_EXPECT";
const char *const log = "TARN_TEST_WINDOW_LOG";
const char *const leave = "TARN_TEST_WINDOW_LEAVE";
}  // namespace env

QRect rect_from_text(const QString &text)
{
    const QStringList parts = text.split(',');
    // value() gives an empty string for a missing part, which toInt() turns into 0, so a short
    // text can't read past the end. "120,130,640,480" gives x, y, width and height in that order.
    return QRect(parts.value(0).toInt(), parts.value(1).toInt(), parts.value(2).toInt(),
                 parts.value(3).toInt());
}

TEST(MainWindowFirstWindow, Child)
{
    // In a normal run of the test program the variable is not set and the test is skipped.
    if (qEnvironmentVariableIsEmpty(env::basedir))
        GTEST_SKIP() << "runs in a child process of MainWindowStateGeometry";
    mainwindow_test::init_environment();
    // The directories have to point to the temporary base before the state is read, and the state
    // has to be read before the window is made, or the window would see the wrong file.
    standarddir::init(standarddir::Options{qEnvironmentVariable(env::basedir), {}});
    configfiles::init_state();
    log::LogCapture capture;
    QPointer<MainWindow> window = new MainWindow();
    // Everything below relies on this being the first window, which holds because the parent's
    // filter runs no other test in the process.
    ASSERT_EQ(window->win_id(), 0);
    EXPECT_EQ(window->geometry(), rect_from_text(qEnvironmentVariable(env::expect)));
    if (!qEnvironmentVariableIsEmpty(env::log)) {
        EXPECT_TRUE(capture.messages().contains(qEnvironmentVariable(env::log)))
            << capture.messages().join('\n').toStdString();
    }
    if (!qEnvironmentVariableIsEmpty(env::leave)) {
        // The new rectangle is set before showing, and the window is exposed before it closes, so
        // that closing saves the geometry of a window that was on the screen.
        window->setGeometry(rect_from_text(qEnvironmentVariable(env::leave)));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    // Closing only puts the geometry into the state in memory. The save that follows writes it to
    // the file which the next child reads.
    window->close();
    configfiles::state().save();
}

class MainWindowStateGeometry : public ::testing::Test
{
protected:
    // Runs the child test; whether it passed.
    bool run_child(const QString &expect, const QString &log_text = QString(),
                   const QString &leave = QString())
    {
        // Starts from the parent's environment, as the child needs the same display and library
        // settings. Missing arguments are inserted as empty values, which also covers up variables
        // of that name in the parent.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(env::basedir, base.path());
        environment.insert(env::expect, expect);
        environment.insert(env::log, log_text);
        environment.insert(env::leave, leave);
        QProcess child;
        child.setProcessEnvironment(environment);
        // Both channels go into output, so a failed assertion in the parent can print all that the
        // child wrote.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=MainWindowFirstWindow.Child"});
        const bool finished = child.waitForFinished(120000);
        output = QString::fromLocal8Bit(child.readAll());
        // An exit code of 0 is not enough: a skipped test and a filter that matches nothing give
        // it too. The summary must say that one test has passed. A child still running after two
        // minutes counts as failed.
        return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
               output.contains("[  PASSED  ] 1 test");
    }

    QString state_path() const { return base.path() + "/data/state"; }

    // Writes a state file with just the geometry section, in the place where the child looks for
    // it under its base directory.
    void write_state(const QByteArray &geometry_line) const
    {
        QDir().mkpath(base.path() + "/data");
        QFile file(state_path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[geometry]\n" + geometry_line + "\n");
    }

    // One directory for the whole test, so two children started one after the other share the
    // state file. It is removed along with the fixture.
    QTemporaryDir base;
    QString output;
};

TEST_F(MainWindowStateGeometry, RoundTripThroughTheStateFile)
{
    // The first child finds no state file, gets the default rectangle and leaves 120,130,640,480
    // behind. The second has to start with exactly that.
    ASSERT_TRUE(run_child("50,50,800,600", QString(), "120,130,640,480")) << output.toStdString();
    QFile file(state_path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\n[geometry]\nmainwindow = "));
    ASSERT_TRUE(run_child("120,130,640,480")) << output.toStdString();
}

TEST_F(MainWindowStateGeometry, InvalidBase64GivesTheDefault)
{
    // The asterisk is not a base64 character, so decoding fails before Qt sees any geometry.
    write_state("mainwindow = AdnQ*w==");
    ASSERT_TRUE(run_child("50,50,800,600", "Error while reading geometry")) << output.toStdString();
}

TEST_F(MainWindowStateGeometry, RefusedBlobGivesTheDefault)
{
    // This is valid base64, so decoding works and the failure comes one step later, when Qt
    // refuses the bytes. The two logged messages tell the stages apart.
    write_state("mainwindow = AAAA");
    ASSERT_TRUE(run_child("50,50,800,600", "Error while loading geometry.")) << output.toStdString();
}

// ---------------------------------------------------------------- target windows

class MainWindowTargets : public MainWindowTest
{
protected:
    void SetUp() override
    {
        // Windows of earlier tests must be gone.
        settle();
        // Leftover windows would change which one counts as first or last opened, so the test
        // stops here if there are any.
        ASSERT_TRUE(open_windows().isEmpty());
        set("new_instance_open_target_window", "last-opened");
    }

    static QVector<int> ids()
    {
        QVector<int> result;
        for (MainWindow *window : open_windows())
            result << window->win_id();
        return result;
    }

    // get_window() creates windows that did not go through make(). They are added to m_windows
    // here, once each, so that TearDown closes them too.
    void track_new_windows()
    {
        for (MainWindow *window : open_windows()) {
            if (!m_windows.contains(window))
                m_windows << window;
        }
    }
};

TEST_F(MainWindowTargets, WithoutIpcItIsTheFirstWindow)
{
    // Without any window the id is 0, and none is created to match it.
    EXPECT_EQ(get_window(false, "window"), 0);
    EXPECT_TRUE(open_windows().isEmpty());

    // Also when the window made first is gone (a restored window that did
    // not load).
    MainWindow *gone = make_shown();
    MainWindow *first = make_shown();
    make_shown();
    // Deleted directly and not closed, so it leaves the list of open windows at once. The expected
    // id is that of the oldest window still there, not a fixed 0.
    delete gone;
    EXPECT_EQ(get_window(false, "window"), first->win_id());
    EXPECT_EQ(open_windows().size(), 2);
}

struct TargetCase
{
    const char *target;
    bool new_window;
    bool is_private;
    bool raised;
};

TEST_F(MainWindowTargets, ExistingWindowOrNewOne)
{
    const TargetCase cases[] = {
        {"tab", false, false, true},        {"tab-bg", false, false, true},
        {"auto", false, false, true},       {"tab-silent", false, false, false},
        {"tab-bg-silent", false, false, false}, {"window", true, false, true},
        {"private-window", true, true, true},
    };
    for (const TargetCase &c : cases) {
        // Windows of earlier turns stay open, but the option is last-opened, so the newest one is
        // picked each time.
        MainWindow *existing = make_shown();
        // Minimized to make raising observable: a raised window loses this state, one left alone
        // keeps it.
        existing->setWindowState(Qt::WindowMinimized);
        const int id = get_window(true, c.target);
        track_new_windows();
        EXPECT_EQ(id != existing->win_id(), c.new_window) << c.target;
        auto *chosen = qobject_cast<MainWindow *>(
            objreg::window_registry().at(objreg::window_key(id)));
        ASSERT_NE(chosen, nullptr);
        // Holds for the silent targets too, since Qt counts a minimized window as visible.
        EXPECT_TRUE(chosen->isVisible()) << c.target;
        EXPECT_EQ(chosen->is_private(), c.is_private) << c.target;
        // With "tab" the existing window is chosen and restored. With "tab-silent" it is chosen
        // but stays minimized. With "window" the chosen one is new and not minimized, while the
        // existing one stays as it was.
        EXPECT_EQ(!chosen->isMinimized(), c.raised || c.new_window) << c.target;
        EXPECT_EQ(existing->isMinimized(), !c.raised || c.new_window) << c.target;
    }
}

TEST_F(MainWindowTargets, NoRaiseLeavesTheWindowAlone)
{
    MainWindow *existing = make_shown();
    existing->setWindowState(Qt::WindowMinimized);
    // The third argument suppresses the raising that "tab" would otherwise cause.
    EXPECT_EQ(get_window(true, "tab", true), existing->win_id());
    EXPECT_TRUE(existing->isMinimized());
}

TEST_F(MainWindowTargets, WithoutWindowsANewOneIsRaised)
{
    // With no window to reuse, even a silent target has to create one and show it. Each turn
    // closes its window and settles, so the next starts with an empty list again.
    for (const char *target : {"tab-silent", "tab"}) {
        const int id = get_window(true, target);
        track_new_windows();
        EXPECT_EQ(ids(), QVector<int>{id}) << target;
        MainWindow *window = open_windows().value(0);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->is_private());
        window->close();
        settle();
        ASSERT_TRUE(open_windows().isEmpty());
    }
}

struct PickCase
{
    const char *option;
    int expected;  // index into the windows made
};

TEST_F(MainWindowTargets, TargetWindowFollowsTheOption)
{
    EXPECT_EQ(get_target_window(), nullptr);
    MainWindow *first = make_shown();
    MainWindow *second = make_shown();
    // Not shown, so it can be the last opened window without becoming the last visible one.
    MainWindow *third = make(false);
    objreg::Options update;
    update.update = true;
    // Both entries are set by hand, so that each option leads to a known window: last-focused to
    // the second, last-visible to the first.
    objreg::register_object("last-focused-main-window", second, update);
    objreg::register_object("last-visible-main-window", first, update);
    const PickCase cases[] = {
        {"first-opened", 0}, {"last-opened", 2}, {"last-focused", 1}, {"last-visible", 0}};
    const MainWindow *windows[] = {first, second, third};
    for (const PickCase &c : cases) {
        set("new_instance_open_target_window", c.option);
        EXPECT_EQ(get_target_window(), windows[c.expected]) << c.option;
    }
}

TEST_F(MainWindowTargets, DesktopUrlsOpenPlacedByTabsBackground)
{
    MainWindow *window = make_shown();
    TabbedBrowser *browser = window->tabbed_browser();
    // Gives the window a current tab, so that before is a real tab in the comparisons below.
    browser->tabopen(QUrl("about:blank"), false);
    for (const bool background : {true, false}) {
        set("tabs.background", background);
        browsertab::AbstractTab *before = browser->current_widget();
        EXPECT_EQ(app::open_desktop_url(QUrl("about:blank")), window->win_id());
        browsertab::AbstractTab *opened = browser->widgets().last();
        EXPECT_NE(opened, before);
        // With a background tab the current widget stays the same; otherwise the new tab becomes
        // the current one.
        EXPECT_EQ(browser->current_widget() == opened, !background) << background;
    }
    set("new_instance_open_target", "window");
    const int id = app::open_desktop_url(QUrl("about:blank"));
    track_new_windows();
    EXPECT_NE(id, window->win_id());
    // The count of one shows that the URL went into a tab of the new window and that no further
    // tab was opened beside it.
    EXPECT_EQ(tabbed_browser_of(id)->tab_count(), 1);
}

TEST_F(MainWindowTargets, RaiseWindowRestoresAMinimizedWindow)
{
    MainWindow *window = make_shown();
    // Both bits are set together, because raising has to clear the minimized one and keep the
    // maximized one.
    window->setWindowState(Qt::WindowMinimized | Qt::WindowMaximized);
    raise_window(window, false);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isMaximized());
    raise_window(window);
    EXPECT_TRUE(window->isVisible());
}

}  // namespace tarn::test_mainwindow
