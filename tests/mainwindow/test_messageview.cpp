/*
 * Checks how messages are kept, timed, styled and placed. The first group of tests drives a bare
 * MessageView through show_message() and then reads back its texts, labels and clear timer. The
 * second raises messages through the global message functions in a shown MainWindow and compares
 * the geometry of the boxes with that of the view and the status bar. Both depend on the
 * process-wide configuration: the environment is initialised before the first view or window
 * exists, tests set the options they need, and TearDown() clears them again.
 */
#include "mainwindow/messageview.h"

#include "config/config.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow_testenv.h"
#include "support/testenv.h"
#include "utils/message.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tarn::test_messageview {

using messageview::Message;
using messageview::MessageView;
using usertypes::MessageLevel;

class MessageViewTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { mainwindow_test::init_environment(); }

    void SetUp() override
    {
        view = std::make_unique<MessageView>();
        view->resize(400, 100);
    }

    void TearDown() override
    {
        // A live view reacts to option changes, for example by recomputing its timer interval, so
        // it is destroyed before the options are cleared.
        view.reset();
        config::instance().clear();
    }

    static void set(const char *option, const QVariant &value)
    {
        config::instance().set_obj(option, value);
    }

    void show(const QString &text, const QString &replace = QString(), bool rich = false)
    {
        view->show_message(MessageLevel::info, text, replace, rich);
    }

    // What the end of the clear timer does, without waiting for it.
    void fire_clear_timer()
    {
        // A failed ASSERT leaves just this helper; the calling test records the failure and goes
        // on.
        ASSERT_TRUE(view->clear_timer()->isActive());
        // The timeout signal can't be emitted from outside QTimer, so it is invoked by name. This
        // does not stop the timer as a real expiry of a single-shot timer would.
        ASSERT_TRUE(QMetaObject::invokeMethod(view->clear_timer(), "timeout"));
    }

    std::unique_ptr<MessageView> view;
};

TEST_F(MessageViewTest, MessagesStayTheTimeoutForEachUpToFiveTimesIt)
{
    struct Case
    {
        int timeout;
        int count;
        int interval;
    };
    // The interval is the timeout times the number of messages, with the number capped at 5: three
    // messages at 2000 ms give 6000, while seven give 5 * 2000 = 10000.
    const Case cases[] = {
        {2000, 1, 2000}, {2000, 3, 6000}, {2000, 5, 10000}, {2000, 7, 10000}, {100, 2, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.timeout << " x " << c.count);
        set("messages.timeout", c.timeout);
        for (int i = 0; i < c.count; ++i)
            show(QStringLiteral("message %1").arg(i));
        EXPECT_EQ(view->texts().size(), c.count);
        EXPECT_FALSE(view->isHidden());
        EXPECT_EQ(view->clear_timer()->interval(), c.interval);
        EXPECT_TRUE(view->clear_timer()->isSingleShot());
        fire_clear_timer();
        EXPECT_TRUE(view->texts().isEmpty());
        EXPECT_TRUE(view->isHidden());
        // fire_clear_timer() leaves the timer running, so this holds only if clearing the messages
        // stops it.
        EXPECT_FALSE(view->clear_timer()->isActive());
    }
}

TEST_F(MessageViewTest, ZeroTimeoutKeepsMessagesAndAChangeRecomputesTheInterval)
{
    set("messages.timeout", 0);
    show("one");
    show("two");
    EXPECT_FALSE(view->clear_timer()->isActive());
    set("messages.timeout", 1000);
    // The option change alone recomputes the interval for the two messages already shown: 2 *
    // 1000.
    EXPECT_EQ(view->clear_timer()->interval(), 2000);
    show("three");
    EXPECT_EQ(view->clear_timer()->interval(), 3000);
    set("messages.timeout", 4000);
    EXPECT_EQ(view->clear_timer()->interval(), 12000);
    EXPECT_TRUE(view->clear_timer()->isActive());
    set("messages.timeout", 0);
    EXPECT_FALSE(view->clear_timer()->isActive());
    EXPECT_EQ(view->texts(), QStringList({"one", "two", "three"}));
}

TEST_F(MessageViewTest, TheSameTextTwiceInARowIsShownOnce)
{
    show("same");
    show("same");
    // Only neighbours are compared: the second "same" is dropped here, but a later one is accepted
    // once "other" stands between.
    EXPECT_EQ(view->texts(), QStringList({"same"}));
    show("other");
    show("same");
    EXPECT_EQ(view->texts(), QStringList({"same", "other", "same"}));
    // Clearing also forgets the last text, so the same text can be shown again right afterwards.
    view->clear_messages();
    show("same");
    EXPECT_EQ(view->texts(), QStringList({"same"}));
}

TEST_F(MessageViewTest, AReplaceIdUpdatesItsMessageInPlace)
{
    set("messages.timeout", 1000);
    // Spies from before the first message, since the expected count covers new messages as well as
    // replaced ones: one signal for each of the four calls up to "count 3".
    QSignalSpy geometry(view.get(), &MessageView::update_geometry);
    show("first");
    show("count 1", "counter");
    show("count 2", "counter");
    show("count 3", "counter");
    EXPECT_EQ(view->texts(), QStringList({"first", "count 3"}));
    EXPECT_EQ(geometry.size(), 4);
    // Replacing does not restart or lengthen the timer.
    EXPECT_EQ(view->clear_timer()->interval(), 2000);
    show("last");
    EXPECT_EQ(view->texts(), QStringList({"first", "count 3", "last"}));
}

TEST_F(MessageViewTest, MarkupIsTextUnlessTheMessageIsRich)
{
    show("<img src=x>");
    // rich_text() escapes its arguments but not the template, so the bold tag stays markup while
    // the image tag in the argument becomes visible text.
    show(message::rich_text("<b>%1</b>", {"<img src=y>"}), QString(), true);
    const QVector<Message *> shown = view->messages();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.at(0)->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown.at(0)->text(), "<img src=x>");
    EXPECT_EQ(shown.at(1)->textFormat(), Qt::RichText);
    EXPECT_EQ(shown.at(1)->text(), "<b>&lt;img src=y&gt;</b>");
}

TEST_F(MessageViewTest, EachLevelHasItsColours)
{
    set("colors.messages.error.bg", "#112233");
    set("colors.messages.warning.bg", "#445566");
    set("colors.messages.info.border", "#778899");
    view->show_message(MessageLevel::error, "e");
    view->show_message(MessageLevel::warning, "w");
    view->show_message(MessageLevel::info, "i");
    const QVector<Message *> shown = view->messages();
    ASSERT_EQ(shown.size(), 3);
    // The colours end up literally in each label's style sheet, so changing how that sheet is
    // spelled breaks these comparisons even if the look stays the same.
    EXPECT_TRUE(shown.at(0)->styleSheet().contains("background-color: #112233"));
    EXPECT_TRUE(shown.at(1)->styleSheet().contains("background-color: #445566"));
    EXPECT_TRUE(shown.at(2)->styleSheet().contains("border-bottom: 1px solid #778899"));
    EXPECT_EQ(shown.at(0)->level(), MessageLevel::error);
    EXPECT_TRUE(shown.at(2)->wordWrap());
}

TEST_F(MessageViewTest, AClickClearsTheMessages)
{
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton}) {
        show("one");
        show("two");
        // QWidget's own show(), not the fixture's helper: a mouse click needs an exposed window,
        // and the view was hidden at the end of the round before.
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        QTest::mouseClick(view.get(), button);
        EXPECT_TRUE(view->texts().isEmpty()) << button;
        EXPECT_TRUE(view->isHidden());
    }
}

TEST_F(MessageViewTest, WindowsShowBridgeMessagesAsText)
{
    auto *window = new MainWindow(false);
    const QPointer<MainWindow> guard(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    message::error("<img src=x> failed");
    const QVector<Message *> shown = window->message_view()->messages();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first()->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown.first()->text(), "<img src=x> failed");
    EXPECT_EQ(shown.first()->level(), MessageLevel::error);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Messages in a shown window, where the view sits above the status bar.
class MessageViewInWindow : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { mainwindow_test::init_environment(); }

    void SetUp() override
    {
        // Messages must not expire while a test waits for the layout.
        config::instance().set_obj("messages.timeout", 0);
        window = new MainWindow(false);
        window->resize(600, 400);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // The overlays follow their signals after one event-loop turn.
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        if (window)
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        config::instance().clear();
    }

    // What is wrong with the placement of the messages, or nothing: each
    // message spans the view's width at its full height for that width,
    // the newest one ends where the status bar starts and the older ones
    // are stacked above it. Only when the view reached the window's top
    // margin may the oldest ones go beyond its top.
    QString layout_problem() const
    {
        const MessageView *view = window->message_view();
        const QVector<Message *> shown = view->messages();
        if (!view->isVisible() || shown.isEmpty())
            return QStringLiteral("no message shown");
        // Brought into window coordinates, like the message rectangles below, so that all edges
        // can be compared directly.
        const QRect area(view->mapTo(window, QPoint(0, 0)), view->size());
        if (area.bottom() != window->status()->y())
            return QStringLiteral("the view ends at %1, the status bar starts at %2")
                .arg(area.bottom())
                .arg(window->status()->y());
        // Walks from the newest message up to the oldest. bottom is the row where the next message
        // has to end: one of 20 rows that ends at 380 starts at 361, so the one above it must end
        // at 360.
        int bottom = area.bottom();
        for (int i = shown.size() - 1; i >= 0; --i) {
            const Message *message = shown.at(i);
            const QRect rect(message->mapTo(window, QPoint(0, 0)), message->size());
            const QString name = QStringLiteral("message %1 of %2").arg(i + 1).arg(shown.size());
            if (!message->isVisible())
                return name + QStringLiteral(" is hidden");
            if (rect.width() != area.width())
                return name + QStringLiteral(" is %1 px wide").arg(rect.width());
            if (rect.height() != message->heightForWidth(rect.width()))
                return name + QStringLiteral(" is %1 px high instead of %2")
                                  .arg(rect.height())
                                  .arg(message->heightForWidth(rect.width()));
            if (rect.bottom() != bottom)
                return name + QStringLiteral(" ends at %1 instead of %2").arg(rect.bottom()).arg(bottom);
            bottom = rect.top() - 1;
        }
        const int top = bottom + 1;
        // The overlay's rectangle takes the status bar's top row as its
        // bottom row (inclusive corners), one row more than asked for.
        if (top > area.top() + 1)
            return QStringLiteral("the view starts at %1, its messages at %2").arg(area.top()).arg(top);
        // Messages above the view's top are accepted only when the view already starts at row 20,
        // the top margin; otherwise it still had room to grow.
        if (top < area.top() && area.top() != 20)
            return QStringLiteral("messages are cut at %1 although the view could grow").arg(area.top());
        return QString();
    }

    bool laid_out() const
    {
        // Placement follows after event-loop turns, so the check is repeated until it finds no
        // problem. On failure callers ask layout_problem() again for the text of the last state.
        return test::wait_until([this] { return layout_problem().isEmpty(); });
    }

    QPointer<MainWindow> window;
};

TEST_F(MessageViewInWindow, EveryMessageKeepsItsFullHeight)
{
    const QString long_text = QStringLiteral("A long message that has to wrap. ").repeated(12);
    struct Case
    {
        const char *name;
        QStringList texts;
        int min_lines;  // of the newest message
    };
    const Case cases[] = {
        {"three at once", {"first: no such command", "second: no such command", "third"}, 1},
        {"a long text wraps", {long_text}, 3},
        {"short and long", {"short", long_text, "short again"}, 1},
        {"more than fit", [] {
             QStringList texts;
             // Forty lines can't fit into a window 400 px high, so this case reaches the branch of
             // layout_problem() where the oldest messages go beyond the top.
             for (int i = 1; i <= 40; ++i)
                 texts << QStringLiteral("message %1").arg(i);
             return texts;
         }(), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &text : c.texts)
            message::error(text);
        EXPECT_TRUE(laid_out()) << layout_problem().toStdString();
        const QVector<Message *> shown = window->message_view()->messages();
        ASSERT_EQ(shown.size(), c.texts.size());
        // Proves that the text really wrapped: a single unwrapped line could satisfy the layout
        // check but not the three line spacings asked for in the long case.
        EXPECT_GE(shown.last()->height(), c.min_lines * shown.last()->fontMetrics().lineSpacing());
        // The window is shared by the cases, so its messages are removed before the next one.
        Q_EMIT message::global_bridge().clear_messages();
    }
}

TEST_F(MessageViewInWindow, MessagesFollowNewTextsAndTheWindowWidth)
{
    const QString long_text = QStringLiteral("A long message that has to wrap. ").repeated(6);
    message::error("first");
    // The id lets the long text below replace this message in place, so it stays the last one and
    // the two heights belong to the same entry.
    message::info("short", "counter");
    ASSERT_TRUE(laid_out()) << layout_problem().toStdString();
    const int short_height = window->message_view()->messages().last()->height();
    message::info(long_text, "counter");
    EXPECT_TRUE(laid_out()) << layout_problem().toStdString();
    const int wide = window->message_view()->messages().last()->height();
    EXPECT_GT(wide, short_height);

    window->resize(300, 400);
    EXPECT_TRUE(laid_out()) << layout_problem().toStdString();
    EXPECT_GT(window->message_view()->messages().last()->height(), wide);
}

}  // namespace tarn::test_messageview
