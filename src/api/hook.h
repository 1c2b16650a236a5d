#pragma once

// Extension API: a component's hooks, declared as static objects next to
// the functions they run:
//
//     static const tarn::api::hook::init init_hook("adblock", "init", &init);
//     static const tarn::api::hook::config_changed changed_hook(
//         "adblock", &on_lists_changed, QStringLiteral("content.blocking.adblock.lists"));
//
//     static const tarn::api::hook::component adblock_component("adblock");
//
// The loader runs a component's init hook once it loaded the component, and
// its change hooks (in declaration order) after every configuration change
// that their filter matches: the option itself or any option below it.

#include "api/apitypes.h"

#include <QString>

#include <functional>

namespace tarn::api::hook {

// Declares that this source file is the component `name` (listed in the
// loader's table); a component without hooks needs only this.
class component
{
public:
    explicit component(const char *name);
};

// Declares the init hook of `component`. A second one makes loading the
// component fail with "init hook is already registered!".
class init
{
public:
    init(const char *component, const char *name, std::function<void(const InitContext &)> hook);
};

// Declares a change hook of `component`; without a filter it runs on every
// change.
class config_changed
{
public:
    config_changed(const char *component, std::function<void()> hook,
                   const QString &option_filter = QString());
};

}  // namespace tarn::api::hook
