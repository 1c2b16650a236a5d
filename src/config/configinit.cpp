#include "config/configinit.h"

#include "commands/command.h"
#include "config/config.h"
#include "config/configdata.h"
#include "config/keyconfig.h"
#include "config/statefile.h"
#include "config/stylesheet.h"
#include "utils/log.h"
#include "utils/message.h"

#include <QMessageBox>

#include <memory>

namespace tarn::configinit {

namespace configinit_detail {

std::unique_ptr<configexc::ConfigFileErrors> &kept_error()
{
    static std::unique_ptr<configexc::ConfigFileErrors> error;
    return error;
}

}  // namespace configinit_detail

usertypes::Backend choose_backend(const QString &argument, const QString &option_value)
{
    const QString name = argument.isEmpty() ? option_value : argument;
    return name == QLatin1String("webkit") ? usertypes::Backend::QtWebKit
                                           : usertypes::Backend::QtWebEngine;
}

bool late_init(bool no_err_windows)
{
    auto &error = configinit_detail::kept_error();
    if (!error)
        return true;
    if (no_err_windows)
        TLOG_ERROR(log::config(), error->text());
    else
        QMessageBox::warning(nullptr, QStringLiteral("Error while reading config"), error->to_html());
    const bool fatal = error->fatal();
    error.reset();
    return !fatal;
}

usertypes::Backend early_init(const app::Args &args)
{
    configdata::init();
    config::init();
    config::init_key_config();

    // Reading config.py or autoconfig.yml happens here once the
    // configuration files exist.
    try {
        configfiles::init_state();
    } catch (const configexc::ConfigFileErrors &e) {
        TLOG_ERROR(log::config(), QStringLiteral("Error while loading state"));
        configinit_detail::kept_error() = std::make_unique<configexc::ConfigFileErrors>(e);
    }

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
