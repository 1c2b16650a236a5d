#pragma once

// The program's own start-up pieces for tests that need windows or tabs:
// standard directories in the test's private folder, the real option
// catalogue and store, the state file, the QtWebEngine backend and the
// command registry; each once per process.

#include "app/args.h"
#include "app/objects.h"
#include "commands/command.h"
#include "config/configinit.h"
#include "utils/standarddir.h"
#include "utils/usertypes.h"

namespace tarn::test {

inline void init_program_environment()
{
    static const bool done = [] {
        standarddir::init(std::nullopt);
        configinit::early_init(app::Args{});  // also reads the state file
        app::objects().set_backend(usertypes::Backend::QtWebEngine);
        usertypes::register_metatypes();
        commands::init_registry();
        return true;
    }();
    (void)done;
}

}  // namespace tarn::test
