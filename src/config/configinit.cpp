#include "config/configinit.h"

#include "commands/command.h"
#include "config/config.h"
#include "config/configdata.h"
#include "config/keyconfig.h"
#include "config/stylesheet.h"
#include "utils/message.h"

namespace tarn::configinit {

usertypes::Backend choose_backend(const QString &argument, const QString &option_value)
{
    const QString name = argument.isEmpty() ? option_value : argument;
    return name == QLatin1String("webkit") ? usertypes::Backend::QtWebKit
                                           : usertypes::Backend::QtWebEngine;
}

usertypes::Backend early_init(const app::Args &args)
{
    configdata::init();
    config::init();
    config::init_key_config();

    // Reading config.py or autoconfig.yml and the state file happens here
    // once the configuration files exist.

    config::Config &store = config::instance();
    for (const auto &pair : args.temp_settings) {
        try {
            store.set_str(pair.first, pair.second);
        } catch (const configexc::ConfigError &e) {
            message::error(QStringLiteral("set: %1 - %2").arg(e.type_name(), e.text()));
        }
    }

    const usertypes::Backend backend =
        choose_backend(args.backend, store.get(QStringLiteral("backend")).toString());
    store.set_backend(backend);

    stylesheet::init();

    commands::Environment &env = commands::environment();
    env.option = [](const QString &name) { return config::instance().get(name); };
    return backend;
}

}  // namespace tarn::configinit
