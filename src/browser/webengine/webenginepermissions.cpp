/*
 * Answers the decisions a page or its network connection asks of a tab, mostly by handing the
 * question to the shared helpers together with the tab's abort signals. Requests made by the page
 * arrive through connect_signals, which needs set_view to have been called first; the certificate
 * and authentication handlers are called from outside and report back through the object they are
 * given. Feature permissions may be answered after their handler has returned, so their callbacks
 * own copies and the open questions are kept in m_pending_features for cancellation. The other
 * handlers finish their answer before they return.
 */
#include "browser/webengine/webenginepermissions.h"

#include "browser/webengine/webenginetab.h"
#include "browser/webengine/webview.h"
#include "browser/shared.h"
#include "config/config.h"
#include "config/keyconfig.h"
#include "utils/log.h"
#include "utils/utils.h"

#include <QAuthenticator>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QMetaEnum>
#include <QSslCertificate>
#include <QVersionNumber>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineQuotaRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>

namespace tarn::webengine {

// The tab is the QObject parent and so deletes the handler, which is what lets m_tab be a plain
// reference.
PermissionHandler::PermissionHandler(WebEngineTab &tab) : QObject(&tab), m_tab(tab) {}

// Without a view or page this returns silently and no request is ever handled, so it belongs after
// set_view. A second call on the same page would connect each signal again and run the handlers
// twice per request.
void PermissionHandler::connect_signals()
{
    WebEnginePage *page = m_view ? m_view->web_page() : nullptr;
    if (!page)
        return;
    connect(page, &QWebEnginePage::featurePermissionRequested, this,
            &PermissionHandler::on_feature_permission_requested);
    connect(page, &QWebEnginePage::featurePermissionRequestCanceled, this,
            &PermissionHandler::on_feature_permission_request_canceled);
    connect(page, &QWebEnginePage::fullScreenRequested, this,
            &PermissionHandler::on_fullscreen_requested);
    connect(page, &QWebEnginePage::quotaRequested, this, &PermissionHandler::on_quota_requested);
    connect(page, &QWebEnginePage::registerProtocolHandlerRequested, this,
            &PermissionHandler::on_register_protocol_handler_requested);
}

namespace webenginepermissions_detail {

// Both pointers refer to string literals, which live as long as the program, so the struct can be
// copied and returned freely.
struct FeatureInfo
{
    const char *option;
    const char *message;
};

// The features a page may ask for, with the option deciding each and the
// text inserted into the question.
std::optional<FeatureInfo> feature_info(QWebEnginePage::Feature feature)
{
    // There is no default case: a feature missing from the list ends at the nullopt below, and the
    // caller logs and denies it. A new feature needs a case with its option and a phrase that fits
    // into a question.
    switch (feature) {
    case QWebEnginePage::Notifications:
        return FeatureInfo{"content.notifications.enabled", "show notifications"};
    case QWebEnginePage::Geolocation:
        return FeatureInfo{"content.geolocation", "access your location"};
    case QWebEnginePage::MediaAudioCapture:
        return FeatureInfo{"content.media.audio_capture", "record audio"};
    case QWebEnginePage::MediaVideoCapture:
        return FeatureInfo{"content.media.video_capture", "record video"};
    case QWebEnginePage::MediaAudioVideoCapture:
        return FeatureInfo{"content.media.audio_video_capture", "record audio/video"};
    case QWebEnginePage::MouseLock:
        return FeatureInfo{"content.mouse_lock", "hide your mouse pointer"};
    // Both desktop features are decided by the same option and differ only in the text the user
    // sees.
    case QWebEnginePage::DesktopVideoCapture:
        return FeatureInfo{"content.desktop_capture", "capture your desktop"};
    case QWebEnginePage::DesktopAudioVideoCapture:
        return FeatureInfo{"content.desktop_capture", "capture your desktop and audio"};
    }
    return std::nullopt;
}

QString feature_name(QWebEnginePage::Feature feature)
{
    const char *name = QMetaEnum::fromType<QWebEnginePage::Feature>().valueToKey(feature);
    return name ? QString::fromLatin1(name) : QString::number(feature);
}

// The origin a permission is asked for: the URL without its path (the
// engine gives the handler URL of a protocol handler request as its
// origin).
QUrl origin(const QUrl &url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

}  // namespace webenginepermissions_detail

shared::AbortSignals PermissionHandler::abort_signals() const
{
    return {message::abort_signal(&m_tab, &WebEngineTab::abort_questions)};
}

// Each early return below denies first, so that the page gets an answer instead of a request left
// open. Only a valid URL with a known feature, on a Qt version where it may be used, gets as far
// as the setting or the user.
void PermissionHandler::on_feature_permission_requested(const QUrl &url,
                                                        QWebEnginePage::Feature feature)
{
    namespace d = webenginepermissions_detail;
    QWebEnginePage *page = m_view->page();
    // Both lambdas hold their own copy of the URL and feature, because they may run long after the
    // signal's arguments are gone. The engine is answered with the full URL it sent, while the
    // question shows only the origin.
    const auto deny = [page, url, feature] {
        page->setFeaturePermission(url, feature, QWebEnginePage::PermissionDeniedByUser);
    };
    const auto grant = [page, url, feature] {
        page->setFeaturePermission(url, feature, QWebEnginePage::PermissionGrantedByUser);
    };
    if (!url.isValid()) {
        // A known quirk of 5.15.0: private tabs ask for notifications
        // with an invalid URL.
        const bool known = qVersion() == QLatin1String("5.15.0") &&
                           feature == QWebEnginePage::Notifications && m_tab.is_private();
        // The request is denied in either case; whether the quirk applies decides only between a
        // debug message and a warning.
        const QString text = QStringLiteral("Ignoring feature permission %1 for invalid URL %2")
                                 .arg(d::feature_name(feature), url.toDisplayString());
        if (known)
            TLOG_DEBUG(log::webview(), text);
        else
            TLOG_WARNING(log::webview(), text);
        deny();
        return;
    }
    const std::optional<d::FeatureInfo> info = d::feature_info(feature);
    if (!info) {
        TLOG_ERROR(log::webview(), QStringLiteral("Unhandled feature permission %1").arg(d::feature_name(feature)));
        deny();
        return;
    }
    const QVersionNumber runtime = QVersionNumber::fromString(QString::fromLatin1(qVersion()));
    // qVersion gives the Qt version at run time, not the one built against. The range is half
    // open: 5.13.0 and 5.13.1 are denied, while 5.12.x and 5.13.2 go on to the question.
    // QVersionNumber sorts 5.13 before 5.13.0, so the lower bound includes the latter.
    if ((feature == QWebEnginePage::DesktopVideoCapture ||
         feature == QWebEnginePage::DesktopAudioVideoCapture) &&
        runtime >= QVersionNumber(5, 13) && runtime < QVersionNumber(5, 13, 2)) {
        TLOG_WARNING(log::webview(), QStringLiteral("Ignoring desktop sharing request due to crashes in Qt < 5.13.2"));
        deny();
        return;
    }
    usertypes::Question *question =
        shared::feature_permission(d::origin(url), QString::fromLatin1(info->option),
                                   QString::fromLatin1(info->message), grant, deny, abort_signals());
    // The key is the full URL, not the origin, because the cancel signal is looked up with the URL
    // as the engine sends it. A second request for the same URL and feature replaces the first
    // entry, so a cancellation reaches the newer question.
    if (question)
        m_pending_features.insert(qMakePair(url, int(feature)), question);
}

void PermissionHandler::on_feature_permission_request_canceled(const QUrl &url,
                                                               QWebEnginePage::Feature feature)
{
    // take() removes the entry and gives a null pointer when there is none, which covers requests
    // decided without a question. The QPointer is also null once the question object has been
    // destroyed, so a late cancellation does nothing.
    const QPointer<usertypes::Question> question = m_pending_features.take(qMakePair(url, int(feature)));
    if (question)
        question->abort();
}

void PermissionHandler::on_fullscreen_requested(QWebEngineFullScreenRequest request)
{
    request.accept();
    const bool on = request.toggleOn();
    // Stored before the signal goes out, so that receivers reading the tab's data already find the
    // new state. Leaving fullscreen passes through here too, with on being false, and then skips
    // the notification.
    m_tab.data().fullscreen = on;
    Q_EMIT m_tab.fullscreen_requested(on);
    if (!on)
        return;
    const int timeout = config::cache()[QStringLiteral("content.fullscreen.overlay_timeout")].toInt();
    // A timeout of 0 turns the notification off. Passed on, it would show a label that the timer
    // removes at once.
    if (timeout != 0)
        show_fullscreen_notification(timeout);
}

void PermissionHandler::show_fullscreen_notification(int timeout_ms)
{
    // Looks up the keys bound to this exact command in normal mode. If there are several, the
    // first is shown; if there are none, the text does not mention a key.
    const QStringList keys = config::key_instance()
                                 .get_reverse_bindings_for(QStringLiteral("normal"))
                                 .value(QStringLiteral("fullscreen --leave"));
    auto *label = new QLabel(keys.isEmpty() ? QStringLiteral("Page is now fullscreen.")
                                            : QStringLiteral("Press %1 to exit fullscreen.").arg(keys.first()),
                             m_view);
    // Key names can be written in angle brackets, which automatic format detection could take for
    // markup and swallow.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("background-color: rgba(50, 50, 50, 80%); color: white; "
                                        "border-radius: 20px; padding: 30px;"));
    // The label needs its final size before it is centred, since the move below reads its width.
    label->adjustSize();
    const bool in_window = config::cache()[QStringLiteral("content.fullscreen.window")].toBool();
    const QScreen *screen = m_view->screen();
    // For real fullscreen the screen's width is used, as the view may still have its old size at
    // this moment. On a 1920 px wide screen a 400 px label starts at (1920 - 400) / 2 = 760. With
    // fullscreen kept inside the window, or no known screen, the view's width is used.
    const int width = in_window || !screen ? m_view->width() : screen->geometry().width();
    label->move((width - label->width()) / 2, 30);
    label->show();
    // The label is also the timer's context object, so if the view deletes it first, the callback
    // is dropped and does not touch a dead pointer.
    QTimer::singleShot(timeout_ms, label, [label] {
        label->hide();
        label->deleteLater();
    });
}

void PermissionHandler::on_quota_requested(QWebEngineQuotaRequest request)
{
    const QString size = format_size(double(request.requestedSize()), 1024);
    // The callbacks refer to the local request, so one of them has to run before this function
    // returns; a deferred answer would use a destroyed object. That differs from feature
    // permissions, whose callbacks copy what they need, and it is why no question is stored here
    // for later cancellation.
    shared::feature_permission(
        webenginepermissions_detail::origin(request.origin()), QStringLiteral("content.persistent_storage"),
        QStringLiteral("use %1 of persistent storage").arg(size), [&request] { request.accept(); },
        [&request] { request.reject(); }, abort_signals(), true);
}

void PermissionHandler::on_register_protocol_handler_requested(
    QWebEngineRegisterProtocolHandlerRequest request)
{
    // The same rule as for quota applies: request is captured by reference and must be answered
    // within this call. For the scheme mailto the inserted text reads "open all mailto links".
    shared::feature_permission(
        webenginepermissions_detail::origin(request.origin()), QStringLiteral("content.register_protocol_handler"),
        QStringLiteral("open all %1 links").arg(request.scheme()), [&request] { request.accept(); },
        [&request] { request.reject(); }, abort_signals(), true);
}

void PermissionHandler::on_certificate_error(CertificateErrorWrapper *error)
{
    // Recorded before any decision, so the host is noted whether the error is later ignored,
    // refused or cannot be overridden.
    browsertab::AbstractTab::add_certificate_error_host(error->url().host());
    const auto &navigation = m_tab.data().last_navigation;
    // With no navigation recorded yet, the first party is an empty URL.
    const QUrl first_party = navigation ? navigation->url : QUrl();
    TLOG_DEBUG(log::network(), QStringLiteral("Certificate error: %1").arg(error->debug_text()));
    TLOG_DEBUG(log::network(),
               QStringLiteral("First party URL: %1").arg(first_party.toDisplayString()));
    if (error->is_overridable()) {
        // The decision is returned directly and stored in error->ignore, which both branches set,
        // so the caller can read it as soon as this handler returns.
        error->ignore = shared::ignore_certificate_error(error->url(), first_party, *error, abort_signals());
    } else {
        TLOG_ERROR(log::network(),
                   QStringLiteral("Non-overridable certificate error: %1").arg(error->debug_text()));
        error->ignore = false;
    }
}

void PermissionHandler::on_authentication_required(const QUrl &url, QAuthenticator *authenticator)
{
    // A reference into the tab's data, so the assignment below outlasts this call. The first
    // request tries netrc; if those credentials are rejected and the server asks again, the flag
    // is already set and the user is asked. Without it, the same wrong password would be offered
    // over and over.
    bool &netrc_used = m_tab.data().netrc_used;
    TLOG_DEBUG(log::network(), QStringLiteral("Authentication requested for %1, netrc_used %2")
                                   .arg(url.toDisplayString(),
                                        netrc_used ? QStringLiteral("true") : QStringLiteral("false")));
    std::optional<usertypes::UserPassword> credentials;
    if (!netrc_used) {
        // Set before the lookup and whatever it finds, so a missing entry also counts as the one
        // attempt.
        netrc_used = true;
        credentials = shared::netrc_credentials(url);
    }
    if (!credentials) {
        TLOG_DEBUG(log::network(), QStringLiteral("Asking for credentials"));
        credentials = shared::ask_authentication(url, authenticator->realm(), abort_signals());
    }
    if (credentials) {
        authenticator->setUser(credentials->user);
        authenticator->setPassword(credentials->password);
    } else {
        // No credentials means that the user gave none. Assigning a default-constructed
        // authenticator makes it null, which tells the engine to give up instead of trying an
        // empty user name.
        TLOG_DEBUG(log::network(), QStringLiteral("Aborting auth"));
        *authenticator = QAuthenticator();
    }
}

// Netrc is not consulted for proxies, so each request leads to the question. It names the proxy
// host, as the page URL would not tell the user who wants the password.
void PermissionHandler::on_proxy_authentication_required(const QUrl &, QAuthenticator *authenticator,
                                                         const QString &proxy_host)
{
    const std::optional<usertypes::UserPassword> credentials =
        shared::ask_proxy_authentication(proxy_host, abort_signals());
    if (credentials) {
        authenticator->setUser(credentials->user);
        authenticator->setPassword(credentials->password);
    } else {
        *authenticator = QAuthenticator();
    }
}

void PermissionHandler::on_select_client_certificate(QWebEngineClientCertificateSelection selection)
{
    const QVector<QSslCertificate> certificates = selection.certificates();
    // Has to come before first(), which requires a non-empty vector.
    if (certificates.isEmpty()) {
        selection.selectNone();
        return;
    }
    // Only the first certificate is ever offered, and the total count is passed along to the
    // question. With three certificates, refusing the first selects none; the second is not tried.
    // The reference points into the local vector, which therefore has to stay alive until select()
    // is called.
    const QSslCertificate &certificate = certificates.first();
    const bool present = shared::present_client_certificate(
        selection.host().host(), certificate.subjectDisplayName(), certificate.issuerDisplayName(),
        QString::fromLatin1(certificate.serialNumber()), certificates.size(), abort_signals());
    if (present)
        selection.select(certificate);
    else
        selection.selectNone();
}

}  // namespace tarn::webengine
