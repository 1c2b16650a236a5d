#pragma once

// The backend-independent tab: one widget per browser tab that wraps the
// engine's view and offers the rest of the program one interface. Its
// companions (zoom, search, history, ...) live in browsertab_companions.h;
// each backend derives its tab and companions from these classes.
//
// Nothing outside the backends touches the engine view directly.

#include "browser/browsertab_companions.h"
#include "utils/error.h"
#include "utils/objreg.h"
#include "utils/usertypes.h"

#include <QEvent>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QSplitter;
class QVBoxLayout;

namespace tarn::modeman {
class ModeManager;
}

namespace tarn::browsertab {

// ---------------------------------------------------------------- TabData

// Per-tab state, one record per tab (the tab's `data`).
struct TabData
{
    // Keep the current (e.g. cloned) favicon on the next page load.
    bool keep_icon = false;
    // The tab shows a highlighted source view made by show_source.
    bool viewing_source = false;
    // The developer tools of this tab, created on first use.
    QPointer<QWidget> inspector;
    // Where the next clicked link opens (QtWebKit only).
    usertypes::ClickTarget open_target = usertypes::ClickTarget::normal;
    // One-shot override of open_target for synthetic clicks (QtWebKit only).
    std::optional<usertypes::ClickTarget> override_target;
    bool pinned = false;
    // The page shows content in fullscreen.
    bool fullscreen = false;
    // The netrc file was already tried for authentication during this load.
    bool netrc_used = false;
    // The input mode remembered for tabs.mode_on_change "restore".
    usertypes::KeyMode input_mode = usertypes::KeyMode::normal;
    // The last main-frame navigation request seen by the tab.
    std::optional<usertypes::NavigationRequest> last_navigation;
    // Holds the page view and, when shown, the inspector.
    QPointer<QSplitter> splitter;

    // Whether the tab bar shows the page icon of this tab
    // (tabs.favicons.show).
    bool should_show_icon() const;
};

// ---------------------------------------------------------------- AbstractTab

// A JavaScript world: a JsWorld member or a world id.
using JsWorldRef = std::variant<usertypes::JsWorld, int>;

class AbstractTab : public QWidget, public objreg::TabInterface
{
    Q_OBJECT

public:
    ~AbstractTab() override;

    // The window the tab belongs to.
    int win_id() const { return m_win_id; }
    // Unique in the process (objreg::next_tab_id()).
    int tab_id() const override { return m_tab_id; }
    // The tab uses the private (off-the-record) engine profile.
    bool is_private() const { return m_is_private; }
    // The tab's own registry, in which the tab is "tab".
    objreg::ObjectRegistry *registry() const override { return m_registry; }
    TabData &data() { return m_data; }
    const TabData &data() const { return m_data; }
    // Null until the backend's constructor has finished.
    std::optional<usertypes::Backend> backend() const { return m_backend; }
    // The window's mode manager (may be null for a window without one).
    modeman::ModeManager *mode_manager() const { return m_mode_manager; }

    // Set once shutting_down was emitted, or when the tabbed browser starts
    // closing the tab.
    bool pending_removal() const { return m_pending_removal; }
    void set_pending_removal(bool pending) { m_pending_removal = pending; }

    // The companions.
    AbstractAction &action() const { return *m_action; }
    AbstractPrinting &printing() const { return *m_printing; }
    AbstractSearch &search() const { return *m_search; }
    AbstractZoom &zoom() const { return *m_zoom; }
    AbstractCaret &caret() const { return *m_caret; }
    AbstractScroller &scroller() const { return *m_scroller; }
    AbstractHistory &history() const { return *m_history; }
    AbstractElements &elements() const { return *m_elements; }
    AbstractAudio &audio() const { return *m_audio; }
    AbstractTabPrivate &private_api() const { return *m_private_api; }
    AbstractTabSettings &settings() const { return *m_settings; }

    // The current URL; with `requested` the URL first requested (before
    // redirects).
    QUrl url() const override { return url(false); }
    virtual QUrl url(bool requested) const = 0;
    // Last load progress in percent.
    int progress() const { return m_progress; }
    usertypes::LoadStatus load_status() const { return m_load_status; }

    // Loads the URL. Implementations first call load_url_prepare().
    virtual void load_url(const QUrl &url) = 0;
    // `force` bypasses the cache.
    virtual void reload(bool force = false) = 0;
    virtual void stop() = 0;

    // Posts a key press and then a key release (no text, no native codes)
    // to the event target.
    void fake_key_press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Posts (never sends) the event to the event target; without a target
    // the event is dropped with a warning in the log. Taking ownership makes
    // posting one event twice impossible.
    void send_event(std::unique_ptr<QEvent> event);

    // The page's HTML (or plain text) to `callback`, later.
    virtual void dump_async(std::function<void(const QString &)> callback, bool plain = false) = 0;
    // Runs JavaScript in the page; the callback gets the result as plain
    // values (null, bool, number, string, list, map). Without a world the
    // backend's default world.
    virtual void run_js_async(const QString &code,
                              std::function<void(const QVariant &)> callback = {},
                              std::optional<JsWorldRef> world = std::nullopt) = 0;

    // Page title, empty if none.
    QString title() const override = 0;
    virtual QIcon icon() const = 0;
    // Shows the HTML, resolving relative links against `base_url`.
    virtual void set_html(const QString &html, const QUrl &base_url = QUrl()) = 0;

    void set_pinned(bool pinned);
    // Pinned and tabs.pinned.frozen set: commands must not navigate.
    bool navigation_blocked() const;

    // PID of the renderer process, if known.
    virtual std::optional<qint64> renderer_process_pid() const = 0;
    // Picture of the whole view or of `rect` (an invalid rectangle is a
    // ProgrammingError); nothing when the toolkit gives an empty picture.
    std::optional<QPixmap> grab_pixmap(const std::optional<QRect> &rect = std::nullopt) const;
    // The view widget was attached and is destroyed since.
    bool is_deleted() const { return m_widget_attached && m_widget.isNull(); }

    // "<ClassName tab_id=N url='...'>" for the log.
    QString describe() const;

    // The status a finished load gets: error when it failed, warn for HTTPS
    // to a host that had a certificate error, success_https, success.
    static usertypes::LoadStatus load_status_for(bool ok, const QUrl &url);
    // The process-wide set of hosts that had certificate errors (never
    // cleared): their later HTTPS loads end as `warn`.
    static void add_certificate_error_host(const QString &host);
    static bool had_certificate_error(const QString &host);

    // The engine view widget (null before it is attached or once destroyed).
    QWidget *view_widget() const { return m_widget; }

Q_SIGNALS:
    // The page asked to close its window.
    void window_close_requested();
    // The mouse moved over a link (its URL) or off it (empty).
    void link_hovered(const QString &url);
    void load_started();
    void load_progress(int percent);
    void load_finished(bool ok);
    void icon_changed(const QIcon &icon);
    void title_changed(const QString &title);
    void pinned_changed(bool pinned);
    void new_tab_requested(const QUrl &url);
    void url_changed(const QUrl &url);
    void contents_size_changed(const QSizeF &size);
    void fullscreen_requested(bool on);
    // The program is about to load the URL in this tab.
    void before_load_started(const QUrl &url);
    // Also emitted when the status is set to the same value again.
    void load_status_changed(tarn::usertypes::LoadStatus status);
    void shutting_down();
    // A visit to record in the browsing history.
    void history_item_triggered(const QUrl &url, const QUrl &requested_url, const QString &title);
    void renderer_process_terminated(tarn::browsertab::TerminationStatus status, int exit_code);

protected:
    AbstractTab(int win_id, modeman::ModeManager *mode_manager, bool is_private,
                QWidget *parent = nullptr);

    // Loads the session entries a lazy restore kept back (see
    // AbstractHistory::defer_items()).
    void showEvent(QShowEvent *event) override;

    // The backend hands over its companions (the tab owns them) ...
    struct Companions
    {
        std::unique_ptr<AbstractHistory> history;
        std::unique_ptr<AbstractScroller> scroller;
        std::unique_ptr<AbstractCaret> caret;
        std::unique_ptr<AbstractZoom> zoom;
        std::unique_ptr<AbstractSearch> search;
        std::unique_ptr<AbstractPrinting> printing;
        std::unique_ptr<AbstractElements> elements;
        std::unique_ptr<AbstractAction> action;
        std::unique_ptr<AbstractAudio> audio;
        std::unique_ptr<AbstractTabPrivate> private_api;
    };
    void set_companions(Companions companions);
    // ... and its settings object, which it may make only once the view
    // exists.
    void set_settings(std::unique_ptr<AbstractTabSettings> settings);

    // Wraps the view into the tab (inside a splitter for the inspector),
    // hands it to every companion, installs the tab event filter and applies
    // the default zoom.
    void attach_view(QWidget *view);
    void set_backend(usertypes::Backend backend) { m_backend = backend; }

    // The tab event filter (mouse handling), to install on the render widget.
    QObject *tab_event_filter() const { return m_event_filter; }

    // The shared preparation of load_url(): checks the URL (an invalid one
    // is a ProgrammingError) and emits before_load_started.
    void load_url_prepare(const QUrl &url);

    // Handling of the engine's signals shared by the backends.
    void on_url_changed(const QUrl &url);
    void on_load_started();
    void on_load_progress(int percent);
    void on_load_finished(bool ok);
    void on_navigation_request(usertypes::NavigationRequest &request);
    // Sets the status a finished load gets (load_status_for()).
    void update_load_status(bool ok);
    void set_load_status(usertypes::LoadStatus status);

private:
    void on_before_load_started(const QUrl &url);

    int m_win_id;
    int m_tab_id;
    bool m_is_private;
    objreg::ObjectRegistry *m_registry;
    TabData m_data;
    std::optional<usertypes::Backend> m_backend;
    bool m_pending_removal = false;
    modeman::ModeManager *m_mode_manager;

    QVBoxLayout *m_layout;
    QPointer<QWidget> m_widget;
    bool m_widget_attached = false;
    int m_progress = 0;
    usertypes::LoadStatus m_load_status = usertypes::LoadStatus::none;
    QObject *m_event_filter = nullptr;

    std::unique_ptr<AbstractHistory> m_history;
    std::unique_ptr<AbstractScroller> m_scroller;
    std::unique_ptr<AbstractCaret> m_caret;
    std::unique_ptr<AbstractZoom> m_zoom;
    std::unique_ptr<AbstractSearch> m_search;
    std::unique_ptr<AbstractPrinting> m_printing;
    std::unique_ptr<AbstractElements> m_elements;
    std::unique_ptr<AbstractAction> m_action;
    std::unique_ptr<AbstractAudio> m_audio;
    std::unique_ptr<AbstractTabPrivate> m_private_api;
    std::unique_ptr<AbstractTabSettings> m_settings;
};

// A new tab of the active backend for the window, with the window's mode
// manager. Only QtWebEngine is built; anything else is a ProgrammingError.
AbstractTab *create(int win_id, bool is_private, QWidget *parent = nullptr);

}  // namespace tarn::browsertab
