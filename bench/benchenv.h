#pragma once

// What the window benchmarks need before they make windows and tabs: the
// standard directories, the option catalogue and store, the state file, the
// key configuration and the QtWebEngine backend.

#include "app/objects.h"
#include "config/config.h"
#include "config/configdata.h"
#include "config/keyconfig.h"
#include "config/statefile.h"
#include "utils/standarddir.h"

namespace tarn::bench {

inline void init_program_environment()
{
    if (!config::is_initialized()) {
        standarddir::init(std::nullopt);
        configdata::init();
        config::init();
        configfiles::init_state();
    }
    config::init_key_config();
    if (!app::objects().has_backend())
        app::objects().set_backend(usertypes::Backend::QtWebEngine);
}

}  // namespace tarn::bench
