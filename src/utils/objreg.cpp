/*
 * Keeps named references to objects in registries at three levels: one global, one per window and
 * one per tab. The free functions take an Options value, which find_registry() checks and resolves
 * to one registry; tab lookups go through the window's own registry to its "tab-registry" and from
 * there to the tab. Windows are also listed by id in window_registry(), which the window queries
 * search. An entry whose object is destroyed is removed later from the event loop, so lookups must
 * cope with entries whose object is already gone.
 */
#include "utils/objreg.h"

#include "utils/log.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace tarn {
namespace objreg {

namespace objreg_detail {

const QString &last_focused_name()
{
    static const QString name = QStringLiteral("last-focused-main-window");
    return name;
}

const QString &last_visible_name()
{
    static const QString name = QStringLiteral("last-visible-main-window");
    return name;
}

// The names of a registry whose keys are integer ids, in ascending order.
QList<int> sorted_ids(const ObjectRegistry &registry)
{
    // Names that are not integers are skipped. Sorting the numbers rather than the names puts 9
    // before 10, which the oldest and newest window queries rely on.
    QList<int> ids;
    for (const QString &name : registry.names()) {
        bool ok = false;
        const int id = name.toInt(&ok);
        if (ok)
            ids << id;
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The active window when it is a registered main window, else null.
QObject *active_main_window()
{
    QWidget *active = QApplication::activeWindow();
    if (!active || !dynamic_cast<WindowInterface *>(active))
        return nullptr;
    const ObjectRegistry &windows = window_registry();
    for (const QString &name : windows.names()) {
        // Compares identity, so a window that has the interface but was never registered does not
        // count as active.
        if (windows.at(name) == active)
            return active;
    }
    return nullptr;
}

ObjectRegistry &registry_of_window(QObject *window)
{
    // A null window ends here too: the cast yields null and the error is thrown. Callers can thus
    // pass on a failed search without checking it themselves.
    auto *main_window = dynamic_cast<WindowInterface *>(window);
    if (!main_window || !main_window->registry())
        throw RegistryUnavailableError(QStringLiteral("window"));
    return *main_window->registry();
}

ObjectRegistry &window_scope_registry(const std::optional<WindowRef> &window)
{
    if (!window)
        throw ProgrammingError(QStringLiteral("No window given with scope window!"));
    QObject *found = nullptr;
    if (window->is_current()) {
        found = active_main_window();
    } else if (window->is_last_focused()) {
        // Having no window at all is reported like any other window that can't be found: the null
        // result makes registry_of_window() throw RegistryUnavailableError instead of NoWindow.
        try {
            found = last_focused_window();
        } catch (const NoWindow &) {
            found = nullptr;
        }
    } else {
        // Only the id kind is left in this branch, so id() holds a value.
        const QString key = window_key(*window->id());
        if (window_registry().contains(key))
            found = window_registry().at(key);
    }
    return registry_of_window(found);
}

ObjectRegistry &tab_scope_registry(const std::optional<WindowRef> &window,
                                   const std::optional<TabRef> &tab)
{
    if (!tab)
        throw ProgrammingError(QStringLiteral("No tab given with scope tab!"));
    // Tab ids are looked up inside a window, so a tab given by id needs its window as well. Only
    // the current tab can do without one; the active main window is then used.
    ObjectRegistry *win_registry = nullptr;
    if (window) {
        win_registry = &window_scope_registry(window);
    } else if (tab->is_current()) {
        QObject *active = active_main_window();
        if (!active)
            throw RegistryUnavailableError(QStringLiteral("tab"));
        win_registry = &registry_of_window(active);
    } else {
        throw ProgrammingError(QStringLiteral("No window given for tab %1!").arg(tab->text()));
    }

    int tab_id = -1;
    // "Current" means the current tab of the window chosen above, which need not be the active
    // window.
    if (tab->is_current()) {
        auto *browser = dynamic_cast<TabbedBrowserInterface *>(
            win_registry->at(QStringLiteral("tabbed-browser")));
        TabInterface *current = browser ? browser->current_tab() : nullptr;
        if (!current)
            throw RegistryUnavailableError(QStringLiteral("window"));
        tab_id = current->tab_id();
    } else {
        tab_id = *tab->id();
    }

    // A name missing from a registry makes at() throw KeyError, for example an unknown tab id;
    // RegistryUnavailableError covers entries that exist but have the wrong type or no registry of
    // their own.
    auto *tabs = qobject_cast<ObjectRegistry *>(win_registry->at(QStringLiteral("tab-registry")));
    if (!tabs)
        throw RegistryUnavailableError(QStringLiteral("tab"));
    auto *found = dynamic_cast<TabInterface *>(tabs->at(QString::number(tab_id)));
    if (!found || !found->registry())
        throw RegistryUnavailableError(QStringLiteral("tab"));
    return *found->registry();
}

// Whether a window counts for the window queries: it still exists (a window
// being destroyed is no WindowInterface any more) and has a tabbed browser
// that is not shutting down.
bool window_counts(QObject *window)
{
    // The cast gives null both for a null pointer and for an object of another type, so an entry
    // whose object is gone simply does not count.
    auto *main_window = dynamic_cast<WindowInterface *>(window);
    ObjectRegistry *registry = main_window ? main_window->registry() : nullptr;
    const QString name = QStringLiteral("tabbed-browser");
    if (!registry || !registry->contains(name))
        return false;
    auto *browser = dynamic_cast<TabbedBrowserInterface *>(registry->at(name));
    return browser && !browser->is_shutting_down();
}

// The first counting window in ascending (or descending) id order.
QObject *window_by_order(bool newest_first)
{
    QList<int> ids = sorted_ids(window_registry());
    if (newest_first)
        std::reverse(ids.begin(), ids.end());
    // Skips windows that are closing. With ids 0, 1 and 2, where 2 is shutting down, the
    // newest-first search returns window 1.
    for (int id : ids) {
        // The id is turned back into a key, so windows have to be registered under exactly what
        // window_key() gives.
        QObject *window = window_registry().at(window_key(id));
        if (window_counts(window))
            return window;
    }
    throw NoWindow();
}

// The window registered globally as `name` when it counts, else null.
QObject *registered_window(const QString &name)
{
    if (!global_registry().contains(name))
        return nullptr;
    // The entry may still name a window that is being closed. Null tells the caller to fall back
    // to another query.
    QObject *window = global_registry().at(name);
    return window_counts(window) ? window : nullptr;
}

// Adds an empty line, a title with the number of objects, and the indented block. The title itself
// gets no indent, so callers that want one put it into `title`.
void append_block(QStringList &lines, const QString &title, const QStringList &block,
                  const QString &indent)
{
    lines << QString() << QStringLiteral("%1 object registry - %2 objects:").arg(title).arg(block.size());
    for (const QString &line : block)
        lines << indent + line;
}

}  // namespace objreg_detail

// ---------------------------------------------------------------- ObjectRegistry

QString describe(const QObject *object)
{
    // Null is allowed because an entry can outlive its object until its removal has run.
    if (!object)
        return QStringLiteral("<deleted>");
    const QString class_name = QString::fromLatin1(object->metaObject()->className());
    const QString name = object->objectName();
    return name.isEmpty() ? QStringLiteral("<%1>").arg(class_name)
                          : QStringLiteral("<%1 %2>").arg(class_name, name);
}

ObjectRegistry::ObjectRegistry(QObject *parent) : QObject(parent) {}

// Throws KeyError for an unknown name. A name that is found may still give null while the removal
// of its destroyed object is pending, so callers must check the result.
QObject *ObjectRegistry::at(const QString &name) const
{
    const auto it = m_entries.constFind(name);
    if (it == m_entries.constEnd())
        throw KeyError(name);
    return it->object.data();
}

void ObjectRegistry::insert(const QString &name, QObject *object)
{
    if (name.isEmpty())
        throw ProgrammingError(QStringLiteral("Can't register an object without a name!"));
    if (!object)
        throw ProgrammingError(QStringLiteral("Can't register a null object as '%1'!").arg(name));
    // Replacing drops the old entry first. This cuts the connection to the old object and moves
    // the name to the end of the order.
    if (m_entries.contains(name))
        drop_entry(name);
    Entry entry;
    entry.object = object;
    // The serial tells two registrations of the same name apart; remove_destroyed() needs it to
    // recognise an entry that has been replaced.
    entry.serial = ++m_next_serial;
    const quint64 serial = entry.serial;
    // With `this` as context the connection ends when the registry is destroyed, so the lambda
    // never runs on a dead registry.
    entry.destroyed_connection = connect(object, &QObject::destroyed, this,
                                         [this, name, serial] { on_destroyed(name, serial); });
    m_entries.insert(name, entry);
    m_order << name;
}

void ObjectRegistry::remove(const QString &name)
{
    if (!m_entries.contains(name))
        throw KeyError(name);
    drop_entry(name);
}

void ObjectRegistry::clear()
{
    // The connections must go before the entries that hold them; otherwise objects that live on
    // would still report their destruction for names no longer kept.
    for (const Entry &entry : qAsConst(m_entries))
        disconnect(entry.destroyed_connection);
    m_entries.clear();
    m_order.clear();
    m_command_only.clear();
}

QStringList ObjectRegistry::dump_objects() const
{
    QStringList lines;
    // Lists in order of registration. insert(), drop_entry() and clear() change m_order and
    // m_entries together, so at() finds each name listed here.
    for (const QString &name : m_order) {
        const QString suffix =
            is_command_only(name) ? QStringLiteral(" (for commands only)") : QString();
        lines << QStringLiteral("%1: %2%3").arg(name, describe(at(name)), suffix);
    }
    return lines;
}

// Expects that the name exists; callers check first. The disconnect keeps the removed object from
// scheduling a removal when it dies later.
void ObjectRegistry::drop_entry(const QString &name)
{
    disconnect(m_entries.take(name).destroyed_connection);
    m_order.removeOne(name);
}

void ObjectRegistry::on_destroyed(const QString &name, quint64 serial)
{
    TLOG_DEBUG(log::destroy(), QStringLiteral("schedule removal: %1").arg(name));
    // Removal waits for the event loop, so until then contains() still reports the name. The timer
    // is bound to this registry and does not fire once the registry is gone.
    QTimer::singleShot(0, this, [this, name, serial] { remove_destroyed(name, serial); });
}

void ObjectRegistry::remove_destroyed(const QString &name, quint64 serial)
{
    // The name may have been registered anew in the meantime; that entry
    // belongs to another object and stays.
    const auto it = m_entries.constFind(name);
    // If "x" was registered with serial 5, destroyed, and registered again with serial 6 before
    // the timer fired, the pending call carries 5, does not match, and leaves the new entry alone.
    if (it == m_entries.constEnd() || it->serial != serial)
        return;
    TLOG_DEBUG(log::destroy(), QStringLiteral("removed: %1").arg(name));
    drop_entry(name);
}

// ---------------------------------------------------------------- registries

ObjectRegistry &global_registry()
{
    // Created on first use and shared by the whole process.
    static ObjectRegistry registry;
    return registry;
}

ObjectRegistry &window_registry()
{
    static ObjectRegistry registry;
    return registry;
}

QString window_key(int win_id)
{
    // The one place that defines how a window id becomes a registry name; registration and lookup
    // have to agree on it.
    return QString::number(win_id);
}

int next_window_id()
{
    // Ids count up from 0 and are not handed out again, so a higher id means a newer window.
    // window_by_order() depends on this.
    static int next = 0;
    return next++;
}

int next_tab_id()
{
    // Counts for all windows together, so a tab id is unique across the process and not just
    // within its window.
    static int next = 0;
    return next++;
}

// ---------------------------------------------------------------- lookups

Scope scope_from_name(const QString &name)
{
    static const QHash<QString, Scope> scopes = {
        {QStringLiteral("global"), Scope::global},
        {QStringLiteral("window"), Scope::window},
        {QStringLiteral("tab"), Scope::tab},
    };
    const auto it = scopes.constFind(name);
    if (it == scopes.constEnd())
        throw ProgrammingError(QStringLiteral("Invalid scope '%1'!").arg(name));
    return *it;
}

QString scope_name(Scope scope)
{
    switch (scope) {
    case Scope::global:
        return QStringLiteral("global");
    case Scope::window:
        return QStringLiteral("window");
    case Scope::tab:
        return QStringLiteral("tab");
    }
    // Reached only by a value outside the enumerators. It gives find_registry() something to print
    // in its "Invalid scope" error.
    return QString::number(static_cast<int>(scope));
}

std::optional<int> WindowRef::id() const
{
    // Has a value only for a window given by id; the current and last focused windows are resolved
    // at lookup time.
    if (m_kind != Kind::id)
        return std::nullopt;
    return m_id;
}

QString WindowRef::text() const
{
    switch (m_kind) {
    case Kind::current:
        return QStringLiteral("current");
    case Kind::last_focused:
        return QStringLiteral("last-focused");
    case Kind::id:
        break;
    }
    return QString::number(m_id);
}

QString TabRef::text() const
{
    // A reference without an id stands for the current tab.
    return m_id ? QString::number(*m_id) : QStringLiteral("current");
}

Options Options::global()
{
    Options options;
    options.scope = Scope::global;
    return options;
}

Options Options::in_window(WindowRef window)
{
    Options options;
    options.scope = Scope::window;
    options.window = window;
    return options;
}

// `window` may be left out only for the current tab; find_registry() refuses a tab id without a
// window.
Options Options::in_tab(TabRef tab, std::optional<WindowRef> window)
{
    Options options;
    options.scope = Scope::tab;
    options.tab = tab;
    options.window = window;
    return options;
}

Options Options::in_registry(ObjectRegistry *registry)
{
    // Leaves scope, window and tab unset, because find_registry() rejects a registry combined with
    // any of them.
    Options options;
    options.registry = registry;
    return options;
}

// Resolves options to a registry. Contradictory options throw ProgrammingError before any lookup
// starts, so a wrong call fails the same way whichever windows are open.
ObjectRegistry &find_registry(const Options &options)
{
    if (options.registry) {
        if (options.scope || options.window || options.tab) {
            throw ProgrammingError(
                QStringLiteral("A registry (%1) was given together with a scope, window or tab!")
                    .arg(describe(options.registry)));
        }
        return *options.registry;
    }
    // No scope means global, so a window or tab given without a scope is rejected by the checks
    // below. A window is allowed with tab scope, where it says which window holds the tab.
    const Scope scope = options.scope.value_or(Scope::global);
    if (options.window && scope != Scope::window && scope != Scope::tab) {
        throw ProgrammingError(QStringLiteral("A window (%1) was given with scope %2!")
                                   .arg(options.window->text(), scope_name(scope)));
    }
    if (options.tab && scope != Scope::tab) {
        throw ProgrammingError(QStringLiteral("A tab (%1) was given with scope %2!")
                                   .arg(options.tab->text(), scope_name(scope)));
    }
    switch (scope) {
    case Scope::global:
        return global_registry();
    case Scope::window:
        return objreg_detail::window_scope_registry(options.window);
    case Scope::tab:
        return objreg_detail::tab_scope_registry(options.window, options.tab);
    }
    throw ProgrammingError(QStringLiteral("Invalid scope '%1'!").arg(scope_name(scope)));
}

void register_object(const QString &name, QObject *object, const Options &options)
{
    ObjectRegistry &registry = find_registry(options);
    // Without `update`, a taken name is an error. This includes a name whose object was destroyed
    // but whose removal has not run yet; the message then shows it as deleted.
    if (!options.update && registry.contains(name)) {
        throw ProgrammingError(QStringLiteral("Object '%1' is already registered (%2)!")
                                   .arg(name, describe(registry.at(name))));
    }
    registry.insert(name, object);
    if (options.command_only)
        registry.add_command_only(name);
}

QObject *get(const QString &name, const Options &options)
{
    const ObjectRegistry &registry = find_registry(options);
    // Checked before the lookup, so other code learns that the object is reserved for commands
    // instead of receiving it.
    if (registry.is_command_only(name) && !options.from_command)
        throw CommandOnlyError(QStringLiteral("%1 is only registered for commands").arg(name));
    return registry.at(name);
}

QObject *get(const QString &name, const Options &options, QObject *default_value)
{
    try {
        return get(name, options);
    } catch (const KeyError &) {
        // The KeyError may also come from find_registry(), for example for an unknown tab id, and
        // gives the default too. Misuse such as contradictory options is not caught as a missing
        // name.
        return default_value;
    }
}

void delete_object(const QString &name, const Options &options)
{
    find_registry(options).remove(name);
}

// ---------------------------------------------------------------- windows

QObject *last_opened_window()
{
    return objreg_detail::window_by_order(true);
}

QObject *first_opened_window()
{
    return objreg_detail::window_by_order(false);
}

QObject *last_focused_window()
{
    // The global entry may be missing, or its window may be closing; the newest window that counts
    // then stands in. With none left, NoWindow reaches the caller.
    QObject *window = objreg_detail::registered_window(objreg_detail::last_focused_name());
    return window ? window : last_opened_window();
}

QObject *last_visible_window()
{
    // Falls back step by step: last visible, last focused, last opened, and finally NoWindow.
    QObject *window = objreg_detail::registered_window(objreg_detail::last_visible_name());
    return window ? window : last_focused_window();
}

QStringList dump_objects()
{
    const QString indent(4, QLatin1Char(' '));
    QStringList lines;
    objreg_detail::append_block(lines, QStringLiteral("global"), global_registry().dump_objects(),
                                indent);
    for (int win_id : objreg_detail::sorted_ids(window_registry())) {
        // A window without a usable registry is left out of the dump instead of ending it, so the
        // dump also works while windows are being torn down.
        auto *window = dynamic_cast<WindowInterface *>(window_registry().at(window_key(win_id)));
        ObjectRegistry *registry = window ? window->registry() : nullptr;
        if (!registry)
            continue;
        objreg_detail::append_block(lines, QStringLiteral("window-%1").arg(win_id),
                                    registry->dump_objects(), indent);
        const QString tabs_name = QStringLiteral("tab-registry");
        // contains() is asked first because at() would throw. A window without a tab registry
        // keeps its own block and only lacks the tab blocks.
        auto *tabs = registry->contains(tabs_name)
                         ? qobject_cast<ObjectRegistry *>(registry->at(tabs_name))
                         : nullptr;
        if (!tabs)
            continue;
        for (int tab_id : objreg_detail::sorted_ids(*tabs)) {
            auto *tab = dynamic_cast<TabInterface *>(tabs->at(QString::number(tab_id)));
            if (!tab || !tab->registry())
                continue;
            // Tab titles are indented by 4 blanks and their objects by 8, so that they read as
            // nested under the window above.
            objreg_detail::append_block(lines, indent + QStringLiteral("tab-%1").arg(tab_id),
                                        tab->registry()->dump_objects(), indent + indent);
        }
    }
    return lines;
}

}  // namespace objreg
}  // namespace tarn
