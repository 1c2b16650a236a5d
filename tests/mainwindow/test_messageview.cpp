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
        ASSERT_TRUE(view->clear_timer()->isActive());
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
    EXPECT_EQ(view->texts(), QStringList({"same"}));
    show("other");
    show("same");
    EXPECT_EQ(view->texts(), QStringList({"same", "other", "same"}));
    view->clear_messages();
    show("same");
    EXPECT_EQ(view->texts(), QStringList({"same"}));
}

TEST_F(MessageViewTest, AReplaceIdUpdatesItsMessageInPlace)
{
    set("messages.timeout", 1000);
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

}  // namespace tarn::test_messageview
