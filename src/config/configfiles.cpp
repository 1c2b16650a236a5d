#include "config/configfiles.h"

#include "config/configdata.h"
#include "config/configtypes_fonts.h"
#include "misc/savemanager.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/savefile.h"
#include "utils/standarddir.h"
#include "utils/yaml.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace tarn::configfiles {

namespace configfiles_detail {

using configexc::ConfigErrorDesc;
using configexc::ConfigFileErrors;

const QString basename = QStringLiteral("autoconfig.yml");
const QString global_scope = QStringLiteral("global");

YamlConfig *&current()
{
    static YamlConfig *yaml = nullptr;
    return yaml;
}

[[noreturn]] void fail(const QString &text, const QString &exception)
{
    throw ConfigFileErrors(basename, {ConfigErrorDesc::message(text, exception)});
}

// The value of `key` in the top-level map, which must be of the given kind.
QVariant top_level_value(const OrderedMap &top, const QString &key, int type, const QString &type_name)
{
    const QString context = QStringLiteral("While loading data");
    if (!top.contains(key))
        fail(context, QStringLiteral("Toplevel object does not contain '%1' key").arg(key));
    const QVariant value = top.value(key);
    if (value.userType() != type)
        fail(context, QStringLiteral("'%1' object is not a %2").arg(key, type_name));
    return value;
}

configutils::ValuesOption values_option(const QString &name)
{
    configutils::ValuesOption option;
    option.name = name;
    // The image holds whatever the file says; the store decides whether
    // the option takes patterns when the values are applied.
    option.supports_pattern = true;
    return option;
}

// Block-style YAML sorts QVariantMaps by key: the file lists option names,
// scopes and the keys of map values in sorted order.
QVariant sorted(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<OrderedMap>()) {
        QVariantMap map;
        for (const auto &entry : value.value<OrderedMap>())
            map.insert(entry.first, sorted(entry.second));
        return map;
    }
    if (value.userType() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = sorted(it.value());
        return map;
    }
    if (value.userType() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant &item : list)
            item = sorted(item);
        return list;
    }
    return value;
}

// ---------------------------------------------------------------- migrations

bool is_map(const QVariant &value)
{
    return value.userType() == qMetaTypeId<OrderedMap>();
}

// Python's idea of a true value, as older files stored them.
bool truthy(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return false;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong() != 0;
    case QMetaType::Double:
        return value.toDouble() != 0.0;
    case QMetaType::QString:
        return !value.toString().isEmpty();
    case QMetaType::QVariantList:
        return !value.toList().isEmpty();
    default:
        if (is_map(value))
            return !value.value<OrderedMap>().is_empty();
        return true;
    }
}

class Migrations
{
public:
    explicit Migrations(OrderedMap &settings) : m_settings(settings) {}

    bool run()
    {
        migrate_renamed_and_deleted();
        remove(QStringLiteral("bindings.default"));
        migrate_font_default_family();
        migrate_font_replacements();
        migrate_bool(QStringLiteral("tabs.favicons.show"), QStringLiteral("always"), QStringLiteral("never"));
        migrate_bool(QStringLiteral("scrolling.bar"), QStringLiteral("always"), QStringLiteral("overlay"));
        migrate_bool(QStringLiteral("qt.force_software_rendering"), QStringLiteral("software-opengl"),
                     QStringLiteral("none"));
        migrate_renamed_bool(QStringLiteral("content.webrtc_public_interfaces_only"),
                             QStringLiteral("content.webrtc_ip_handling_policy"),
                             QStringLiteral("default-public-interface-only"),
                             QStringLiteral("all-interfaces"));
        migrate_renamed_bool(QStringLiteral("tabs.persist_mode_on_change"),
                             QStringLiteral("tabs.mode_on_change"), QStringLiteral("persist"),
                             QStringLiteral("normal"));
        migrate_renamed_bool(QStringLiteral("statusbar.hide"), QStringLiteral("statusbar.show"),
                             QStringLiteral("never"), QStringLiteral("always"));
        migrate_renamed_bool(QStringLiteral("content.ssl_strict"),
                             QStringLiteral("content.tls.certificate_errors"), QStringLiteral("block"),
                             QStringLiteral("load-insecurely"), QStringLiteral("ask"));
        for (const char *old : {"colors.webpage.force_dark_color_scheme",
                                "colors.webpage.prefers_color_scheme_dark"}) {
            migrate_renamed_bool(QString::fromLatin1(old),
                                 QStringLiteral("colors.webpage.preferred_color_scheme"),
                                 QStringLiteral("dark"), QStringLiteral("auto"));
        }
        for (const char *name : {"tabs.title.format", "tabs.title.format_pinned", "window.title_format"})
            migrate_title_format(QString::fromLatin1(name));
        migrate_copied(QStringLiteral("fonts.tabs"),
                       {QStringLiteral("fonts.tabs.selected"), QStringLiteral("fonts.tabs.unselected")});
        migrate_copied(QStringLiteral("content.media_capture"),
                       {QStringLiteral("content.media.audio_capture"),
                        QStringLiteral("content.media.audio_video_capture"),
                        QStringLiteral("content.media.video_capture")});
        migrate_user_agent();
        remove_scope(QStringLiteral("*://*./*"));
        return m_changed;
    }

private:
    void remove(const QString &name)
    {
        if (m_settings.remove(name))
            m_changed = true;
    }

    // Calls `change` with every scope's value of an option stored as a map;
    // a change of the value marks the settings changed.
    void for_each_value(const QString &name, const std::function<void(QVariant &)> &change)
    {
        if (!m_settings.contains(name) || !is_map(m_settings.value(name)))
            return;
        OrderedMap scopes = m_settings.value(name).value<OrderedMap>();
        bool option_changed = false;
        for (const QString &scope : scopes.keys()) {
            QVariant value = scopes.value(scope);
            const QVariant before = value;
            change(value);
            if (value != before || value.userType() != before.userType()) {
                scopes.insert(scope, value);
                option_changed = true;
            }
        }
        if (option_changed) {
            m_settings.insert(name, QVariant::fromValue(scopes));
            m_changed = true;
        }
    }

    void migrate_renamed_and_deleted()
    {
        const configdata::Migrations &migrations = configdata::migrations();
        for (const QString &name : m_settings.keys()) {
            if (migrations.renamed.contains(name)) {
                const QString new_name = migrations.renamed.value(name);
                TLOG_INFO(log::config(), QStringLiteral("Renaming %1 to %2").arg(name, new_name));
                m_settings.insert(new_name, m_settings.take(name));
                m_changed = true;
            } else if (migrations.deleted.contains(name)) {
                TLOG_INFO(log::config(), QStringLiteral("Removing %1").arg(name));
                remove(name);
            }
        }
    }

    void migrate_font_default_family()
    {
        const QString old_name = QStringLiteral("fonts.monospace");
        if (!m_settings.contains(old_name))
            return;
        static const QString old_default = QStringLiteral(
            "Monospace, \"DejaVu Sans Mono\", Monaco, \"Bitstream Vera Sans Mono\", \"Andale Mono\", "
            "\"Courier New\", Courier, \"Liberation Mono\", monospace, Fixed, Consolas, Terminal");
        QVariant scopes = m_settings.take(old_name);
        if (is_map(scopes)) {
            OrderedMap migrated;
            for (const auto &entry : scopes.value<OrderedMap>()) {
                QVariant value = entry.second;
                if (value.userType() == QMetaType::QString) {
                    QString text = value.toString();
                    text.remove(old_default);
                    while (!text.isEmpty() && (text.back() == ' ' || text.back() == ','))
                        text.chop(1);
                    const configtypes::FontFamilies parsed = configtypes::FontFamilies::from_str(text);
                    QVariantList families;
                    for (const QString &family : parsed.families())
                        families << family;
                    value = families;
                }
                migrated.insert(entry.first, value);
            }
            scopes = QVariant::fromValue(migrated);
        }
        m_settings.insert(QStringLiteral("fonts.default_family"), scopes);
        m_changed = true;
    }

    void migrate_font_replacements()
    {
        static const QRegularExpression monospace(QStringLiteral("monospace"));
        for (const configdata::Option &opt : configdata::data().options()) {
            if (!dynamic_cast<const configtypes::FontBase *>(opt.typ.get()))
                continue;
            for_each_value(opt.name, [](QVariant &value) {
                if (value.userType() != QMetaType::QString)
                    return;
                QString text = value.toString();
                if (!text.endsWith(QLatin1String(" monospace")))
                    return;
                text.replace(monospace, QStringLiteral("default_family"));
                value = text;
            });
        }
    }

    void migrate_bool(const QString &name, const QString &true_word, const QString &false_word)
    {
        for_each_value(name, [&](QVariant &value) {
            if (value.userType() == QMetaType::Bool)
                value = value.toBool() ? true_word : false_word;
        });
    }

    void migrate_renamed_bool(const QString &old_name, const QString &new_name, const QString &true_word,
                              const QString &false_word, const QString &ask_word = QString())
    {
        if (!m_settings.contains(old_name))
            return;
        QVariant scopes = m_settings.take(old_name);
        if (is_map(scopes)) {
            OrderedMap converted;
            for (const auto &entry : scopes.value<OrderedMap>()) {
                const QVariant &value = entry.second;
                if (!ask_word.isEmpty() && value.userType() == QMetaType::QString &&
                    value.toString() == QLatin1String("ask")) {
                    converted.insert(entry.first, ask_word);
                } else {
                    converted.insert(entry.first, truthy(value) ? true_word : false_word);
                }
            }
            scopes = QVariant::fromValue(converted);
        }
        m_settings.insert(new_name, scopes);
        m_changed = true;
    }

    void migrate_title_format(const QString &name)
    {
        static const QRegularExpression title(QStringLiteral("(?<!\\{)\\{title\\}(?!\\})"));
        for_each_value(name, [](QVariant &value) {
            if (value.userType() != QMetaType::QString)
                return;
            QString text = value.toString();
            text.replace(title, QStringLiteral("{current_title}"));
            value = text;
        });
    }

    void migrate_copied(const QString &old_name, const QStringList &new_names)
    {
        if (!m_settings.contains(old_name))
            return;
        const QVariant scopes = m_settings.take(old_name);
        for (const QString &name : new_names)
            m_settings.insert(name, scopes);
        m_changed = true;
    }

    void migrate_user_agent()
    {
        const QString name = QStringLiteral("content.headers.user_agent");
        const configdata::Option *opt = configdata::data().find(name);
        if (!opt)
            return;
        for_each_value(name, [opt](QVariant &value) {
            if (!value.isValid())
                value = opt->default_value;
        });
    }

    void remove_scope(const QString &scope)
    {
        for (const QString &name : m_settings.keys()) {
            const QVariant value = m_settings.value(name);
            if (!is_map(value))
                continue;
            OrderedMap scopes = value.value<OrderedMap>();
            if (scopes.remove(scope)) {
                m_settings.insert(name, QVariant::fromValue(scopes));
                m_changed = true;
            }
        }
    }

    OrderedMap &m_settings;
    bool m_changed = false;
};

}  // namespace configfiles_detail

namespace d = configfiles_detail;

bool migrate_settings(OrderedMap &settings)
{
    return d::Migrations(settings).run();
}

// ---------------------------------------------------------------- YamlConfig

YamlConfig::YamlConfig(QString filename, QObject *parent) : QObject(parent), m_filename(std::move(filename))
{
    for (const configdata::Option &opt : configdata::data().options())
        m_values.insert(opt.name, configutils::Values(d::values_option(opt.name)));
}

QVector<const configutils::Values *> YamlConfig::values() const
{
    QVector<const configutils::Values *> result;
    for (const configdata::Option &opt : configdata::data().options())
        result << &m_values.find(opt.name).value();
    return result;
}

const configutils::Values &YamlConfig::values(const QString &name) const
{
    return const_cast<YamlConfig *>(this)->values_of(name);
}

configutils::Values &YamlConfig::values_of(const QString &name)
{
    auto it = m_values.find(name);
    if (it == m_values.end())
        throw configexc::NoOptionError(name);
    return it.value();
}

void YamlConfig::mark_changed()
{
    m_dirty = true;
    if (m_load_failed && !m_warned) {
        m_warned = true;
        message::warning(QStringLiteral("%1 could not be read at start-up, so changes are not saved to "
                                        "it (it stays as it is)")
                             .arg(d::basename));
    }
    Q_EMIT changed();
}

void YamlConfig::set_obj(const QString &name, const QVariant &value, const config::Pattern &pattern)
{
    values_of(name).add(value, pattern);
    mark_changed();
}

void YamlConfig::unset(const QString &name, const config::Pattern &pattern)
{
    if (values_of(name).remove(pattern))
        mark_changed();
}

void YamlConfig::clear()
{
    for (configutils::Values &values : m_values)
        values.clear();
    mark_changed();
}

void YamlConfig::load()
{
    // Changes not written yet go to the file first, so that reading it again
    // (config.py calling load_autoconfig() on :config-source) keeps them: a
    // value set stays saved, a value removed does not come back.
    if (m_dirty && !m_load_failed) {
        try {
            save();
        } catch (const FileError &e) {
            d::fail(QStringLiteral("While writing"), e.text());
        }
    }
    m_load_failed = true;
    QFile file(m_filename);
    if (!file.exists()) {
        m_load_failed = false;
        return;
    }
    if (!file.open(QIODevice::ReadOnly))
        d::fail(QStringLiteral("While reading"), file.errorString());
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        d::fail(QStringLiteral("While reading"), file.errorString());

    QVariant document;
    try {
        document = yaml_load(data);
    } catch (const YamlError &e) {
        d::fail(QStringLiteral("While parsing"), e.text());
    }
    build_values(settings_of(document));
    m_load_failed = false;
}

OrderedMap YamlConfig::settings_of(const QVariant &document)
{
    if (!d::is_map(document))
        d::fail(QStringLiteral("While loading data"), QStringLiteral("Toplevel object is not a dict"));
    const OrderedMap top = document.value<OrderedMap>();
    const qlonglong version =
        d::top_level_value(top, QStringLiteral("config_version"), QMetaType::LongLong, QStringLiteral("int"))
            .toLongLong();

    OrderedMap settings;
    bool changed = false;
    if (version == 1) {
        const OrderedMap global =
            d::top_level_value(top, QStringLiteral("global"), qMetaTypeId<OrderedMap>(), QStringLiteral("dict"))
                .value<OrderedMap>();
        for (const auto &entry : global)
            settings.insert(entry.first, QVariant::fromValue(OrderedMap{{d::global_scope, entry.second}}));
        changed = true;
    } else if (version > VERSION) {
        d::fail(QStringLiteral("While reading"),
                QStringLiteral("Can't read config from incompatible newer version"));
    } else {
        settings = d::top_level_value(top, QStringLiteral("settings"), qMetaTypeId<OrderedMap>(),
                                      QStringLiteral("dict"))
                       .value<OrderedMap>();
    }
    if (migrate_settings(settings))
        changed = true;
    m_dirty = changed;
    return settings;
}

void YamlConfig::build_values(const OrderedMap &settings)
{
    QStringList unknown;
    for (const auto &entry : settings) {
        if (!m_values.contains(entry.first))
            unknown << entry.first;
    }
    if (!unknown.isEmpty()) {
        std::sort(unknown.begin(), unknown.end());
        QVector<configexc::ConfigErrorDesc> errors;
        for (const QString &name : unknown)
            errors.append(configexc::ConfigErrorDesc::message(QStringLiteral("While loading options"),
                                                              QStringLiteral("Unknown option %1").arg(name)));
        throw configexc::ConfigFileErrors(d::basename, errors);
    }

    QVector<configexc::ConfigErrorDesc> errors;
    for (const auto &entry : settings) {
        const QString &name = entry.first;
        const QString context = QStringLiteral("While parsing '%1'").arg(name);
        if (!d::is_map(entry.second)) {
            errors.append(configexc::ConfigErrorDesc::message(context, QStringLiteral("value is not a dict")));
            continue;
        }
        configutils::Values &values = values_of(name);
        for (const auto &scope : entry.second.value<OrderedMap>()) {
            if (scope.first == d::global_scope) {
                values.add(scope.second);
                continue;
            }
            try {
                values.add(scope.second, urlmatch::UrlPattern(scope.first));
            } catch (const urlmatch::ParseError &e) {
                errors.append(configexc::ConfigErrorDesc::message(
                    QStringLiteral("While parsing pattern '%1' for '%2'").arg(scope.first, name), e.text()));
            }
        }
    }
    if (!errors.isEmpty())
        throw configexc::ConfigFileErrors(d::basename, errors);
}

// Values sit inside four levels of the file (the document, settings, the
// option, the scope): every value the store takes can be written and read
// back.
static_assert(configexc::max_value_depth + 4 <= yaml_max_depth, "autoconfig.yml must hold every value");

QVariant YamlConfig::document() const
{
    QVariantMap settings;
    for (const configutils::Values *values : this->values()) {
        if (!values->is_customized())
            continue;
        // The scopes in the order that decides between patterns: the
        // global value first, then the patterns in the order they were set
        // (the one set last wins), as they are read back.
        OrderedMap scopes;
        for (const configutils::ScopedValue &scoped : *values) {
            if (!scoped.pattern())
                scopes.insert(d::global_scope, d::sorted(scoped.value()));
        }
        for (const configutils::ScopedValue &scoped : *values) {
            if (scoped.pattern())
                scopes.insert(scoped.pattern()->to_string(), d::sorted(scoped.value()));
        }
        settings.insert(values->opt().name, QVariant::fromValue(scopes));
    }
    return QVariantMap{{QStringLiteral("config_version"), VERSION}, {QStringLiteral("settings"), settings}};
}

QString YamlConfig::text_of(const QVariant &document)
{
    const QString header = QStringLiteral(
        "# If a config.py file exists, this file is ignored unless it's explicitly loaded\n"
        "# via config.load_autoconfig(). For more information, see:\n"
        "# tarn://help/configuring.html#loading-autoconfigyml\n"
        "# DO NOT edit this file by hand, tarnwick will overwrite it.\n"
        "# Instead, create a config.py - see :help for details.\n"
        "\n");
    return header + yaml_dump(document);
}

QString YamlConfig::to_text() const
{
    return text_of(document());
}

void YamlConfig::write(const QString &filename, const QVariant &document)
{
    SaveFile file = savefile_open(filename);
    file.write(text_of(document));
    file.commit();
}

bool YamlConfig::skip_save()
{
    if (!m_dirty)
        return true;
    if (m_load_failed) {
        TLOG_WARNING(log::config(),
                     QStringLiteral("Not writing %1: it could not be read at start-up").arg(m_filename));
        m_dirty = false;
        return true;
    }
    return false;
}

void YamlConfig::save()
{
    wait_for_background();
    if (skip_save())
        return;
    write(m_filename, document());
    m_dirty = false;
}

void YamlConfig::save_in_background()
{
    wait_for_background();
    if (skip_save())
        return;
    // The document shares its values with the image (they are copied only
    // when changed), so taking it is cheap; turning it into text and
    // writing the file happen in a thread of their own.
    m_background = std::async(std::launch::async, [this, filename = m_filename, document = document()] {
        QString error;
        try {
            write(filename, document);
        } catch (const Error &e) {
            error = e.text();
        }
        QMetaObject::invokeMethod(this, [this] { wait_for_background(); }, Qt::QueuedConnection);
        return error;
    });
    m_dirty = false;
}

void YamlConfig::wait_for_background()
{
    if (!m_background.valid())
        return;
    const QString error = m_background.get();
    if (!error.isEmpty()) {
        m_dirty = true;
        message::error(QStringLiteral("Failed to auto-save yaml-config: %1").arg(error));
    }
}

YamlConfig::~YamlConfig()
{
    if (m_background.valid())
        m_background.wait();
}

void YamlConfig::init_save_manager(savemanager::SaveManager &manager)
{
    manager.add_saveable(
        QStringLiteral("yaml-config"),
        [this, &manager] {
            if (manager.is_autosaving())
                save_in_background();
            else
                save();
        },
        savemanager::SaveManager::change_signal(this, &YamlConfig::changed), QString(), QString(),
        m_dirty && !m_load_failed);
}

// ---------------------------------------------------------------- reading

void read_autoconfig(config::Config &store, YamlConfig &yaml)
{
    try {
        yaml.load();
        store.yaml_loaded = true;
        for (const configutils::Values *values : yaml.values()) {
            // The global value first, then the patterns in file order.
            for (const configutils::ScopedValue &scoped : *values) {
                if (!scoped.pattern())
                    store.set_obj(values->opt().name, scoped.value());
            }
            for (const configutils::ScopedValue &scoped : *values) {
                if (scoped.pattern())
                    store.set_obj(values->opt().name, scoped.value(), scoped.pattern());
            }
        }
    } catch (const configexc::ConfigFileErrors &) {
        throw;
    } catch (const configexc::ConfigError &e) {
        configexc::ConfigErrorDesc desc = configexc::ConfigErrorDesc::message(QStringLiteral("Error"), e.text());
        desc.exception_type = e.type_name();
        throw configexc::ConfigFileErrors(d::basename, {desc});
    }
}

QString autoconfig_path()
{
    return QDir(standarddir::config(true)).filePath(d::basename);
}

YamlConfig *yaml_config()
{
    return d::current();
}

void set_yaml_config(YamlConfig *yaml)
{
    d::current() = yaml;
}

}  // namespace tarn::configfiles
