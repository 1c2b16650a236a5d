/*
 * Registers one RequestInterceptor with the QtWebEngine profiles and lets it block, redirect or
 * re-header their requests. The engine enters through interceptRequest, which is only an exception
 * barrier around intercept. There the order matters: the engine's resource type is translated
 * first, invalid URLs and forbidden settings requests leave early, then the registered
 * interceptors see a WebEngineRequest, and the headers come last. The outcome is written straight
 * into the engine's info object, which the WebEngineRequest borrows by pointer, so that wrapper
 * must not outlive the call.
 */
#include "browser/webengine/webengineinterceptor.h"

#include "app/objects.h"
#include "browser/shared.h"
#include "browser/webengine/webenginesettings.h"
#include "config/config.h"
#include "utils/log.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaEnum>
#include <QWebEngineProfile>

#include <iterator>

namespace tarn::webengine {

namespace webengineinterceptor_detail {

// For logs: no password, and nothing after the path (query parameters may
// carry tokens).
QString loggable(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// valueToKey returns null for a number that has no enumerator, so such a value is printed as its
// number instead of an empty name.
QString resource_name(interceptors::ResourceType type)
{
    const char *key = QMetaEnum::fromType<interceptors::ResourceType>().valueToKey(int(type));
    return key ? QString::fromLatin1(key) : QString::number(int(type));
}

QString navigation_name(QWebEngineUrlRequestInfo::NavigationType type)
{
    // The position in this table is the engine's enum value, so the order must not change and new
    // names go at the end. Value 6 gives "redirect", while 7 is past the end and is logged as "7".
    static const char *const names[] = {"link",      "typed", "form_submitted", "back_forward",
                                        "reload",    "other", "redirect"};
    const int index = int(type);
    return index >= 0 && index < int(std::size(names)) ? QString::fromLatin1(names[index])
                                                       : QString::number(index);
}

}  // namespace webengineinterceptor_detail

using interceptors::ResourceType;

// ---------------------------------------------------------------- request

WebEngineRequest::WebEngineRequest(std::optional<QUrl> first_party_url, QUrl request_url,
                                   std::optional<ResourceType> resource_type,
                                   QWebEngineUrlRequestInfo *info)
    : Request(std::move(first_party_url), std::move(request_url), resource_type), m_info(info)
{
}

// The checks run from the request's own state to the engine's data, and m_info must be tested
// before its method is read. Callers have to expect a RedirectException from a second redirect,
// from a missing info object and, unless ignore_unsupported is set, from a method such as POST.
void WebEngineRequest::redirect(const QUrl &url, bool ignore_unsupported)
{
    if (m_redirected)
        throw interceptors::RedirectException(QStringLiteral("Request already redirected."));
    if (!m_info)
        throw interceptors::RedirectException(QStringLiteral("Request improperly initialized."));
    const QByteArray method = m_info->requestMethod();
    if (method != "GET" && method != "HEAD") {
        const QString text = QStringLiteral("Request method %1 for %2 does not support redirection.")
                                 .arg(QString::fromLatin1(method), request_url.toDisplayString());
        // This return leaves m_redirected false, since nothing was handed to the engine. After an
        // ignored POST, a further call is therefore judged by its method again and not rejected as
        // a second redirect.
        if (ignore_unsupported) {
            TLOG_DEBUG(log::network(), text);
            return;
        }
        throw interceptors::RedirectException(text);
    }
    m_info->redirect(url);
    // Set only after the engine has been given the target, so none of the failing paths above uses
    // up the one permitted redirect.
    m_redirected = true;
}

// ---------------------------------------------------------------- interceptor

ResourceType resource_type(QWebEngineUrlRequestInfo::ResourceType type)
{
    using Info = QWebEngineUrlRequestInfo;
    // Built on the first call and shared by later ones. An engine type added here needs a
    // counterpart in interceptors::ResourceType; without an entry, interceptors see it as unknown
    // and rules that depend on the type cannot match it.
    static const QHash<int, ResourceType> types = {
        {Info::ResourceTypeMainFrame, ResourceType::main_frame},
        {Info::ResourceTypeSubFrame, ResourceType::sub_frame},
        {Info::ResourceTypeStylesheet, ResourceType::stylesheet},
        {Info::ResourceTypeScript, ResourceType::script},
        {Info::ResourceTypeImage, ResourceType::image},
        {Info::ResourceTypeFontResource, ResourceType::font_resource},
        {Info::ResourceTypeSubResource, ResourceType::sub_resource},
        {Info::ResourceTypeObject, ResourceType::object},
        {Info::ResourceTypeMedia, ResourceType::media},
        {Info::ResourceTypeWorker, ResourceType::worker},
        {Info::ResourceTypeSharedWorker, ResourceType::shared_worker},
        {Info::ResourceTypePrefetch, ResourceType::prefetch},
        {Info::ResourceTypeFavicon, ResourceType::favicon},
        {Info::ResourceTypeXhr, ResourceType::xhr},
        {Info::ResourceTypePing, ResourceType::ping},
        {Info::ResourceTypeServiceWorker, ResourceType::service_worker},
        {Info::ResourceTypeCspReport, ResourceType::csp_report},
        {Info::ResourceTypePluginResource, ResourceType::plugin_resource},
        {Info::ResourceTypeNavigationPreloadMainFrame, ResourceType::preload_main_frame},
        {Info::ResourceTypeNavigationPreloadSubFrame, ResourceType::preload_sub_frame},
        {Info::ResourceTypeUnknown, ResourceType::unknown},
    };
    const auto found = types.constFind(int(type));
    if (found == types.cend()) {
        TLOG_WARNING(log::network(),
                     QStringLiteral("Resource type %1 not found in RequestInterceptor dict.").arg(int(type)));
        return ResourceType::unknown;
    }
    return *found;
}

bool is_forbidden_settings_request(const QUrl &url, const QUrl &first_party, ResourceType type)
{
    // QUrl stores scheme and host in lower case, so plain comparison is enough for them, while the
    // path has to match exactly. The query is left out of the test, so it holds whatever option is
    // being set.
    const bool to_settings = url.scheme() == QLatin1String("tarn") &&
                             url.host() == QLatin1String("settings") &&
                             url.path() == QLatin1String("/set");
    // The first party must equal the settings page exactly, so another path or an added query
    // there fails, and the request must also be an XHR. Navigating a main frame to the endpoint is
    // thus forbidden even from the settings page. URLs other than the endpoint return here without
    // a warning.
    if (!to_settings ||
        (first_party == QUrl(QStringLiteral("tarn://settings/")) && type == ResourceType::xhr))
        return false;
    TLOG_WARNING(log::network(),
                 QStringLiteral("Blocking malicious request from %1 to %2")
                     .arg(webengineinterceptor_detail::loggable(first_party),
                          webengineinterceptor_detail::loggable(url)));
    return true;
}

RequestInterceptor::RequestInterceptor(QObject *parent) : QWebEngineUrlRequestInterceptor(parent) {}

void RequestInterceptor::install(QWebEngineProfile *profile)
{
    // The profile does not take ownership, so this object has to outlive the profiles it is
    // installed on. As it serves several of them, the class has no data members and keeps what
    // belongs to a request in locals of intercept.
    profile->setUrlRequestInterceptor(this);
}

void RequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    // An exception must never unwind into the engine, which would end the
    // process: the request then passes as it is.
    try {
        intercept(info);
    } catch (const std::exception &e) {
        TLOG_ERROR(log::network(), QStringLiteral("Error while intercepting %1: %2")
                                       .arg(webengineinterceptor_detail::loggable(info.requestUrl()),
                                            QString::fromUtf8(e.what())));
    } catch (...) {
        // Catches thrown values that do not derive from std::exception. As in the handler above,
        // whatever intercept already wrote into info before the throw, such as a block, stays in
        // effect.
        TLOG_ERROR(log::network(), QStringLiteral("Unknown error while intercepting %1")
                                       .arg(webengineinterceptor_detail::loggable(info.requestUrl())));
    }
}

void RequestInterceptor::intercept(QWebEngineUrlRequestInfo &info)
{
    using namespace webengineinterceptor_detail;
    const QUrl url = info.requestUrl();
    const QUrl first_party = info.firstPartyUrl();
    const ResourceType type = resource_type(info.resourceType());
    if (app::debug_flag(QStringLiteral("log-requests"))) {
        TLOG_DEBUG(log::network(),
                   QStringLiteral("%1 %2, first-party %3, resource %4, navigation %5")
                       .arg(QString::fromLatin1(info.requestMethod()),
                            url.toDisplayString(QUrl::RemovePassword),
                            first_party.toDisplayString(QUrl::RemovePassword), resource_name(type),
                            navigation_name(info.navigationType())));
    }
    // Leaving here skips the settings check, the interceptors and the header changes, so code
    // further down can rely on a valid URL.
    if (!url.isValid()) {
        TLOG_DEBUG(log::network(), QStringLiteral("Ignoring invalid intercepted URL: %1")
                                       .arg(url.toDisplayString(QUrl::RemovePassword)));
        return;
    }

    // Must stay ahead of run_interceptors: a forbidden request is settled before an interceptor
    // can redirect it or throw.
    if (is_forbidden_settings_request(url, first_party, type)) {
        info.block(true);
        return;
    }

    // An empty first-party URL is turned into "no value", so interceptors can tell a request
    // without a first party from one with a real URL.
    WebEngineRequest request(first_party.isEmpty() ? std::nullopt : std::optional<QUrl>(first_party),
                             url, type, &info);
    interceptors::run_interceptors(request);
    // Interceptors only set a flag on the request, and this line passes it on to the engine.
    // Redirects need no such step because redirect() calls the engine directly. The header code
    // below runs for blocked requests as well.
    if (request.is_blocked)
        info.block(true);

    for (const auto &[name, value] : shared::custom_headers(url)) {
        // A script may choose the Accept header of its own XHR to select a response format, so the
        // configured one is not put over it. The comparison ignores case because HTTP header names
        // do.
        if (type == ResourceType::xhr && name.compare("accept", Qt::CaseInsensitive) == 0)
            continue;
        info.setHttpHeader(name, value);
    }
    // Read without a URL, so this setting applies globally, unlike the user agent below. It
    // follows the custom headers, so with "never" the empty value replaces a configured "Referer".
    if (config::instance().get(QStringLiteral("content.headers.referer")).toString() ==
        QLatin1String("never"))
        info.setHttpHeader("Referer", QByteArray());
    // Set last, so that the per-URL agent wins over a custom header of the same name.
    info.setHttpHeader("User-Agent", webenginesettings::user_agent(url).toLatin1());
}

void init_interceptor()
{
    // The static makes repeated calls reuse one object, and the captureless lambda can still reach
    // it. Being a child of qApp, it is deleted with the application, so the application object has
    // to exist before the first call.
    static RequestInterceptor *const interceptor = new RequestInterceptor(qApp);
    webenginesettings::on_profile_created(
        [](QWebEngineProfile *profile) { interceptor->install(profile); });
}

}  // namespace tarn::webengine
