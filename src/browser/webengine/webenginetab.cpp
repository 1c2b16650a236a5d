/*
 * Runs one browser tab on a WebEngineView: loading, scripts and dumps go down to the view or its
 * page, and the engine's signals come back to handlers that update load state, history, zoom and
 * per-URL settings. A main-frame navigation normally passes through the navigation request, the
 * URL change and the end of the load, whose handlers share m_navigation_start and m_requested_url
 * to work out which URL was first asked for. A failed load is recognised by dumping the page's
 * HTML and looking for an error code in it. Callbacks from the engine may come late, so they check
 * that the tab still exists.
 */
#include "browser/webengine/webenginetab.h"

#include "browser/browsertab_services.h"
#include "browser/webengine/webenginepermissions.h"
#include "browser/webengine/webenginescripts.h"
#include "browser/webengine/webenginesettings.h"
#include "browser/webengine/webenginetab_companions.h"
#include "browser/webengine/webview.h"
#include "config/config.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/qtutils.h"
#include "utils/utils.h"

#include <QAuthenticator>
#include <QChildEvent>
#include <QRegularExpression>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineSettings>

namespace tarn::webengine {

namespace webenginetab_detail {

// Installs the tab event filter on every widget the view gets later (the
// render widget changes when pages load).
class ChildEventFilter : public QObject
{
public:
    ChildEventFilter(QObject *tab_filter, QObject *parent)
        : QObject(parent), m_tab_filter(tab_filter)
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded) {
            QObject *child = static_cast<QChildEvent *>(event)->child();
            // A child may still be under construction when ChildAdded arrives, so only basic
            // QObject facts such as isWidgetType() can be relied on here.
            if (child->isWidgetType()) {
                TLOG_DEBUG(log::misc(), QStringLiteral("%1 got new child %2, installing filter")
                                            .arg(objreg::describe(watched),
                                                 objreg::describe(child)));
                child->installEventFilter(m_tab_filter);
            }
        }
        // The event is only observed; returning true would keep it from the watched widget.
        return false;
    }

private:
    // Weak, because this object belongs to the view and the tab's filter may go first; Qt ignores
    // a request to install a null filter.
    QPointer<QObject> m_tab_filter;
};

// The title to record: empty when the engine made it up from the URL (the
// URL without scheme and slashes).
QString history_title(const QUrl &url, const QString &title)
{
    QUrl without_scheme = url;
    without_scheme.setScheme(QString());
    QString text = without_scheme.toDisplayString();
    int start = 0;
    int end = text.size();
    while (start < end && text.at(start) == QLatin1Char('/'))
        ++start;
    while (end > start && text.at(end - 1) == QLatin1Char('/'))
        --end;
    return title == text.mid(start, end - start) ? QString() : title;
}

// The three values go into a single arg() call, so a "%2" inside a URL or title stays text instead
// of being taken for a placeholder. Each is escaped first, since URL and error text may contain
// markup characters. A missing key gives an empty string.
QString error_fallback_page(const QVariantHash &context)
{
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title>"
                          "</head><body><h1>%1</h1><p>%2</p><p>%3</p></body></html>\n")
        .arg(html_escape(context.value(QStringLiteral("title")).toString()),
             html_escape(context.value(QStringLiteral("url")).toString()),
             html_escape(context.value(QStringLiteral("error")).toString()));
}

}  // namespace webenginetab_detail

// ---------------------------------------------------------------- WebEngineTab

WebEngineTab::WebEngineTab(int win_id, modeman::ModeManager *mode_manager, bool is_private,
                           QWidget *parent)
    : AbstractTab(win_id, mode_manager, is_private, parent)
{
    m_view = new WebEngineView(win_id, is_private);

    // Each companion receives a reference to a tab whose constructor is still running, so its own
    // constructor must not count on the attached view, the settings or the signal connections,
    // which follow below.
    Companions companions;
    companions.history = std::make_unique<WebEngineHistory>(*this);
    companions.scroller = std::make_unique<WebEngineScroller>(*this);
    companions.caret = std::make_unique<WebEngineCaret>(*this, mode_manager);
    companions.zoom = std::make_unique<WebEngineZoom>(*this);
    companions.search = std::make_unique<WebEngineSearch>(*this);
    companions.printing = std::make_unique<WebEnginePrinting>(*this);
    companions.elements = std::make_unique<WebEngineElements>(*this);
    companions.action = std::make_unique<WebEngineAction>(*this);
    companions.audio = std::make_unique<WebEngineAudio>(*this);
    companions.private_api = std::make_unique<WebEngineTabPrivate>(*this, mode_manager);
    set_companions(std::move(companions));

    m_permissions = new PermissionHandler(*this);
    m_scripts = new WebEngineScripts(EngineVersions::current(), this);

    attach_view(m_view);
    // Starts from the profile's settings, which follow the global values.
    set_settings(std::make_unique<webenginesettings::WebEngineSettings>(
        QVector<QWebEngineSettings *>{m_view->settings()}));
    m_permissions->set_view(m_view);
    m_scripts->set_page(m_view->page());
    install_event_filters();

    // Comes after the companions, m_permissions and m_scripts exist, because it dereferences all
    // of them.
    connect_signals();
    set_backend(usertypes::Backend::QtWebEngine);
    m_saved_zoom.reset();
    m_scripts->init();
}

WebEngineTab::~WebEngineTab()
{
    // The view and page outlive this part of the tab; nothing of theirs may
    // reach it any more.
    if (m_view) {
        // These calls drop connections whose receiver is the tab itself. Those leading to
        // m_permissions and m_scripts end when these objects are destroyed.
        m_view->disconnect(this);
        m_view->page()->disconnect(this);
    }
}

// Null when there is no view, so callers test the result before using it.
WebEnginePage *WebEngineTab::page() const
{
    return m_view ? m_view->web_page() : nullptr;
}

void WebEngineTab::install_event_filters()
{
    QObject *filter = tab_event_filter();
    if (!filter)
        return;
    // The render widget may not exist yet; one that appears later is picked up by the
    // ChildEventFilter installed on the view, which is also that filter's owner.
    if (QWidget *render_widget = m_view->render_widget())
        render_widget->installEventFilter(filter);
    m_view->installEventFilter(new webenginetab_detail::ChildEventFilter(filter, m_view));
}

void WebEngineTab::connect_signals()
{
    WebEnginePage *page = m_view->web_page();
    connect(page, &QWebEnginePage::windowCloseRequested, this,
            &AbstractTab::window_close_requested);
    connect(page, &QWebEnginePage::linkHovered, this, &AbstractTab::link_hovered);
    connect(page, &QWebEnginePage::loadProgress, this, &WebEngineTab::on_load_progress_engine);
    connect(page, &QWebEnginePage::loadStarted, this, &WebEngineTab::on_load_started_engine);
    // The handler decides before the page reads the decision.
    connect(page, &WebEnginePage::certificate_error, m_permissions,
            &PermissionHandler::on_certificate_error, Qt::DirectConnection);
    connect(page, &QWebEnginePage::authenticationRequired, m_permissions,
            &PermissionHandler::on_authentication_required);
    connect(page, &QWebEnginePage::proxyAuthenticationRequired, m_permissions,
            &PermissionHandler::on_proxy_authentication_required);
    connect(page, &QWebEnginePage::contentsSizeChanged, this, &AbstractTab::contents_size_changed);
    connect(page, &WebEnginePage::navigation_request, this,
            &WebEngineTab::on_navigation_request_engine);
    connect(page, &QWebEnginePage::printRequested, this, &WebEngineTab::on_print_requested);
    connect(page, &QWebEnginePage::selectClientCertificate, m_permissions,
            &PermissionHandler::on_select_client_certificate);
    connect(m_view, &QWebEngineView::titleChanged, this, &AbstractTab::title_changed);
    connect(m_view, &QWebEngineView::urlChanged, this, &WebEngineTab::on_url_changed_engine);
    connect(m_view, &QWebEngineView::renderProcessTerminated, this,
            &WebEngineTab::on_render_process_terminated);
    connect(m_view, &QWebEngineView::iconChanged, this, &AbstractTab::icon_changed);
    // Qt calls slots in the order they were connected: the history entry is made first, then the
    // zoom is restored, and only then does on_load_finished_engine handle success or failure. Keep
    // these three lines in this order.
    connect(page, &QWebEnginePage::loadFinished, this, &WebEngineTab::on_history_trigger);
    connect(page, &QWebEnginePage::loadFinished, this, &WebEngineTab::on_restore_zoom);
    connect(page, &QWebEnginePage::loadFinished, this, &WebEngineTab::on_load_finished_engine);
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    connect(page, &QWebEnginePage::renderProcessPidChanged, this, [this](qint64 pid) {
        TLOG_DEBUG(log::webview(),
                   QStringLiteral("Renderer process PID for tab %1: %2").arg(tab_id()).arg(pid));
    });
#endif
    // A question belongs to the page that raised it, so it is dropped both when the tab shuts down
    // and when another load starts.
    connect(this, &AbstractTab::shutting_down, this, &WebEngineTab::abort_questions);
    connect(this, &AbstractTab::load_started, this, &WebEngineTab::abort_questions);

    // The casts are valid because the constructor put exactly these types into the companions;
    // changing a type there means changing it here.
    static_cast<WebEngineAudio &>(audio()).connect_signals();
    static_cast<WebEngineSearch &>(search()).connect_signals();
    m_permissions->connect_signals();
    connect(&search(), &browsertab::AbstractSearch::finished, m_scripts,
            &WebEngineScripts::on_search_finished);
    connect(&search(), &browsertab::AbstractSearch::cleared, m_scripts,
            &WebEngineScripts::on_search_cleared);
}

// ---------------------------------------------------------------- operations

QUrl WebEngineTab::url(bool requested) const
{
    // A pending history item answers before the page is looked at, here and in title(), so that
    // both describe the same entry.
    if (const browsertab::TabHistoryItem *pending = history().pending_active_item())
        return requested ? pending->original_url : pending->url;
    const WebEnginePage *current = page();
    if (!current)
        return QUrl();
    return requested ? current->requestedUrl() : current->url();
}

void WebEngineTab::load_url(const QUrl &url)
{
    if (is_deleted())
        return;
    // Read before the load begins and put back by on_restore_zoom when a load finishes: a tab at
    // 1.5 is set to 1.5 again, whatever the engine did to the factor in between.
    m_saved_zoom = zoom().factor();
    load_url_prepare(url);
    m_view->load(url);
}

void WebEngineTab::reload(bool force)
{
    if (WebEnginePage *current = page())
        current->triggerAction(force ? QWebEnginePage::ReloadAndBypassCache
                                     : QWebEnginePage::Reload);
}

void WebEngineTab::stop()
{
    if (m_view)
        m_view->stop();
}

// Returns before the text is there. Without a page, or if the tab is gone by the time the engine
// answers, the callback is never called, so callers must not wait for it.
void WebEngineTab::dump_async(std::function<void(const QString &)> callback, bool plain)
{
    WebEnginePage *current = page();
    if (!current)
        return;
    const QPointer<WebEngineTab> self(this);
    // The engine calls these back from its own frames, which no exception
    // may pass.
    const auto deliver = [self, callback = std::move(callback)](const QString &text) {
        run_guarded(QStringLiteral("page dump"), [&] {
            if (self && !self->is_deleted())
                callback(text);
        });
    };
    if (plain)
        current->toPlainText(deliver);
    else
        current->toHtml(deliver);
}

// An unset world is passed on as a null QVariant and a named one by its enum value. Only a plain
// number can be refused here, and that error is turned into a WebTabError so that callers deal
// with the tab's own exception type.
quint32 WebEngineTab::world_id(const std::optional<browsertab::JsWorldRef> &world)
{
    if (!world)
        return webengine::world_id(QVariant());
    if (const usertypes::JsWorld *named = std::get_if<usertypes::JsWorld>(&*world))
        return webengine::world_id(*named);
    try {
        return webengine::world_id(QVariant(std::get<int>(*world)));
    } catch (const WorldIdError &e) {
        throw browsertab::WebTabError(e.text());
    }
}

void WebEngineTab::run_js_async(const QString &code, std::function<void(const QVariant &)> callback,
                                std::optional<browsertab::JsWorldRef> world)
{
    // Resolved before the page is looked up, so a bad world number throws even when there is no
    // page to run the code in.
    const quint32 id = world_id(world);
    WebEnginePage *current = page();
    if (!current)
        return;
    // With no callback there is nothing to guard, and the engine is not asked to hand back a
    // result.
    if (!callback) {
        current->runJavaScript(code, id);
        return;
    }
    const QPointer<WebEngineTab> self(this);
    current->runJavaScript(code, id,
                           [self, callback = std::move(callback)](const QVariant &result) {
                               run_guarded(QStringLiteral("JavaScript result"), [&] {
                                   if (self && !self->is_deleted())
                                       callback(result);
                               });
                           });
}

QString WebEngineTab::title() const
{
    if (const browsertab::TabHistoryItem *pending = history().pending_active_item())
        return pending->title;
    return m_view ? m_view->title() : QString();
}

QIcon WebEngineTab::icon() const
{
    return m_view ? m_view->icon() : QIcon();
}

void WebEngineTab::set_html(const QString &html, const QUrl &base_url)
{
    if (m_view)
        m_view->setHtml(html, base_url);
}

// Empty before Qt 5.15, without a page, or while the engine reports no positive process ID.
std::optional<qint64> WebEngineTab::renderer_process_pid() const
{
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    const WebEnginePage *current = page();
    if (current && current->renderProcessPid() > 0)
        return current->renderProcessPid();
#endif
    return std::nullopt;
}

// Takes the status as an int, so a value outside the engine's enum ends up as unknown. An abnormal
// end with exit code 256 counts as crashed, with exit code 1 as abnormal.
browsertab::TerminationStatus WebEngineTab::termination_status(int engine_status, int exit_code)
{
    using browsertab::TerminationStatus;
    switch (engine_status) {
    case QWebEnginePage::NormalTerminationStatus:
        return TerminationStatus::normal;
    case QWebEnginePage::AbnormalTerminationStatus:
        // Such an exit code is how a crash shows up here.
        return exit_code == 256 ? TerminationStatus::crashed : TerminationStatus::abnormal;
    case QWebEnginePage::CrashedTerminationStatus:
        return TerminationStatus::crashed;
    case QWebEnginePage::KilledTerminationStatus:
        return TerminationStatus::killed;
    default:
        return TerminationStatus::unknown;
    }
}

// Finds the first "errorCode":"..." pair in the page: "errorCode":"ERR_FAILED" gives ERR_FAILED.
// An empty pair of quotes gives an empty string, which still counts as a code, unlike a page
// without the pair.
std::optional<QString> WebEngineTab::error_code(const QString &html)
{
    static const QRegularExpression pattern(QStringLiteral("\"errorCode\":\"([^\"]*)\""));
    const QRegularExpressionMatch match = pattern.match(html);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

void WebEngineTab::show_error_page(const QUrl &url, const QString &error)
{
    TLOG_DEBUG(log::webview(),
               QStringLiteral("Showing error page for %1").arg(url.toDisplayString()));
    const QVariantHash context{
        {QStringLiteral("title"),
         QStringLiteral("Error loading page: %1").arg(url.toDisplayString())},
        {QStringLiteral("url"), url.toDisplayString()},
        {QStringLiteral("error"), error},
    };
    // The fallback captures context by reference, so it has to run before this function returns.
    set_html(browsertab::render_page(QStringLiteral("error.html"), context, [&context] {
        return webenginetab_detail::error_fallback_page(context);
    }));
}

// ---------------------------------------------------------------- engine signals

void WebEngineTab::on_load_started_engine()
{
    // Matches from the previous page mean nothing on the next one, so the search is cleared before
    // the new load is announced.
    search().clear();
    on_load_started();
    // The flag holds for a single load and starts afresh with each one.
    data().netrc_used = false;
}

// A load already marked as an error keeps that status, since a failed page can reach 100 percent
// too and would otherwise be shown as a success.
void WebEngineTab::on_load_progress_engine(int percent)
{
    on_load_progress(percent);
    // QtWebEngine does not always report a successful finish.
    if (percent == 100 && load_status() != usertypes::LoadStatus::error)
        update_load_status(true);
}

void WebEngineTab::on_load_finished_engine(bool ok)
{
    on_load_finished(ok);
    // The tab is checked after on_load_finished, as whatever reacts to that call could have ended
    // it.
    if (ok || is_deleted())
        return;
    update_load_status(false);
    // Read now rather than in the callback, because the option may change before the HTML arrives
    // and the error page was built under the present value.
    const bool js_enabled = settings().test_attribute(QStringLiteral("content.javascript.enabled"));
    // Capturing the bare this is enough: dump_async checks that the tab is alive before it calls
    // back.
    dump_async([this, js_enabled](const QString &html) { check_error_page(html, js_enabled); });
}

void WebEngineTab::check_error_page(const QString &html, bool js_enabled)
{
    // A failed load can leave ordinary content in place; without a code it is not treated as an
    // error page and stays as it is.
    const std::optional<QString> code = error_code(html);
    if (!code)
        return;
    TLOG_ERROR(log::webview(), QStringLiteral("Load error: %1").arg(*code));
    // Without JavaScript the engine's own error page stays empty; so does
    // one whose template code is missing.
    if (js_enabled && !error_page_incomplete(html))
        return;
    // Reached with JavaScript off, or with it on and the template code missing; a complete engine
    // page with JavaScript on is left alone.
    show_error_page(url(), *code);
}

bool WebEngineTab::error_page_incomplete(const QString &html)
{
    // The template code defines jstProcess minified ("jstProcess=") or
    // readable ("function jstProcess(", "jstProcess = ").
    static const QRegularExpression definition(
        QStringLiteral(R"(jstProcess\s*=|function\s+jstProcess\s*\()"));
    // The first test also matches the readable definition "function jstProcess(", so the second is
    // needed to tell a call from a definition. A page holding only "jstProcess(x)" is incomplete;
    // one that also has "jstProcess=" is not, nor is one that never mentions the name.
    return html.contains(QLatin1String("jstProcess(")) && !definition.match(html).hasMatch();
}

void WebEngineTab::on_history_trigger()
{
    if (!page()) {
        TLOG_DEBUG(log::webview(), QStringLiteral("Ignoring history trigger for destroyed tab"));
        return;
    }
    const QUrl current = url(false);
    // When a reload of A leaves the URL as it was, on_url_changed_engine does not run and the
    // start stays at A. It is used up here; left in place, it would be taken for the start of a
    // later redirect.
    if (m_navigation_start.isValid() && m_navigation_start == current) {
        // A navigation that ended where it started without changing the
        // URL (a reload).
        m_requested_url = current;
        m_navigation_start = QUrl();
    }
    const QString title = webenginetab_detail::history_title(current, this->title());
    if (!current.isValid()) {
        TLOG_DEBUG(log::webview(), QStringLiteral("Ignoring invalid URL being added to history"));
        return;
    }
    Q_EMIT history_item_triggered(current, m_requested_url.isValid() ? m_requested_url : current,
                                  title);
}

void WebEngineTab::on_restore_zoom()
{
    if (!m_view || !m_saved_zoom)
        return;
    zoom().set_factor(*m_saved_zoom);
    // A saved factor is used once. A reload saves none, so its finish leaves the current zoom
    // alone.
    m_saved_zoom.reset();
}

void WebEngineTab::on_url_changed_engine(const QUrl &url)
{
    // If A was requested and the server redirected to B, the start is still A when B arrives, and
    // history later gets B with A as the requested URL. With no start recorded, the new URL counts
    // as its own request.
    m_requested_url = m_navigation_start.isValid() ? m_navigation_start : url;
    // Cleared so that a redirect issued by the loaded page begins a navigation of its own.
    m_navigation_start = QUrl();
    on_url_changed(url);
    // QtWebEngine 5.13 navigates without asking about some main-frame loads.
    if (url.isValid() && version_check(QStringLiteral("5.13")) &&
        !version_check(QStringLiteral("5.14")))
        settings().update_for_url(url);
}

// Clicking A sets the start to A; a redirect to B before the URL changes keeps A. Once the URL
// change has cleared the start, a script sending the page to C arrives as a redirect as well, but
// finds no start and so records C.
void WebEngineTab::on_navigation_request_engine(usertypes::NavigationRequest *request)
{
    on_navigation_request(*request);
    // Tested after on_navigation_request, which can change the decision. Refused requests and
    // those of subframes must not touch the start URL or the settings, which belong to the whole
    // tab.
    if (!request->accepted || !request->is_main_frame)
        return;
    // The engine names a server's redirect a redirect, and so a navigation
    // by a page's script or refresh; only the former continues a navigation.
    if (request->navigation_type != usertypes::NavigationRequest::Type::redirect ||
        !m_navigation_start.isValid())
        m_navigation_start = request->url;
    settings().update_for_url(request->url);
}

void WebEngineTab::on_render_process_terminated(
    QWebEnginePage::RenderProcessTerminationStatus status, int exit_code)
{
    Q_EMIT renderer_process_terminated(termination_status(status, exit_code), exit_code);
}

void WebEngineTab::on_print_requested()
{
    // Printing errors are shown as a message here, since an exception must not leave a slot and
    // travel through Qt's event handling.
    try {
        printing().show_dialog();
    } catch (const browsertab::WebTabError &e) {
        message::error(e.text());
    }
}

// ---------------------------------------------------------------- private API

QWidget *WebEngineTabPrivate::event_target() const
{
    WebEngineView *view = companion_view(*this);
    return view ? view->render_widget() : nullptr;
}

void WebEngineTabPrivate::clear_ssl_errors()
{
    throw browsertab::UnsupportedOperationError(
        QStringLiteral("Clearing certificate errors is not supported with QtWebEngine"));
}

void WebEngineTabPrivate::shutdown()
{
    // Announced first, while the view still exists, so that listeners such as abort_questions can
    // finish their work; fullscreen is left next, and the view is shut down last.
    Q_EMIT m_tab.shutting_down();
    m_tab.action().exit_fullscreen();
    if (WebEngineView *view = companion_view(*this))
        view->shutdown();
}

// The engine delivers script results only through a callback, so code that needs a value has to
// use run_js_async.
QVariant WebEngineTabPrivate::run_js_sync(const QString &)
{
    throw browsertab::UnsupportedOperationError(
        QStringLiteral("Running JavaScript synchronously is not supported with QtWebEngine"));
}

void WebEngineTabPrivate::toggle_inspector(browsertab::InspectorPosition)
{
    throw browsertab::UnsupportedOperationError(
        QStringLiteral("The developer tools are not available yet"));
}

}  // namespace tarn::webengine
