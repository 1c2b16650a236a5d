#pragma once

// Every request of every QtWebEngine page passes through here before it is
// sent: the registered interceptors may block or redirect it, requests to
// the internal settings endpoint are let through only from the settings
// page, and the configured headers and per-URL user agent are set.

#include "browser/interceptors.h"

#include <QWebEngineUrlRequestInterceptor>

#include <optional>

class QWebEngineProfile;

namespace tarn::webengine {

// A request as interceptors see it, backed by the engine's request.
class WebEngineRequest : public interceptors::Request
{
public:
    WebEngineRequest(std::optional<QUrl> first_party_url, QUrl request_url,
                     std::optional<interceptors::ResourceType> resource_type,
                     QWebEngineUrlRequestInfo *info);

    // Only GET and HEAD can be redirected, and only once.
    void redirect(const QUrl &url, bool ignore_unsupported = false) override;

private:
    QWebEngineUrlRequestInfo *m_info;
    bool m_redirected = false;
};

class RequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    explicit RequestInterceptor(QObject *parent = nullptr);

    // Becomes the URL request interceptor of the profile.
    void install(QWebEngineProfile *profile);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    void intercept(QWebEngineUrlRequestInfo &info);
};

// The interceptor type of an engine resource type; an unknown one is
// logged and counts as `unknown`.
interceptors::ResourceType resource_type(QWebEngineUrlRequestInfo::ResourceType type);

// Whether a request changes settings without coming from the settings
// page's own XHR (logged, without passwords and query, when it does).
bool is_forbidden_settings_request(const QUrl &url, const QUrl &first_party,
                                   interceptors::ResourceType type);

// Start-up: one interceptor for every profile, also those made later.
void init_interceptor();

}  // namespace tarn::webengine
