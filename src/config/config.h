#pragma once

// The configuration store: current values of every option (globally and per
// URL pattern), validated through the option types, with one `changed`
// signal; the cache of converted values for hot paths; change filters; and
// attribute-style access by dotted names.

#include "config/configdata.h"
#include "config/configexc.h"
#include "config/configutils.h"
#include "utils/urlmatch.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <map>
#include <optional>

namespace tarn::config {

using Pattern = std::optional<urlmatch::UrlPattern>;

// Where values saved with `save_yaml` go (the autoconfig.yml store).
class AutoconfigStore
{
public:
    virtual ~AutoconfigStore() = default;
    virtual void set_obj(const QString &name, const QVariant &value, const Pattern &pattern) = 0;
    virtual void unset(const QString &name, const Pattern &pattern) = 0;
    virtual void clear() = 0;
};

class Config : public QObject
{
    Q_OBJECT

public:
    // A store with every option of the read catalogue at its default.
    explicit Config(AutoconfigStore *yaml_config = nullptr, QObject *parent = nullptr);

    // The catalogue entry; NoOptionError for unknown names (with the
    // renamed/deleted suffix).
    const configdata::Option &get_opt(const QString &name) const;
    void ensure_has_opt(const QString &name) const { get_opt(name); }

    // The code value for a URL (or the global one), converted on every call.
    QVariant get(const QString &name, const std::optional<QUrl> &url = std::nullopt,
                 bool fallback = true) const;
    // The stored value (UNSET possible without fallback); lists and maps are
    // copies.
    QVariant get_obj(const QString &name, const std::optional<QUrl> &url = std::nullopt,
                     bool fallback = true) const;
    // The value stored for exactly that pattern, or UNSET.
    QVariant get_obj_for_pattern(const QString &name, const Pattern &pattern) const;
    // A copy the caller may change in place; update_mutables() stores the
    // change. Asking again before update_mutables() gives the same copy.
    QVariant &get_mutable_obj(const QString &name, const Pattern &pattern = std::nullopt);
    QString get_str(const QString &name, const Pattern &pattern = std::nullopt) const;

    void set_obj(const QString &name, const QVariant &value, const Pattern &pattern = std::nullopt,
                 bool save_yaml = false, bool hide_userconfig = false);
    void set_str(const QString &name, const QString &text, const Pattern &pattern = std::nullopt,
                 bool save_yaml = false);
    bool unset(const QString &name, bool save_yaml = false, const Pattern &pattern = std::nullopt);
    void clear(bool save_yaml = false);
    void update_mutables(bool save_yaml = false);

    // All user customisations, or "<Default configuration>".
    QString dump_userconfig() const;

    // The values of an option.
    const configutils::Values &values(const QString &name) const;
    // Options in catalogue order.
    QStringList option_names() const;

    // Until a backend is chosen (the configuration files are read before),
    // no backend check happens.
    void set_backend(std::optional<usertypes::Backend> backend) { m_backend = backend; }
    void set_yaml_config(AutoconfigStore *yaml_config) { m_yaml = yaml_config; }

    bool yaml_loaded = false;
    bool config_py_loaded = false;

Q_SIGNALS:
    void changed(const QString &option);

private:
    void check_backend(const configdata::Option &opt) const;
    void apply_set(const configdata::Option &opt, const QVariant &value, const Pattern &pattern,
                   bool hide_userconfig);
    configutils::Values &values_of(const QString &name);

    struct Mutable
    {
        QString name;
        Pattern pattern;
        QVariant original;  // the object the copy was taken from
        QVariant copy;      // handed out for changing in place
    };

    QHash<QString, configutils::Values> m_values;
    // keyed by (name, pattern text or empty)
    std::map<QPair<QString, QString>, Mutable> m_mutables;
    AutoconfigStore *m_yaml;
    std::optional<usertypes::Backend> m_backend;
};

// Code values of options without pattern support, converted once and kept
// until the option changes. Hot paths (painting, key handling) read here.
class ConfigCache : public QObject
{
    Q_OBJECT

public:
    explicit ConfigCache(Config &config, QObject *parent = nullptr);

    // The code value; reading a pattern-capable option here is a
    // ProgrammingError. Callers must not change the value.
    const QVariant &operator[](const QString &name);

private:
    Config &m_config;
    QHash<QString, QVariant> m_values;
};

// ---------------------------------------------------------------- change filters

// Matches an option name or a section prefix ("tabs" matches "tabs.position"
// and "tabs.title.format", not "tabsx.foo"); an empty name (everything may
// have changed) matches every filter.
class ChangeFilter
{
public:
    explicit ChangeFilter(QString option);
    bool matches(const QString &changed) const;
    const QString &option() const { return m_option; }
    // NoOptionError unless the name is an option or a valid prefix.
    void validate() const;

private:
    QString m_option;
};

// Calls `handler` whenever an option matching `option` changes, while
// `context` lives. Filters made before the catalogue was read are
// validated by validate_change_filters().
QMetaObject::Connection on_change(const QString &option, const QObject *context,
                                  std::function<void()> handler);
void validate_change_filters();

// ---------------------------------------------------------------- attribute access

// Errors of attribute access from config.py are collected, not raised.
class ConfigErrorCollector
{
public:
    virtual ~ConfigErrorCollector() = default;
    virtual void add_error(const QString &text, const Error &error) = 0;
};

struct ConfigReadResult;

// Dotted-name access: container.child("tabs").read("position") reads
// tabs.position.
class ConfigContainer
{
public:
    ConfigContainer(Config &config, ConfigErrorCollector *collector = nullptr,
                    QString prefix = QString(), Pattern pattern = std::nullopt);

    const QString &prefix() const { return m_prefix; }
    ConfigContainer child(const QString &name) const;
    // A section gives a container, an option its value.
    ConfigReadResult read(const QString &name) const;
    void write(const QString &name, const QVariant &value) const;

private:
    QString join(const QString &name) const;

    Config *m_config;
    ConfigErrorCollector *m_collector;
    QString m_prefix;
    Pattern m_pattern;
};

struct ConfigReadResult
{
    std::optional<ConfigContainer> container;
    QVariant value;
};

// ---------------------------------------------------------------- globals

// The process-wide store and cache, made by init() once the catalogue is
// read; the cache is connected before any other subscriber.
void init(AutoconfigStore *yaml_config = nullptr);
bool is_initialized();
Config &instance();
ConfigCache &cache();

// instance().get(name, url)
QVariant get(const QString &name, const std::optional<QUrl> &url = std::nullopt);

}  // namespace tarn::config
