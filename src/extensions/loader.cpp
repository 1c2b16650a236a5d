/*
 * Static objects in component sources write their hooks into one registry, keyed by component
 * name, before loading begins. Loading walks a table of names, looks each one up in that registry,
 * runs its init hook and adds the entry to the loaded list. The configuration store's change
 * signal then reaches the change hooks through that list, so a declared but unloaded component
 * hears nothing. init() has to come before load_components(), because init hooks receive the
 * arguments stored there.
 */
#include "extensions/loader.h"

#include "api/hook.h"
#include "app/args.h"
#include "config/config.h"
#include "utils/error.h"
#include "utils/log.h"
#include "utils/standarddir.h"

#include <QHash>

namespace tarn::extensions {

namespace loader_detail {

// A function-local static is built on first use, so hook objects in other source files can
// register during static initialisation, whatever order those files are initialised in.
QHash<QString, ModuleInfo> &declared()
{
    static QHash<QString, ModuleInfo> modules;
    return modules;
}

struct Loaded
{
    QVector<ExtensionInfo> infos;
    // Points at entries owned by declared(), which must stay in place while they are listed here.
    QVector<ModuleInfo *> modules;
};

Loaded &loaded()
{
    static Loaded state;
    return state;
}

const app::Args *&init_args()
{
    static const app::Args *args = nullptr;
    return args;
}

}  // namespace loader_detail

const QStringList &component_table()
{
    static const QStringList table{
        QStringLiteral("caretcommands"),    QStringLiteral("misccommands"),
        QStringLiteral("pagecommands"),     QStringLiteral("readlinecommands"),
        QStringLiteral("scrollcommands"),   QStringLiteral("utilcommands"),
        QStringLiteral("zoomcommands"),
    };
    return table;
}

ModuleInfo &declared_module(const QString &component)
{
    return loader_detail::declared()[component];
}

void init(const app::Args *args)
{
    loader_detail::init_args() = args;
    QObject::connect(&config::instance(), &config::Config::changed, &config::instance(),
                     [](const QString &option) { on_config_changed(option); });
}

void load_components(bool skip_hooks, const std::optional<QStringList> &table)
{
    for (const QString &name : table.value_or(component_table())) {
        if (name == QLatin1String("adblock")) {
            TLOG_DEBUG(log::extensions(), QStringLiteral("Ignoring stale 'adblock' component"));
            continue;
        }
        TLOG_DEBUG(log::extensions(), QStringLiteral("Importing %1").arg(name));
        auto &declared = loader_detail::declared();
        // Checked before operator[], which would insert an empty entry for an unknown name.
        if (!declared.contains(name))
            throw ProgrammingError(QStringLiteral("Failed to import %1").arg(name));
        ModuleInfo &info = declared[name];
        // Comes before the skip_hooks test, so a duplicate is refused even when hooks are skipped.
        if (info.duplicate_init_hook)
            throw ProgrammingError(QStringLiteral("init hook is already registered!"));
        // Only ever set, never reset: a later load with skip_hooks false still skips this
        // component.
        if (skip_hooks)
            info.skip_hooks = true;
        if (info.init_hook && !info.skip_hooks) {
            TLOG_DEBUG(log::extensions(),
                       QStringLiteral("Running init hook '%1'").arg(info.init_hook_name));
            api::InitContext context;
            context.data_dir = standarddir::data();
            context.config_dir = standarddir::config();
            context.args = loader_detail::init_args();
            info.init_hook(context);
        }
        // Reached only once the init hook has returned. If it throws, this component stays
        // unlisted while earlier ones remain loaded, and changes made during the hook don't reach
        // the component's own change hooks.
        loader_detail::loaded().infos.append(ExtensionInfo{name});
        loader_detail::loaded().modules.append(&info);
    }
}

const QVector<ExtensionInfo> &loaded_components()
{
    return loader_detail::loaded().infos;
}

void on_config_changed(const QString &option)
{
    for (const ModuleInfo *info : loader_detail::loaded().modules) {
        if (info->skip_hooks)
            continue;
        for (const ModuleInfo::ChangeHook &hook : info->config_changed_hooks) {
            if (!hook.option_filter.isEmpty()) {
                const config::ChangeFilter filter(hook.option_filter);
                filter.validate();
                if (!filter.matches(option))
                    continue;
            }
            hook.hook();
        }
    }
}

void clear_loaded()
{
    // Declarations survive, so the same components can be loaded again.
    loader_detail::loaded() = {};
}

}  // namespace tarn::extensions

namespace tarn::api::hook {

component::component(const char *name)
{
    // The lookup itself creates the entry, which lets a component without hooks pass the check in
    // load_components().
    extensions::declared_module(QString::fromLatin1(name));
}

init::init(const char *component, const char *name, std::function<void(const InitContext &)> hook)
{
    extensions::ModuleInfo &info = extensions::declared_module(QString::fromLatin1(component));
    if (info.init_hook) {
        // Reported when the component is loaded: nothing can be thrown here.
        info.duplicate_init_hook = true;
        return;
    }
    info.init_hook_name = QString::fromLatin1(name);
    info.init_hook = std::move(hook);
}

config_changed::config_changed(const char *component, std::function<void()> hook,
                               const QString &option_filter)
{
    extensions::declared_module(QString::fromLatin1(component))
        .config_changed_hooks.append({option_filter, std::move(hook)});
}

}  // namespace tarn::api::hook
