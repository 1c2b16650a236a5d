/*
 * Answers QtWebEngine's callbacks with the browser's own settings, prompts, log and tabs. A view
 * builds its page on the default or the private profile; the engine then calls the page's and the
 * view's overrides, which read the config at the time of the call. Certificate errors and
 * navigations are decided elsewhere: the page emits a signal with a pointer to a local object, and
 * the slots fill in the verdict before the engine gets its answer. Shutting down the view ends the
 * page's open prompts and blocks new ones. A count of running PDF prints lets the page outlive its
 * view until the files are written.
 */
#include "browser/webengine/webview.h"

#include "browser/webengine/webenginesettings.h"

#include "app/objects.h"
#include "browser/browsertab.h"
#include "browser/browsertab_services.h"
#include "browser/history.h"
#include "browser/shared.h"
#include "browser/webengine/webenginetab.h"
#include "config/config.h"
#include "config/configtypes_text.h"
#include "mainwindow/mainwindow.h"
#include "utils/log.h"
#include "utils/standarddir.h"
#include "utils/utils.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMetaEnum>
#include <QStyle>
#include <QWebEngineProfile>

namespace tarn::webengine {

namespace webview_detail {

// An invalid URL gets a visible placeholder, as its display form could be empty and leave a gap in
// the log line. toDisplayString() also keeps a password in the URL out of the log.
QString url_text(const QUrl &url)
{
    return url.isValid() ? url.toDisplayString() : QStringLiteral("<unknown>");
}

}  // namespace webview_detail

// ---------------------------------------------------------------- profiles

QWebEngineProfile *default_profile()
{
    return webenginesettings::default_profile();
}

QWebEngineProfile *private_profile()
{
    return webenginesettings::private_profile();
}

// ---------------------------------------------------------------- cookies

bool accept_cookie(const QWebEngineCookieStore::FilterRequest &request)
{
    // The engine calls this filter, so no exception may leave it. An error while reading the
    // setting ends in the handler below, which refuses the cookie.
    try {
        // Without a valid first party there is no URL to look up a per-site value with, so the
        // setting is then asked for without one.
        const std::optional<QUrl> first_party = request.firstPartyUrl.isValid()
                                                    ? std::optional<QUrl>(request.firstPartyUrl)
                                                    : std::nullopt;
        const QString setting = config::instance()
                                    .get(QStringLiteral("content.cookies.accept"), first_party)
                                    .toString();
        if (app::debug_flag(QStringLiteral("log-cookies"))) {
            TLOG_DEBUG(
                log::network(),
                QStringLiteral(
                    "Cookie from origin %1 on %2 (third party: %3) -> applying setting %4")
                    .arg(webview_detail::url_text(request.origin),
                         webview_detail::url_text(request.firstPartyUrl),
                         request.thirdParty ? QStringLiteral("true") : QStringLiteral("false"),
                         setting));
        }
        if (setting == QLatin1String("all"))
            return true;
        // Both values give the same answer here, as the request's third-party flag is the sole
        // criterion: a third-party cookie is refused under either of them but accepted under
        // "all".
        if (setting == QLatin1String("no-3rdparty") ||
            setting == QLatin1String("no-unknown-3rdparty"))
            return !request.thirdParty;
        // Any other value refuses the cookie, so a new setting value blocks cookies until it gets
        // a branch above.
        return false;
    } catch (const std::exception &e) {
        TLOG_ERROR(log::network(), QStringLiteral("Rejecting a cookie after an error: %1")
                                       .arg(QString::fromUtf8(e.what())));
        return false;
    }
}

// The filter belongs to the cookie store of one profile, so each profile that should obey the
// setting needs its own call.
void install_cookie_filter(QWebEngineProfile *profile)
{
    profile->cookieStore()->setCookieFilter(&accept_cookie);
}

// ---------------------------------------------------------------- certificate errors

QString CertificateErrorWrapper::debug_text() const
{
    return QStringLiteral("<CertificateErrorWrapper error %1: %2>")
        .arg(m_error.error())
        .arg(text());
}

// ---------------------------------------------------------------- page

WebEnginePage::WebEnginePage(const QColor &theme_color, QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent), m_theme_color(theme_color)
{
    // The change handler below runs only on later changes, so the initial colour has to be set
    // here.
    update_background_color();
    config::on_change(QStringLiteral("colors.webpage.bg"), this,
                      [this] { update_background_color(); });
    // Before anything else hears of it, so that it sees the count go down.
    connect(this, &QWebEnginePage::pdfPrintingFinished, this, [this] {
        // The check keeps the count from going negative when a print finishes that was not started
        // through print_to_pdf().
        if (m_pdf_prints > 0)
            --m_pdf_prints;
    });
}

void WebEnginePage::update_background_color()
{
    // A setting that holds no valid colour falls back to the theme colour the view passed in.
    const QColor color = config::cache()[QStringLiteral("colors.webpage.bg")].value<QColor>();
    setBackgroundColor(color.isValid() ? color : m_theme_color);
}

void WebEnginePage::print_to_pdf(const QString &filename)
{
    // Counted before the print starts, so that its finished signal finds it in the count. Calling
    // printToPdf() directly would bypass the count, and the view's destructor would not wait for
    // that file.
    ++m_pdf_prints;
    printToPdf(filename);
}

void WebEnginePage::shutdown()
{
    // The flag has to be set before the signal: the signal aborts an open prompt, and a script
    // that goes on from there may ask again at once. That next dialog then sees the flag and
    // returns immediately.
    m_is_shutting_down = true;
    Q_EMIT shutting_down();
}

bool WebEnginePage::certificateError(const QWebEngineCertificateError &error)
{
    // The wrapper lives on the stack and its verdict is read right after the signal, so slots must
    // be connected directly, decide before they return and not keep the pointer.
    CertificateErrorWrapper wrapper(error);
    Q_EMIT certificate_error(&wrapper);
    return wrapper.ignore;
}

// Either signal ends an open prompt: the page shutting down, or a new load that replaces the
// document which asked.
shared::AbortSignals WebEnginePage::dialog_abort_signals() const
{
    return {message::abort_signal(this, &WebEnginePage::shutting_down),
            message::abort_signal(this, &QWebEnginePage::loadStarted)};
}

bool WebEnginePage::use_modal_dialogs() const
{
    return config::cache()[QStringLiteral("content.javascript.modal_dialog")].toBool();
}

bool WebEnginePage::javaScriptConfirm(const QUrl &security_origin, const QString &msg)
{
    if (m_is_shutting_down)
        return false;
    TLOG_DEBUG(log::js(), QStringLiteral("confirm: %1").arg(escape_control_chars(msg)));
    if (use_modal_dialogs())
        return QWebEnginePage::javaScriptConfirm(security_origin, msg);
    return shared::javascript_confirm(url(), msg, dialog_abort_signals());
}

bool WebEnginePage::javaScriptPrompt(const QUrl &security_origin, const QString &msg,
                                     const QString &default_value, QString *result)
{
    if (m_is_shutting_down) {
        // The caller may pass no result pointer, so it is checked before each write.
        if (result)
            result->clear();
        return false;
    }
    TLOG_DEBUG(log::js(), QStringLiteral("prompt: %1").arg(escape_control_chars(msg)));
    if (use_modal_dialogs())
        return QWebEnginePage::javaScriptPrompt(security_origin, msg, default_value, result);
    const std::optional<QString> answer =
        shared::javascript_prompt(url(), msg, default_value, dialog_abort_signals());
    if (result)
        *result = answer.value_or(QString());
    // The return value tells a cancelled prompt from an accepted empty one: both leave an empty
    // result, but only the accepted one returns true.
    return answer.has_value();
}

void WebEnginePage::javaScriptAlert(const QUrl &security_origin, const QString &msg)
{
    if (m_is_shutting_down)
        return;
    TLOG_DEBUG(log::js(), QStringLiteral("alert: %1").arg(escape_control_chars(msg)));
    if (use_modal_dialogs()) {
        QWebEnginePage::javaScriptAlert(security_origin, msg);
        return;
    }
    shared::javascript_alert(url(), msg, dialog_abort_signals());
}

void WebEnginePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                             const QString &message, int line_number,
                                             const QString &source_id)
{
    // Stays unknown if the engine reports a level that has no case below.
    usertypes::JsLogLevel js_level = usertypes::JsLogLevel::unknown;
    switch (level) {
    case InfoMessageLevel:
        js_level = usertypes::JsLogLevel::info;
        break;
    case WarningMessageLevel:
        js_level = usertypes::JsLogLevel::warning;
        break;
    case ErrorMessageLevel:
        js_level = usertypes::JsLogLevel::error;
        break;
    }
    // The setting maps each script level to the name of a log level, so the message takes two
    // steps: engine level to JsLogLevel, then that level's name to the configured log level.
    const QVariant setting = config::cache()[QStringLiteral("content.javascript.log")];
    const QString level_name =
        configtypes_text::to_ordered_map(setting).value(usertypes::enum_name(js_level)).toString();
    const std::optional<log::Level> log_level = log::level_from_name(level_name);
    if (!log_level)  // "none"
        return;
    TLOG(log::js(), *log_level,
         QStringLiteral("[%1:%2] %3")
             .arg(escape_control_chars(source_id), QString::number(line_number),
                  escape_control_chars(message)));
}

// Values without a case, such as a redirect when built against Qt before 5.14, count as other.
usertypes::NavigationRequest::Type
WebEnginePage::navigation_type(QWebEnginePage::NavigationType type)
{
    using Type = usertypes::NavigationRequest::Type;
    switch (type) {
    case NavigationTypeLinkClicked:
        return Type::link_clicked;
    case NavigationTypeTyped:
        return Type::typed;
    case NavigationTypeFormSubmitted:
        return Type::form_submitted;
    case NavigationTypeBackForward:
        return Type::back_forward;
    case NavigationTypeReload:
        return Type::reloaded;
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
    case NavigationTypeRedirect:
        return Type::redirect;
#endif
    case NavigationTypeOther:
        break;
    }
    return Type::other;
}

bool WebEnginePage::acceptNavigationRequest(const QUrl &url, NavigationType type,
                                            bool is_main_frame)
{
    // Filled in by the slots during the emit, like the certificate wrapper: a queued slot would
    // come too late to change the answer and would hold a dangling pointer.
    usertypes::NavigationRequest request;
    request.url = url;
    request.navigation_type = navigation_type(type);
    request.is_main_frame = is_main_frame;
    Q_EMIT navigation_request(&request);
    return request.accepted;
}

QStringList WebEnginePage::chooseFiles(FileSelectionMode mode, const QStringList &old_files,
                                       const QStringList &accepted_mime_types)
{
    const QString handler = config::cache()[QStringLiteral("fileselect.handler")].toString();
    if (handler != QLatin1String("external"))
        return QWebEnginePage::chooseFiles(mode, old_files, accepted_mime_types);
    // The engine's upload-folder mode has the value 2.
    const int upload_folder = 2;
    if (mode != FileSelectOpen && mode != FileSelectOpenMultiple && mode != upload_folder) {
        TLOG_WARNING(
            log::webview(),
            QStringLiteral("Got file selection mode %1, but we don't support that!").arg(mode));
        return QWebEnginePage::chooseFiles(mode, old_files, accepted_mime_types);
    }
    // The check above leaves three modes, so the last branch can only be the folder upload.
    const shared::FileSelectionMode selection =
        mode == FileSelectOpen           ? shared::FileSelectionMode::single_file
        : mode == FileSelectOpenMultiple ? shared::FileSelectionMode::multiple_files
                                         : shared::FileSelectionMode::folder;
    return shared::choose_file(selection);
}

// ---------------------------------------------------------------- view

WebEngineView::WebEngineView(int win_id, bool is_private, QWidget *parent)
    : QWebEngineView(parent), m_win_id(win_id), m_is_private(is_private)
{
    QWebEngineProfile *profile = is_private ? private_profile() : default_profile();
    // Checked before the page exists, so a private view never starts on a profile that writes to
    // disk.
    if (is_private && !profile->isOffTheRecord())
        throw ProgrammingError(QStringLiteral("The private profile is not off the record!"));
    const QColor theme_color = style()->standardPalette().color(QPalette::Base);
    // The view is the page's parent and so deletes it, unless the destructor below releases it
    // first.
    m_page = new WebEnginePage(theme_color, profile, this);
    setPage(m_page);
}

WebEngineView::~WebEngineView()
{
    if (!m_page->printing_pdf())
        return;
    TLOG_DEBUG(log::webview(), QStringLiteral("Keeping the page until its PDF is written"));
    // Without a parent the page is not deleted along with the view, which would cut off the
    // running print.
    m_page->setParent(nullptr);
    // Slots run in the order they were connected, so the handler from the page's constructor has
    // already lowered the count. With two prints running, the first signal leaves 1 and the page
    // stays; the second leaves 0 and deletes it. The page is also the context object, as the view
    // is gone by then.
    connect(m_page, &QWebEnginePage::pdfPrintingFinished, m_page, [page = m_page] {
        if (!page->printing_pdf())
            page->deleteLater();
    });
}

void WebEngineView::shutdown()
{
    m_page->shutdown();
}

// `background` is the tabs.background setting, and the two tab types answer it in opposite ways.
// With it on, a middle click opens a background tab and a target=_blank link a foreground one;
// with it off, both are swapped.
WebEngineView::WindowTarget WebEngineView::window_target(QWebEnginePage::WebWindowType type,
                                                         bool background)
{
    switch (type) {
    case QWebEnginePage::WebBrowserWindow:
        return WindowTarget::window;
    case QWebEnginePage::WebDialog:
        TLOG_WARNING(
            log::webview(),
            QStringLiteral("%1 requested, but we don't support that!")
                .arg(QString::fromLatin1(
                    QMetaEnum::fromType<QWebEnginePage::WebWindowType>().valueToKey(type))));
        return WindowTarget::foreground_tab;
    case QWebEnginePage::WebBrowserTab:
        // Shift with a middle click or Ctrl+click, and target=_blank links.
        return background ? WindowTarget::foreground_tab : WindowTarget::background_tab;
    case QWebEnginePage::WebBrowserBackgroundTab:
        // A middle click or Ctrl+click.
        return background ? WindowTarget::background_tab : WindowTarget::foreground_tab;
    }
    // Reached only with a value outside the enum, as each case above returns.
    throw ProgrammingError(QStringLiteral("Invalid window type %1!").arg(static_cast<int>(type)));
}

QWebEngineView *WebEngineView::createWindow(QWebEnginePage::WebWindowType type)
{
    const bool background = config::cache()[QStringLiteral("tabs.background")].toBool();
    const WindowTarget target = window_target(type, background);
    int win_id = m_win_id;
    if (target == WindowTarget::window) {
        // The new window takes over this view's privacy, so a private page cannot open a window
        // that is not private.
        auto *window = new MainWindow(m_is_private);
        window->show();
        win_id = window->win_id();
    }
    browsertab::TabOpener *opener = browsertab::tab_opener(win_id);
    if (!opener) {
        TLOG_ERROR(
            log::webview(),
            QStringLiteral("Window %1 can't open tabs, ignoring the new window").arg(win_id));
        return nullptr;
    }
    // The tab is opened without a URL because the engine itself loads the new page into the view
    // returned here. Returning null makes it drop the request.
    auto *tab = qobject_cast<WebEngineTab *>(
        opener->tabopen(std::nullopt, target == WindowTarget::background_tab));
    return tab ? tab->view() : nullptr;
}

void WebEngineView::contextMenuEvent(QContextMenuEvent *event)
{
    // Rocker gestures use the right mouse button too, so the context menu would get in their way.
    // Ignoring the event offers it to the parent widget instead.
    if (config::cache()[QStringLiteral("input.mouse.rocker_gestures")].toBool()) {
        event->ignore();
        return;
    }
    QWebEngineView::contextMenuEvent(event);
}

}  // namespace tarn::webengine
