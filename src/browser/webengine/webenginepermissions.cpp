#include "browser/webengine/webenginepermissions.h"

#include "browser/webengine/webenginetab.h"
#include "browser/webengine/webview.h"
#include "utils/log.h"

#include <QAuthenticator>
#include <QMetaEnum>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineQuotaRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>

namespace tarn::webengine {

PermissionHandler::PermissionHandler(WebEngineTab &tab) : QObject(&tab), m_tab(tab) {}

void PermissionHandler::connect_signals()
{
    WebEnginePage *page = m_view ? m_view->web_page() : nullptr;
    if (!page)
        return;
    connect(page, &QWebEnginePage::featurePermissionRequested, this,
            &PermissionHandler::on_feature_permission_requested);
    connect(page, &QWebEnginePage::fullScreenRequested, this,
            &PermissionHandler::on_fullscreen_requested);
    connect(page, &QWebEnginePage::quotaRequested, this, &PermissionHandler::on_quota_requested);
    connect(page, &QWebEnginePage::registerProtocolHandlerRequested, this,
            &PermissionHandler::on_register_protocol_handler_requested);
}

void PermissionHandler::on_feature_permission_requested(const QUrl &url,
                                                        QWebEnginePage::Feature feature)
{
    const char *name = QMetaEnum::fromType<QWebEnginePage::Feature>().valueToKey(feature);
    TLOG_INFO(
        log::webview(),
        QStringLiteral(
            "Denying feature permission %1 for %2: permission questions are not available yet")
            .arg(name ? QString::fromLatin1(name) : QString::number(feature),
                 url.toDisplayString()));
    m_view->page()->setFeaturePermission(url, feature, QWebEnginePage::PermissionDeniedByUser);
}

void PermissionHandler::on_fullscreen_requested(QWebEngineFullScreenRequest request)
{
    request.accept();
    const bool on = request.toggleOn();
    m_tab.data().fullscreen = on;
    Q_EMIT m_tab.fullscreen_requested(on);
}

void PermissionHandler::on_quota_requested(QWebEngineQuotaRequest request)
{
    TLOG_INFO(log::webview(), QStringLiteral("Rejecting a persistent storage request of %1: "
                                             "permission questions are not available yet")
                                  .arg(request.origin().toDisplayString()));
    request.reject();
}

void PermissionHandler::on_register_protocol_handler_requested(
    QWebEngineRegisterProtocolHandlerRequest request)
{
    TLOG_INFO(
        log::webview(),
        QStringLiteral(
            "Rejecting the %1 protocol handler of %2: permission questions are not available yet")
            .arg(request.scheme(), request.origin().toDisplayString()));
    request.reject();
}

void PermissionHandler::on_certificate_error(CertificateErrorWrapper *error)
{
    browsertab::AbstractTab::add_certificate_error_host(error->url().host());
    const auto &navigation = m_tab.data().last_navigation;
    const QUrl first_party = navigation ? navigation->url : QUrl();
    TLOG_DEBUG(log::network(), QStringLiteral("Certificate error: %1").arg(error->debug_text()));
    TLOG_DEBUG(log::network(),
               QStringLiteral("First party URL: %1").arg(first_party.toDisplayString()));
    if (error->is_overridable()) {
        TLOG_WARNING(log::network(), QStringLiteral("Not ignoring the certificate error for %1: "
                                                    "certificate questions are not available yet")
                                         .arg(error->url().toDisplayString()));
    } else {
        TLOG_ERROR(
            log::network(),
            QStringLiteral("Non-overridable certificate error: %1").arg(error->debug_text()));
    }
    error->ignore = false;
}

void PermissionHandler::on_authentication_required(const QUrl &url, QAuthenticator *authenticator)
{
    TLOG_DEBUG(log::network(),
               QStringLiteral("Authentication requested for %1, netrc_used %2")
                   .arg(url.toDisplayString(), m_tab.data().netrc_used ? QStringLiteral("true")
                                                                       : QStringLiteral("false")));
    TLOG_DEBUG(log::network(),
               QStringLiteral("Aborting auth: credential questions are not available yet"));
    *authenticator = QAuthenticator();
}

void PermissionHandler::on_proxy_authentication_required(const QUrl &,
                                                         QAuthenticator *authenticator,
                                                         const QString &proxy_host)
{
    TLOG_DEBUG(
        log::network(),
        QStringLiteral("Aborting proxy auth for %1: credential questions are not available yet")
            .arg(proxy_host));
    *authenticator = QAuthenticator();
}

void PermissionHandler::on_select_client_certificate(QWebEngineClientCertificateSelection selection)
{
    TLOG_DEBUG(
        log::network(),
        QStringLiteral(
            "Presenting no client certificate to %1: certificate questions are not available yet")
            .arg(selection.host().toDisplayString()));
    selection.selectNone();
}

}  // namespace tarn::webengine
