#pragma once

// The QtWebEngine tab: one WebEngineView showing one WebEnginePage, the
// load and status handling, the history trigger, renderer crashes, and the
// engine settings that follow each main-frame navigation.

#include "browser/browsertab.h"
#include "browser/webengine/webview.h"

#include <QPointer>
#include <QWebEnginePage>

#include <functional>
#include <memory>
#include <optional>

class QWebEngineSettings;

namespace tarn::webengine {

class PermissionHandler;
class WebEngineScripts;

// ---------------------------------------------------------------- WebEngineTab

class WebEngineTab : public browsertab::AbstractTab
{
    Q_OBJECT

public:
    WebEngineTab(int win_id, modeman::ModeManager *mode_manager, bool is_private,
                 QWidget *parent = nullptr);
    ~WebEngineTab() override;

    // Null once destroyed.
    WebEngineView *view() const { return m_view; }
    WebEnginePage *page() const;
    PermissionHandler &permissions() const { return *m_permissions; }
    WebEngineScripts &scripts() const { return *m_scripts; }

    using AbstractTab::url;
    QUrl url(bool requested) const override;
    void load_url(const QUrl &url) override;
    void reload(bool force = false) override;
    void stop() override;
    void dump_async(std::function<void(const QString &)> callback, bool plain = false) override;
    void run_js_async(const QString &code, std::function<void(const QVariant &)> callback = {},
                      std::optional<browsertab::JsWorldRef> world = std::nullopt) override;
    QString title() const override;
    QIcon icon() const override;
    void set_html(const QString &html, const QUrl &base_url = QUrl()) override;
    std::optional<qint64> renderer_process_pid() const override;

    // The engine's world id: absent means the application world; an
    // integer outside 0..256 fails with "World ID should be between 0 and
    // 256".
    static quint32 world_id(const std::optional<browsertab::JsWorldRef> &world);
    // The engine's termination status as TerminationStatus; an abnormal end
    // with exit code 256 counts as a crash.
    static browsertab::TerminationStatus termination_status(int engine_status, int exit_code);
    // The error code in the HTML of the engine's error page, if any.
    static std::optional<QString> error_code(const QString &html);
    // Whether the engine's error page calls its template code without
    // defining it (so it cannot render).
    static bool error_page_incomplete(const QString &html);

    // Shows the program's own error page for `url`.
    void show_error_page(const QUrl &url, const QString &error);

Q_SIGNALS:
    // Every question the tab asks is aborted by this (load start,
    // shutdown).
    void abort_questions();

private:
    void install_event_filters();
    void connect_signals();

    void on_load_started_engine();
    void on_load_progress_engine(int percent);
    void on_load_finished_engine(bool ok);
    void on_history_trigger();
    void on_restore_zoom();
    void on_url_changed_engine(const QUrl &url);
    void on_navigation_request_engine(usertypes::NavigationRequest *request);
    void on_render_process_terminated(QWebEnginePage::RenderProcessTerminationStatus status,
                                      int exit_code);
    void on_print_requested();
    // The HTML after a failed load: shows the program's error page when the
    // engine's cannot render.
    void check_error_page(const QString &html, bool js_enabled);

    QPointer<WebEngineView> m_view;
    std::optional<double> m_saved_zoom;
    // The first URL of the main-frame navigation under way (empty when
    // none), and of the navigation that brought the current page: a page
    // reached through HTTP redirects was requested as another URL. The
    // engine's own requested URL is the previous page's when a script or a
    // refresh navigated, which is no redirect.
    QUrl m_navigation_start;
    QUrl m_requested_url;
    PermissionHandler *m_permissions;
    WebEngineScripts *m_scripts;
};

// ---------------------------------------------------------------- private API

class WebEngineTabPrivate : public browsertab::AbstractTabPrivate
{
public:
    using AbstractTabPrivate::AbstractTabPrivate;

    // The view's render widget.
    QWidget *event_target() const override;
    void clear_ssl_errors() override;
    QNetworkAccessManager *networkaccessmanager() const override { return nullptr; }
    std::optional<QString> user_agent() const override { return std::nullopt; }
    // Emits shutting_down, leaves fullscreen and shuts the page down.
    void shutdown() override;
    QVariant run_js_sync(const QString &code) override;
    void toggle_inspector(browsertab::InspectorPosition position) override;
};

}  // namespace tarn::webengine
