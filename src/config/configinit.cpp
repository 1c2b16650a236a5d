#include "config/configinit.h"

#include "commands/command.h"
#include "config/config.h"
#include "config/configcommands.h"
#include "config/configdata.h"
#include "config/configfiles.h"
#include "config/configpy.h"
#include "misc/savemanager.h"
#include "config/configtypes_fonts.h"
#include "config/keyconfig.h"
#include "config/statefile.h"
#include "config/stylesheet.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/standarddir.h"

#include <QFileInfo>
#include <QMessageBox>

#include <memory>

namespace tarn::configinit {

namespace configinit_detail {

std::unique_ptr<configexc::ConfigFileErrors> &kept_error()
{
    static std::unique_ptr<configexc::ConfigFileErrors> error;
    return error;
}

// Shows a kept error; false when it was fatal.
bool report_kept_error(bool no_err_windows)
{
    auto &error = kept_error();
    if (!error)
        return true;
    if (no_err_windows) {
        TLOG_ERROR(log::config(), error->text());
    } else {
        const std::unique_ptr<QMessageBox> dialog(error_dialog(*error));
        dialog->exec();
    }
    const bool fatal = error->fatal();
    error.reset();
    return !fatal;
}

// Whether a font value refers to the default family or size.
bool uses_font_defaults(const QVariant &value)
{
    if (value.userType() != QMetaType::QString)
        return false;
    const QString text = value.toString();
    return text.endsWith(QLatin1String(" default_family")) || text.contains(QLatin1String("default_size "));
}

// Takes the font defaults from fonts.default_family and fonts.default_size,
// then announces every font option whose value refers to them as changed,
// so that its users (and the value cache) read it again.
void update_font_defaults()
{
    config::Config &store = config::instance();
    configtypes::FontBase::set_defaults(store.get(QStringLiteral("fonts.default_family")).toStringList(),
                                        store.get(QStringLiteral("fonts.default_size")).toString());
    for (const configdata::Option &opt : configdata::data().options()) {
        if (!dynamic_cast<const configtypes::FontBase *>(opt.typ.get()))
            continue;
        if (uses_font_defaults(store.get_obj(opt.name)))
            Q_EMIT store.changed(opt.name);
    }
}

// What the Command value type offers: the commands with their descriptions,
// in registration order, as for completing the command of a key binding:
// deprecated names left out, debugging commands only in debug mode.
configtypes::Completions command_completions()
{
    const commands::Environment &env = commands::environment();
    const bool debug_mode = env.debug_mode && env.debug_mode();
    configtypes::Completions completions;
    for (const QString &name : commands::registry_order()) {
        const commands::Command *command = commands::find(name);
        if (!command->deprecated().isEmpty() || (command->debug() && !debug_mode))
            continue;
        completions.append({name, command->desc()});
    }
    return completions;
}

void keep_error(const configexc::ConfigFileErrors &error, const QString &basename)
{
    TLOG_ERROR(log::config(), QStringLiteral("Error while loading %1").arg(basename));
    kept_error() = std::make_unique<configexc::ConfigFileErrors>(error);
}

// With a config.py, autoconfig.yml is read only when the script asks for
// it. When it did not, the file is still loaded into its image (not into
// the store), so that a later :set saves the file with its other settings
// instead of replacing them; a file that does not load stays untouched.
void keep_autoconfig_contents(configfiles::YamlConfig &yaml)
{
    try {
        yaml.load();
    } catch (const configexc::ConfigFileErrors &e) {
        TLOG_WARNING(log::config(), QStringLiteral("autoconfig.yml was not loaded by config.py and does not "
                                                   "load either; it is kept as it is: %1")
                                        .arg(e.text()));
    }
}

void read_config_files(const app::Args &args, config::Config &store, configfiles::YamlConfig &yaml)
{
    const QString config_py = standarddir::config_py();
    if (args.config_py.isEmpty() && !QFileInfo::exists(config_py)) {
        try {
            configfiles::read_autoconfig(store, yaml);
        } catch (const configexc::ConfigFileErrors &e) {
            keep_error(e, QStringLiteral("autoconfig.yml"));
        }
        return;
    }
    try {
        configpy::read_config_py(config_py, false, args.config_py.isEmpty());
    } catch (const configexc::ConfigFileErrors &e) {
        keep_error(e, e.basename());
    }
    if (!store.yaml_loaded)
        keep_autoconfig_contents(yaml);
}

QMetaObject::Connection &font_updater()
{
    static QMetaObject::Connection connection;
    return connection;
}

}  // namespace configinit_detail

QMessageBox *error_dialog(const configexc::ConfigFileErrors &error)
{
    auto *dialog = new QMessageBox(QMessageBox::Warning, QStringLiteral("Error while reading config"),
                                   error.to_html(), QMessageBox::Ok);
    // The list starts on its second line, where Qt's guess looks no more.
    dialog->setTextFormat(Qt::RichText);
    return dialog;
}

usertypes::Backend choose_backend(const QString &argument, const QString &option_value)
{
    const QString name = argument.isEmpty() ? option_value : argument;
    return name == QLatin1String("webkit") ? usertypes::Backend::QtWebKit
                                           : usertypes::Backend::QtWebEngine;
}

bool late_init(bool no_err_windows, savemanager::SaveManager *save_manager)
{
    if (!configinit_detail::report_kept_error(no_err_windows))
        return false;

    // The fonts referring to the defaults are announced here as well, so
    // that whatever read them before (the value cache, rendered style
    // sheets) reads them again.
    configinit_detail::update_font_defaults();
    config::Config &store = config::instance();
    QObject::disconnect(configinit_detail::font_updater());
    configinit_detail::font_updater() =
        QObject::connect(&store, &config::Config::changed, &store, [](const QString &option) {
            if (option == QLatin1String("fonts.default_family")
                || option == QLatin1String("fonts.default_size"))
                configinit_detail::update_font_defaults();
        });

    if (save_manager) {
        if (configfiles::YamlConfig *yaml = configfiles::yaml_config())
            yaml->init_save_manager(*save_manager);
        if (configfiles::state_initialized()) {
            // No change signal: written at every exit.
            save_manager->add_saveable(QStringLiteral("state-config"), [] { configfiles::state().save(); },
                                       {}, QString(), configfiles::state().filename());
        }
    }
    return true;
}

usertypes::Backend early_init(const app::Args &args)
{
    configdata::init();
    config::init();
    config::Config &store = config::instance();
    auto *yaml = new configfiles::YamlConfig(configfiles::autoconfig_path(), &store);
    store.set_yaml_config(yaml);
    configfiles::set_yaml_config(yaml);
    QObject::connect(yaml, &QObject::destroyed, [] { configfiles::set_yaml_config(nullptr); });
    config::init_key_config();
    config::init_config_commands();

    configinit_detail::read_config_files(args, store, *yaml);
    try {
        configfiles::init_state();
    } catch (const configexc::ConfigFileErrors &e) {
        configinit_detail::keep_error(e, QStringLiteral("state"));
    }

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
    configtypes::set_command_completions_provider(&configinit_detail::command_completions);
    return backend;
}

}  // namespace tarn::configinit
