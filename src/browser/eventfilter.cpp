/*
 * Decides for presses, releases and wheel turns whether the page still gets them, and drives
 * insert mode, history and zoom on the way. A press starts an element lookup that answers through
 * a callback, perhaps only after the release, and two flags carry that race. An answer with an
 * element settles insert mode at once; one without puts the decision off to the release, where the
 * focused element is asked for. Returning true swallows an event, false passes it on.
 */
#include "browser/eventfilter.h"

#include "browser/browsertab.h"
#include "browser/webelem.h"
#include "config/config.h"
#include "keyinput/modeman.h"
#include "utils/log.h"
#include "utils/message.h"

#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

namespace tarn::browsertab {

namespace eventfilter_detail {

bool option_bool(const char *name)
{
    return config::cache()[QString::fromLatin1(name)].toBool();
}

}  // namespace eventfilter_detail

TabEventFilter::TabEventFilter(AbstractTab &tab) : QObject(&tab), m_tab(tab) {}

bool TabEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_tab.private_api().event_target())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        return handle_mouse_press(static_cast<QMouseEvent *>(event));
    case QEvent::MouseButtonRelease:
        handle_mouse_release();
        return false;
    case QEvent::Wheel:
        return handle_wheel(static_cast<QWheelEvent *>(event));
    default:
        // Auto-repeated key releases only needed swallowing before Qt 5.14.
        return false;
    }
}

bool TabEventFilter::handle_mouse_press(QMouseEvent *event)
{
    // buttons() already includes the button just pressed, so this holds when the second of the two
    // goes down and no third one is held.
    const bool rocker_gesture =
        eventfilter_detail::option_bool("input.mouse.rocker_gestures")
        && event->buttons() == (Qt::LeftButton | Qt::RightButton);
    if (event->button() == Qt::BackButton || event->button() == Qt::ForwardButton
        || rocker_gesture) {
        // The event is swallowed even if the setting turns these buttons off, so the page does not
        // see them either way.
        mousepress_backforward(event);
        return true;
    }
    m_ignore_wheel_event = true;
    const QPoint pos = event->pos();
    if (pos.x() < 0 || pos.y() < 0) {
        TLOG_WARNING(log::mouse(),
                     QStringLiteral("Ignoring invalid click at %1,%2").arg(pos.x()).arg(pos.y()));
        return false;
    }
    if (event->button() != Qt::NoButton) {
        // Both flags are set before the lookup starts; an answer that came at once would otherwise
        // be overwritten and leave the lookup pending.
        m_press_lookup_pending = true;
        m_released_during_lookup = false;
        // The filter can be destroyed with its tab before the page answers.
        const QPointer<TabEventFilter> self(this);
        m_tab.elements().find_at_pos(pos, [self](const ElementPtr &element) {
            if (self)
                self->on_element_at_press(element != nullptr, element && element->is_editable());
        });
    }
    return false;
}

void TabEventFilter::on_element_at_press(bool found, bool editable)
{
    // Cleared first, because handle_mouse_release() below would otherwise only note the release
    // again and return.
    m_press_lookup_pending = false;
    modeman::ModeManager *mode_manager = m_tab.mode_manager();
    if (!found) {
        TLOG_DEBUG(log::mouse(), QStringLiteral("Click: no element found, checking on release"));
        m_check_insertmode_on_release = true;
        // A quick click is released before the page answers.
        if (m_released_during_lookup)
            handle_mouse_release();
        return;
    }
    if (!mode_manager)
        return;
    if (editable) {
        TLOG_DEBUG(log::mouse(), QStringLiteral("Clicked editable element!"));
        if (eventfilter_detail::option_bool("input.insert_mode.auto_enter"))
            mode_manager->enter(usertypes::KeyMode::insert, QStringLiteral("click"), true);
    } else {
        TLOG_DEBUG(log::mouse(), QStringLiteral("Clicked non-editable element!"));
        if (eventfilter_detail::option_bool("input.insert_mode.auto_leave"))
            mode_manager->leave(usertypes::KeyMode::insert, QStringLiteral("click"), true);
    }
}

void TabEventFilter::handle_mouse_release()
{
    // The answer decides what happens next: on_element_at_press() repeats this call if it found
    // nothing, and needs no release check if it did.
    if (m_press_lookup_pending) {
        m_released_during_lookup = true;
        return;
    }
    // The page moves the focus only after it has seen the release.
    QTimer::singleShot(0, this, &TabEventFilter::check_focused_after_release);
}

void TabEventFilter::check_focused_after_release()
{
    if (!m_check_insertmode_on_release)
        return;
    // Reset before the lookup, so one press leads to one check at most.
    m_check_insertmode_on_release = false;
    const QPointer<TabEventFilter> self(this);
    m_tab.elements().find_focused([self](const ElementPtr &element) {
        if (!self)
            return;
        if (!element) {
            TLOG_DEBUG(log::mouse(), QStringLiteral("Element vanished!"));
            return;
        }
        modeman::ModeManager *mode_manager = self->m_tab.mode_manager();
        if (!mode_manager)
            return;
        if (element->is_editable()) {
            TLOG_DEBUG(log::mouse(), QStringLiteral("Clicked editable element (delayed)!"));
            mode_manager->enter(usertypes::KeyMode::insert, QStringLiteral("click-delayed"), true);
        } else {
            TLOG_DEBUG(log::mouse(), QStringLiteral("Clicked non-editable element (delayed)!"));
            if (eventfilter_detail::option_bool("input.insert_mode.auto_leave"))
                mode_manager->leave(usertypes::KeyMode::insert, QStringLiteral("click-delayed"),
                                    true);
        }
    });
}

bool TabEventFilter::handle_wheel(QWheelEvent *event)
{
    if (m_ignore_wheel_event) {
        // A wheel event right after a press would scroll what was clicked.
        m_ignore_wheel_event = false;
        return true;
    }
    modeman::ModeManager *mode_manager = m_tab.mode_manager();
    // A tab without a mode manager is treated as being in normal mode.
    const usertypes::KeyMode mode =
        mode_manager ? mode_manager->mode() : usertypes::KeyMode::normal;
    // Neither scrolling nor zooming may move the page under its hint labels.
    if (mode == usertypes::KeyMode::hint)
        return true;
    if (!event->modifiers().testFlag(Qt::ControlModifier))
        return false;
    // In passthrough mode the page gets Control + wheel itself.
    if (mode == usertypes::KeyMode::passthrough)
        return false;
    // A divider of 0 turns this zoom off. The event is still swallowed, so the page does not act
    // on it instead.
    const int divider = config::cache()[QStringLiteral("zoom.mouse_divider")].toInt();
    if (divider == 0)
        return true;
    // The cast keeps the fraction: a delta of 120 with a divider of 512 adds about 0.234, taking a
    // factor of 1.0 to 1.234, shown as 123%. Integer division would add 0.
    const double factor =
        m_tab.zoom().factor() + static_cast<double>(event->angleDelta().y()) / divider;
    if (factor < 0)
        return true;
    message::info(QStringLiteral("Zoom level: %1%").arg(static_cast<int>(factor * 100)),
                  QStringLiteral("zoom-level"));
    m_tab.zoom().set_factor(factor);
    return true;
}

void TabEventFilter::mousepress_backforward(QMouseEvent *event)
{
    // The setting covers the two extra buttons only; the rocker gesture was checked against its
    // own setting by the caller.
    if (!eventfilter_detail::option_bool("input.mouse.back_forward_buttons")
        && (event->button() == Qt::BackButton || event->button() == Qt::ForwardButton)) {
        return;
    }
    // In a rocker gesture button() is the one pressed last: left while right is held goes back,
    // right while left is held goes forward.
    const bool back = event->button() == Qt::BackButton || event->button() == Qt::LeftButton;
    AbstractHistory &history = m_tab.history();
    if (back) {
        if (history.can_go_back())
            history.back();
        else
            message::error(QStringLiteral("At beginning of history."));
    } else {
        if (history.can_go_forward())
            history.forward();
        else
            message::error(QStringLiteral("At end of history."));
    }
}

}  // namespace tarn::browsertab
