/*
 * Decides whether a tab's signal goes on to the window, by comparing the emitting tab with the
 * container's current one. The tab is first looked up among the window's tabs, so one that has
 * left it is turned down before the current-tab check and the log line.
 */
#include "browser/signalfilter.h"

#include "utils/log.h"

#include <QSet>

namespace tarn {

namespace signalfilter_detail {

// Signals that fire too often to be logged.
bool is_quiet(const QString &signal_name)
{
    static const QSet<QString> quiet{
        QStringLiteral("cur_scroll_perc_changed"),
        QStringLiteral("cur_link_hovered"),
        QStringLiteral("cur_progress"),
    };
    return quiet.contains(signal_name);
}

}  // namespace signalfilter_detail

SignalFilter::SignalFilter(const objreg::TabbedBrowserInterface &browser, QObject *parent)
    : QObject(parent), m_browser(browser)
{
}

bool SignalFilter::passes(const QPointer<browsertab::AbstractTab> &tab, const QString &signal_name,
                          const std::function<QStringList()> &arguments) const
{
    // The guard turns null once the tab is destroyed, so a late call ends here.
    if (!tab)
        return false;
    const objreg::TabInterface *const emitting = tab.data();
    int index = -1;
    for (int i = 0; i < m_browser.tab_count() && index < 0; ++i) {
        if (m_browser.tab_at(i) == emitting)
            index = i;
    }
    if (index < 0)
        return false;  // no longer one of the window's tabs
    const bool current = m_browser.current_tab() == emitting;
    // The arguments callback runs at most here, so frequent signals do not pay for turning their
    // arguments into text.
    if (!signalfilter_detail::is_quiet(signal_name)) {
        TLOG_DEBUG(log::signals(),
                   QStringLiteral("%1: %2(%3) (tab %4)")
                       .arg(current ? QStringLiteral("emitting") : QStringLiteral("ignoring"),
                            signal_name, arguments().join(QStringLiteral(", ")))
                       .arg(index));
    }
    return current;
}

}  // namespace tarn
