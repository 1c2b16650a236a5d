#pragma once

// Whether the current tab can go back and/or forward: "[<]", "[>]", "[<>]",
// or nothing.

#include "mainwindow/statusbar/textbase.h"

namespace tarn {
class TabbedBrowser;
}

namespace tarn::browsertab {
class AbstractTab;
}

namespace tarn::statusbar {

class Backforward : public TextBase
{
    Q_OBJECT

public:
    explicit Backforward(QWidget *parent = nullptr);

    // True while the widget is listed in statusbar.widgets; it only shows
    // itself while enabled.
    bool enabled() const { return m_enabled; }
    void set_enabled(bool enabled) { m_enabled = enabled; }

public Q_SLOTS:
    // The current tab's URL changed: recomputes from the browser's current
    // tab.
    void on_tab_cur_url_changed(tarn::TabbedBrowser *tabs);
    // Recomputes from `tab`; without a tab the text is cleared and hidden.
    void on_tab_changed(tarn::browsertab::AbstractTab *tab);

private:
    bool m_enabled = false;
};

}  // namespace tarn::statusbar
