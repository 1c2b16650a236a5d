#pragma once

// The top-level browser window: its tabbed browser, status bar, download
// bar and the overlays over the page area (completion list, key hints,
// prompts, messages), its per-window services in the window's registry,
// geometry persistence, page fullscreen and the confirmation before it
// closes. Also the choice of the window that receives URLs from outside.

#include "utils/objreg.h"

#include <QByteArray>
#include <QPointer>
#include <QRect>
#include <QVector>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace tarn {

namespace commands {
class CommandRunner;
}
namespace completion {
class CompletionView;
}
namespace messageview {
class MessageView;
}
namespace downloads {
class DownloadView;
}
namespace prompt {
class PromptContainer;
}
namespace statusbar {
class StatusBar;
}
namespace modeman {
class ModeManager;
}

class KeyHintView;
class TabbedBrowser;

class MainWindow : public QWidget, public objreg::WindowInterface
{
    Q_OBJECT

public:
    static inline const QString STYLESHEET = QStringLiteral(
        "HintLabel {\n"
        "    background-color: {{ conf.colors.hints.bg }};\n"
        "    color: {{ conf.colors.hints.fg }};\n"
        "    font: {{ conf.fonts.hints }};\n"
        "    border: {{ conf.hints.border }};\n"
        "    border-radius: {{ conf.hints.radius }}px;\n"
        "    padding-top: {{ conf.hints.padding.top }}px;\n"
        "    padding-left: {{ conf.hints.padding.left }}px;\n"
        "    padding-right: {{ conf.hints.padding.right }}px;\n"
        "    padding-bottom: {{ conf.hints.padding.bottom }}px;\n"
        "}\n"
        "\n"
        "QMenu {\n"
        "    {% if conf.fonts.contextmenu %}font: {{ conf.fonts.contextmenu }};{% endif %}\n"
        "    {% if conf.colors.contextmenu.menu.bg %}background-color: "
        "{{ conf.colors.contextmenu.menu.bg }};{% endif %}\n"
        "    {% if conf.colors.contextmenu.menu.fg %}color: "
        "{{ conf.colors.contextmenu.menu.fg }};{% endif %}\n"
        "}\n"
        "\n"
        "QMenu::item:selected {\n"
        "    {% if conf.colors.contextmenu.selected.bg %}background-color: "
        "{{ conf.colors.contextmenu.selected.bg }};{% endif %}\n"
        "    {% if conf.colors.contextmenu.selected.fg %}color: "
        "{{ conf.colors.contextmenu.selected.fg }};{% endif %}\n"
        "}\n"
        "\n"
        "QMenu::item:disabled {\n"
        "    {% if conf.colors.contextmenu.disabled.bg %}background-color: "
        "{{ conf.colors.contextmenu.disabled.bg }};{% endif %}\n"
        "    {% if conf.colors.contextmenu.disabled.fg %}color: "
        "{{ conf.colors.contextmenu.disabled.fg }};{% endif %}\n"
        "}\n");

    // Creates and wires a window; the caller shows it. `geometry` is a blob
    // from saveGeometry(); without one, window 0 restores the geometry saved
    // in the state file and every other window gets the default geometry.
    // The window is private when `is_private` is set or
    // content.private_browsing is on.
    explicit MainWindow(bool is_private = false,
                        const std::optional<QByteArray> &geometry = std::nullopt,
                        QWidget *parent = nullptr);
    ~MainWindow() override;

    int win_id() const { return m_win_id; }
    bool is_private() const { return m_is_private; }
    objreg::ObjectRegistry *registry() const override { return m_registry; }

    TabbedBrowser *tabbed_browser() const { return m_tabbed_browser; }
    statusbar::StatusBar *status() const { return m_status; }
    completion::CompletionView *completion() const { return m_completion; }
    KeyHintView *keyhint() const { return m_keyhint; }
    prompt::PromptContainer *prompt_container() const { return m_prompt_container; }
    messageview::MessageView *message_view() const { return m_message_view; }
    downloads::DownloadView *download_view() const { return m_download_view; }
    commands::CommandRunner *command_runner() const { return m_command_runner; }

    // The window state to go back to when a page leaves fullscreen; the
    // :fullscreen command writes it too.
    Qt::WindowStates state_before_fullscreen() const { return m_state_before_fullscreen; }
    void set_state_before_fullscreen(Qt::WindowStates state) { m_state_before_fullscreen = state; }

    // Where an overlay goes in a window of `window_size`, or nothing when the
    // rectangle would be invalid. `status` is the status bar's geometry when
    // it is visible; `position` is statusbar.position ("top" or "bottom",
    // anything else is a ProgrammingError "Invalid position {}!").
    static std::optional<QRect> overlay_geometry(const QWidget &overlay, bool centered,
                                                 int padding, const QSize &window_size,
                                                 const std::optional<QRect> &status,
                                                 const QString &position);

public Q_SLOTS:
    // A page asks to enter or leave fullscreen.
    void on_fullscreen_requested(bool on);

Q_SIGNALS:
    // The close was accepted; the window is deleted afterwards.
    void closed(int win_id);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct Overlay
    {
        QPointer<QWidget> widget;
        // Connects the widget's geometry-update signal to `handler`.
        std::function<void(const std::function<void()> &handler)> connect_update;
        bool centered;
        int padding;
    };

    template <typename Widget>
    void add_overlay(Widget *widget, void (Widget::*update_signal)(), bool centered, int padding)
    {
        m_overlays.append(Overlay{widget,
                                  [this, widget, update_signal](const std::function<void()> &handler) {
                                      connect(widget, update_signal, this, handler);
                                  },
                                  centered, padding});
    }

    void init_geometry(const std::optional<QByteArray> &geometry);
    void load_state_geometry();
    void load_geometry(const QByteArray &geometry);
    void set_default_geometry();
    void save_geometry();

    void connect_signals();
    // The status bar and its command line follow the mode manager, the
    // command line feeds the command runner and the current tab feeds the
    // status bar's widgets.
    void connect_status_signals(modeman::ModeManager &mode_manager);
    void connect_overlay_signals();
    void add_widgets();
    void update_overlay_geometry(const Overlay &overlay);
    void update_overlay_geometries();
    void set_decoration(bool hidden);

    // The confirmation before closing; whether the window may close.
    bool confirm_quit();
    void remove_global_window_entries();
    void wipe_private_data_if_last();

    int m_win_id;
    bool m_is_private = false;
    bool m_closed = false;
    objreg::ObjectRegistry *m_registry;
    QVBoxLayout *m_vbox = nullptr;
    TabbedBrowser *m_tabbed_browser = nullptr;
    statusbar::StatusBar *m_status = nullptr;
    downloads::DownloadView *m_download_view = nullptr;
    completion::CompletionView *m_completion = nullptr;
    KeyHintView *m_keyhint = nullptr;
    prompt::PromptContainer *m_prompt_container = nullptr;
    messageview::MessageView *m_message_view = nullptr;
    commands::CommandRunner *m_command_runner = nullptr;
    QVector<Overlay> m_overlays;
    Qt::WindowStates m_state_before_fullscreen;

    friend QVector<MainWindow *> open_windows();
};

// What the window needs from parts of the program built later; each is
// installed by its part. Until then the defaults below apply.
struct WindowHooks
{
    // The number of unfinished downloads of the whole application (0).
    std::function<int()> unfinished_downloads;
    // Keeps the session of a window that is closing, so that quitting by
    // closing the last window can save it (nothing).
    std::function<void(MainWindow *window)> save_last_window_session;
    // Whether the crash handler is handling a crash right now (false).
    std::function<bool()> crash_in_progress;
    // Drops the private browsing data (a fresh private profile).
    std::function<void()> wipe_private_data;
};

WindowHooks &window_hooks();

// The windows that exist and whose close was not accepted, by id.
QVector<MainWindow *> open_windows();

// The window for something arriving from outside with a target ("window",
// "private-window", "auto", "tab", "tab-bg", "tab-silent",
// "tab-bg-silent"); returns its id. Without IPC this is the first window
// (window 0 when there is none yet). New
// windows are shown; the window is raised unless the target is silent or
// `no_raise` is set (a new window is always raised unless `no_raise`).
int get_window(bool via_ipc, const QString &target, bool no_raise = false);

// Why no private window can be made, or empty when one can: QtWebEngine
// run with its single-process model (Qt argument --single-process).
QString private_window_refusal();

// The tabbed browser of a window (by id, or the active one), or null when
// there is no such window.
TabbedBrowser *tabbed_browser_of(const objreg::WindowRef &window);

// The window new_instance_open_target_window picks, or null when no window
// exists.
MainWindow *get_target_window();

// Brings the window to the front and activates it; with `alert` the desktop
// draws the user's attention to it.
void raise_window(MainWindow *window, bool alert = true);

}  // namespace tarn
