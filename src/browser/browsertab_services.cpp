/*
 * Gives tabs access to the tabbed browser, the session manager and the HTML templates by looking
 * each one up at call time. Objects found in the registry are cast to small interfaces; a missing
 * or unsuitable object comes out as null, and the functions then skip their work or answer false.
 * Page rendering falls back to the caller's own function when the template is not in the
 * resources.
 */
#include "browser/browsertab_services.h"

#include "browser/browsertab.h"
#include "mainwindow/mainwindow.h"

#include "utils/log.h"
#include "utils/objreg.h"
#include "utils/templates.h"

#include <QFile>

namespace tarn::browsertab {

namespace browsertab_services_detail {

// The window's "tabbed-browser"; null when the window is gone.
QObject *tabbed_browser(int win_id)
{
    try {
        return objreg::get(QStringLiteral("tabbed-browser"), objreg::Options::in_window(win_id),
                           nullptr);
    } catch (const objreg::RegistryUnavailableError &) {
        return nullptr;
    }
}

}  // namespace browsertab_services_detail

TabOpener *tab_opener(int win_id)
{
    // A cross-cast from QObject to an interface that is not a QObject, so it needs dynamic_cast; a
    // null input gives null.
    return dynamic_cast<TabOpener *>(browsertab_services_detail::tabbed_browser(win_id));
}

void open_in_new_window(const QUrl &url, bool is_private)
{
    auto *window = new MainWindow(is_private);
    window->show();
    // Without an opener the window still stays open and shown.
    if (TabOpener *opener = tab_opener(window->win_id()))
        opener->tabopen(url, false);
}

bool is_current(const AbstractTab &tab)
{
    const auto *browser = dynamic_cast<objreg::TabbedBrowserInterface *>(
        browsertab_services_detail::tabbed_browser(tab.win_id()));
    return browser && browser->current_tab() == &tab;
}

void save_autosave_session()
{
    QObject *manager =
        objreg::get(QStringLiteral("session-manager"), objreg::Options::global(), nullptr);
    if (auto *autosaver = dynamic_cast<SessionAutosaver *>(manager))
        autosaver->save_autosave();
}

QString render_page(const QString &name, const QVariantHash &context,
                    const std::function<QString()> &fallback)
{
    if (!QFile::exists(QStringLiteral(":/html/") + name)) {
        TLOG_DEBUG(log::webview(), QStringLiteral("No template %1, using a plain page").arg(name));
        return fallback();
    }
    return templates::html_engine().render(name, context);
}

}  // namespace tarn::browsertab
