#include "browser/browsertab_services.h"

#include "utils/log.h"
#include "utils/objreg.h"
#include "utils/templates.h"

#include <QFile>

namespace tarn::browsertab {

TabOpener *tab_opener(int win_id)
{
    try {
        QObject *browser = objreg::get(QStringLiteral("tabbed-browser"),
                                       objreg::Options::in_window(win_id), nullptr);
        return dynamic_cast<TabOpener *>(browser);
    } catch (const objreg::RegistryUnavailableError &) {
        return nullptr;  // the window is gone
    }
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
