#pragma once

// Shared set-up of the window tests: the real option catalogue and store,
// the QtWebEngine backend, the command registry and the state file in the
// test's private data directory; each once per process.

#include "app/args.h"
#include "app/objects.h"
#include "commands/command.h"
#include "config/config.h"
#include "config/configinit.h"
#include "config/statefile.h"
#include "utils/standarddir.h"
#include "utils/usertypes.h"

namespace tarn::mainwindow_test {

inline void init_environment()
{
    static const bool done = [] {
        standarddir::init(std::nullopt);
        configinit::early_init(app::Args{});
        app::objects().set_backend(usertypes::Backend::QtWebEngine);
        usertypes::register_metatypes();
        commands::init_registry();
        configfiles::init_state();
        return true;
    }();
    (void)done;
}

}  // namespace tarn::mainwindow_test
