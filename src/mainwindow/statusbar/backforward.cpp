/*
 * Rebuilds the marker from the tab's history on every call and shows it only when it is non-empty
 * and the widget is enabled, so a tab change can't reveal it while statusbar.widgets leaves it
 * out.
 */
#include "mainwindow/statusbar/backforward.h"

#include "browser/browsertab.h"
#include "mainwindow/tabbedbrowser.h"

namespace tarn::statusbar {

Backforward::Backforward(QWidget *parent) : TextBase(parent) {}

void Backforward::on_tab_cur_url_changed(TabbedBrowser *tabs)
{
    on_tab_changed(tabs->current_widget());
}

void Backforward::on_tab_changed(browsertab::AbstractTab *tab)
{
    QString text;
    if (tab) {
        if (tab->history().can_go_back())
            text += '<';
        if (tab->history().can_go_forward())
            text += '>';
    }
    if (!text.isEmpty())
        text = QStringLiteral("[%1]").arg(text);
    setText(text);
    setVisible(!text.isEmpty() && m_enabled);
}

}  // namespace tarn::statusbar
