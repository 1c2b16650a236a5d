#pragma once

// The mouse handling of a tab: clicking into or out of text fields enters
// or leaves insert mode, the back/forward mouse buttons and rocker gestures
// go through the tab's history, and Control + wheel zooms. Installed on the
// tab's render widget (and, through the tab, on every later one).

#include <QObject>
#include <QPointer>

class QMouseEvent;
class QWheelEvent;

namespace tarn::browsertab {

class AbstractTab;

class TabEventFilter : public QObject
{
    Q_OBJECT

public:
    explicit TabEventFilter(AbstractTab &tab);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handle_mouse_press(QMouseEvent *event);
    void handle_mouse_release();
    bool handle_wheel(QWheelEvent *event);
    // The back/forward buttons and rocker gestures.
    void mousepress_backforward(QMouseEvent *event);
    // After a press: the element under the mouse, or null.
    void on_element_at_press(bool found, bool editable);
    void check_focused_after_release();

    AbstractTab &m_tab;
    // Swallow the next wheel event.
    bool m_ignore_wheel_event = false;
    // Check insert mode when the mouse button is released.
    bool m_check_insertmode_on_release = false;
    // The element lookup of the last press has not answered yet, and the
    // button went up meanwhile.
    bool m_press_lookup_pending = false;
    bool m_released_during_lookup = false;
};

}  // namespace tarn::browsertab
