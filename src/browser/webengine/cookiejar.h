#pragma once

// The cookies of an engine profile for requests the program sends itself
// on behalf of a window, such as its downloads.

#include <QNetworkCookieJar>
#include <QPointer>
#include <QWebEngineCookieStore>

class QWebEngineProfile;

namespace tarn::webengine {

// Holds the cookies of one engine profile and follows its changes; cookies
// that responses set go to the profile as well. content.cookies.accept
// applies as to the profile's pages, the requested URL being the first
// party.
class ProfileCookieJar : public QNetworkCookieJar
{
public:
    explicit ProfileCookieJar(QWebEngineProfile *profile, QObject *parent = nullptr);

    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url) override;

private:
    bool accepts(const QUrl &url) const;

    QPointer<QWebEngineCookieStore> m_store;
};

}  // namespace tarn::webengine
