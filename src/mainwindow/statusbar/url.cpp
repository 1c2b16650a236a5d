/*
 * Picks what the URL label shows from two optional texts, the hovered link and the page URL, plus
 * a type that selects the colour. Each slot changes its part of that state and ends in
 * update_url(), where a hovered link wins. Ending the hover therefore brings back the page URL and
 * its colour without setting them again.
 */
#include "mainwindow/statusbar/url.h"

#include "browser/browsertab.h"
#include "config/stylesheet.h"
#include "utils/log.h"
#include "utils/urlutils.h"

#include <QStyle>

namespace tarn::statusbar {

UrlText::UrlText(QWidget *parent) : TextBase(parent)
{
    setObjectName(QStringLiteral("UrlText"));
    stylesheet::set_register(this);
}

QString UrlText::url_text(const QUrl &url)
{
    if (!url.isValid())
        return QStringLiteral("Invalid URL!");
    return urlutils::safe_display_string(url);
}

QString UrlText::hover_text(const QString &link)
{
    const QUrl url(link);
    if (!url.isValid())
        return QStringLiteral("(invalid URL!) %1").arg(link);
    return urlutils::safe_display_string(url);
}

void UrlText::set_url(const QUrl &url)
{
    if (url.isEmpty())
        m_normal_url.reset();
    else
        m_normal_url = url_text(url);
    m_normal_url_type = QStringLiteral("normal");
    update_url();
}

void UrlText::set_hover_url(const QString &link)
{
    if (link.isEmpty())
        m_hover_url.reset();
    else
        m_hover_url = hover_text(link);
    update_url();
}

void UrlText::on_load_status_changed(usertypes::LoadStatus status)
{
    using usertypes::LoadStatus;
    // The enum names double as urltype values, so they must match the selectors in STYLESHEET.
    m_normal_url_type = status == LoadStatus::none || status == LoadStatus::loading
                            ? QStringLiteral("normal")
                            : usertypes::enum_name(status);
    update_url();
}

void UrlText::on_tab_changed(browsertab::AbstractTab *tab)
{
    m_hover_url.reset();
    const QUrl url = tab->url();
    m_normal_url = url.isValid() ? urlutils::safe_display_string(url) : QString();
    on_load_status_changed(tab->load_status());
}

void UrlText::update_url()
{
    const QString old_text = text();
    QString urltype;
    if (m_hover_url) {
        setText(*m_hover_url);
        urltype = QStringLiteral("hover");
    } else if (m_normal_url) {
        setText(*m_normal_url);
        urltype = m_normal_url_type;
    } else {
        setText(QString());
        urltype = QStringLiteral("normal");
    }
    if (text() != old_text)
        TLOG_DEBUG(log::statusbar(), QStringLiteral("URL shown: %1").arg(text()));
    // Qt does not re-evaluate property selectors when a property changes, so the widget is
    // polished again; an unchanged type skips that work.
    if (urltype != m_urltype) {
        m_urltype = urltype;
        style()->unpolish(this);
        style()->polish(this);
    }
}

}  // namespace tarn::statusbar
