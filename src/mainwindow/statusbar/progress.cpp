/*
 * Keeps the bar in step with loading: the load slots reset, advance and hide it, and a tab change
 * takes over the new tab's state.
 */
#include "mainwindow/statusbar/progress.h"

#include "browser/browsertab.h"
#include "config/stylesheet.h"

namespace tarn::statusbar {

Progress::Progress(QWidget *parent) : QProgressBar(parent)
{
    stylesheet::set_register(this);
    setTextVisible(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    hide();
}

QSize Progress::sizeHint() const
{
    return QSize(QProgressBar::sizeHint().width(), fontMetrics().height());
}

void Progress::on_load_started()
{
    setValue(0);
    setVisible(m_enabled);
}

void Progress::on_load_progress(int percent)
{
    setValue(percent);
    if (percent == 100)
        hide();
}

void Progress::on_tab_changed(browsertab::AbstractTab *tab)
{
    setValue(tab->progress());
    // Visibility is decided anew, as the previous tab may have left the bar showing.
    setVisible(m_enabled && tab->load_status() == usertypes::LoadStatus::loading);
}

}  // namespace tarn::statusbar
