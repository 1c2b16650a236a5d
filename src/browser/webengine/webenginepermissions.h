#pragma once

// What a QtWebEngine tab answers when its page asks for a decision:
// feature permissions, fullscreen, storage quota, protocol handlers,
// authentication, certificate errors and client certificates.
//
// Decisions come from the per-URL settings or from questions to the user;
// a question that is aborted (a new load, the tab closing) counts as a
// refusal. Fullscreen requests are always accepted.

#include "browser/shared.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <QPointer>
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
    // "Press {} to exit fullscreen." over the view for a while.
    void show_fullscreen_notification(int timeout_ms);
    // The tab's questions end when it loads another page or closes.
    shared::AbortSignals abort_signals() const;
    void on_feature_permission_requested(const QUrl &url, QWebEnginePage::Feature feature);
    void on_feature_permission_request_canceled(const QUrl &url, QWebEnginePage::Feature feature);
    void on_fullscreen_requested(QWebEngineFullScreenRequest request);
    void on_quota_requested(QWebEngineQuotaRequest request);
    void on_register_protocol_handler_requested(QWebEngineRegisterProtocolHandlerRequest request);

    WebEngineTab &m_tab;
    WebEngineView *m_view = nullptr;
    // Feature questions still open, by URL and feature.
    QHash<QPair<QUrl, int>, QPointer<usertypes::Question>> m_pending_features;
};

}  // namespace tarn::webengine
