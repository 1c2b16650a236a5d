/*
 * Keeps the current value of each catalogue option in memory and announces changes with the
 * changed signal. Writes are looked up, checked and converted by the option's type, stored,
 * announced and, on request, passed to the autoconfig store. Reads take the stored value, and
 * get() also converts it to its code form; ConfigCache keeps such converted values until the
 * option changes. ConfigContainer offers the same store by dotted names, and on_change() narrows
 * the signal to one option or section. init() must run before instance(), cache() or the free
 * get(), and it needs the catalogue to be read already.
 */
#include "config/config.h"

#include "utils/log.h"
#include "utils/usertypes.h"

#include <memory>

namespace tarn::config {

namespace config_detail {

// No pattern gives an empty string, which is the key part for global values in m_mutables.
QString pattern_key(const Pattern &pattern)
{
    return pattern ? pattern->to_string() : QString();
}

// How a value is written in the log: text quoted, the rest as in messages.
QString repr(const QVariant &value)
{
    if (value.type() == QVariant::String)
        return QStringLiteral("'%1'").arg(value.toString());
    return configexc::value_text(value);
}

// The order of the members matters: the cache holds a reference to the store, and being declared
// last it is destroyed first.
struct Globals
{
    std::unique_ptr<Config> config;
    std::unique_ptr<ConfigCache> cache;
};

// A function-local static is built on first use, so it does not depend on the initialisation order
// of other source files.
Globals &globals()
{
    static Globals globals;
    return globals;
}

QStringList &registered_filters()
{
    static QStringList filters;
    return filters;
}

}  // namespace config_detail

// ---------------------------------------------------------------- Config

Config::Config(AutoconfigStore *yaml_config, QObject *parent) : QObject(parent), m_yaml(yaml_config)
{
    // Gives each catalogue option its Values entry. Later code relies on this: once get_opt()
    // accepts a name, a lookup in m_values is dereferenced without another test.
    for (const configdata::Option &opt : configdata::data().options()) {
        configutils::ValuesOption values_option;
        values_option.name = opt.name;
        values_option.supports_pattern = opt.supports_pattern;
        values_option.default_value = opt.default_value;
        values_option.to_str = [typ = opt.typ](const QVariant &value) { return typ->to_str(value); };
        m_values.insert(opt.name, configutils::Values(values_option));
    }
}

const configdata::Option &Config::get_opt(const QString &name) const
{
    const configdata::Catalogue &catalogue = configdata::data();
    if (const configdata::Option *opt = catalogue.find(name))
        return *opt;
    // Only reached for unknown names. The migrations tell whether the name was deleted or renamed,
    // so the error can say so.
    const configdata::Migrations &migrations = catalogue.migrations();
    throw configexc::NoOptionError(name, migrations.deleted.contains(name),
                                   migrations.renamed.value(name));
}

const configutils::Values &Config::values(const QString &name) const
{
    // Called for its exception alone: for an unknown name the find() below would return end(),
    // which must not be dereferenced.
    get_opt(name);
    return m_values.find(name).value();
}

configutils::Values &Config::values_of(const QString &name)
{
    get_opt(name);
    return m_values.find(name).value();
}

QStringList Config::option_names() const
{
    QStringList names;
    for (const configdata::Option &opt : configdata::data().options())
        names << opt.name;
    return names;
}

QVariant Config::get(const QString &name, const std::optional<QUrl> &url, bool fallback) const
{
    const configdata::Option &opt = get_opt(name);
    // The stored form is converted here on each call, which is the cost ConfigCache saves.
    return opt.typ->to_py(values(name).get_for_url(url, fallback));
}

QVariant Config::get_obj(const QString &name, const std::optional<QUrl> &url, bool fallback) const
{
    // QVariant copies lists and maps on write, so the caller gets its own.
    return values(name).get_for_url(url, fallback);
}

QVariant Config::get_obj_for_pattern(const QString &name, const Pattern &pattern) const
{
    // Without fallback, so a pattern that has no value of its own does not get the global one.
    return values(name).get_for_pattern(pattern, false);
}

QVariant &Config::get_mutable_obj(const QString &name, const Pattern &pattern)
{
    // With fallback, so a pattern without its own value starts from the one that applies to it. An
    // unknown name throws here, before anything is registered.
    const QVariant current = values(name).get_for_pattern(pattern, true);
    const auto key = qMakePair(name, config_detail::pattern_key(pattern));
    auto it = m_mutables.find(key);
    // An existing entry is kept, along with changes already made to its copy. The returned
    // reference stays valid when other entries are added, as std::map does not move its nodes, but
    // it ends with update_mutables().
    if (it == m_mutables.end())
        it = m_mutables.emplace(key, Mutable{name, pattern, current, current}).first;
    return it->second.copy;
}

QString Config::get_str(const QString &name, const Pattern &pattern) const
{
    const configdata::Option &opt = get_opt(name);
    return opt.typ->to_str(values(name).get_for_pattern(pattern, true));
}

void Config::check_backend(const configdata::Option &opt) const
{
    // Passes while no backend is chosen, or when the option lists the chosen one.
    if (!m_backend || opt.backends.contains(*m_backend))
        return;
    const QString backend = usertypes::enum_name(*m_backend);
    QString condition;
    // The catalogue may give backends as a map; a text found there for this backend is added to
    // the error. Otherwise the condition stays empty.
    if (opt.raw_backends.userType() == qMetaTypeId<OrderedMap>()) {
        const QVariant raw = opt.raw_backends.value<OrderedMap>().value(backend);
        if (raw.type() == QVariant::String)
            condition = raw.toString();
    }
    throw configexc::BackendError(opt.name, backend, condition);
}

void Config::apply_set(const configdata::Option &opt, const QVariant &value,
                       const Pattern &pattern, bool hide_userconfig)
{
    // Both checks come before the store is touched, so a refused value leaves the old one in place
    // and emits nothing.
    check_backend(opt);
    opt.typ->to_py(value);  // validates; ValidationError propagates
    values_of(opt.name).add(opt.typ->from_obj(value), pattern, hide_userconfig);
    // Emitted after storing, so handlers that read the option get the new value. It is also
    // emitted when the new value equals the old one.
    Q_EMIT changed(opt.name);
    TLOG_DEBUG(log::config(), QStringLiteral("Config option changed: %1 = %2")
                                  .arg(opt.name, config_detail::repr(value)));
}

void Config::set_obj(const QString &name, const QVariant &value, const Pattern &pattern,
                     bool save_yaml, bool hide_userconfig)
{
    const configdata::Option &opt = get_opt(name);
    // Tested first, so an option that may not be saved is not changed in memory either.
    if (save_yaml && opt.no_autoconfig)
        throw configexc::NoAutoconfigError(name);
    apply_set(opt, value, pattern, hide_userconfig);
    // Saved only after apply_set() has accepted the value; an exception there keeps it out of the
    // autoconfig store.
    if (save_yaml && m_yaml)
        m_yaml->set_obj(name, value, pattern);
}

void Config::set_str(const QString &name, const QString &text, const Pattern &pattern,
                     bool save_yaml)
{
    const configdata::Option &opt = get_opt(name);
    if (save_yaml && opt.no_autoconfig)
        throw configexc::NoAutoconfigError(name);
    QVariant converted;
    try {
        converted = opt.typ->from_str(text);
    } catch (const configexc::NestingError &e) {
        // The type does not know which option it is converting for, so the name is added on the
        // way out.
        throw e.for_option(name);
    }
    TLOG_DEBUG(log::config(), QStringLiteral("Setting %1 (type %2) to %3 (converted from %4)")
                                  .arg(name, opt.typ->get_name(), config_detail::repr(converted),
                                       config_detail::repr(text)));
    apply_set(opt, converted, pattern, false);
    // The converted value is saved, not the text that was typed.
    if (save_yaml && m_yaml)
        m_yaml->set_obj(name, converted, pattern);
}

bool Config::unset(const QString &name, bool save_yaml, const Pattern &pattern)
{
    const configdata::Option &opt = get_opt(name);
    if (save_yaml && opt.no_autoconfig)
        throw configexc::NoAutoconfigError(name);
    // The signal is sent only if there was a value to remove, and the result tells the caller the
    // same. The autoconfig store is asked to drop its entry in either case.
    const bool removed = values_of(name).remove(pattern);
    if (removed)
        Q_EMIT changed(name);
    if (save_yaml && m_yaml)
        m_yaml->unset(name, pattern);
    return removed;
}

void Config::clear(bool save_yaml)
{
    for (const QString &name : option_names()) {
        configutils::Values &values = m_values.find(name).value();
        // Options still at their default are skipped, so handlers run only for those that had a
        // customisation.
        if (!values.is_customized())
            continue;
        values.clear();
        // Options are cleared one by one, so a handler called here can still see the old values of
        // options later in the catalogue.
        Q_EMIT changed(name);
    }
    if (save_yaml && m_yaml)
        m_yaml->clear();
}

void Config::update_mutables(bool save_yaml)
{
    // Forget the registrations first: also a failing set_obj below ends them.
    std::map<QPair<QString, QString>, Mutable> mutables;
    // Working on a local map also means that handlers run by set_obj() may ask for new mutable
    // copies without disturbing this loop.
    mutables.swap(m_mutables);
    for (const auto &entry : mutables) {
        const Mutable &mutable_value = entry.second;
        // Copies that were only read, or changed back, are dropped without a write or a signal.
        if (mutable_value.copy == mutable_value.original)
            continue;
        TLOG_DEBUG(log::config(),
                   QStringLiteral("%1 was mutated, updating").arg(mutable_value.name));
        // The change takes the normal path and is validated only now. An exception ends the loop,
        // and the entries after it are not stored.
        set_obj(mutable_value.name, mutable_value.copy, mutable_value.pattern, save_yaml);
    }
}

QString Config::dump_userconfig() const
{
    QStringList names = option_names();
    // Sorted by name, so the output does not depend on the order of the catalogue.
    names.sort();
    QStringList lines;
    for (const QString &name : names)
        lines << m_values.find(name)->dump();
    return lines.isEmpty() ? QStringLiteral("<Default configuration>") : lines.join('\n');
}

// ---------------------------------------------------------------- ConfigCache

ConfigCache::ConfigCache(Config &config, QObject *parent) : QObject(parent), m_config(config)
{
    // Only the outdated entry is dropped; the next read converts the value again. With the cache
    // as context, the connection ends when the cache is destroyed.
    connect(&config, &Config::changed, this, [this](const QString &name) { m_values.remove(name); });
}

const QVariant &ConfigCache::operator[](const QString &name)
{
    auto it = m_values.find(name);
    if (it != m_values.end())
        return *it;
    // The cache has one entry per name, which cannot hold a value that differs between URLs. The
    // test runs only on a miss, as such options never get an entry.
    if (m_config.get_opt(name).supports_pattern)
        throw ProgrammingError(
            QStringLiteral("Option %1 supports URL patterns, which the cache does not").arg(name));
    // The reference points into the hash, so use it at once or copy it: a later read that adds an
    // entry, or a change of this option, can invalidate it.
    return *m_values.insert(name, m_config.get(name));
}

// ---------------------------------------------------------------- change filters

ChangeFilter::ChangeFilter(QString option) : m_option(std::move(option)) {}

bool ChangeFilter::matches(const QString &changed) const
{
    if (changed.isEmpty() || changed == m_option)
        return true;
    // The length test makes the at() call valid, and the dot makes it a whole section name. For
    // "tabs", the character at index 4 is '.' in "tabs.position" but 'x' in "tabsx.foo".
    return changed.size() > m_option.size() && changed.startsWith(m_option) &&
           changed.at(m_option.size()) == '.';
}

void ChangeFilter::validate() const
{
    if (!configdata::data().contains(m_option) && !configdata::is_valid_prefix(m_option))
        throw configexc::NoOptionError(m_option);
}

QMetaObject::Connection on_change(const QString &option, const QObject *context,
                                  std::function<void()> handler)
{
    const ChangeFilter filter(option);
    if (configdata::is_initialized())
        filter.validate();
    // A filter counts only while its handler can be called.
    config_detail::registered_filters() << option;
    // An option is listed once per call, so several handlers may share a name; removeOne() takes
    // out a single entry and leaves those of the others.
    QObject::connect(context, &QObject::destroyed,
                     [option] { config_detail::registered_filters().removeOne(option); });
    // Using the context as receiver makes Qt drop the connection when it is destroyed, so the
    // handler may refer to it. The filter and the handler live in the lambda.
    return QObject::connect(&instance(), &Config::changed, context,
                            [filter, handler = std::move(handler)](const QString &name) {
                                if (filter.matches(name))
                                    handler();
                            });
}

void validate_change_filters()
{
    for (const QString &option : config_detail::registered_filters())
        ChangeFilter(option).validate();
}

// ---------------------------------------------------------------- ConfigContainer

ConfigContainer::ConfigContainer(Config &config, ConfigErrorCollector *collector, QString prefix,
                                 Pattern pattern)
    : m_config(&config), m_collector(collector), m_prefix(std::move(prefix)), m_pattern(std::move(pattern))
{
    // Without a collector, read() returns the global value and would silently ignore the pattern.
    if (m_pattern && !m_collector)
        throw ProgrammingError(QStringLiteral("Can't use pattern without configapi!"));
}

QString ConfigContainer::join(const QString &name) const
{
    // The root container has an empty prefix and must not produce a leading dot.
    return m_prefix.isEmpty() ? name : m_prefix + '.' + name;
}

ConfigContainer ConfigContainer::child(const QString &name) const
{
    // The name is not checked here; an invalid one shows up when something is read or written
    // below it.
    return ConfigContainer(*m_config, m_collector, join(name), m_pattern);
}

ConfigReadResult ConfigContainer::read(const QString &name) const
{
    const QString full = join(name);
    // Sections are recognised first, since they are not options and a lookup would throw.
    if (configdata::is_valid_prefix(full))
        return {child(name), QVariant()};
    if (!m_collector)
        return {std::nullopt, m_config->get(full)};
    try {
        // With a collector the caller gets the stored form for this container's pattern, not the
        // converted code value returned above.
        return {std::nullopt, m_config->get_mutable_obj(full, m_pattern)};
    } catch (const configexc::ConfigError &e) {
        m_collector->add_error(QStringLiteral("While getting '%1'").arg(full), e);
        // After recording the error a container is still returned, so that evaluation can go on to
        // further names.
        return {child(name), QVariant()};
    }
}

void ConfigContainer::write(const QString &name, const QVariant &value) const
{
    const QString full = join(name);
    // Without a collector, errors go straight to the caller. The constructor guarantees that the
    // pattern is empty in this case.
    if (!m_collector) {
        m_config->set_obj(full, value, m_pattern);
        return;
    }
    try {
        m_config->set_obj(full, value, m_pattern);
    } catch (const configexc::ConfigError &e) {
        m_collector->add_error(QStringLiteral("While setting '%1'").arg(full), e);
    }
}

// ---------------------------------------------------------------- globals

void init(AutoconfigStore *yaml_config)
{
    auto &g = config_detail::globals();
    g.config = std::make_unique<Config>(yaml_config);
    // The cache connects first, so every other subscriber reads new values.
    g.cache = std::make_unique<ConfigCache>(*g.config);
    // Checks the names of the filters registered so far against the catalogue; an unknown one ends
    // init() with NoOptionError.
    validate_change_filters();
}

bool is_initialized()
{
    return config_detail::globals().config != nullptr;
}

Config &instance()
{
    auto &g = config_detail::globals();
    // Throws instead of creating a store, so code that may run early has to ask is_initialized()
    // first.
    if (!g.config)
        throw ProgrammingError(QStringLiteral("The configuration store does not exist yet"));
    return *g.config;
}

ConfigCache &cache()
{
    auto &g = config_detail::globals();
    if (!g.cache)
        throw ProgrammingError(QStringLiteral("The configuration store does not exist yet"));
    return *g.cache;
}

QVariant get(const QString &name, const std::optional<QUrl> &url)
{
    return instance().get(name, url);
}

}  // namespace tarn::config
