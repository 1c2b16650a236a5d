// The scroll, zoom, caret and page commands of the components, run through
// the command runner against real tabs with pages from the local test
// server.

#include "components/pagecommands.h"
#include "keyinput/modeman.h"
#include "mainwindow/tabbedbrowser_fixture.h"
#include "support/messages.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QPrintDialog>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>

namespace tarn::test_pagecommands {

using browsertab::AbstractTab;
using usertypes::KeyMode;
using usertypes::MessageLevel;

// The messages shown while it exists, with their replace keys.
class ReplaceRecorder
{
public:
    // The flush comes before the connect, so whatever it sends out is not recorded; only messages
    // shown after construction count.
    ReplaceRecorder()
    {
        message::global_bridge().flush();
        // The connection has no receiver object, so Qt does not end it when the recorder goes
        // away. The lambda holds `this`, and without the disconnect in the destructor a later
        // message would write into a dead object.
        m_connection = QObject::connect(
            &message::global_bridge(), &message::GlobalMessageBridge::show_message,
            [this](MessageLevel, const QString &text, const QString &replace, bool) {
                shown.append({text, replace});
            });
    }
    ~ReplaceRecorder() { QObject::disconnect(m_connection); }
    // A copy would share the connection handle, and its destructor would cut off the original
    // recorder.
    ReplaceRecorder(const ReplaceRecorder &) = delete;
    ReplaceRecorder &operator=(const ReplaceRecorder &) = delete;

    // Pairs of text and replace key, in the order the messages arrived.
    QVector<QPair<QString, QString>> shown;

private:
    QMetaObject::Connection m_connection;
};

// $HOME points at another folder while it exists.
class ScopedHome
{
public:
    // The old value is read in the initializer list, before the body overwrites it.
    explicit ScopedHome(const QString &home) : m_old(qgetenv("HOME"))
    {
        qputenv("HOME", home.toLocal8Bit());
    }
    // Also runs when a fatal assertion returns early from a test, so later tests in the same
    // process get the old value back.
    ~ScopedHome() { qputenv("HOME", m_old); }
    ScopedHome(const ScopedHome &) = delete;
    ScopedHome &operator=(const ScopedHome &) = delete;

private:
    QByteArray m_old;
};

// Runs commands against a real tab and polls for their effects, because scrolling, loading and
// scripts finish in the event loop after the command has returned. The helpers turn such a late
// answer into a plain value or a bool.
class PageCommandsTest : public tabbedbrowser_fixture::TabbedBrowserTest
{
protected:
    // A test that stops at a failed assertion in caret mode never reaches its own leave() call.
    // Going back to normal mode has to happen before the base class tears down, while the window
    // is still there to look up its mode manager.
    void TearDown() override
    {
        modeman::ModeManager &modes = modeman::instance(window->win_id());
        if (modes.mode() != KeyMode::normal)
            modes.leave(modes.mode());
        TabbedBrowserTest::TearDown();
    }

    // The result of JavaScript run in the page.
    static QVariant run_js(AbstractTab *tab, const QString &code)
    {
        // Shared with the callback, which may still arrive after the wait below has given up; a
        // local captured by reference would be gone by then. The optional tells "no answer yet"
        // from an answer that is itself an invalid QVariant.
        auto result = std::make_shared<std::optional<QVariant>>();
        // The main world is the page's own, so the code can read the page's variables, such as
        // `keydowns` and `clicks` in the tests below.
        tab->run_js_async(
            code, [result](const QVariant &value) { *result = value; }, usertypes::JsWorld::main);
        // A timeout is only a non-fatal failure: the caller goes on with an invalid QVariant,
        // which toInt() turns into 0.
        EXPECT_TRUE(test::wait_until([&] { return result->has_value(); }, 15000)) << code.toStdString();
        return result->value_or(QVariant());
    }

    // True as soon as one poll finds exactly this vertical position, false after 15 seconds.
    static bool wait_y(AbstractTab *tab, int y)
    {
        return test::wait_until([&] { return tab->scroller().pos_px().y() == y; }, 15000);
    }

    // GoogleTest builds a new fixture object for each test, so no test sees the files of another,
    // and the folder is removed with the object.
    QTemporaryDir dir;
};

// ---------------------------------------------------------------- refusals

TEST_F(PageCommandsTest, RefusalsWithTheirMessages)
{
    open("components.html");
    // An empty file is enough here, since the refusal depends on its existence alone.
    const QString existing = dir.filePath("existing.png");
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString fresh = dir.filePath("fresh.png");
    // The two scroll-px rows give values that fit an int by themselves and overflow only once
    // multiplied by the count: 2147483647 * 2 and -2147483648 * 2. Of the two bad rectangles,
    // "foo" fails on its shape, while "0x10+0+0" has the right shape but no width.
    const struct
    {
        QString command;
        // Empty means the command is run without a count.
        std::optional<int> count;
        QString error;
    } cases[] = {
        {"scroll foo", {},
         "Invalid value 'foo' for direction - expected one of: bottom, down, left, page-down, "
         "page-up, right, top, up"},
        {"scroll-px 2147483647 0", 2,
         "Numeric argument is too large for internal int representation."},
        {"scroll-px 0 -2147483648", 2,
         "Numeric argument is too large for internal int representation."},
        {"zoom abc", {}, "zoom: Invalid int value abc"},
        {"zoom -50", {}, "Can't zoom -50%!"},
        {"move-to-end-of-word", {},
         "move-to-end-of-word: This command is only allowed in caret mode, not normal."},
        {"selection-toggle", {},
         "selection-toggle: This command is only allowed in caret mode, not normal."},
        {"devtools", {}, "The developer tools are not available yet"},
        {"devtools left", {}, "The developer tools are not available yet"},
        {"devtools-focus", {}, "The developer tools are not available yet"},
        {"devtools middle", {},
         "position: Invalid value middle - expected one of: right, left, top, bottom, window"},
        {"debug-webaction NoSuchAction", {}, "NoSuchAction is not a valid web action!"},
        {"click-element class button", {}, "filter_: Invalid value class - expected one of: id"},
        {"print --preview", {}, "Print previews are unsupported with QtWebEngine"},
        {"screenshot " + existing, {},
         "File " + existing + " already exists (use --force to overwrite)"},
        {"screenshot --rect foo " + fresh, {}, "String foo does not match WxH+X+Y"},
        {"screenshot --rect 0x10+0+0 " + fresh, {}, "Invalid rectangle"},
        {"screenshot " + dir.filePath("shot.unknown-format"), {},
         "Saving to " + dir.filePath("shot.unknown-format") + " failed"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run_error(c.command, c.count), c.error) << c.command.toStdString();
    }
    // Two rows name this file with a bad rectangle; both have to be refused before anything is
    // written.
    EXPECT_FALSE(QFile::exists(fresh));
}

// The text gives the size first and QRect the position first, so "10x20+30+40" is QRect(30, 40,
// 10, 20). Besides each number, the far edge, start + length - 1, has to fit an int: 1 +
// 2147483647 - 1 = 2147483647 still passes, while a start of 2 gives 2147483648 and is refused.
TEST(ParseRect, ShapesAndLimits)
{
    const struct
    {
        QString text;
        QRect rect;
        // Empty for rows that must parse; the rectangle of the other rows is never reached when
        // they throw as expected.
        QString error;
    } cases[] = {
        {"1x1+0+0", QRect(0, 0, 1, 1), {}},
        {"10x20+30+40", QRect(30, 40, 10, 20), {}},
        // Only the start must have the shape.
        {"10x20+30+40 and more", QRect(30, 40, 10, 20), {}},
        {"2147483647x1+0+0", QRect(0, 0, 2147483647, 1), {}},
        {"0x10+0+0", {}, "Invalid rectangle"},
        {"10x0+0+0", {}, "Invalid rectangle"},
        {"2147483648x1+0+0", {}, "Invalid rectangle"},
        {"2147483647x1+1+0", QRect(1, 0, 2147483647, 1), {}},
        {"2147483647x1+2+0", {}, "Invalid rectangle"},
        {"1x2147483647+0+2", {}, "Invalid rectangle"},
        {"1x1+0+99999999999999999999999", {}, "Invalid rectangle"},
        {"", {}, "String  does not match WxH+X+Y"},
        {"10x20", {}, "String 10x20 does not match WxH+X+Y"},
        {"-1x1+0+0", {}, "String -1x1+0+0 does not match WxH+X+Y"},
        {" 1x1+0+0", {}, "String  1x1+0+0 does not match WxH+X+Y"},
        {"1X1+0+0", {}, "String 1X1+0+0 does not match WxH+X+Y"},
    };
    for (const auto &c : cases) {
        try {
            EXPECT_EQ(pagecommands::parse_rect(c.text), c.rect) << c.text.toStdString();
            // Reached only when nothing was thrown, so a row that names an error fails here. The
            // reverse case, a valid row that throws, fails in the handler, where the message is
            // compared with an empty string.
            EXPECT_TRUE(c.error.isEmpty()) << c.text.toStdString();
        } catch (const commands::CommandError &e) {
            EXPECT_EQ(e.text(), c.error) << c.text.toStdString();
        }
    }
}

// ---------------------------------------------------------------- scrolling

TEST_F(PageCommandsTest, ScrollToPercentTheCountWinsAndJumpsAreAnnounced)
{
    AbstractTab *tab = open("components.html");
    // Counts over the whole test: each scroll-to-perc and scroll-to-anchor command adds one,
    // whichever axis it moves.
    QSignalSpy jumps(&tab->scroller(), &browsertab::AbstractScroller::before_jump_requested);
    run("scroll-to-perc 50", 30);
    EXPECT_TRUE(test::wait_until([&] { return tab->scroller().pos_perc().second == 30; }, 15000))
        << tab->scroller().pos_perc().second;
    EXPECT_EQ(jumps.count(), 1);
    run("scroll-to-perc 50");
    EXPECT_TRUE(test::wait_until([&] { return tab->scroller().pos_perc().second == 50; }, 15000));
    // With neither argument nor count the target is the bottom.
    run("scroll-to-perc");
    EXPECT_TRUE(test::wait_until([&] { return tab->scroller().at_bottom(); }, 15000));
    // Moves the horizontal axis only; the vertical position has to stay at the 100 percent left by
    // the command before.
    run("scroll-to-perc -x 40");
    EXPECT_TRUE(test::wait_until([&] { return tab->scroller().pos_perc().first == 40; }, 15000));
    EXPECT_EQ(tab->scroller().pos_perc().second, 100);
    run("scroll-to-perc 0");
    EXPECT_TRUE(test::wait_until([&] { return tab->scroller().at_top(); }, 15000));
    // Five commands so far: 30, 50, the bottom, 40 sideways and 0.
    EXPECT_EQ(jumps.count(), 5);

    // The jump shows in two places, the URL's fragment and the scroll position, and they need not
    // change at the same moment, so each is waited for.
    run("scroll-to-anchor end");
    EXPECT_TRUE(test::wait_until([&] { return tab->url().fragment() == "end"; }, 15000));
    EXPECT_TRUE(test::wait_until([&] { return tab->scroller().pos_px().y() > 4000; }, 15000));
    EXPECT_EQ(jumps.count(), 6);
}

// The first half measures positions in a long page, the second counts key presses in a page that
// keeps a running total. Positions alone could not show that top and bottom ignore the count,
// because pressing again at the edge moves nothing.
TEST_F(PageCommandsTest, ScrollStepsCountTimesButTopAndBottomOnce)
{
    AbstractTab *tab = open("components.html");
    run("scroll page-down");
    ASSERT_TRUE(test::wait_until([&] { return tab->scroller().pos_px().y() > 0; }, 15000));
    // The height of a page step depends on the window, so it is measured rather than written down.
    // The first non-zero position is taken as the full step, which relies on the page getting
    // there in one go.
    const int page = tab->scroller().pos_px().y();
    run("scroll top", 5);
    ASSERT_TRUE(wait_y(tab, 0));
    // From 0, three steps down give 3 * page, and two steps up then leave 1 * page.
    run("scroll page-down", 3);
    EXPECT_TRUE(wait_y(tab, 3 * page)) << tab->scroller().pos_px().y() << " for a page of " << page;
    run("scroll page-up", 2);
    EXPECT_TRUE(wait_y(tab, page)) << tab->scroller().pos_px().y();
    // Both distances are multiplied by the count: 3 * 4 = 12 to the right and 5 * 4 = 20 down from
    // where the last step ended.
    run("scroll-px 3 5", 4);
    EXPECT_TRUE(wait_y(tab, page + 20)) << tab->scroller().pos_px().y();
    EXPECT_TRUE(test::wait_until([&] { return tab->scroller().pos_px().x() == 12; }, 15000));
    run("scroll bottom", 3);
    EXPECT_TRUE(test::wait_until([&] { return tab->scroller().at_bottom(); }, 15000));

    // The steps are key presses: top and bottom press once whatever the
    // count.
    AbstractTab *counting = open("keycount.html");
    // `keydowns` is the total since the page loaded, so the rows depend on their order: bottom
    // adds 1, top 1, down 3, page-down 2 and left 1, giving 1, 2, 5, 7 and 8.
    const struct
    {
        const char *command;
        int count;
        int keydowns;
    } steps[] = {{"scroll bottom", 3, 1}, {"scroll top", 4, 2}, {"scroll down", 3, 5},
                 {"scroll page-down", 2, 7}, {"scroll left", 1, 8}};
    for (const auto &step : steps) {
        run(step.command, step.count);
        EXPECT_TRUE(test::wait_until(
            [&] { return run_js(counting, "keydowns").toInt() == step.keydowns; }, 15000))
            << step.command << ": " << run_js(counting, "keydowns").toInt();
    }
}

// ---------------------------------------------------------------- zoom

TEST_F(PageCommandsTest, ZoomLevelsStepsAndMessages)
{
    AbstractTab *tab = open("one.html");
    // Each row starts from the zoom the row before left, so rows cannot be moved freely. From
    // 110%, two steps in pass 125% and end at 150%; three steps out then end at 100%. For plain
    // `zoom` the count is the level itself and beats the argument: 50 with a count of 200 gives
    // 200%. A hundred steps in stop at 500%.
    const struct
    {
        QString command;
        std::optional<int> count;
        double factor;
        // Empty means that no message may appear, as with the quiet flags.
        QString shown;
    } steps[] = {
        {"zoom 150", {}, 1.5, "Zoom level: 150%"},
        {"zoom-out", {}, 1.25, "Zoom level: 125%"},
        {"zoom 110%", {}, 1.1, "Zoom level: 110%"},
        {"zoom-in", 2, 1.5, "Zoom level: 150%"},
        {"zoom-out --quiet", 3, 1.0, {}},
        {"zoom 50", 200, 2.0, "Zoom level: 200%"},
        {"zoom", {}, 1.0, "Zoom level: 100%"},
        {"zoom-in", 100, 5.0, "Zoom level: 500%"},
        {"zoom -q 80", {}, 0.8, {}},
    };
    for (const auto &step : steps) {
        // A new recorder for each step, so the comparison below covers exactly the messages of
        // that step, and a second or stray message fails it.
        ReplaceRecorder recorder;
        run(step.command, step.count);
        EXPECT_DOUBLE_EQ(tab->zoom().factor(), step.factor) << step.command.toStdString();
        const QVector<QPair<QString, QString>> expected =
            step.shown.isEmpty() ? QVector<QPair<QString, QString>>()
                                 : QVector<QPair<QString, QString>>{{step.shown, "zoom-level"}};
        EXPECT_EQ(recorder.shown, expected) << step.command.toStdString();
    }
}

// ---------------------------------------------------------------- caret

TEST_F(PageCommandsTest, CaretCommandsMoveTheSelection)
{
    AbstractTab *tab = open("companion_caret.html");
    // Asks the caret for its selection and waits for the answer, an empty string if none comes.
    // The tests below call it from inside another wait, since the selection may still be the old
    // one when a command returns.
    auto selection = [&] {
        auto text = std::make_shared<std::optional<QString>>();
        tab->caret().selection([text](const QString &selected) { *text = selected; });
        EXPECT_TRUE(test::wait_until([&] { return text->has_value(); }));
        return text->value_or(QString());
    };
    // Has to exist before caret mode is entered, because entering already emits the signal once.
    QSignalSpy toggled(&tab->caret(), &browsertab::AbstractCaret::selection_toggled);
    modeman::instance(window->win_id()).enter(KeyMode::caret, "test");
    // Commands sent before the caret has reported its start could reach a page that is not ready,
    // so the test stops here if the signal is missing.
    ASSERT_TRUE(test::wait_until([&] { return toggled.size() == 1; }));

    run("selection-toggle");
    ASSERT_TRUE(test::wait_until([&] { return toggled.size() == 2; }));
    // The signal's first argument is the new selection state.
    EXPECT_EQ(toggled.last().first().value<browsertab::SelectionState>(),
              browsertab::SelectionState::normal);
    // The selection grows and shrinks from a fixed start: "Alpha", then three characters " be",
    // then one back to "Alpha b".
    run("move-to-end-of-word");
    EXPECT_TRUE(test::wait_until([&] { return selection() == "Alpha"; })) << selection().toStdString();
    run("move-to-next-char", 3);
    EXPECT_TRUE(test::wait_until([&] { return selection() == "Alpha be"; })) << selection().toStdString();
    run("move-to-prev-char");
    EXPECT_TRUE(test::wait_until([&] { return selection() == "Alpha b"; })) << selection().toStdString();
    // The caret stands inside "beta", so the first of the two steps only finishes that word and
    // the second takes in "gamma".
    run("move-to-end-of-word", 2);
    EXPECT_TRUE(test::wait_until([&] { return selection().trimmed() == "Alpha beta gamma"; }))
        << selection().toStdString();
    // Only the word on the next line is checked, not the exact column where the selection ends.
    run("move-to-next-line");
    EXPECT_TRUE(test::wait_until([&] { return selection().contains("Delta"); }))
        << selection().toStdString();
    run("selection-drop");
    EXPECT_TRUE(test::wait_until([&] { return selection().isEmpty(); }));
    // The spy still holds the earlier states, so the wait looks at the newest one until it is
    // `line`.
    run("selection-toggle --line");
    ASSERT_TRUE(test::wait_until([&] {
        return toggled.last().first().value<browsertab::SelectionState>() ==
               browsertab::SelectionState::line;
    }));
    modeman::instance(window->win_id()).leave(KeyMode::caret);
}

// Selects the link's text through the DOM and never enters caret mode. The script's last
// expression is 'selected', which comes back only if the lines before it ran without throwing.
TEST_F(PageCommandsTest, SelectionFollowRunsInNormalMode)
{
    AbstractTab *tab = open("companion_caret.html");
    ASSERT_EQ(run_js(tab, "const range = document.createRange();"
                          "range.selectNodeContents(document.getElementById('link'));"
                          "window.getSelection().removeAllRanges();"
                          "window.getSelection().addRange(range); 'selected'"),
              QVariant("selected"));
    run("selection-follow");
    EXPECT_TRUE(test::wait_until([&] { return tab->url() == page("one.html"); }, 15000))
        << tab->url().toString().toStdString();
}

// ---------------------------------------------------------------- elements

TEST_F(PageCommandsTest, ClickElementAndInsertText)
{
    AbstractTab *tab = open("components.html");
    run("click-element id button");
    // The first click has to be counted before the second is sent, or the total could not tell
    // which command worked.
    EXPECT_TRUE(test::wait_until([&] { return run_js(tab, "clicks").toInt() == 1; }, 15000));
    run("click-element --force-event id button");
    EXPECT_TRUE(test::wait_until([&] { return run_js(tab, "clicks").toInt() == 2; }, 15000));
    {
        // The inner scope ends this recorder before the insert-text part, which has one of its
        // own.
        test::MessageRecorder recorder;
        run("click-element id nothing");
        EXPECT_TRUE(test::wait_until([&] { return !recorder.messages.isEmpty(); }, 15000));
        EXPECT_EQ(recorder.texts(MessageLevel::error), QStringList{"No element found with id nothing!"});
    }

    // Puts the cursor after the first character of "ab", so inserted text has to land between the
    // two letters.
    run_js(tab, "const field = document.getElementById('field');"
                "field.focus(); field.setSelectionRange(1, 1); true");
    // The text is taken as typed: both spaces and the "--" have to survive instead of being split
    // or read as the end of the flags.
    run("insert-text hello  -- world");
    EXPECT_TRUE(test::wait_until(
        [&] { return run_js(tab, "document.getElementById('field').value") == "ahello  -- worldb"; },
        15000))
        << run_js(tab, "document.getElementById('field').value").toString().toStdString();

    // With the focus removed there is no element to receive the text.
    run_js(tab, "document.activeElement.blur(); true");
    test::MessageRecorder recorder;
    run("insert-text more");
    EXPECT_TRUE(test::wait_until([&] { return !recorder.messages.isEmpty(); }, 15000));
    EXPECT_EQ(recorder.texts(MessageLevel::error), QStringList{"No element focused!"});
}

// ---------------------------------------------------------------- printing

// Whether the tab's page reports that it printed `path`, and the file holds
// a whole PDF document. (Closing a page while it still prints makes the
// engine crash later, so the tests wait for the page's own report.)
bool wait_for_pdf(AbstractTab *tab, const QString &path)
{
    auto *view = qobject_cast<QWebEngineView *>(tab->view_widget());
    if (!view)
        return false;
    // The spy sees only reports sent after this point, so call this directly after the print
    // command, before the event loop gets to run.
    QSignalSpy printed(view->page(), &QWebEnginePage::pdfPrintingFinished);
    if (!test::wait_until([&] { return !printed.isEmpty(); }, 30000))
        return false;
    EXPECT_EQ(printed.first().at(0).toString(), path);
    // The signal's second argument says whether printing succeeded.
    EXPECT_TRUE(printed.first().at(1).toBool());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    // A PDF starts with "%PDF-" and ends with "%%EOF"; the trimming allows for a line break after
    // the end mark. A file cut short fails the second check.
    return data.startsWith("%PDF-") && data.trimmed().endsWith("%%EOF");
}

TEST_F(PageCommandsTest, PrintToPdfMakesTheFolderAndExpandsHome)
{
    AbstractTab *tab = open("one.html");
    const QString nested = dir.filePath("new-folder/page.pdf");
    run("print --pdf " + nested);
    EXPECT_TRUE(wait_for_pdf(tab, nested));

    // The home folder has to exist already: print makes one missing level, which here is "pdfs".
    QDir(dir.path()).mkdir("home");
    const ScopedHome home(dir.filePath("home"));
    run("print -f ~/pdfs/home.pdf");
    EXPECT_TRUE(wait_for_pdf(tab, dir.filePath("home/pdfs/home.pdf")));

    // Only one missing level is made.
    EXPECT_EQ(run_error("print --pdf " + dir.filePath("a/b/page.pdf")),
              "Could not create directory " + dir.filePath("a/b"));
    // The refused path must not leave its first level behind.
    EXPECT_FALSE(QDir(dir.filePath("a")).exists());

    // Without a file the print dialog opens; no tab at the count's position:
    // nothing happens.
    run("print", 5);
    // Checked before the plain print below, since from then on the tab does have a dialog among
    // its children.
    EXPECT_EQ(tab->findChild<QPrintDialog *>(), nullptr);
    run("print");
    auto *dialog = tab->findChild<QPrintDialog *>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(test::wait_until([&] { return dialog->isVisible(); }));
    // Turns null once the dialog is destroyed, which shows that closing it deletes it and does not
    // merely hide it.
    const QPointer<QPrintDialog> guard(dialog);
    dialog->reject();
    EXPECT_TRUE(test::wait_until([&] {
        flush_deletions();
        return guard.isNull();
    }));
}

// ---------------------------------------------------------------- screenshots

TEST_F(PageCommandsTest, ScreenshotsOfTheViewAndOfARectangle)
{
    AbstractTab *tab = open("components.html");
    const QString existing = dir.filePath("existing.png");
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The content is not an image, so the test can tell an untouched file from an overwritten one,
    // both after the refusal and after --force.
    file.write("keep me");
    file.close();

    EXPECT_EQ(run_error("screenshot " + existing),
              "File " + existing + " already exists (use --force to overwrite)");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "keep me");
    file.close();

    run("screenshot --force " + existing);
    const QImage whole(existing);
    EXPECT_EQ(whole.size(), tab->view_widget()->size());

    run("screenshot --rect 10x20+5+5 " + dir.filePath("part.jpg"));
    const QImage part(dir.filePath("part.jpg"), "JPEG");
    EXPECT_EQ(part.size(), QSize(10, 20));

    QDir(dir.path()).mkdir("home");
    const ScopedHome home(dir.filePath("home"));
    run("screenshot ~/shot.png");
    EXPECT_EQ(QImage(dir.filePath("home/shot.png")).size(), tab->view_widget()->size());
}

// ---------------------------------------------------------------- other page commands

TEST_F(PageCommandsTest, HomeLoadsTheFirstStartPageUnlessPinnedAndFrozen)
{
    AbstractTab *tab = open("one.html");
    set("url.start_pages", QVariantList{page("two.html").toString(), page("three.html").toString()});
    run("home");
    // The URL alone is not enough, as it can change while the page is still loading; the load has
    // to be over as well.
    auto loaded = [&](const char *name) {
        return test::wait_until(
            [&] {
                return tab->url() == page(name) &&
                       tab->load_status() != usertypes::LoadStatus::loading;
            },
            15000);
    };
    EXPECT_TRUE(loaded("two.html")) << tab->url().toString().toStdString();

    set("tabs.pinned.frozen", true);
    // The setting and the pin are both in place from here on, which is the combination the command
    // refuses.
    tab->set_pinned(true);
    test::MessageRecorder recorder;
    // Moves the tab off the start page first; otherwise a refused `home` and a working one would
    // end at the same URL. Loading directly on the tab still works while it is pinned and frozen,
    // so the refusal concerns the command.
    tab->load_url(page("one.html"));
    ASSERT_TRUE(loaded("one.html"));
    run("home");
    EXPECT_EQ(recorder.texts(MessageLevel::info), QStringList{"Tab is pinned!"});
    EXPECT_EQ(tab->url(), page("one.html"));
}

TEST_F(PageCommandsTest, ReloadAndMuteTheCountTab)
{
    AbstractTab *first = open("one.html");
    AbstractTab *second = open("two.html");
    // Commands without a count act on this tab, and a count of 1 on the first.
    ASSERT_EQ(browser->current_widget(), second);

    // The server's hits are compared as a difference, because opening the page has already
    // requested it.
    const int first_hits = server->hits("/data/one.html");
    QSignalSpy first_loaded(first, &AbstractTab::load_finished);
    run("reload", 1);
    EXPECT_TRUE(test::wait_until([&] { return first_loaded.count() == 1; }, 15000));
    EXPECT_EQ(server->hits("/data/one.html"), first_hits + 1);

    const int second_hits = server->hits("/data/two.html");
    QSignalSpy second_loaded(second, &AbstractTab::load_finished);
    run("reload --force");
    EXPECT_TRUE(test::wait_until([&] { return second_loaded.count() == 1; }, 15000));
    EXPECT_EQ(server->hits("/data/two.html"), second_hits + 1);
    // No tab at that position: nothing happens.
    EXPECT_EQ(run_error("reload", 7), QString());
    EXPECT_EQ(run_error("stop"), QString());

    // The command toggles, and the rows build on each other: 1 mutes the first tab, no count mutes
    // the current one, 1 again unmutes the first, and 9 names no tab, so both stay as they were.
    const struct
    {
        std::optional<int> count;
        bool first_muted;
        bool second_muted;
    } steps[] = {{1, true, false}, {{}, true, true}, {1, false, true}, {9, false, true}};
    for (const auto &step : steps) {
        run("tab-mute", step.count);
        EXPECT_EQ(first->audio().is_muted(), step.first_muted);
        EXPECT_EQ(second->audio().is_muted(), step.second_muted);
    }
}

TEST_F(PageCommandsTest, DumpPageAndWebActions)
{
    AbstractTab *tab = open("one.html");
    const struct
    {
        QString command;
        QString file;
        QString contains;
        // Text the file must not contain; empty means there is nothing to check.
        QString lacks;
    } dumps[] = {
        {"debug-dump-page ", "page.html", "<title>Page one</title>", {}},
        {"debug-dump-page --plain ", "page.txt", "The first page", "<p>"},
    };
    for (const auto &dump : dumps) {
        test::MessageRecorder recorder;
        const QString path = dir.filePath(dump.file);
        run(dump.command + path);
        // The message is the sign that the dump is finished, so the file is read only afterwards.
        ASSERT_TRUE(test::wait_until([&] { return !recorder.messages.isEmpty(); }, 15000));
        EXPECT_EQ(recorder.texts(MessageLevel::info), QStringList{"Dumped page to " + path + "."});
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(written.contains(dump.contains)) << written.toStdString();
        // Every string contains the empty string, so without this condition the row with nothing
        // to exclude would fail.
        if (!dump.lacks.isEmpty()) {
            EXPECT_FALSE(written.contains(dump.lacks)) << written.toStdString();
        }
    }
    {
        test::MessageRecorder recorder;
        // Unlike printing to PDF, dumping does not make the missing folder, so writing fails.
        run("debug-dump-page " + dir.filePath("missing/page.html"));
        ASSERT_TRUE(test::wait_until([&] { return !recorder.messages.isEmpty(); }, 15000));
        const QStringList errors = recorder.texts(MessageLevel::error);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors.first().startsWith("Could not write page: ")) << errors.first().toStdString();
        // Some reason has to follow the prefix; its wording is left open.
        EXPECT_GT(errors.first().size(), int(qstrlen("Could not write page: ")));
    }

    // The load signal together with one more request at the server shows that the named action
    // really ran on the page.
    const int hits = server->hits("/data/one.html");
    QSignalSpy loaded(tab, &AbstractTab::load_finished);
    run("debug-webaction Reload");
    EXPECT_TRUE(test::wait_until([&] { return loaded.count() == 1; }, 15000));
    EXPECT_EQ(server->hits("/data/one.html"), hits + 1);
}

}  // namespace tarn::test_pagecommands
