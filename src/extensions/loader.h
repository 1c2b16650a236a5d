#pragma once

// Loading of the components: self-contained parts of the program that
// reach the rest only through the extension API (src/api). The components
// are listed in one table whose order is the load order; a component's
// source file declares its commands and hooks as static objects, so loading
// a component means checking what it declared, running its init hook and
// keeping its change hooks for the dispatch after configuration changes.

#include "api/apitypes.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

namespace tarn::extensions {

// What the loader keeps of one component.
struct ModuleInfo
{
    struct ChangeHook
    {
        QString option_filter;  // empty: every change
        std::function<void()> hook;
    };

    bool skip_hooks = false;
    QString init_hook_name;
    std::function<void(const api::InitContext &)> init_hook;
    QVector<ChangeHook> config_changed_hooks;
    // Set when the component declared a second init hook.
    bool duplicate_init_hook = false;
};

struct ExtensionInfo
{
    QString name;
};

// The components of the program, in load order.
const QStringList &component_table();

// The hooks a component declared (made on first use).
ModuleInfo &declared_module(const QString &component);

// Connects the configuration store's `changed` signal to the hook dispatch;
// `args` (the parsed command line, which must outlive the program's
// components) goes to the init hooks.
void init(const app::Args *args);

// Loads every component of `table` (the program's table by default): logs
// "Importing {}", fails with ProgrammingError "init hook is already
// registered!" for a component with two init hooks and "Failed to import {}"
// for a name that nothing declared; runs the init hook ("Running init hook
// '{}'") unless `skip_hooks`, which marks every component so that no hook
// of it ever runs.
void load_components(bool skip_hooks = false,
                     const std::optional<QStringList> &table = std::nullopt);

// The loaded components, in load order.
const QVector<ExtensionInfo> &loaded_components();

// Runs the change hooks of the loaded components for a change of `option`.
void on_config_changed(const QString &option);

// Forgets what was loaded (for tests).
void clear_loaded();

}  // namespace tarn::extensions
