#include "misc/sessions.h"

#include "app/quitter.h"
#include "browser/browsertab.h"
#include "commands/cmdexc.h"
#include "commands/command.h"
#include "completion/models/completionfuncs.h"
#include "config/config.h"
#include "config/statefile.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tabbedbrowser.h"
#include "mainwindow/tabwidget.h"
#include "misc/throttle.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/objreg.h"
#include "utils/orderedmap.h"
#include "utils/savefile.h"
#include "utils/standarddir.h"
#include "utils/urlutils.h"
#include "utils/yaml.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tarn::sessions {

namespace sessions_detail {

using browsertab::TabHistoryItem;

QPointer<SessionManager> &instance()
{
    static QPointer<SessionManager> manager;
    return manager;
}

const QString &autosave_name()
{
    static const QString name = QStringLiteral("_autosave");
    return name;
}

const QString &restart_name()
{
    static const QString name = QStringLiteral("_restart");
    return name;
}

bool is_placeholder(const QUrl &url)
{
    return url.scheme() == QLatin1String("tarn") && url.host() == QLatin1String("back");
}

QString encoded(const QUrl &url)
{
    return QString::fromLatin1(url.toEncoded());
}

// The entries of a tab as sessions write them: the restored ones still
// waiting for the tab to be shown, else the engine's.
QVector<TabHistoryItem> tab_items(const browsertab::AbstractTab &tab)
{
    const browsertab::AbstractHistory &history = tab.history();
    if (history.has_pending_items())
        return history.pending_items();
    QVector<TabHistoryItem> items;
    const int count = history.count();
    const int current = history.current_idx();
    for (int i = 0; i < count; ++i) {
        const browsertab::HistoryItem engine_item = history.item_at(i);
        if (!engine_item.is_valid)
            continue;
        TabHistoryItem item;
        item.url = engine_item.url;
        item.original_url = engine_item.original_url;
        item.title = engine_item.title;
        item.active = i == current;
        if (engine_item.last_visited.isValid())
            item.last_visited = engine_item.last_visited;
        if (item.active) {
            item.user_data.insert(QStringLiteral("zoom"), tab.zoom().factor());
            item.user_data.insert(QStringLiteral("scroll-pos"), tab.scroller().pos_px());
        }
        items << item;
    }
    // A tab whose first page is still loading has no entry yet: what it
    // loads stands in, so that an autosave written meanwhile brings it back.
    if (items.isEmpty()) {
        const QUrl url = tab.url(true).isEmpty() ? tab.url() : tab.url(true);
        if (url.isValid() && !url.isEmpty()) {
            TabHistoryItem item;
            item.url = url;
            item.original_url = url;
            item.title = tab.title();
            item.active = true;
            items << item;
        }
    }
    return items;
}

QVariantMap entry_data(const TabHistoryItem &item, const QString &tab_title, bool pinned)
{
    QVariantMap entry;
    entry.insert(QStringLiteral("url"), encoded(item.url));
    QString title = item.title;
    if (title.isEmpty() && item.active)
        title = tab_title;
    if (title.isEmpty())
        title = item.url.toDisplayString();
    entry.insert(QStringLiteral("title"), title);
    if (!item.original_url.isEmpty() && item.original_url != item.url)
        entry.insert(QStringLiteral("original-url"), encoded(item.original_url));
    if (item.active)
        entry.insert(QStringLiteral("active"), true);
    entry.insert(QStringLiteral("last_visited"),
                 item.last_visited && item.last_visited->isValid()
                     ? item.last_visited->toString(Qt::ISODate)
                     : QString());
    if (item.user_data.contains(QStringLiteral("zoom")))
        entry.insert(QStringLiteral("zoom"), item.user_data.value(QStringLiteral("zoom")).toDouble());
    if (item.user_data.contains(QStringLiteral("scroll-pos"))) {
        const QPoint pos = item.user_data.value(QStringLiteral("scroll-pos")).toPoint();
        entry.insert(QStringLiteral("scroll-pos"),
                     QVariantMap{{QStringLiteral("x"), pos.x()}, {QStringLiteral("y"), pos.y()}});
    }
    entry.insert(QStringLiteral("pinned"), pinned);
    return entry;
}

// A mapping of a session file as a QVariantMap (the loader keeps the
// file's order in an OrderedMap).
QVariantMap as_map(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<OrderedMap>())
        return value.value<OrderedMap>().to_variant_map();
    return value.toMap();
}

bool is_map(const QVariant &value)
{
    return value.userType() == qMetaTypeId<OrderedMap>() || value.userType() == QMetaType::QVariantMap;
}

QVariantList as_list(const QVariant &value, const QString &what)
{
    if (value.userType() != QMetaType::QVariantList)
        throw SessionError(QStringLiteral("Invalid session file: %1 is no list").arg(what));
    return value.toList();
}

QVariantMap as_record(const QVariant &value, const QString &what)
{
    if (!is_map(value))
        throw SessionError(QStringLiteral("Invalid session file: %1 is no mapping").arg(what));
    return as_map(value);
}

QPoint scroll_point(const QVariant &value)
{
    const QVariantMap pos = as_map(value);
    return QPoint(pos.value(QStringLiteral("x")).toInt(), pos.value(QStringLiteral("y")).toInt());
}

std::optional<QDateTime> visit_time(const QVariant &value)
{
    QDateTime time;
    if (value.userType() == QMetaType::QDateTime)
        time = value.toDateTime();
    else if (value.userType() == QMetaType::QString && !value.toString().isEmpty())
        time = QDateTime::fromString(value.toString(), Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

bool lazy_restore()
{
    return config::instance().get(QStringLiteral("session.lazy_restore")).toBool();
}

}  // namespace sessions_detail

SessionManager::SessionManager(const QString &base_path, QObject *parent)
    : QObject(parent),
      m_base_path(base_path),
      m_autosave(new Throttle([this](const QVariantList &) { autosave_now(); }, 60000, this))
{
}

QString SessionManager::default_name() const
{
    const QString configured =
        config::instance().get(QStringLiteral("session.default_name")).toString();
    if (!configured.isEmpty())
        return configured;
    if (!m_current.isEmpty())
        return m_current;
    return QStringLiteral("default");
}

QString SessionManager::path_for(const QString &name, bool must_exist) const
{
    const QString expanded = urlutils::expand_user(name);
    if (QDir::isAbsolutePath(expanded) && (!must_exist || QFileInfo::exists(expanded)))
        return expanded;
    const QString path = QDir(m_base_path).filePath(name + QStringLiteral(".yml"));
    if (must_exist && !QFileInfo::exists(path))
        throw SessionNotFoundError(path);
    return path;
}

bool SessionManager::exists(const QString &name) const
{
    try {
        path_for(name, true);
        return true;
    } catch (const SessionNotFoundError &) {
        return false;
    }
}

QStringList SessionManager::list_sessions() const
{
    QStringList names;
    const QFileInfoList files =
        QDir(m_base_path).entryInfoList({QStringLiteral("*.yml")}, QDir::Files, QDir::Name);
    for (const QFileInfo &file : files)
        names << file.completeBaseName();
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------- saving

QVariantMap SessionManager::tab_data(browsertab::AbstractTab *tab, bool active) const
{
    namespace d = sessions_detail;
    QVariantMap data;
    if (active)
        data.insert(QStringLiteral("active"), true);
    const QVector<browsertab::TabHistoryItem> items = d::tab_items(*tab);
    const QString tab_title = tab->title();
    const bool pinned = tab->data().pinned;
    QVariantList history;
    for (const browsertab::TabHistoryItem &item : items) {
        if (d::is_placeholder(item.url)) {
            // It stands for the entry before it.
            if (item.active && !history.isEmpty()) {
                QVariantMap previous = history.last().toMap();
                previous.insert(QStringLiteral("active"), true);
                history.last() = previous;
            }
            continue;
        }
        history << d::entry_data(item, tab_title, pinned);
    }
    data.insert(QStringLiteral("history"), history);
    return data;
}

QVariantMap SessionManager::window_data(MainWindow *window, bool active) const
{
    QVariantMap data;
    if (active)
        data.insert(QStringLiteral("active"), true);
    data.insert(QStringLiteral("geometry"), window->saveGeometry());
    if (window->is_private())
        data.insert(QStringLiteral("private"), true);
    TabbedBrowser *browser = window->tabbed_browser();
    const browsertab::AbstractTab *current = browser->current_widget();
    QVariantList tabs;
    for (browsertab::AbstractTab *tab : browser->widgets())
        tabs << tab_data(tab, tab == current);
    data.insert(QStringLiteral("tabs"), tabs);
    return data;
}

QVariantMap SessionManager::collect(std::optional<int> only_window, bool with_private) const
{
    QVariantList windows;
    const QWidget *active_window = QApplication::activeWindow();
    for (MainWindow *window : open_windows()) {
        if (only_window && window->win_id() != *only_window)
            continue;
        if (window->is_private() && !with_private && !only_window)
            continue;
        windows << window_data(window, window == active_window);
    }
    return QVariantMap{{QStringLiteral("windows"), windows}};
}

void SessionManager::write(const QString &path, const QVariant &data) const
{
    try {
        SaveFile file = savefile_open(path, SaveFile::Mode::Binary);
        yaml_dump(data, file.device());
        file.commit();
    } catch (const FileError &e) {
        throw SessionError(e.text());
    } catch (const YamlError &e) {
        throw SessionError(e.text());
    }
}

QString SessionManager::save(const QString &name, const SaveOptions &options)
{
    const QString session = name.isEmpty() ? default_name() : name;
    const QString path = path_for(session);
    TLOG_DEBUG(log::sessions(), QStringLiteral("Saving session %1 to %2...").arg(session, path));
    QVariantMap data;
    if (options.last_window) {
        if (!m_last_window_session) {
            TLOG_ERROR(log::sessions(),
                       QStringLiteral("No session of the last window to save as %1").arg(session));
            return session;
        }
        data = *m_last_window_session;
    } else {
        data = collect(options.only_window, options.with_private);
    }
    write(path, data);
    if (options.load_next_time)
        configfiles::state().set(QStringLiteral("general"), QStringLiteral("session"), session);
    return session;
}

void SessionManager::save_autosave()
{
    if (app::quitter() && app::quitter()->is_shutting_down())
        return;
    m_autosave->call();
}

void SessionManager::autosave_now()
{
    try {
        save(sessions_detail::autosave_name());
    } catch (const SessionError &e) {
        TLOG_ERROR(log::sessions(), QStringLiteral("Failed to save autosave session: %1").arg(e.text()));
    }
}

void SessionManager::delete_autosave()
{
    m_autosave->cancel();
    try {
        delete_session(sessions_detail::autosave_name());
    } catch (const SessionNotFoundError &) {
        // No autosave was written.
    } catch (const SessionError &e) {
        TLOG_ERROR(log::sessions(), QStringLiteral("Failed to delete autosave session: %1").arg(e.text()));
    }
}

void SessionManager::save_last_window_session(MainWindow *window)
{
    if (window->is_private())
        return;
    m_last_window_session = collect(window->win_id());
}

// ---------------------------------------------------------------- loading

void SessionManager::load_tab(browsertab::AbstractTab *tab, const QVariantMap &record, bool lazy)
{
    namespace d = sessions_detail;
    const QVariantList history = d::as_list(record.value(QStringLiteral("history")),
                                            QStringLiteral("history"));
    QVector<browsertab::TabHistoryItem> items;
    const browsertab::TabHistoryItem *active = nullptr;
    for (const QVariant &value : history) {
        const QVariantMap entry = d::as_record(value, QStringLiteral("history entry"));
        browsertab::TabHistoryItem item;
        const QVariant zoom = record.contains(QStringLiteral("zoom")) ? record.value(QStringLiteral("zoom"))
                                                                       : entry.value(QStringLiteral("zoom"));
        if (zoom.isValid())
            item.user_data.insert(QStringLiteral("zoom"), zoom.toDouble());
        const QVariant scroll = record.contains(QStringLiteral("scroll-pos"))
                                    ? record.value(QStringLiteral("scroll-pos"))
                                    : entry.value(QStringLiteral("scroll-pos"));
        if (d::is_map(scroll))
            item.user_data.insert(QStringLiteral("scroll-pos"), d::scroll_point(scroll));
        if (entry.contains(QStringLiteral("pinned")))
            tab->set_pinned(entry.value(QStringLiteral("pinned")).toBool());
        item.url = QUrl(entry.value(QStringLiteral("url")).toString());
        item.original_url = entry.contains(QStringLiteral("original-url"))
                                ? QUrl(entry.value(QStringLiteral("original-url")).toString())
                                : item.url;
        item.title = entry.value(QStringLiteral("title")).toString();
        item.active = entry.value(QStringLiteral("active")).toBool();
        item.last_visited = d::visit_time(entry.value(QStringLiteral("last_visited")));
        items << item;
    }
    try {
        if (lazy)
            tab->history().defer_items(items);
        else
            tab->history().private_api().load_items(items);
    } catch (const Error &e) {
        throw SessionError(e.text());
    }
    for (const browsertab::TabHistoryItem &item : items) {
        if (item.active)
            active = &item;
    }
    if (active && !active->title.isEmpty())
        Q_EMIT tab->title_changed(active->title);
}

void SessionManager::load_window(const QVariantMap &record, bool lazy)
{
    namespace d = sessions_detail;
    const QVariant geometry = record.value(QStringLiteral("geometry"));
    auto *window = new MainWindow(record.value(QStringLiteral("private")).toBool(),
                                  geometry.userType() == QMetaType::QByteArray
                                      ? std::optional<QByteArray>(geometry.toByteArray())
                                      : std::nullopt);
    TabbedBrowser *browser = window->tabbed_browser();
    browsertab::AbstractTab *active_tab = nullptr;
    // Every tab is there before the window shows: then only the current
    // tab is ever shown, and with lazy restore only it loads.
    try {
        const QVariantList tabs = d::as_list(record.value(QStringLiteral("tabs")), QStringLiteral("tabs"));
        for (const QVariant &value : tabs) {
            const QVariantMap tab_record = d::as_record(value, QStringLiteral("tab"));
            browsertab::AbstractTab *tab =
                browser->tabopen(std::nullopt, false, /*related=*/false, browser->tab_count());
            load_tab(tab, tab_record, lazy);
            if (tab_record.value(QStringLiteral("active")).toBool())
                active_tab = tab;
        }
    } catch (const SessionError &) {
        // A window that does not load as saved goes again before anything
        // saw it; kept, it would be saved with every later session.
        delete window;
        throw;
    }
    if (active_tab)
        browser->widget()->setCurrentWidget(active_tab);
    window->show();
    if (record.value(QStringLiteral("active")).toBool()) {
        const QPointer<MainWindow> guard(window);
        QTimer::singleShot(0, window, [guard] {
            if (guard)
                guard->activateWindow();
        });
    }
}

void SessionManager::load(const QString &name, bool temporary)
{
    namespace d = sessions_detail;
    const QString path = path_for(name, true);
    TLOG_DEBUG(log::sessions(), QStringLiteral("Loading session %1 from %2...").arg(name, path));
    QVariant data;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw SessionError(QStringLiteral("%1: '%2'").arg(file.errorString(), path));
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw SessionError(QStringLiteral("%1: '%2'").arg(file.errorString(), path));
        try {
            data = yaml_load(bytes);
        } catch (const YamlError &e) {
            throw SessionError(e.text());
        }
    }
    if (data.isNull())
        throw SessionError(QStringLiteral("Got empty session file"));
    const QVariantMap session = d::as_record(data, QStringLiteral("the session"));
    const QVariantList windows =
        d::as_list(session.value(QStringLiteral("windows")), QStringLiteral("windows"));
    QVector<QVariantMap> records;
    for (const QVariant &window : windows)
        records << d::as_record(window, QStringLiteral("window"));
    const bool any_private =
        std::any_of(records.cbegin(), records.cend(), [](const QVariantMap &record) {
            return record.value(QStringLiteral("private")).toBool();
        });
    if (any_private && !private_window_refusal().isEmpty())
        throw SessionError(
            QStringLiteral("Can't load a session with private windows in single process mode."));

    const bool lazy = d::lazy_restore();
    for (const QVariantMap &record : records)
        load_window(record, lazy);
    if (!records.isEmpty())
        m_did_load = true;
    if (!name.startsWith(QLatin1Char('_')) && !temporary)
        m_current = name;
}

void SessionManager::delete_session(const QString &name)
{
    const QString path = path_for(name, true);
    QFile file(path);
    if (!file.remove())
        throw SessionError(QStringLiteral("%1: '%2'").arg(file.errorString(), path));
    TLOG_DEBUG(log::sessions(), QStringLiteral("Deleted session %1.").arg(name));
}

void SessionManager::load_default(const QString &name)
{
    namespace d = sessions_detail;
    QString session = name;
    if (session.isEmpty()) {
        if (exists(d::autosave_name()))
            session = d::autosave_name();
        else
            session = configfiles::state()
                          .value(QStringLiteral("general"), QStringLiteral("session"))
                          .value_or(QString());
    }
    if (session.isEmpty())
        return;
    const auto forget_stored_name = [] {
        configfiles::state().remove(QStringLiteral("general"), QStringLiteral("session"));
    };
    try {
        load(session);
    } catch (const SessionNotFoundError &) {
        message::error(QStringLiteral("Session %1 not found!").arg(session));
        forget_stored_name();
        return;
    } catch (const SessionError &e) {
        // The name and the file stay for another try.
        message::error(QStringLiteral("Failed to load session %1: %2").arg(session, e.text()));
        return;
    }
    forget_stored_name();
    if (session == d::restart_name()) {
        try {
            delete_session(session);
        } catch (const SessionError &e) {
            TLOG_ERROR(log::sessions(),
                       QStringLiteral("Failed to delete session %1: %2").arg(session, e.text()));
        }
    }
}

// ---------------------------------------------------------------- init

SessionManager *instance()
{
    return sessions_detail::instance();
}

SessionManager *init(QObject *parent)
{
    const QString base_path = QDir(standarddir::data()).filePath(QStringLiteral("sessions"));
    if (!QDir().mkpath(base_path))
        TLOG_ERROR(log::sessions(), QStringLiteral("Failed to create %1").arg(base_path));
    auto *manager = new SessionManager(base_path, parent);
    sessions_detail::instance() = manager;
    objreg::register_object(QStringLiteral("session-manager"), manager);

    if (app::Quitter *quitter = app::quitter()) {
        app::Quitter::Hooks &hooks = quitter->hooks();
        const QPointer<SessionManager> guard(manager);
        hooks.save_session = [guard](const QString &name, bool with_private, bool last_window,
                                     bool load_next_time) {
            if (!guard)
                throw Error(QStringLiteral("sessions are not available"));
            SessionManager::SaveOptions options;
            options.with_private = with_private;
            options.last_window = last_window;
            options.load_next_time = load_next_time;
            guard->save(name, options);
        };
        hooks.delete_autosave = [guard] {
            if (guard)
                guard->delete_autosave();
        };
        hooks.default_session = [guard] { return guard ? guard->default_name() : QString(); };
    }
    window_hooks().save_last_window_session = [guard = QPointer<SessionManager>(manager)](
                                                  MainWindow *window) {
        if (guard)
            guard->save_last_window_session(window);
    };
    completion::sources().sessions = [guard = QPointer<SessionManager>(manager)] {
        if (!guard)
            throw Error(QStringLiteral("no session manager"));
        return guard->list_sessions();
    };
    return manager;
}

// ---------------------------------------------------------------- commands

namespace sessions_commands {

using commands::ArgType;
using commands::CommandCall;
using commands::CommandError;
using usertypes::CommandValue;

SessionManager &manager()
{
    SessionManager *sessions = instance();
    if (!sessions)
        throw CommandError(QStringLiteral("Sessions are not available"));
    return *sessions;
}

void refuse_internal(const QString &name, bool force, const QString &what)
{
    if (name.startsWith(QLatin1Char('_')) && !force) {
        throw CommandError(
            QStringLiteral("%1 is an internal session, use --force to %2 anyways.").arg(name, what));
    }
}

void delete_or_fail(const QString &name)
{
    try {
        manager().delete_session(name);
    } catch (const SessionNotFoundError &) {
        throw CommandError(QStringLiteral("Session %1 not found!").arg(name));
    } catch (const SessionError &e) {
        TLOG_ERROR(log::sessions(), QStringLiteral("Error while deleting session!\n%1").arg(e.text()));
        throw CommandError(QStringLiteral("Error while deleting session: %1").arg(e.text()));
    }
}

const commands::Registration session_load_command(
    commands::declare("session_load",
                      [](const CommandCall &call) {
                          const QString name = call.text("name");
                          refuse_internal(name, call.flag("force"), QStringLiteral("load"));
                          const QVector<MainWindow *> old_windows = open_windows();
                          try {
                              manager().load(name, call.flag("temp"));
                          } catch (const SessionNotFoundError &) {
                              throw CommandError(QStringLiteral("Session %1 not found!").arg(name));
                          } catch (const SessionError &e) {
                              throw CommandError(
                                  QStringLiteral("Error while loading session: %1").arg(e.text()));
                          }
                          if (call.flag("clear")) {
                              for (MainWindow *window : old_windows)
                                  window->close();
                          }
                          if (call.flag("delete"))
                              delete_or_fail(name);
                      })
        .desc("Load a session.")
        .pos("name", ArgType::text(), "The name of the session.")
        .completion(QStringLiteral("session"))
        .flag("clear", ArgType::boolean(), false, "Close all existing windows.")
        .flag("temp", ArgType::boolean(), false, "Don't set the current session for :session-save.")
        .flag("force", ArgType::boolean(), false, "Force loading internal sessions (starting with an "
                                                  "underline).")
        .flag("delete", ArgType::boolean(), false, "Delete the saved session once it has loaded."));

const commands::Registration session_save_command(
    commands::declare("session_save",
                      [](const CommandCall &call) {
                          QString name = call.text("name");
                          const bool force = call.flag("force");
                          if (!name.isEmpty())
                              refuse_internal(name, force, QStringLiteral("save"));
                          if (call.flag("current")) {
                              if (manager().current().isEmpty())
                                  throw CommandError(QStringLiteral("No session loaded currently!"));
                              name = manager().current();
                          }
                          SessionManager::SaveOptions options;
                          const bool only_active = call.flag("only_active_window");
                          if (only_active)
                              options.only_window = call.integer("win_id");
                          options.with_private = call.flag("with_private");
                          QString saved;
                          try {
                              saved = manager().save(name, options);
                          } catch (const SessionError &e) {
                              throw CommandError(
                                  QStringLiteral("Error while saving session: %1").arg(e.text()));
                          }
                          if (!call.flag("quiet"))
                              message::info(QStringLiteral("Saved session %1.").arg(saved));
                      })
        .desc("Save a session.")
        .opt("name", ArgType::text(), QString(),
             "The name of the session. If not given, the session configured in "
             "session.default_name is saved.")
        .completion(QStringLiteral("session"))
        .flag("current", ArgType::boolean(), false, "Save the current session instead of the default.")
        .flag("quiet", ArgType::boolean(), false, "Don't show confirmation message.")
        .flag("force", ArgType::boolean(), false, "Force saving internal sessions (starting with an "
                                                  "underline).")
        .flag("only_active_window", ArgType::boolean(), false,
              "Saves only tabs of the currently active window.")
        .flag("with_private", ArgType::boolean(), false, "Include private windows.")
        .short_flag('p')
        .value("win_id", CommandValue::win_id));

const commands::Registration session_delete_command(
    commands::declare("session_delete",
                      [](const CommandCall &call) {
                          const QString name = call.text("name");
                          refuse_internal(name, call.flag("force"), QStringLiteral("delete"));
                          delete_or_fail(name);
                      })
        .desc("Delete a session.")
        .pos("name", ArgType::text(), "The name of the session.")
        .completion(QStringLiteral("session"))
        .flag("force", ArgType::boolean(), false, "Force deleting internal sessions (starting with "
                                                  "an underline)."));

}  // namespace sessions_commands

}  // namespace tarn::sessions
