/*
 * Takes the program from its command line to its exit status. main parses the arguments, run
 * prepares directories and configuration and then creates the application object, and
 * app_detail::init starts the subsystems and opens the first windows. Start-up errors travel as
 * exceptions up to run, which turns them into an exit status. Positional arguments go through
 * process_pos_args, both at the start and over IPC, and reach windows and commands through the
 * callbacks in pos_arg_handlers. Order matters: Qt's arguments derive from the settings, and the
 * clean-up follows the event loop.
 */
#include "app/app.h"

#include "app/application.h"
#include "app/earlyinit.h"
#include "app/objects.h"
#include "app/quitter.h"
#include "browser/downloads.h"
#include "browser/history.h"
#include "browser/qtnetworkdownloads.h"
#include "browser/webengine/webenginedownloads.h"
#include "browser/webengine/webengineinterceptor.h"
#include "browser/webengine/webenginesettings.h"
#include "commands/command.h"
#include "commands/runners.h"
#include "config/config.h"
#include "config/configinit.h"
#include "config/qtargs.h"
#include "config/statefile.h"
#include "extensions/loader.h"
#include "keyinput/modeman.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/prompt.h"
#include "misc/cmdhistory.h"
#include "misc/crashsignal.h"
#include "misc/lineparser.h"
#include "misc/savemanager.h"
#include "misc/sessions.h"
#include "misc/sql.h"
#include "mainwindow/tabbedbrowser.h"
#include "browser/browsertab.h"
#include "browser/urlmarks.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/objreg.h"
#include "utils/resources.h"
#include "utils/savefile.h"
#include "utils/standarddir.h"
#include "utils/urlutils.h"
#include "utils/usertypes.h"
#include "utils/versioninfo.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPointer>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <vector>

namespace tarn::app {

namespace app_detail {

using usertypes::Exit;

int status(Exit exit)
{
    return static_cast<int>(exit);
}

// main starts this timer before it parses the arguments, and process_args reads it, so the logged
// time covers the whole start-up.
QElapsedTimer &process_timer()
{
    static QElapsedTimer timer;
    return timer;
}

// Keeps argc/argv alive for as long as the QApplication that uses them.
class ArgvStorage
{
public:
    explicit ArgvStorage(const QStringList &arguments)
    {
        for (const QString &argument : arguments)
            m_storage.push_back(argument.toLocal8Bit());
        // Pointers are taken only once m_storage is complete, because changing it later could
        // leave them dangling. The loop needs non-const references for data() to give writable
        // bytes.
        for (QByteArray &bytes : m_storage)
            m_pointers.push_back(bytes.data());
        // argv ends with a null pointer that argc does not count: three arguments give four
        // pointers and an m_argc of 3.
        m_pointers.push_back(nullptr);
        m_argc = static_cast<int>(m_storage.size());
    }
    // A reference, because QApplication takes argc as one and may lower it when it removes
    // arguments it handled itself.
    int &argc() { return m_argc; }
    char **argv() { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_storage;
    std::vector<char *> m_pointers;
    int m_argc = 0;
};

void init_icon()
{
    QIcon fallback;
    for (int size : {16, 24, 32, 48, 64, 96, 128, 256, 512}) {
        // arg() replaces both places of %1, so size 16 gives ":/icons/tarnwick-16x16.png".
        const QString path = QStringLiteral(":/icons/tarnwick-%1x%1.png").arg(size);
        const QPixmap pixmap(path);
        if (pixmap.isNull())
            TLOG_WARNING(log::init(), QStringLiteral("Failed to load %1").arg(path));
        else
            fallback.addPixmap(pixmap);
    }
    // The icon of the desktop theme wins, and the bundled pixmaps serve only when the theme has
    // none. One missing size is therefore just a warning; the error below needs both sources to be
    // empty.
    const QIcon icon = QIcon::fromTheme(QStringLiteral("tarnwick"), fallback);
    if (icon.isNull())
        TLOG_ERROR(log::init(), QStringLiteral("Failed to load icon"));
    else
        QApplication::setWindowIcon(icon);
}

// Thrown once a fatal start-up error was reported: `run` returns err_init
// without reporting it again, so that its clean-up still runs.
struct StartAborted
{
};

// Thrown when the program was asked to end (a signal) while the start-up
// waited in a dialog: the start stops there and the shutdown ends it.
struct StartInterrupted
{
};

// init calls this after late_init, so a shutdown requested up to then skips the windows and the
// command line. run catches the exception and goes on to its clean-up.
void stop_if_shutting_down()
{
    if (quitter()->is_shutting_down()) {
        TLOG_INFO(log::init(), QStringLiteral("Shutting down before the start-up ended"));
        throw StartInterrupted{};
    }
}

// The history database in the data directory and the web history; an
// error of the environment stops the start.
void init_sql(const Args &args)
{
    // Only sql::KnownError is reported here. Another std::exception passes on to run, whose
    // general handler reports it under its own title.
    try {
        sql::init(QDir(standarddir::data()).filePath(QStringLiteral("history.sqlite")),
                  history::WebHistory::table_name());
        history::init(qApp);
    } catch (const sql::KnownError &e) {
        handle_fatal_exc(e, QStringLiteral("Error initializing SQL"), args.no_err_windows,
                         QStringLiteral("Error initializing SQL"));
        throw StartAborted{};
    }
}

// The download managers: QtNetwork always, the engine's with its backend.
// Unfinished downloads are cancelled (keeping their data) at shutdown, and
// the temporary download directory is removed.
void init_downloads()
{
    downloads::init_last_used_directory();
    QVector<downloads::AbstractDownloadManager *> managers{downloads::qtnetwork_download_manager()};
    if (objects().has_backend() && objects().backend() == usertypes::Backend::QtWebEngine)
        managers.append(downloads::webengine_download_manager());
    // Both callbacks hold their own copy of the pointer list, since they run long after this
    // function returned. This one counts items not yet done over all managers: two running and one
    // finished give 2.
    window_hooks().unfinished_downloads = [managers] {
        int running = 0;
        for (downloads::AbstractDownloadManager *manager : managers) {
            for (downloads::AbstractDownloadItem *item : manager->downloads())
                running += item->done ? 0 : 1;
        }
        return running;
    };
    // The managers are shut down before the temporary directory goes, so that no running download
    // loses its target first.
    QObject::connect(quitter(), &Quitter::shutting_down, qApp, [managers] {
        for (downloads::AbstractDownloadManager *manager : managers)
            manager->shutdown();
        downloads::temp_download_manager().cleanup();
    });
}

// Module initialisation. Each subsystem starts here in this order once it
// exists: logging from the configuration, save manager, late configuration,
// backend checks, prompts, proxy, downloads, SQL and history, command
// history, engine settings, sessions, crash dialog, quickmarks and
// bookmarks, downloads over QtNetwork, Greasemonkey, macros, window undo.
void init_modules(const Args &args)
{
    // Created first because later steps need it: the command history registers with it below, and
    // init hands it to late_init.
    auto *save_manager = new savemanager::SaveManager(qApp);
    objreg::register_object(QStringLiteral("save-manager"), save_manager);
    // A failed save does not stop the shutdown; it is only noted on the quitter.
    QObject::connect(quitter(), &Quitter::shutting_down, save_manager, [save_manager] {
        if (!save_manager->shutdown())
            quitter()->note_failed_save();
    });
    prompt::PromptQueue *prompts = prompt::init(qApp);
    quitter()->hooks().shutdown_prompts = [prompts] { return prompts->shutdown(); };
    init_downloads();
    init_sql(args);
    // Without a history object, nothing is registered for saving and the start goes on.
    if (LimitLineParser *history = cmdhistory::init(qApp)) {
        save_manager->add_saveable(
            QStringLiteral("command-history"), [history] { history->save(); },
            savemanager::SaveManager::change_signal(history, &LineParser::changed), QString(),
            history->path());
    }
    webenginesettings::init();
    webengine::init_interceptor();
    sessions::init(qApp);
    urlmarks::init(qApp);
    init_window_undo_manager(qApp);
    // Used twice: the direct call applies the current levels, and the on_change registration
    // applies them again when a logging option changes.
    auto init_logging = [] {
        config::Config &store = config::instance();
        log::init_from_config(store.get(QStringLiteral("logging.level.ram")).toString(),
                              store.get(QStringLiteral("logging.level.console")).toString());
    };
    init_logging();
    config::on_change(QStringLiteral("logging"), qApp, init_logging);
}

// Opens url.start_pages in a window that has no tab.
void open_start_pages(TabbedBrowser *browser)
{
    // Tabs from an address or a session keep the start pages out; otherwise each start page gets
    // its own tab.
    if (browser->tab_count() > 0)
        return;
    for (const QVariant &url : config::cache()[QStringLiteral("url.start_pages")].toList())
        browser->tabopen(url.toUrl());
}

// Connects the command machinery to the parts of the program that exist.
void init_commands(const Args &args)
{
    commands::init_registry();
    commands::Environment &env = commands::environment();
    env.backend = [] { return objects().backend(); };
    // The flag is copied into the callback, which therefore does not depend on the lifetime of
    // args.
    env.debug_mode = [debug = args.debug] { return debug; };

    PosArgHandlers &handlers = pos_arg_handlers();
    // run_safely shows command errors as messages instead of throwing, so a failing command does
    // not keep the remaining arguments from being handled.
    handlers.run_command = [](int win_id, const QString &command) {
        commands::CommandRunner runner(win_id);
        runner.run_safely(command);
    };
    // The callback takes the target first and get_window takes via_ipc first, hence the swapped
    // order.
    handlers.get_window = [](const QString &target, bool via_ipc) {
        return get_window(via_ipc, target);
    };
    // Errors are not caught here: process_pos_args catches them and names the argument in its
    // message.
    handlers.open_url_text = [](const QString &text, const QString &cwd, const QString &target,
                                bool via_ipc) {
        return open_url(urlutils::fuzzy_url(text, cwd, /*relative=*/true), target, false, via_ipc);
    };
    // Read anew on each call, so a changed setting applies to the next argument list.
    handlers.default_target = [] {
        return config::cache()[QStringLiteral("new_instance_open_target")].toString();
    };
}

// Follows every new window: its closing ends the program after the last one.
void connect_windows(Application &app)
{
    // Windows made before this connection would go unnoticed, so init calls this before
    // process_args creates the first one.
    QObject::connect(&app, &Application::new_window, &app, [&app](MainWindow *window) {
        // The QPointer becomes null when the window is destroyed, so a late shutting_down signal
        // of its tabs cannot pass on a dangling pointer.
        QPointer<MainWindow> guard(window);
        QObject::connect(window->tabbed_browser(), &TabbedBrowser::shutting_down, &app,
                         [&app, guard] {
                             if (guard)
                                 Q_EMIT app.window_closing(guard);
                         });
        // Each closed window leads to this check, but the quitter hears of it only when the list
        // of open windows is empty.
        QObject::connect(window, &MainWindow::closed, quitter(), [] {
            if (open_windows().isEmpty())
                quitter()->on_last_window_closed();
        });
    });
}

// Removes what interrupted saves of the program's own files left behind.
void remove_stale_save_files()
{
    // init calls this before the save manager exists, so a leftover found here cannot be one of
    // that manager's saves in progress.
    const QStringList files = {
        QDir(standarddir::data()).filePath(QStringLiteral("state")),
        QDir(standarddir::data()).filePath(QStringLiteral("cmd-history")),
        QDir(standarddir::config(true)).filePath(QStringLiteral("autoconfig.yml")),
        QDir(standarddir::data()).filePath(QStringLiteral("sessions/_autosave.yml")),
        QDir(standarddir::config()).filePath(QStringLiteral("quickmarks")),
        QDir(standarddir::config()).filePath(QStringLiteral("bookmarks/urls")),
    };
    for (const QString &file : files) {
        for (const QString &removed : tarn::remove_stale_save_files(file))
            TLOG_INFO(log::init(), QStringLiteral("Removed %1, left by an interrupted save").arg(removed));
    }
}

// The mark of a base directory this program created as a temporary one;
// only such a directory is ever removed as a whole.
const QString &temp_basedir_mark()
{
    // run, which writes the mark, and remove_temp_basedir, which looks for it, both take the name
    // from here, so the two cannot differ.
    static const QString name = QStringLiteral(".tarnwick-temporary-basedir");
    return name;
}

void remove_temp_basedir(const QString &basedir)
{
    // The path comes from the arguments of a restarted process. Without this check, a wrong path
    // would delete a directory of the user's with everything in it.
    if (!QFileInfo::exists(QDir(basedir).filePath(temp_basedir_mark()))) {
        TLOG_WARNING(log::destroy(), QStringLiteral("Not removing %1: it was not created as a "
                                                    "temporary base directory")
                                         .arg(basedir));
        return;
    }
    QDir(basedir).removeRecursively();
}

// Removes the temporary base directory a restarted process took over, once
// nothing writes into it any more. The engine saves its profile (session
// storage, network state, visited links) while the application object is
// destroyed: made before that object, this is destroyed after it, as the
// QTemporaryDir of a first start is.
class RestartedBasedirRemoval
{
public:
    RestartedBasedirRemoval() = default;
    // A copy would remove the directory in its own destructor too, possibly while the program
    // still uses it, so copying is ruled out.
    RestartedBasedirRemoval(const RestartedBasedirRemoval &) = delete;
    RestartedBasedirRemoval &operator=(const RestartedBasedirRemoval &) = delete;
    ~RestartedBasedirRemoval()
    {
        // An empty path means that no removal was asked for. It must not go further, because QDir
        // takes an empty path as the working directory.
        if (!m_basedir.isEmpty())
            remove_temp_basedir(m_basedir);
    }

    void remove_at_end(const QString &basedir) { m_basedir = basedir; }

private:
    QString m_basedir;
};

void init(const Args &args)
{
    // Qt would otherwise end the event loop by itself with the last window; connect_windows leaves
    // that decision to the quitter.
    QApplication::setQuitOnLastWindowClosed(false);
    remove_stale_save_files();
    init_icon();
    // PulseAudio's client library takes the stream's name and icon from these variables, so they
    // are set before a page can play sound.
    qputenv("PULSE_PROP_OVERRIDE_application.name", "tarnwick");
    qputenv("PULSE_PROP_OVERRIDE_application.icon_name", "tarnwick");
    init_commands(args);
    extensions::init(&args);
    extensions::load_components();
    init_modules(args);
    // Needs the save manager, so it has to follow init_modules. A false result becomes an Error,
    // which run reports before it returns err_init.
    if (!configinit::late_init(args.no_err_windows, savemanager::instance()))
        throw Error(QStringLiteral("Fatal error in the configuration files"));
    app_detail::stop_if_shutting_down();
    connect_windows(*application());
    // Installed before process_args, so that the filter is in place when the first window can
    // receive keys.
    auto *key_filter = modeman::install_event_filter(qApp);
    QObject::connect(quitter(), &Quitter::shutting_down, key_filter, &modeman::EventFilter::uninstall);
    process_args(args);
    // QDesktopServices::openUrl then calls the application's slot for these schemes instead of the
    // system's handler. Qt looks the slot up by this name at run time, so renaming it would break
    // the link without a compile error.
    for (const char *scheme : {"http", "https", "tarn"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), application(), "open_desktop_url");
}

QString unsupported_text(const QString &what)
{
    return QStringLiteral("%1 is not supported in this version yet").arg(what);
}

}  // namespace app_detail

// One table for the whole program, filled by init_commands. A callback may be unset, so
// process_pos_args tests each one before it calls it.
PosArgHandlers &pos_arg_handlers()
{
    static PosArgHandlers handlers;
    return handlers;
}

void process_args(const Args &args)
{
    sessions::SessionManager *sessions = sessions::instance();
    if (sessions && !args.override_restore)
        sessions->load_default(args.session);
    const bool restored = sessions && sessions->did_load();

    const bool private_window = args.target == QLatin1String("private-window");
    const bool private_browsing =
        private_window || config::instance().get(QStringLiteral("content.private_browsing")).toBool();
    // Private mode can come from the target argument or from the setting. A refusal matters only
    // when a private window would be created here, so it is ignored after a restored session.
    if (const QString refusal = private_window_refusal();
        !restored && private_browsing && !refusal.isEmpty()) {
        handle_fatal_exc(Error(refusal), QStringLiteral("Cannot start in private mode"),
                         args.no_err_windows);
        throw app_detail::StartAborted{};
    }
    // The addresses of the command line are opened before the window is
    // shown: every tab that becomes current in a visible window has its view
    // shown, which sets up the view's own GL surface and renders a frame,
    // only to be hidden again by the next address. Shown afterwards, the
    // window shows the last current tab alone. Commands of the command line
    // act on the shown window. A restored session showed its windows.
    const QPointer<MainWindow> window = restored ? nullptr : new MainWindow(private_window);
    // With nowindow the window exists but stays hidden, and after a restored session there is none
    // here. Both count as shown, which turns show_window into a no-op.
    bool shown = args.nowindow || restored;
    // Called before each command and once more at the end, but it acts only once. The test of the
    // QPointer covers a window destroyed in the meantime.
    const auto show_window = [&window, &shown] {
        if (shown || !window)
            return;
        shown = true;
        window->show();
        window->activateWindow();
    };
    process_pos_args(args.command, false, QString(), QString(), args.untrusted_args, show_window);
    // Runs after the arguments, so a window that got an address from the command line no longer
    // counts as empty.
    for (MainWindow *each : open_windows())
        app_detail::open_start_pages(each->tabbed_browser());
    // Without a command among the arguments, the window is still hidden at this point.
    show_window();
    TLOG_DEBUG(log::init(), QStringLiteral("Init done after %1 ms")
                                .arg(app_detail::process_timer().elapsed()));
}

void handle_fatal_exc(const std::exception &error, const QString &title, bool no_err_windows,
                      const QString &pre_text, const QString &post_text)
{
    // An Error brings its type name and its text as a QString. For other exceptions only what() is
    // available, read in the local encoding.
    const auto *tarn_error = dynamic_cast<const Error *>(&error);
    const QString text = tarn_error ? tarn_error->text() : QString::fromLocal8Bit(error.what());
    const QString type = tarn_error ? tarn_error->type_name() : QStringLiteral("exception");
    // Everything goes to the log as one entry, and the return keeps the start from blocking on a
    // dialog that nobody may be there to close.
    if (no_err_windows) {
        const QStringList lines = {
            QStringLiteral("Handling fatal %1 with --no-err-windows!").arg(type),
            QString(),
            QStringLiteral("title: %1").arg(title),
            QStringLiteral("pre_text: %1").arg(pre_text),
            QStringLiteral("post_text: %1").arg(post_text),
            QStringLiteral("exception text: %1").arg(text.isEmpty() ? QStringLiteral("none") : text),
        };
        TLOG_ERROR(log::init(), lines.join('\n'));
        return;
    }
    TLOG_ERROR(log::init(), QStringLiteral("Fatal exception: %1").arg(text));
    // With the pre_text "Error while initializing" and the text "disk full", the dialog reads
    // "Error while initializing: disk full". A post_text follows after an empty line.
    QString message = pre_text.isEmpty() ? text : QStringLiteral("%1: %2").arg(pre_text, text);
    if (!post_text.isEmpty())
        message += QStringLiteral("\n\n") + post_text;
    QMessageBox::critical(nullptr, title, message);
}

// Sorts the arguments into three kinds: ":quit" is a command, an empty one asks for a window, and
// the rest are addresses. With urls_only, the first two kinds lose their meaning. win_id carries
// over between arguments, so a command acts on the window of the address before it.
void process_pos_args(const QStringList &arguments, bool via_ipc, const QString &cwd,
                      const QString &target_arg, bool urls_only,
                      const std::function<void()> &before_command)
{
    const PosArgHandlers &handlers = pos_arg_handlers();
    // Used where a window itself is wanted: a target such as "tab-bg" becomes "window", and only
    // "private-window" is kept.
    const QString window_target = target_arg == QLatin1String("private-window")
                                      ? QStringLiteral("private-window")
                                      : QStringLiteral("window");
    const QString default_target =
        handlers.default_target ? handlers.default_target() : QStringLiteral("tab");
    // A command needs some window to act on, not a new one, so the two window targets are replaced
    // by "tab-silent".
    QString command_target = default_target;
    if (command_target == QLatin1String("window") ||
        command_target == QLatin1String("private-window"))
        command_target = QStringLiteral("tab-silent");

    auto choose_window = [&](const QString &target) -> std::optional<int> {
        if (!handlers.get_window) {
            message::error(app_detail::unsupported_text(QStringLiteral("Choosing a window")));
            return std::nullopt;
        }
        return handlers.get_window(target, via_ipc);
    };

    // The list may be empty or hold a single empty string; both count as no arguments. The start
    // pages open only if the chosen window has no tab. A direct start skips this branch, as
    // process_args opens its start pages itself.
    if (via_ipc && (arguments.isEmpty() || arguments == QStringList{QString()})) {
        if (const std::optional<int> win_id = choose_window(window_target)) {
            if (TabbedBrowser *browser = tabbed_browser_of(*win_id))
                app_detail::open_start_pages(browser);
        }
        return;
    }

    std::optional<int> win_id;
    const QString effective_cwd = cwd.isEmpty() ? QString() : cwd;
    for (const QString &argument : arguments) {
        if (!urls_only && argument.startsWith(':')) {
            // Only a command without a window chooses one, and later commands reuse it. If the
            // choice fails, this command is skipped and the next one tries again.
            if (!win_id)
                win_id = choose_window(command_target);
            if (!win_id)
                continue;
            if (before_command)
                before_command();
            // mid(1) drops the colon, so ":quit" runs "quit".
            if (handlers.run_command)
                handlers.run_command(*win_id, argument.mid(1));
            else
                message::error(app_detail::unsupported_text(QStringLiteral("Running commands")));
        } else if (!urls_only && argument.isEmpty()) {
            // Replaces the window for later commands, even by none if the choice fails. Addresses
            // are not affected, as they go by their own target.
            win_id = choose_window(window_target);
        } else if (urls_only && argument.trimmed().isEmpty()) {
            // Taken as an address it would name the working directory.
            message::warning(QStringLiteral("Ignoring an empty address given with --untrusted-args"));
        } else {
            // A target sent over IPC wins unless it is empty or "auto": "tab-bg" stays "tab-bg",
            // while "auto" gives default_target. At a direct start target_arg is not used here.
            const QString target = via_ipc && !target_arg.isEmpty() &&
                                           target_arg != QLatin1String("auto")
                                       ? target_arg
                                       : default_target;
            if (!handlers.open_url_text) {
                message::error(QStringLiteral("Error in startup argument '%1': %2")
                                   .arg(argument, app_detail::unsupported_text(
                                                      QStringLiteral("Opening URLs"))));
                continue;
            }
            // If this throws an Error, win_id keeps its earlier value and the loop goes on, so one
            // bad address does not stop the others.
            try {
                win_id = handlers.open_url_text(argument, effective_cwd, target, via_ipc);
            } catch (const Error &e) {
                message::error(QStringLiteral("Error in startup argument '%1': %2")
                                   .arg(argument, e.text()));
            }
        }
    }
}

int open_url(const QUrl &url, const std::optional<QString> &target, bool no_raise, bool via_ipc)
{
    const PosArgHandlers &handlers = pos_arg_handlers();
    // No target leaves the choice to the setting, or to "tab" as long as no callback is set.
    const QString chosen = target ? *target
                                  : (handlers.default_target ? handlers.default_target()
                                                             : QStringLiteral("tab"));
    const int win_id = get_window(via_ipc, chosen, no_raise);
    TabbedBrowser *browser = tabbed_browser_of(win_id);
    // Only these two targets open the tab in the background; "tab-silent", for example, opens it
    // as the current one.
    const bool background =
        chosen == QLatin1String("tab-bg") || chosen == QLatin1String("tab-bg-silent");
    browser->tabopen(url, background, /*related=*/false);
    return win_id;
}

int open_desktop_url(const QUrl &url)
{
    // Passes true for via_ipc, so the address is treated like one sent by another process. Unlike
    // open_url, the nullopt below leaves the choice of foreground or background to tabopen.
    const int win_id =
        get_window(true, config::cache()[QStringLiteral("new_instance_open_target")].toString());
    tabbed_browser_of(win_id)->tabopen(url, std::nullopt, /*related=*/false);
    return win_id;
}

// args is taken by value because a temporary base directory replaces its basedir.
int run(Args args, const char *argv0)
{
    using app_detail::status;
    // Both are destroyed after the application object below.
    std::unique_ptr<QTemporaryDir> temp_basedir;
    app_detail::RestartedBasedirRemoval restarted_basedir;
    if (args.temp_basedir) {
        temp_basedir =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarnwick-basedir-XXXXXX"));
        if (!temp_basedir->isValid()) {
            fatal_early_error(QStringLiteral("Failed to create a temporary base directory: %1")
                                  .arg(temp_basedir->errorString()),
                              args);
            return status(usertypes::Exit::err_init);
        }
        // From here on, the code below sees an ordinary base directory given by its path.
        args.basedir = temp_basedir->path();
        // A restarted process takes over the directory without this QTemporaryDir object, and the
        // mark is what then permits its removal.
        QFile mark(QDir(args.basedir).filePath(app_detail::temp_basedir_mark()));
        if (!mark.open(QIODevice::WriteOnly)) {
            fatal_early_error(QStringLiteral("Failed to mark the temporary base directory: %1")
                                  .arg(mark.errorString()),
                              args);
            return status(usertypes::Exit::err_init);
        }
    }

    try {
        standarddir::init(standarddir::Options{args.basedir, args.config_py});
        resources::preload();
    } catch (const Error &e) {
        // There is no application object yet, so the errors up to its creation go through
        // fatal_early_error and not handle_fatal_exc.
        fatal_early_error(e.text(), args);
        return status(usertypes::Exit::err_init);
    }

    // The configuration comes before the application object, whose
    // arguments and environment derive from settings.
    usertypes::Backend backend;
    try {
        backend = configinit::early_init(args);
    } catch (const Error &e) {
        fatal_early_error(QStringLiteral("Error while reading the option catalogue: %1").arg(e.text()), args);
        return status(usertypes::Exit::err_init);
    }
    objects().debug_flags = QSet<QString>(args.debug_flags.begin(), args.debug_flags.end());
    if (backend == usertypes::Backend::QtWebKit) {
        fatal_early_error(QStringLiteral("The QtWebKit backend is not available: this build of "
                                         "tarnwick supports only QtWebEngine."),
                          args);
        return status(usertypes::Exit::err_init);
    }
    objects().set_backend(usertypes::Backend::QtWebEngine);
    // With this variable set, Qt aborts at the first warning. It has to be set before Qt starts
    // logging through the application object.
    if (debug_flag(QStringLiteral("werror")))
        qputenv("QT_FATAL_WARNINGS", "1");

    // Qt and the engine read their environment and arguments when the
    // application object starts.
    qtargs::init_envvars(config::instance(), backend);
    const QStringList qt_arguments =
        qtargs::qt_args(args, QString::fromLocal8Bit(argv0), config::instance(),
                        qtargs::Inputs::current(usertypes::Backend::QtWebEngine));
    TLOG_DEBUG(log::init(), QStringLiteral("Qt arguments: %1").arg(qt_arguments.join(' ')));
    // Declared before app and thus destroyed after it, because QApplication refers to argc and
    // argv for its whole life.
    app_detail::ArgvStorage qt_argv(qt_arguments);
    Application app(qt_argv.argc(), qt_argv.argv(), args);
    objects().qapp = &app;
    objects().args = args;
    QCoreApplication::setOrganizationName(QStringLiteral("tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick"));
    QGuiApplication::setDesktopFileName(args.desktop_file_name);
    QCoreApplication::setApplicationVersion(versioninfo::program_version());

    // Returns before the quitter and the subsystems exist, so the clean-up after the event loop is
    // not needed.
    if (args.version) {
        QTextStream out(stdout);
        out << versioninfo::version_report(debug_flag(QStringLiteral("avoid-chromium-init")));
        return status(usertypes::Exit::ok);
    }

    Quitter &quitter = init_quitter(args, &app);
    QObject::connect(&quitter, &Quitter::shutting_down, &app, &QApplication::closeAllWindows);
    // The first callback asks the quitter for an orderly shutdown; the second tells the event loop
    // to end without going through it.
    auto *signal_handler = new crashsignal::SignalHandler(
        {[&quitter](int signal_status) { quitter.shutdown(signal_status); },
         [](int signal_status) { QCoreApplication::exit(signal_status); }},
        &app);
    signal_handler->activate();
    QObject::connect(&quitter, &Quitter::shutting_down, signal_handler,
                     &crashsignal::SignalHandler::deactivate);

    // The two start structs do not derive from std::exception, so the general handler cannot catch
    // them. StartAborted returns at once, while the empty StartInterrupted branch goes on to the
    // clean-up below.
    try {
        app_detail::init(args);
    } catch (const app_detail::StartAborted &) {
        return status(usertypes::Exit::err_init);
    } catch (const app_detail::StartInterrupted &) {
    } catch (const std::exception &e) {
        // User-caused errors (files, decoding) and broken declarations alike
        // stop the start here.
        handle_fatal_exc(e, QStringLiteral("Error while initializing!"), args.no_err_windows,
                         QStringLiteral("Error while initializing"));
        return status(usertypes::Exit::err_init);
    }
    // A shutdown that ended while the start-up waited in a dialog told a
    // main loop to end that was not running yet.
    const int result = quitter.exit_status() ? *quitter.exit_status() : app.exec();
    // The history goes while its database is still open, and logging ends after both, so that
    // their closing can still be logged.
    delete history::web_history();
    sql::close();
    log::shutdown_log();
    // The quitter decides whether the directory goes or stays, for example for a restarted
    // process. On a first start the QTemporaryDir removes it, after a restart the
    // RestartedBasedirRemoval does; both act when run returns.
    const bool remove_basedir = quitter.remove_basedir_at_exit();
    if (temp_basedir)
        temp_basedir->setAutoRemove(remove_basedir);
    else if (args.temp_basedir_restarted && remove_basedir)
        restarted_basedir.remove_at_end(args.basedir);
    standarddir::cleanup();
    return result;
}

int main(int argc, char **argv)
{
    app_detail::process_timer().start();
    Args args;
    try {
        // A wrong command line ends with the customary status 2 and a text on stderr, as neither
        // logging nor a dialog is available yet.
        args = parse_args(decode_arguments(argc, argv));
    } catch (const ArgumentError &e) {
        const QString text = make_argument_parser().format_error(e.text());
        std::fputs(text.toLocal8Bit().constData(), stderr);
        return 2;
    }
    if (args.help) {
        std::fputs(make_argument_parser().format_help().toLocal8Bit().constData(), stdout);
        return 0;
    }
    try {
        // A value means that the program is already done and gives its exit status; an empty
        // result goes on to run.
        if (const std::optional<int> exit_status = early_init(args))
            return *exit_status;
    } catch (const Error &e) {
        // A bad --loglevel or --logfilter that slipped past the parser.
        std::fputs((make_argument_parser().format_error(e.text())).toLocal8Bit().constData(),
                   stderr);
        return 2;
    }
    return run(args, argv[0]);
}

}  // namespace tarn::app
