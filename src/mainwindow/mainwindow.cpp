/*
 * Builds a browser window, wires its parts together and takes it through to closing. The
 * constructor registers the window and its parts in object registries, stacks tabs, downloads and
 * status bar in a layout, and connects signals last, since that step looks up objects created
 * earlier. Completion, key hints, prompts and messages float outside the layout and are placed by
 * hand against the status bar. closeEvent decides whether the window may go and then saves and
 * wipes state in a fixed order. The free functions find, choose and raise windows through the
 * registry.
 */
#include "mainwindow/mainwindow.h"

#include "browser/downloadmodel.h"
#include "browser/downloadview.h"
#include "browser/qtnetworkdownloads.h"
#include "browser/webengine/webenginedownloads.h"

#include "app/application.h"
#include "app/objects.h"
#include "browser/commands.h"
#include "browser/webengine/webenginesettings.h"
#include "browser/webengine/webview.h"
#include "commands/command.h"
#include "commands/runners.h"
#include "config/config.h"
#include "config/statefile.h"
#include "config/stylesheet.h"
#include "keyinput/modeman.h"
#include "mainwindow/keyhintview.h"
#include "completion/completer.h"
#include "completion/completionwidget.h"
#include "mainwindow/messageview.h"
#include "mainwindow/prompt.h"
#include "browser/hints.h"
#include "mainwindow/statusbar/backforward.h"
#include "mainwindow/statusbar/bar.h"
#include "mainwindow/statusbar/command.h"
#include "mainwindow/statusbar/keystring.h"
#include "mainwindow/statusbar/percentage.h"
#include "mainwindow/statusbar/progress.h"
#include "mainwindow/statusbar/tabindex.h"
#include "mainwindow/statusbar/url.h"
#include "mainwindow/tabbedbrowser.h"
#include "mainwindow/tabwidget.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/qtutils.h"
#include "utils/stacktrace.h"
#include "utils/utils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tarn {

namespace mainwindow_detail {

using commands::CommandCall;

// load_state_geometry and save_geometry share this section and key, so both must keep using the
// same pair.
const QString geometry_section = QStringLiteral("geometry");
const QString geometry_key = QStringLiteral("mainwindow");

QString position_option(const QString &option)
{
    return config::instance().get(option).toString();
}

// The main window registered as `name` in the global registry, or null.
QObject *global_window(const QString &name)
{
    return objreg::get(name, objreg::Options::global(), nullptr);
}

void wipe_webengine_private_data()
{
    TLOG_DEBUG(log::destroy(), QStringLiteral("Wiping private data before closing last private window"));
    webenginesettings::clear_private_data();
}

static const commands::Registration close_command(
    commands::declare("close",
                      [](const CommandCall &call) {
                          if (auto *window = call.receiver_as<MainWindow>())
                              window->close();
                      })
        .desc("Close the current window.")
        .window_instance(QStringLiteral("main-window")));

static const commands::Registration window_only_command(
    commands::declare("window_only",
                      [](const CommandCall &call) {
                          // The list is a copy, so windows closing do not disturb the loop. Each
                          // one goes through its own closeEvent and can stay open if its quit
                          // question is declined.
                          for (MainWindow *window : open_windows()) {
                              if (window->win_id() != call.win_id())
                                  window->close();
                          }
                      })
        .desc("Close all windows except for the current one.")
        .value("win_id", usertypes::CommandValue::win_id));

}  // namespace mainwindow_detail

// ---------------------------------------------------------------- hooks and lookups

WindowHooks &window_hooks()
{
    // One shared, changeable set of hooks: callers get a reference and may replace single members.
    // Until then no downloads count as unfinished, no session is saved and no crash is assumed.
    // The initialisers are positional and must follow the member order of WindowHooks.
    static WindowHooks hooks{
        [] { return 0; },
        [](MainWindow *) {},
        [] { return false; },
        &mainwindow_detail::wipe_webengine_private_data,
    };
    return hooks;
}

QVector<MainWindow *> open_windows()
{
    QVector<MainWindow *> windows;
    const objreg::ObjectRegistry &registry = objreg::window_registry();
    for (const QString &key : registry.names()) {
        auto *window = qobject_cast<MainWindow *>(registry.at(key));
        // Registry entries of other types fail the cast. A closed window can stay registered until
        // it is deleted, so m_closed keeps it out of the result.
        if (window && !window->m_closed)
            windows << window;
    }
    // Sorted by id, so first() is the open window with the lowest id, which get_window relies on.
    std::sort(windows.begin(), windows.end(),
              [](const MainWindow *a, const MainWindow *b) { return a->win_id() < b->win_id(); });
    return windows;
}

QString private_window_refusal()
{
    // An empty string means that private windows are allowed; otherwise the result is the reason
    // to show.
    if (!QCoreApplication::arguments().contains(QStringLiteral("--single-process")))
        return QString();
    return QStringLiteral(
        "Private windows are unavailable with the single-process process model.");
}

TabbedBrowser *tabbed_browser_of(const objreg::WindowRef &window)
{
    // There are two ways to end up with null: the window has no such entry (the nullptr default),
    // or its registry cannot be reached, which arrives as an exception.
    try {
        return qobject_cast<TabbedBrowser *>(objreg::get(
            QStringLiteral("tabbed-browser"), objreg::Options::in_window(window), nullptr));
    } catch (const objreg::RegistryUnavailableError &) {
        return nullptr;
    }
}

MainWindow *get_target_window()
{
    // An unknown option value throws ProgrammingError, which is not caught here. Having no window
    // is an ordinary outcome and becomes null, upon which get_window opens a new one.
    const QString how = config::instance().get(QStringLiteral("new_instance_open_target_window")).toString();
    try {
        QObject *window = nullptr;
        if (how == QLatin1String("last-focused"))
            window = objreg::last_focused_window();
        else if (how == QLatin1String("first-opened"))
            window = objreg::first_opened_window();
        else if (how == QLatin1String("last-opened"))
            window = objreg::last_opened_window();
        else if (how == QLatin1String("last-visible"))
            window = objreg::last_visible_window();
        else
            throw ProgrammingError(QStringLiteral("Invalid new_instance_open_target_window %1").arg(how));
        return qobject_cast<MainWindow *>(window);
    } catch (const objreg::NoWindow &) {
        return nullptr;
    }
}

int get_window(bool via_ipc, const QString &target, bool no_raise)
{
    if (!via_ipc) {
        // The first window; that is window 0 unless a restored session's
        // window did not load.
        const QVector<MainWindow *> windows = open_windows();
        return windows.isEmpty() ? 0 : windows.first()->win_id();
    }
    MainWindow *window = nullptr;
    bool should_raise = false;
    // With target "tab" an existing window is reused and raised; with "tab-silent" or
    // "tab-bg-silent" it is reused but left where it is.
    const bool new_window =
        target == QLatin1String("window") || target == QLatin1String("private-window");
    if (!new_window) {
        window = get_target_window();
        should_raise =
            target != QLatin1String("tab-silent") && target != QLatin1String("tab-bg-silent");
    }
    // Reached with null both when a new window was asked for and when no existing one was found,
    // so even "tab-silent" ends in a raised window in the latter case. Nothing here owns the new
    // window; WA_DeleteOnClose frees it.
    if (!window) {
        window = new MainWindow(target == QLatin1String("private-window"));
        window->show();
        should_raise = true;
    }
    // no_raise overrides everything above, though a new window has been shown by then.
    if (should_raise && !no_raise)
        raise_window(window);
    return window->win_id();
}

void raise_window(MainWindow *window, bool alert)
{
    // processEvents below can run code that deletes the window, so the raw pointer must not be
    // used after it; the guard turns null in that case.
    QPointer<MainWindow> guard(window);
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->setWindowState(window->windowState() | Qt::WindowActive);
    window->raise();
    // Lets pending window events be handled before activation. User input and socket notifiers
    // stay queued, so neither is processed in the middle of this function.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::ExcludeSocketNotifiers);
    if (!guard)
        return;
    guard->activateWindow();
    if (alert)
        QApplication::alert(guard);
}

// ---------------------------------------------------------------- creation

MainWindow::MainWindow(bool is_private, const std::optional<QByteArray> &geometry, QWidget *parent)
    : QWidget(parent), m_win_id(objreg::next_window_id()), m_registry(new objreg::ObjectRegistry(this))
{
    // The order of the steps below matters: later parts use members and registry entries that
    // earlier ones set up.
    config::Config &store = config::instance();
    // Closing also deletes the window, so pointers kept across a close need a guard such as
    // QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    if (store.get(QStringLiteral("window.transparent")).toBool()) {
        setAttribute(Qt::WA_TranslucentBackground);
        QPalette transparent = palette();
        transparent.setColor(QPalette::Window, Qt::transparent);
        setPalette(transparent);
    }
    setObjectName(QStringLiteral("MainWindow-%1").arg(m_win_id));

    // From here on open_windows() can return this window, although the rest of the constructor has
    // still to run.
    objreg::window_registry().insert(objreg::window_key(m_win_id), this);
    m_registry->insert(QStringLiteral("main-window"), this);
    m_registry->insert(QStringLiteral("tab-registry"), new objreg::ObjectRegistry(this));

    setWindowTitle(QStringLiteral("tarnwick"));
    m_vbox = new QVBoxLayout(this);
    m_vbox->setContentsMargins(0, 0, 0, 0);
    m_vbox->setSpacing(0);

    // The engine's manager is only fetched when a backend has been chosen and it is QtWebEngine;
    // otherwise the model is given null for it.
    downloads::AbstractDownloadManager *engine_downloads = nullptr;
    if (app::objects().has_backend() && app::objects().backend() == usertypes::Backend::QtWebEngine)
        engine_downloads = downloads::webengine_download_manager();
    auto *download_model =
        new downloads::DownloadModel(downloads::qtnetwork_download_manager(), engine_downloads, this);
    m_download_view = new downloads::DownloadView(download_model, this);

    // The configuration can make a window private even if the caller did not ask for it. The value
    // must be settled before the tabbed browser and the status bar, which receive it on
    // construction.
    m_is_private = is_private || store.get(QStringLiteral("content.private_browsing")).toBool();
    m_tabbed_browser = new TabbedBrowser(m_win_id, m_is_private, this);
    m_registry->insert(QStringLiteral("tabbed-browser"), m_tabbed_browser);
    m_registry->insert(QStringLiteral("download-model"), download_model);

    const QString &dispatcher_name = CommandDispatcher::registry_name;
    m_registry->insert(dispatcher_name, new CommandDispatcher(m_win_id, m_tabbed_browser, this));
    m_registry->add_command_only(dispatcher_name);
    // The dispatcher works on the tabbed browser, so its entry goes away together with the tab
    // widget. The entry may already be gone, hence the check. With m_registry as context, the
    // lambda no longer runs once the registry is destroyed.
    connect(m_tabbed_browser->widget(), &QObject::destroyed, m_registry, [this, dispatcher_name] {
        if (m_registry->contains(dispatcher_name))
            m_registry->remove(dispatcher_name);
    });

    m_status = new statusbar::StatusBar(m_win_id, m_is_private, this);
    // Needs the tabbed browser, the download view and the status bar, so it cannot run earlier.
    add_widgets();
    m_download_view->show();

    m_completion = new completion::CompletionView(m_win_id, this);
    m_registry->insert(QStringLiteral("completion"), m_completion);
    m_registry->add_command_only(QStringLiteral("completion"));
    add_overlay(m_completion, &completion::CompletionView::update_geometry, false, 0);

    // The mode manager must exist before connect_signals(), which fetches it by window id.
    modeman::init(m_win_id, this);
    m_command_runner = new commands::CommandRunner(m_win_id, true, this);

    m_keyhint = new KeyHintView(m_win_id, this);
    add_overlay(m_keyhint, &KeyHintView::update_geometry, false, 0);

    m_prompt_container = new prompt::PromptContainer(m_win_id, this);
    add_overlay(m_prompt_container, &prompt::PromptContainer::update_geometry, true, 10);
    m_registry->insert(QStringLiteral("prompt-container"), m_prompt_container);
    m_registry->add_command_only(QStringLiteral("prompt-container"));
    m_prompt_container->hide();

    m_message_view = new messageview::MessageView(this);
    add_overlay(m_message_view, &messageview::MessageView::update_geometry, false, 0);

    init_geometry(geometry);
    connect_signals();
    // Runs once control is back in the event loop, after the constructor has finished. With the
    // window as context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, &MainWindow::connect_overlay_signals);

    config::on_change(QStringLiteral("statusbar.padding"), this, [this] { update_overlay_geometries(); });
    config::on_change(QStringLiteral("downloads.position"), this, [this] { add_widgets(); });
    // The widgets are reordered first because the overlays are placed relative to the status bar's
    // new position.
    config::on_change(QStringLiteral("statusbar.position"), this, [this] {
        add_widgets();
        update_overlay_geometries();
    });
    config::on_change(QStringLiteral("window.hide_decoration"), this, [this] {
        set_decoration(config::instance().get(QStringLiteral("window.hide_decoration")).toBool());
    });

    // Without an application object the window works but is not announced.
    if (app::Application *application = app::application())
        application->announce_window(this);
    set_decoration(store.get(QStringLiteral("window.hide_decoration")).toBool());
    // Gives on_fullscreen_requested(false) a state to return to even if the window became
    // fullscreen without a request recorded there.
    m_state_before_fullscreen = windowState();
    stylesheet::set_register(this);
}

MainWindow::~MainWindow()
{
    TLOG_DEBUG(log::destroy(), QStringLiteral("Deleting window %1").arg(m_win_id));
}

void MainWindow::connect_signals()
{
    modeman::ModeManager &mode_manager = modeman::instance(m_win_id);
    // This goes through QWidget::close, so closeEvent and its quit question apply here as well.
    connect(m_tabbed_browser, &TabbedBrowser::close_window, this, &QWidget::close);
    connect(&mode_manager, &modeman::ModeManager::entered, m_tabbed_browser,
            &TabbedBrowser::on_mode_entered);
    connect(&mode_manager, &modeman::ModeManager::left, m_tabbed_browser,
            &TabbedBrowser::on_mode_left);
    connect(&mode_manager, &modeman::ModeManager::keystring_updated, m_keyhint,
            &KeyHintView::update_keyhint);

    message::GlobalMessageBridge &bridge = message::global_bridge();
    connect(&bridge, &message::GlobalMessageBridge::show_message, m_message_view,
            &messageview::MessageView::show_message);
    connect(&bridge, &message::GlobalMessageBridge::clear_messages, m_message_view,
            &messageview::MessageView::clear_messages);
    // Must follow the two connections above, so that whatever the bridge delivers on flushing
    // reaches this window's message view.
    bridge.flush();

    connect(m_tabbed_browser, &TabbedBrowser::cur_fullscreen_requested, this,
            &MainWindow::on_fullscreen_requested);
    connect_status_signals(mode_manager);
}

// Requires the command runner, the completion view and the registered dispatcher, all created
// earlier in the constructor.
void MainWindow::connect_status_signals(modeman::ModeManager &mode_manager)
{
    using statusbar::StatusBar;
    statusbar::Command *cmd = m_status->cmd();
    connect(&mode_manager, &modeman::ModeManager::entered, m_status, &StatusBar::on_mode_entered);
    connect(mode_manager.hintmanager(), &hints::HintManager::set_text, m_status,
            &StatusBar::set_text);
    connect(&mode_manager, &modeman::ModeManager::left, m_status, &StatusBar::on_mode_left);
    connect(&mode_manager, &modeman::ModeManager::left, cmd, &statusbar::Command::on_mode_left);
    connect(&mode_manager, &modeman::ModeManager::keystring_updated, m_status->keystring(),
            &statusbar::KeyString::on_keystring_updated);

    // got_cmd has two overloads, with and without a count, and each needs its own connection. With
    // the runner as context object, neither lambda outlives it.
    connect(cmd, qOverload<const QString &>(&statusbar::Command::got_cmd), m_command_runner,
            [this](const QString &text) { m_command_runner->run_safely(text); });
    connect(cmd, qOverload<const QString &, int>(&statusbar::Command::got_cmd), m_command_runner,
            [this](const QString &text, int count) { m_command_runner->run_safely(text, count); });
    // The lambda below captures this pointer and also uses it as context object, so it is
    // disconnected when the dispatcher is destroyed.
    auto *dispatcher =
        qobject_cast<CommandDispatcher *>(m_registry->at(CommandDispatcher::registry_name));
    connect(cmd, &statusbar::Command::got_search, dispatcher,
            [dispatcher](const QString &text, bool reverse) {
                // The exception has to end here: the lambda runs as a slot, and Qt does not
                // support exceptions passing through signal delivery. The user sees the text as an
                // error message instead.
                try {
                    dispatcher->search(text, reverse);
                } catch (const commands::CommandError &e) {
                    message::error(e.text());
                }
            });
    connect(cmd, &statusbar::Command::hide_completion, m_completion, &QWidget::hide);
    connect(cmd, &statusbar::Command::clear_completion_selection, m_completion,
            &completion::CompletionView::on_clear_completion_selection);
    auto *completer = new completion::Completer(cmd, m_completion);
    connect(cmd, &statusbar::Command::update_completion, completer,
            &completion::Completer::schedule_completion_update);
    connect(m_completion, &completion::CompletionView::selection_changed, completer,
            &completion::Completer::on_selection_changed);

    connect(m_tabbed_browser, &TabbedBrowser::current_tab_changed, m_status,
            &StatusBar::on_tab_changed);
    connect(m_tabbed_browser, &TabbedBrowser::cur_progress, m_status->prog(),
            &statusbar::Progress::on_load_progress);
    connect(m_tabbed_browser, &TabbedBrowser::cur_load_started, m_status->prog(),
            &statusbar::Progress::on_load_started);
    connect(m_tabbed_browser, &TabbedBrowser::cur_scroll_perc_changed, m_status->percentage(),
            &statusbar::Percentage::set_perc);
    connect(m_tabbed_browser->widget(), &TabWidget::tab_index_changed, m_status->tabindex(),
            &statusbar::TabIndex::on_tab_index_changed);
    connect(m_tabbed_browser, &TabbedBrowser::cur_url_changed, m_status->url(),
            &statusbar::UrlText::set_url);
    // The back/forward indicator is handed the whole tabbed browser, while the URL text above
    // takes its argument from the signal.
    connect(m_tabbed_browser, &TabbedBrowser::cur_url_changed, m_status->backforward(),
            [this] { m_status->backforward()->on_tab_cur_url_changed(m_tabbed_browser); });
    connect(m_tabbed_browser, &TabbedBrowser::cur_link_hovered, m_status->url(),
            &statusbar::UrlText::set_hover_url);
    connect(m_tabbed_browser, &TabbedBrowser::cur_load_status_changed, m_status->url(),
            &statusbar::UrlText::on_load_status_changed);
    connect(m_tabbed_browser, &TabbedBrowser::cur_caret_selection_toggled, m_status,
            &StatusBar::on_caret_selection_toggled);
    // A fullscreen request has three receivers: the window's own state, connected in
    // connect_signals(), plus the status bar and the download view here.
    connect(m_tabbed_browser, &TabbedBrowser::cur_fullscreen_requested, m_status,
            &StatusBar::maybe_hide);
    connect(m_tabbed_browser, &TabbedBrowser::cur_fullscreen_requested, m_download_view,
            &downloads::DownloadView::on_fullscreen_requested);
}

void MainWindow::connect_overlay_signals()
{
    // The list is complete once the window is built.
    for (int i = 0; i < m_overlays.size(); ++i) {
        // The lambda keeps the index, not a reference to the element, since a reference would
        // dangle if the vector reallocated.
        m_overlays.at(i).connect_update([this, i] { update_overlay_geometry(m_overlays.at(i)); });
        // Signals sent before the connection was made are lost, so each overlay is placed once
        // right away.
        update_overlay_geometry(m_overlays.at(i));
    }
}

// ---------------------------------------------------------------- layout

void MainWindow::add_widgets()
{
    // The tabbed browser is the container around the tab widget.
    QWidget *tabs = m_tabbed_browser;
    // This function runs again whenever a position option changes, so the widgets are taken out
    // before being added in the new order.
    for (QWidget *widget : {tabs, static_cast<QWidget *>(m_download_view),
                            static_cast<QWidget *>(m_status)})
        m_vbox->removeWidget(widget);

    auto position = [](const QString &option) {
        const QString value = mainwindow_detail::position_option(option);
        if (value != QLatin1String("top") && value != QLatin1String("bottom"))
            throw ProgrammingError(QStringLiteral("Invalid position %1!").arg(value));
        return value == QLatin1String("top");
    };
    // The status bar is inserted last and so ends up outermost. With both options "top" the order
    // is status bar, downloads, tabs; with both "bottom" it is tabs, downloads, status bar.
    QVector<QWidget *> widgets{tabs};
    if (position(QStringLiteral("downloads.position")))
        widgets.prepend(m_download_view);
    else
        widgets.append(m_download_view);
    if (position(QStringLiteral("statusbar.position")))
        widgets.prepend(m_status);
    else
        widgets.append(m_status);
    for (QWidget *widget : qAsConst(widgets))
        m_vbox->addWidget(widget);
}

// Works from its arguments alone and moves nothing. `status` is the status bar's geometry, or
// empty when the bar is hidden. An empty result means that no valid rectangle fits, and any
// position other than "top" or "bottom" throws.
std::optional<QRect> MainWindow::overlay_geometry(const QWidget &overlay, bool centered, int padding,
                                                  const QSize &window_size,
                                                  const std::optional<QRect> &status,
                                                  const QString &position)
{
    const int window_width = window_size.width();
    const int window_height = window_size.height();
    constexpr int margin = 20;

    int width = 0;
    int height = 0;
    int left = 0;
    // An Expanding overlay fills the window less the padding: 800 pixels with a padding of 10 give
    // a width of 780 starting at 10.
    if (overlay.sizePolicy().horizontalPolicy() == QSizePolicy::Expanding) {
        width = window_width - 2 * padding;
        left = padding;
        height = overlay.hasHeightForWidth() ? overlay.heightForWidth(width)
                                             : overlay.sizeHint().height();
    } else {
        const QSize hint = overlay.sizeHint();
        // Other overlays get their preferred width, cut to the available one. A hint of 400 in an
        // 800 pixel window starts at 200 if centred and at 0 if not; the padding then only limits
        // the width.
        width = std::min(hint.width(), window_width - 2 * padding);
        // Narrower than it likes to be, wrapped text needs more lines.
        height = overlay.hasHeightForWidth() ? overlay.heightForWidth(width) : hint.height();
        left = centered ? (window_width - width) / 2 : 0;
    }

    // Held in 64 bits so that the sums below cannot overflow before check_overflow brings them
    // into the range of int.
    const qint64 status_height = status ? status->height() : 0;
    QRect rect;
    if (position == QLatin1String("bottom")) {
        // The overlay sits on top of the status bar. In a 600 pixel window with a 20 pixel bar, a
        // height of 100 gives a top of 600 - 20 - 100 = 480 and a bottom at the bar's top, 580.
        const int bottom = status ? status->top() : window_height;
        int top = static_cast<int>(
            check_overflow(qint64(window_height) - status_height - height, IntType::Int, false));
        // An overlay that is too tall is cut, not pushed out of the window: a height of 700 would
        // give a top of -120 and is limited to 20.
        top = std::max(top, margin);
        rect = QRect(QPoint(left, top), QPoint(left + width, bottom));
    } else if (position == QLatin1String("top")) {
        const int top = status ? status->bottom() : 0;
        // Mirrors the case above: a 20 pixel bar and a height of 100 give a bottom of 120, limited
        // to 580 in a 600 pixel window so that the margin stays free.
        int bottom =
            static_cast<int>(check_overflow(status_height + height, IntType::Int, false));
        bottom = std::min(bottom, window_height - margin);
        rect = QRect(QPoint(left, top), QPoint(left + width, bottom));
    } else {
        throw ProgrammingError(QStringLiteral("Invalid position %1!").arg(position));
    }
    // Happens in very low windows: with a height of 30 and a 20 pixel bar at the bottom, the top
    // is limited to 20 while the bottom is 10.
    if (!rect.isValid())
        return std::nullopt;
    return rect;
}

void MainWindow::update_overlay_geometry(const Overlay &overlay)
{
    // Hidden overlays are skipped, so an overlay has to emit its geometry signal when shown, as
    // KeyHintView does.
    QWidget *widget = overlay.widget;
    if (!widget || !widget->isVisible())
        return;
    // A moved or resized status bar is laid out later; do it now so that
    // the overlay is placed against its new geometry.
    m_vbox->activate();
    // A hidden status bar must not reserve space; the overlay then reaches to the window's edge.
    const std::optional<QRect> status =
        m_status->isVisible() ? std::optional<QRect>(m_status->geometry()) : std::nullopt;
    const std::optional<QRect> rect =
        overlay_geometry(*widget, overlay.centered, overlay.padding, size(), status,
                         mainwindow_detail::position_option(QStringLiteral("statusbar.position")));
    // Without a usable rectangle the overlay keeps its previous geometry.
    if (rect)
        widget->setGeometry(*rect);
}

void MainWindow::update_overlay_geometries()
{
    for (const Overlay &overlay : qAsConst(m_overlays))
        update_overlay_geometry(overlay);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Overlays are not part of the layout, so no layout pass moves them when the window changes
    // size.
    update_overlay_geometries();
    m_download_view->updateGeometry();
    m_tabbed_browser->widget()->tab_bar()->refresh();
}

// ---------------------------------------------------------------- window state

void MainWindow::set_decoration(bool hidden)
{
    Qt::WindowFlags flags = Qt::Window;
    // Has to be read before setWindowFlags(), which hides the widget; a visible window is then
    // shown again. During construction the window is not visible yet and stays hidden.
    const bool refresh = isVisible();
    if (hidden)
        flags |= Qt::CustomizeWindowHint | Qt::NoDropShadowWindowHint;
    setWindowFlags(flags);
    if (refresh)
        show();
}

void MainWindow::on_fullscreen_requested(bool on)
{
    // With this option set, page fullscreen stays within the window and the window state is not
    // touched.
    if (config::instance().get(QStringLiteral("content.fullscreen.window")).toBool())
        return;
    if (on) {
        m_state_before_fullscreen = windowState();
        // The previous state is kept alongside the fullscreen flag, so a maximised window is
        // maximised again afterwards.
        setWindowState(Qt::WindowFullScreen | m_state_before_fullscreen);
    } else if (isFullScreen()) {
        setWindowState(m_state_before_fullscreen);
    }
}

void MainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    objreg::Options options;
    // Every window registers under this one name, so the entry may already belong to another
    // window and has to be replaced.
    options.update = true;
    objreg::register_object(QStringLiteral("last-visible-main-window"), this, options);
}

// ---------------------------------------------------------------- geometry

void MainWindow::init_geometry(const std::optional<QByteArray> &geometry)
{
    // A geometry passed in wins. Of the remaining windows only window 0 takes the saved one; the
    // others start with the default.
    if (geometry)
        load_geometry(*geometry);
    else if (m_win_id == 0)
        load_state_geometry();
    else
        set_default_geometry();
}

void MainWindow::load_state_geometry()
{
    const std::optional<QString> data =
        configfiles::state().value(mainwindow_detail::geometry_section, mainwindow_detail::geometry_key);
    if (!data) {
        set_default_geometry();
        return;
    }
    // Strict decoding makes damaged text fail as a whole instead of yielding bytes with the
    // invalid characters skipped.
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        data->toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        log::init().log(log::Level::Error, QStringLiteral("Error while reading geometry"), __FILE__,
                        __func__, __LINE__,
                        QStringLiteral("Invalid base64 data: '%1'\n%2").arg(*data, current_stack()));
        set_default_geometry();
        return;
    }
    load_geometry(*decoded);
}

void MainWindow::load_geometry(const QByteArray &geometry)
{
    // restoreGeometry() returns false for data it does not recognise, so a bad value still leaves
    // the window with a defined size.
    if (!restoreGeometry(geometry)) {
        TLOG_WARNING(log::init(), QStringLiteral("Error while loading geometry."));
        set_default_geometry();
    }
}

void MainWindow::set_default_geometry()
{
    setGeometry(QRect(50, 50, 800, 600));
}

void MainWindow::save_geometry()
{
    // saveGeometry() returns binary data, and base64 turns it into plain text for the state file.
    // Each window that closes normally writes the same key, so the last one closed determines what
    // window 0 restores.
    configfiles::state().set(mainwindow_detail::geometry_section, mainwindow_detail::geometry_key,
                             QString::fromLatin1(saveGeometry().toBase64()));
}

// ---------------------------------------------------------------- closing

bool MainWindow::confirm_quit()
{
    // Collects the reasons for asking. With "multiple-tabs" set and three tabs open there is one
    // line, "3 tabs are open."; a single tab gives none.
    const QStringList confirm = config::instance().get(QStringLiteral("confirm_quit")).toStringList();
    QStringList lines;
    const int tab_count = m_tabbed_browser->tab_count();
    if (confirm.contains(QStringLiteral("multiple-tabs")) && tab_count > 1)
        lines << QStringLiteral("%1 tabs are open.").arg(tab_count);
    if (confirm.contains(QStringLiteral("downloads"))) {
        const int downloads = window_hooks().unfinished_downloads();
        if (downloads > 0)
            lines << QStringLiteral("%1 %2 running.")
                         .arg(downloads)
                         .arg(downloads == 1 ? QStringLiteral("download is")
                                             : QStringLiteral("downloads are"));
    }
    // "always" asks even without a reason, in which case the list in the question is empty.
    if (lines.isEmpty() && !confirm.contains(QStringLiteral("always")))
        return true;
    // If no question can be asked, the window stays open, since closing would skip a confirmation
    // the user configured. The message names the ways out.
    if (!message::global_bridge().can_ask()) {
        message::error(QStringLiteral("Window not closed: can't ask \"Really quit?\" yet "
                                      "(confirm_quit; use :quit or :set confirm_quit never)"));
        return false;
    }

    QString text = QStringLiteral("<ul>");
    for (const QString &line : qAsConst(lines))
        text += QStringLiteral("<li>%1</li>").arg(html_escape(line));
    text += QStringLiteral("</ul>");
    message::QuestionOptions options;
    options.text = text;
    options.default_value = true;
    const QVariant answer =
        message::ask(QStringLiteral("Really quit?"), usertypes::PromptMode::yesno, options);
    // Only a bool that is true counts as consent; an invalid QVariant, for example, keeps the
    // window open.
    return answer.userType() == QMetaType::Bool && answer.toBool();
}

void MainWindow::remove_global_window_entries()
{
    for (const QString &name : {QStringLiteral("last-visible-main-window"),
                                QStringLiteral("last-focused-main-window")}) {
        // Another window may have taken over the name since, and its entry must survive this one
        // closing.
        if (mainwindow_detail::global_window(name) == this)
            objreg::delete_object(name);
    }
}

void MainWindow::wipe_private_data_if_last()
{
    if (!m_is_private)
        return;
    // closeEvent calls this before setting m_closed, so this window can still be in the list and
    // both checks leave it out.
    const QVector<MainWindow *> windows = open_windows();
    const bool others_open = std::any_of(windows.cbegin(), windows.cend(),
                                         [this](const MainWindow *w) { return w != this; });
    const bool other_private = std::any_of(windows.cbegin(), windows.cend(), [this](const MainWindow *w) {
        return w != this && w->is_private();
    });
    // Wipes when the last private window goes while normal ones remain. With a second private
    // window open the data is still in use, and with no other window open nothing is wiped here.
    if (others_open && !other_private)
        window_hooks().wipe_private_data();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // During a crash the window closes at once: no question, no session or geometry saved, and no
    // closed signal.
    if (window_hooks().crash_in_progress()) {
        event->accept();
        return;
    }
    if (!confirm_quit()) {
        // Ignoring the event keeps the window open, and nothing has been saved or changed by this
        // point.
        event->ignore();
        return;
    }
    event->accept();
    TLOG_DEBUG(log::destroy(), QStringLiteral("Closing window %1").arg(m_win_id));
    remove_global_window_entries();
    // Session and geometry are saved while the tabs still exist, that is, before shutdown() below.
    window_hooks().save_last_window_session(this);
    save_geometry();
    wipe_private_data_if_last();
    // Set before shutdown() and the closed signal, so that code reached from either no longer gets
    // this window from open_windows().
    m_closed = true;
    m_tabbed_browser->shutdown();
    Q_EMIT closed(m_win_id);
}

}  // namespace tarn
