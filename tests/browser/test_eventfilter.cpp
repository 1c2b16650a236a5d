#include "browser/webelem.h"
#include "browser_testutil.h"
#include "keyinput/modeman.h"
#include "support/messages.h"
#include "utils/loghandlers.h"

#include <QTest>
#include <QWheelEvent>

namespace tarn::test_eventfilter {

using browser_test::WebEngineTabTest;
using browsertab::ElementPtr;
using usertypes::KeyMode;

class TabEventFilterTest : public WebEngineTabTest
{
protected:
    void SetUp() override
    {
        WebEngineTabTest::SetUp();
        ASSERT_EQ(load(page("webelem_editable.html")), true);
        modes = &modeman::instance(window->win_id());
    }

    void TearDown() override
    {
        if (modes->mode() != KeyMode::normal)
            modes->leave(modes->mode());
        WebEngineTabTest::TearDown();
    }

    QWidget *target() const { return tab->private_api().event_target(); }

    // The centre of the element with the id, in view pixels.
    QPoint centre_of(const QString &id)
    {
        ElementPtr element;
        tab->elements().find_id(id, [&](const ElementPtr &found) { element = found; });
        EXPECT_TRUE(test::wait_until([&] { return element != nullptr; })) << id.toStdString();
        return element ? element->rect_on_view().center() : QPoint();
    }

    void click(const QPoint &pos, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(target(), button, Qt::NoModifier, pos);
        QTest::mouseRelease(target(), button, Qt::NoModifier, pos);
    }

    void wheel(int delta_y, Qt::KeyboardModifiers modifiers)
    {
        const QPoint pos(300, 300);
        QWheelEvent event(pos, target()->mapToGlobal(pos), QPoint(), QPoint(0, delta_y),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target(), &event);
    }

    modeman::ModeManager *modes = nullptr;
};

TEST_F(TabEventFilterTest, ClickingIntoAndOutOfFieldsSwitchesInsertMode)
{
    config::instance().set_obj("input.insert_mode.auto_enter", true);
    config::instance().set_obj("input.insert_mode.auto_leave", true);
    click(centre_of("notype"));
    ASSERT_TRUE(test::wait_until([&] { return modes->mode() == KeyMode::insert; }));
    click(centre_of("paragraph"));
    ASSERT_TRUE(test::wait_until([&] { return modes->mode() == KeyMode::normal; }));

    config::instance().set_obj("input.insert_mode.auto_enter", false);
    click(centre_of("textarea"));
    QTest::qWait(300);
    EXPECT_EQ(modes->mode(), KeyMode::normal);
}

TEST_F(TabEventFilterTest, PressOnNothingChecksTheFocusAfterTheRelease)
{
    // On the page's scroll bar the lookup finds no element; once the button
    // is up, the focused field decides (whatever auto_enter says).
    ASSERT_EQ(load(page("scrollbar_field.html")), true);
    ASSERT_TRUE(test::wait_until([&] { return run_js("document.activeElement.id") == "field"; }));
    const int width = run_js("window.innerWidth").toInt();
    ASSERT_GT(width, run_js("document.documentElement.clientWidth").toInt()) << "no scroll bar";
    const log::LogCapture capture(log::Level::Debug);
    click(QPoint(width - 3, 300));
    EXPECT_TRUE(test::wait_until([&] { return modes->mode() == KeyMode::insert; }));
    EXPECT_TRUE(capture.messages().contains("Clicked editable element (delayed)!"));
}

TEST_F(TabEventFilterTest, ControlWheelZooms)
{
    const test::MessageRecorder messages;
    config::instance().set_obj("zoom.mouse_divider", 480);
    wheel(120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(tab->zoom().factor(), 1.25);
    EXPECT_EQ(messages.texts(usertypes::MessageLevel::info).last(), "Zoom level: 125%");

    // Below zero: nothing happens.
    wheel(-1200, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(tab->zoom().factor(), 1.25);

    config::instance().set_obj("zoom.mouse_divider", 0);
    wheel(120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(tab->zoom().factor(), 1.25);
}

TEST_F(TabEventFilterTest, FirstWheelEventAfterAPressIsSwallowed)
{
    config::instance().set_obj("zoom.mouse_divider", 480);
    QTest::mousePress(target(), Qt::LeftButton, Qt::NoModifier, QPoint(600, 500));
    wheel(120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(tab->zoom().factor(), 1.0);
    wheel(120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(tab->zoom().factor(), 1.25);
    QTest::mouseRelease(target(), Qt::LeftButton, Qt::NoModifier, QPoint(600, 500));
}

TEST_F(TabEventFilterTest, BackAndForwardButtons)
{
    const test::MessageRecorder messages;
    const auto errors = [&] { return messages.texts(usertypes::MessageLevel::error); };
    ASSERT_EQ(load(page("one.html")), true);
    ASSERT_EQ(browser_test::wait_for_load(
                  tab, [&] { QTest::mousePress(target(), Qt::BackButton, Qt::NoModifier, QPoint(5, 5)); }),
              true);
    EXPECT_EQ(tab->url(), page("webelem_editable.html"));
    QTest::mouseRelease(target(), Qt::BackButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mousePress(target(), Qt::BackButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(errors(), QStringList{"At beginning of history."});

    config::instance().set_obj("input.mouse.back_forward_buttons", false);
    QTest::mousePress(target(), Qt::ForwardButton, Qt::NoModifier, QPoint(5, 5));
    QTest::qWait(300);
    EXPECT_EQ(tab->url(), page("webelem_editable.html"));
    config::instance().set_obj("input.mouse.back_forward_buttons", true);
    ASSERT_EQ(browser_test::wait_for_load(
                  tab, [&] { QTest::mousePress(target(), Qt::ForwardButton, Qt::NoModifier, QPoint(5, 5)); }),
              true);
    EXPECT_EQ(tab->url(), page("one.html"));
    QTest::mousePress(target(), Qt::ForwardButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(errors().last(), "At end of history.");
}

}  // namespace tarn::test_eventfilter
