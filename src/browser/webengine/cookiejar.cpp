#include "browser/webengine/cookiejar.h"

#include "browser/webengine/webview.h"

#include <QNetworkCookie>
#include <QWebEngineProfile>

namespace tarn::webengine {

ProfileCookieJar::ProfileCookieJar(QWebEngineProfile *profile, QObject *parent)
    : QNetworkCookieJar(parent), m_store(profile->cookieStore())
{
    connect(m_store, &QWebEngineCookieStore::cookieAdded, this,
            [this](const QNetworkCookie &cookie) { insertCookie(cookie); });
    connect(m_store, &QWebEngineCookieStore::cookieRemoved, this,
            [this](const QNetworkCookie &cookie) { deleteCookie(cookie); });
    // The cookies stored so far arrive as added ones.
    m_store->loadAllCookies();
}

bool ProfileCookieJar::accepts(const QUrl &url) const
{
    QWebEngineCookieStore::FilterRequest request{};
    request.firstPartyUrl = url;
    request.origin = url;
    request.thirdParty = false;
    return accept_cookie(request);
}

QList<QNetworkCookie> ProfileCookieJar::cookiesForUrl(const QUrl &url) const
{
    if (!accepts(url))
        return {};
    return QNetworkCookieJar::cookiesForUrl(url);
}

bool ProfileCookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url)
{
    if (!accepts(url))
        return false;
    bool added = false;
    for (const QNetworkCookie &cookie : cookies) {
        QNetworkCookie normalized(cookie);
        normalized.normalize(url);
        if (!validateCookie(normalized, url))
            continue;
        // Here at once, for the next request (a redirect, say); the
        // profile tells again when it stored it, which changes nothing.
        added = insertCookie(normalized) || added;
        if (m_store)
            m_store->setCookie(cookie, url);
    }
    return added;
}

}  // namespace tarn::webengine
