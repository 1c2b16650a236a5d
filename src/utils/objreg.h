#pragma once

// The object registry: long-living objects registered under well-known
// names globally, per window and per tab, so that code can find e.g. the
// tabbed browser of a window without holding a reference to it.

#include "utils/error.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tarn {
namespace objreg {

// ---------------------------------------------------------------- errors

// A window or tab registry that does not exist; the text is "window" or
// "tab".
class RegistryUnavailableError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("RegistryUnavailableError"); }
};

// No window exists (or none that counts).
class NoWindow : public Error
{
public:
    NoWindow() : Error(QStringLiteral("No window available!")) {}
    QString type_name() const override { return QStringLiteral("NoWindow"); }
};

// A command-only object looked up on behalf of something else.
class CommandOnlyError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("CommandOnlyError"); }
};

// A name that is not registered.
class KeyError : public Error
{
public:
    explicit KeyError(const QString &name) : Error(QStringLiteral("'%1'").arg(name)) {}
    QString type_name() const override { return QStringLiteral("KeyError"); }
};

// ---------------------------------------------------------------- ObjectRegistry

// Text form of an object for messages and dumps: "<ClassName objectName>".
QString describe(const QObject *object);

// A map from name to object. When a registered object is destroyed, its
// entry is removed on the next event-loop turn, not at once: the object may
// still be destroying children that consult the registry. Until then the
// entry stays, with a null object once the QObject part is gone.
class ObjectRegistry : public QObject
{
    Q_OBJECT

public:
    explicit ObjectRegistry(QObject *parent = nullptr);

    bool contains(const QString &name) const { return m_entries.contains(name); }
    // The registered object; KeyError for an unknown name.
    QObject *at(const QString &name) const;
    // Adds or replaces an entry. Replacing drops the connection to the old
    // object, so its destruction no longer touches the entry.
    void insert(const QString &name, QObject *object);
    // KeyError for an unknown name.
    void remove(const QString &name);
    // Removes every entry and every command-only name.
    void clear();

    // Names in registration order.
    const QStringList &names() const { return m_order; }
    int size() const { return m_order.size(); }
    bool isEmpty() const { return m_order.isEmpty(); }

    // Names that may only be fetched on behalf of a command.
    bool is_command_only(const QString &name) const { return m_command_only.contains(name); }
    void add_command_only(const QString &name) { m_command_only.insert(name); }

    // One line per entry: "{name}: {text form}" plus " (for commands only)".
    QStringList dump_objects() const;

private:
    struct Entry
    {
        QPointer<QObject> object;
        QMetaObject::Connection destroyed_connection;
        quint64 serial = 0;
    };

    void drop_entry(const QString &name);
    void on_destroyed(const QString &name, quint64 serial);
    void remove_destroyed(const QString &name, quint64 serial);

    QHash<QString, Entry> m_entries;
    QStringList m_order;
    QSet<QString> m_command_only;
    quint64 m_next_serial = 0;
};

// ---------------------------------------------------------------- interfaces

// Implemented by a tab (its own registry, in which it registers as "tab").
class TabInterface
{
public:
    virtual ~TabInterface() = default;
    virtual int tab_id() const = 0;
    // May be null for a tab without a registry.
    virtual ObjectRegistry *registry() const = 0;
    // The URL shown and the title, as command variables read them.
    virtual QUrl url() const = 0;
    virtual QString title() const = 0;
};

// Implemented by the object registered as "tabbed-browser" in a window.
class TabbedBrowserInterface
{
public:
    virtual ~TabbedBrowserInterface() = default;
    virtual bool is_shutting_down() const = 0;
    // Null without tabs.
    virtual TabInterface *current_tab() const = 0;
    virtual int tab_count() const = 0;
    // The tab at a 0-based position; null outside 0..tab_count()-1.
    virtual TabInterface *tab_at(int index) const = 0;
};

// Implemented by the main window.
class WindowInterface
{
public:
    virtual ~WindowInterface() = default;
    // May be null for a window without a registry.
    virtual ObjectRegistry *registry() const = 0;
};

// ---------------------------------------------------------------- registries

// The global registry and the window registry (window id -> main window;
// keys are the ids as text, see window_key()). Both live for the whole
// process.
ObjectRegistry &global_registry();
ObjectRegistry &window_registry();
QString window_key(int win_id);

// Process-wide counters starting at 0; ids are never reused.
int next_window_id();
int next_tab_id();

// ---------------------------------------------------------------- lookups

enum class Scope { global, window, tab };

// "global", "window" or "tab"; anything else is a programming error
// ("Invalid scope '{}'!").
Scope scope_from_name(const QString &name);
QString scope_name(Scope scope);

// A window given by id, or "current" (the active window) or "last-focused".
class WindowRef
{
public:
    WindowRef(int id) : m_kind(Kind::id), m_id(id) {}  // NOLINT: implicit on purpose
    static WindowRef current() { return WindowRef(Kind::current); }
    static WindowRef last_focused() { return WindowRef(Kind::last_focused); }

    bool is_current() const { return m_kind == Kind::current; }
    bool is_last_focused() const { return m_kind == Kind::last_focused; }
    std::optional<int> id() const;
    QString text() const;

private:
    enum class Kind { id, current, last_focused };
    explicit WindowRef(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    int m_id = -1;
};

// A tab given by id, or "current" (the current tab of the window).
class TabRef
{
public:
    TabRef(int id) : m_id(id) {}  // NOLINT: implicit on purpose
    static TabRef current() { return TabRef(); }

    bool is_current() const { return !m_id; }
    std::optional<int> id() const { return m_id; }
    QString text() const;

private:
    TabRef() = default;
    std::optional<int> m_id;
};

// Where a lookup goes, and how. Start from one of the factories and set the
// flags needed, e.g.
//     auto options = Options::in_window(win_id);
//     options.command_only = true;
struct Options
{
    std::optional<Scope> scope;  // global when not given
    std::optional<WindowRef> window;
    std::optional<TabRef> tab;
    ObjectRegistry *registry = nullptr;  // a registry instead of a scope
    bool update = false;                 // register: replace an existing entry
    bool command_only = false;           // register: only for commands
    bool from_command = false;           // get: on behalf of a command

    static Options global();
    static Options in_window(WindowRef window);
    static Options in_tab(TabRef tab, std::optional<WindowRef> window = std::nullopt);
    static Options in_registry(ObjectRegistry *registry);
};

// The registry a lookup goes to (see Options).
ObjectRegistry &find_registry(const Options &options);

// Registers `object` as `name`. An existing name fails with "Object '{}' is
// already registered ({})!" unless `update`.
void register_object(const QString &name, QObject *object, const Options &options = {});

// The object registered as `name`: CommandOnlyError for a command-only name
// unless `from_command`, KeyError for a missing one. Null for an object
// destroyed in the current event-loop turn (its entry goes on the next).
QObject *get(const QString &name, const Options &options = {});
// The same, but a missing name gives `default_value`.
QObject *get(const QString &name, const Options &options, QObject *default_value);

template <typename T>
T *get_as(const QString &name, const Options &options = {})
{
    return qobject_cast<T *>(get(name, options));
}

// Removes `name`; KeyError for a missing one.
void delete_object(const QString &name, const Options &options = {});

// ---------------------------------------------------------------- windows

// Each returns a main window or fails with NoWindow. A window whose tabbed
// browser is shutting down never counts.
QObject *last_visible_window();
QObject *last_focused_window();
QObject *last_opened_window();
QObject *first_opened_window();

// The listing of every registry for the object dump.
QStringList dump_objects();

}  // namespace objreg
}  // namespace tarn
