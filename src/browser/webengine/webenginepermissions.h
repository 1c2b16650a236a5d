#pragma once

// What a QtWebEngine tab answers when its page asks for a decision:
// feature permissions, fullscreen, storage quota, protocol handlers,
// authentication, certificate errors and client certificates.
//
// Asking the user is not built yet. Until then every request that would
// need a question is refused (permission denied, certificate error not
// ignored, authentication cancelled, no client certificate), with a line in
// the log; fullscreen requests are accepted.

#include <QObject>
#include <QUrl>
#include <QWebEnginePage>

class QAuthenticator;
class QWebEngineClientCertificateSelection;
class QWebEngineFullScreenRequest;
class QWebEngineQuotaRequest;
class QWebEngineRegisterProtocolHandlerRequest;

namespace tarn::webengine {

class CertificateErrorWrapper;
class WebEngineTab;
class WebEngineView;

class PermissionHandler : public QObject
{
    Q_OBJECT

public:
    explicit PermissionHandler(WebEngineTab &tab);

    void set_view(WebEngineView *view) { m_view = view; }
    // Connects the page's permission, fullscreen, quota and protocol
    // handler requests.
    void connect_signals();

    // Handlers the tab connects (in its own order).
    void on_certificate_error(CertificateErrorWrapper *error);
    void on_authentication_required(const QUrl &url, QAuthenticator *authenticator);
    void on_proxy_authentication_required(const QUrl &url, QAuthenticator *authenticator,
                                          const QString &proxy_host);
    void on_select_client_certificate(QWebEngineClientCertificateSelection selection);

private:
    void on_feature_permission_requested(const QUrl &url, QWebEnginePage::Feature feature);
    void on_fullscreen_requested(QWebEngineFullScreenRequest request);
    void on_quota_requested(QWebEngineQuotaRequest request);
    void on_register_protocol_handler_requested(QWebEngineRegisterProtocolHandlerRequest request);

    WebEngineTab &m_tab;
    WebEngineView *m_view = nullptr;
};

}  // namespace tarn::webengine
