#pragma once

// The URL in the status bar: the current page's URL, coloured by its load
// status, or the link under the mouse while one is hovered.

#include "mainwindow/statusbar/textbase.h"
#include "utils/usertypes.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace tarn::browsertab {
class AbstractTab;
}

namespace tarn::statusbar {

class UrlText : public TextBase
{
    Q_OBJECT
    // What the shown text is, for the style sheet: "normal", "success",
    // "success_https", "error", "warn" or "hover"; empty until the first
    // update.
    Q_PROPERTY(QString urltype READ urltype)

public:
    static inline const QString STYLESHEET = QStringLiteral(
        "QLabel#UrlText[urltype=\"normal\"] { color: {{ conf.colors.statusbar.url.fg }}; }\n"
        "QLabel#UrlText[urltype=\"success\"] { color: {{ conf.colors.statusbar.url.success.http.fg }}; }\n"
        "QLabel#UrlText[urltype=\"success_https\"] { color: {{ conf.colors.statusbar.url.success.https.fg }}; }\n"
        "QLabel#UrlText[urltype=\"error\"] { color: {{ conf.colors.statusbar.url.error.fg }}; }\n"
        "QLabel#UrlText[urltype=\"warn\"] { color: {{ conf.colors.statusbar.url.warn.fg }}; }\n"
        "QLabel#UrlText[urltype=\"hover\"] { color: {{ conf.colors.statusbar.url.hover.fg }}; }\n");

    explicit UrlText(QWidget *parent = nullptr);

    QString urltype() const { return m_urltype; }

    // The text a URL is shown as: its safe display form, "Invalid URL!"
    // for an invalid one.
    static QString url_text(const QUrl &url);
    // The text a hovered link is shown as: the safe display form of a
    // valid URL, else "(invalid URL!) {link}".
    static QString hover_text(const QString &link);

public Q_SLOTS:
    // An empty URL clears the normal text. The normal type becomes normal.
    void set_url(const QUrl &url);
    // An empty link ends the hover.
    void set_hover_url(const QString &link);
    void on_load_status_changed(tarn::usertypes::LoadStatus status);
    // Ends the hover and shows the tab's URL (empty if invalid) with its
    // load status.
    void on_tab_changed(tarn::browsertab::AbstractTab *tab);

private:
    // Shows the hover text, else the normal text, and re-polishes when the
    // type changed so the colour follows.
    void update_url();

    std::optional<QString> m_normal_url;
    QString m_normal_url_type = QStringLiteral("normal");
    std::optional<QString> m_hover_url;
    QString m_urltype;
};

}  // namespace tarn::statusbar
