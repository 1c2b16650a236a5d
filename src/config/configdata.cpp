/*
 * Turns the YAML option catalogue into a Catalogue and keeps the one the whole process uses.
 * Parsing goes through the entries once, sorting them into options, renamed names and deleted
 * names, and then checks rules that span entries. The first problem throws, so a half-read
 * catalogue does not get out. init() or set_data() must run before data(), migrations() or an
 * uncached prefix lookup. The prefix answers are cached globally and are dropped whenever the
 * catalogue is replaced.
 */
#include "config/configdata.h"

#include "config/configtypes_cache.h"
#include "utils/qtutils.h"
#include "utils/resources.h"
#include "utils/yaml.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace tarn::configdata {

namespace configdata_detail {

using usertypes::Backend;

// The complete set of keys an option entry may have; parse_option refuses others, which catches
// misspelt ones. The first three are also mandatory.
const QSet<QString> &option_keys()
{
    static const QSet<QString> keys = {
        QStringLiteral("type"),    QStringLiteral("default"),          QStringLiteral("desc"),
        QStringLiteral("backend"), QStringLiteral("restart"),          QStringLiteral("supports_pattern"),
        QStringLiteral("no_autoconfig"),
    };
    return keys;
}

QString node_text(const QVariant &node)
{
    return configexc::value_text(node);
}

// Builds the error without throwing it; callers write the throw themselves.
CatalogueError invalid_node(const QString &name, const QString &what, const QVariant &node)
{
    return CatalogueError(
        QStringLiteral("Invalid node for %1 while reading %2: %3").arg(name, what, node_text(node)));
}

OrderedMap as_map(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<OrderedMap>())
        return value.value<OrderedMap>();
    // Other values give an empty map, so callers that must tell these apart from a truly empty map
    // ask is_map as well.
    return OrderedMap();
}

bool is_map(const QVariant &value)
{
    return value.userType() == qMetaTypeId<OrderedMap>();
}

// The backends of an entry: absent (both), a backend name, or a map of both
// backends to true/false/a Qt version condition.
QVector<Backend> parse_backends(const QString &name, const QVariant &node,
                                const QStringList &qt_versions)
{
    if (!node.isValid())
        return {Backend::QtWebEngine, Backend::QtWebKit};
    if (node.type() == QVariant::String) {
        if (node.toString() == QLatin1String("QtWebKit"))
            return {Backend::QtWebKit};
        if (node.toString() == QLatin1String("QtWebEngine"))
            return {Backend::QtWebEngine};
        throw invalid_node(name, QStringLiteral("backends"), node);
    }
    const OrderedMap map = as_map(node);
    QStringList keys = map.keys();
    // Sorting makes the order in the YAML irrelevant, and comparing the full list demands both
    // backends and nothing else. A node that is no map reaches this point with no keys and is
    // refused here too.
    keys.sort();
    if (!is_map(node) || keys != QStringList{QStringLiteral("QtWebEngine"), QStringLiteral("QtWebKit")})
        throw invalid_node(name, QStringLiteral("backends"), node);
    auto holds = [&](const QVariant &condition) {
        if (condition.type() == QVariant::Bool)
            return condition.toBool();
        static const QHash<QString, QString> versions = {
            {QStringLiteral("Qt 5.13"), QStringLiteral("5.13")},
            {QStringLiteral("Qt 5.14"), QStringLiteral("5.14")},
            {QStringLiteral("Qt 5.15"), QStringLiteral("5.15")},
        };
        // Text that is not in the table gives an empty version and thus an error, so a new
        // condition has to be added above before the catalogue can use it.
        const QString version = versions.value(condition.toString());
        if (condition.type() != QVariant::String || version.isEmpty())
            throw invalid_node(name, QStringLiteral("backends"), node);
        // Exactly two version texts from the caller are used for the comparison; with any other
        // count version_check is called without them.
        if (qt_versions.size() == 2)
            return version_check(version, false, true, qt_versions.at(0), qt_versions.at(1));
        return version_check(version, false, true);
    };
    // The order is fixed, WebEngine first. The list can end up empty when neither condition holds,
    // for instance with false for both.
    QVector<Backend> backends;
    if (holds(map.value(QStringLiteral("QtWebEngine"))))
        backends << Backend::QtWebEngine;
    if (holds(map.value(QStringLiteral("QtWebKit"))))
        backends << Backend::QtWebKit;
    return backends;
}

bool flag(const QString &name, const OrderedMap &entry, const QString &key)
{
    const QVariant value = entry.value(key);
    // A missing key and an explicit null both mean false, while text or a number is refused
    // instead of being converted.
    if (!value.isValid())
        return false;
    if (value.type() != QVariant::Bool)
        throw invalid_node(name, key, value);
    return value.toBool();
}

Option parse_option(const QString &name, const OrderedMap &entry, const QStringList &qt_versions)
{
    const QStringList keys = entry.keys();
    const bool known = std::all_of(keys.begin(), keys.end(),
                                   [](const QString &key) { return option_keys().contains(key); });
    // Presence is what counts, not the value: an option with a null default is complete.
    const bool complete = entry.contains(QStringLiteral("type")) &&
                          entry.contains(QStringLiteral("default")) &&
                          entry.contains(QStringLiteral("desc"));
    if (!known || !complete) {
        QStringList quoted;
        for (const QString &key : keys)
            quoted << QStringLiteral("'%1'").arg(key);
        throw CatalogueError(QStringLiteral("Invalid keys [%1] for %2")
                                 .arg(quoted.join(QStringLiteral(", ")), name));
    }
    Option option;
    option.name = name;
    option.typ = configtypes::make_type(entry.value(QStringLiteral("type")), name);
    // Stored as read from the YAML; it is not checked against the type here.
    option.default_value = entry.value(QStringLiteral("default"));
    const QVariant backend = entry.value(QStringLiteral("backend"));
    option.backends = parse_backends(name, backend, qt_versions);
    // Kept for the map form alone, because the evaluated list no longer shows which version
    // conditions it came from.
    if (is_map(backend))
        option.raw_backends = backend;
    option.description = entry.value(QStringLiteral("desc")).toString();
    option.supports_pattern = flag(name, entry, QStringLiteral("supports_pattern"));
    option.restart = flag(name, entry, QStringLiteral("restart"));
    option.no_autoconfig = flag(name, entry, QStringLiteral("no_autoconfig"));
    return option;
}

std::unique_ptr<Catalogue> &global()
{
    // Created on first use, which avoids depending on the initialisation order of statics in other
    // source files. It stays null until set_data.
    static std::unique_ptr<Catalogue> catalogue;
    return catalogue;
}

configtypes::LruCache<QString, bool> &prefix_cache()
{
    // The answers hold for one catalogue only, so whoever replaces the catalogue must clear this
    // cache.
    static configtypes::LruCache<QString, bool> cache(QStringLiteral("is_valid_prefix"), 256);
    return cache;
}

}  // namespace configdata_detail

Catalogue Catalogue::parse(const QByteArray &yaml, const QStringList &qt_versions)
{
    namespace d = configdata_detail;
    const QVariant document = yaml_load(yaml);
    if (!d::is_map(document))
        throw CatalogueError(QStringLiteral("The option catalogue must be a map, not %1")
                                 .arg(d::node_text(document)));
    Catalogue catalogue;
    for (const auto &entry : d::as_map(document)) {
        const QString &name = entry.first;
        if (!d::is_map(entry.second))
            throw d::invalid_node(name, QStringLiteral("option"), entry.second);
        const OrderedMap map = d::as_map(entry.second);
        // The marker must be the sole key. An entry that mixes "renamed" with other keys goes on
        // to parse_option, which rejects it as an unknown key.
        if (map.size() == 1 && map.contains(QStringLiteral("renamed"))) {
            catalogue.m_migrations.renamed.insert(name, map.value(QStringLiteral("renamed")).toString());
            continue;
        }
        if (map.size() == 1 && map.contains(QStringLiteral("deleted"))) {
            const QVariant value = map.value(QStringLiteral("deleted"));
            // Only a literal true is accepted; "deleted: false" is an error rather than a way to
            // keep the name.
            if (value.type() != QVariant::Bool || !value.toBool())
                throw CatalogueError(
                    QStringLiteral("Invalid deleted value: %1").arg(d::node_text(value)));
            catalogue.m_migrations.deleted.insert(name);
            continue;
        }
        // The size before the append is the position the new option will get, so this line must
        // stay ahead of the next one. The first option gets index 0.
        catalogue.m_index.insert(name, catalogue.m_options.size());
        catalogue.m_options.append(d::parse_option(name, map, qt_versions));
    }

    // A name is either a section or an option, never both.
    for (const Option &option : catalogue.m_options) {
        QString prefix = option.name;
        // Cuts off one part at a time: a.b.c adds a.b and then a, but not the full name. The loop
        // ends when no dot is left or the remaining one is the first character.
        for (int dot = prefix.lastIndexOf('.'); dot > 0; dot = prefix.lastIndexOf('.')) {
            prefix.truncate(dot);
            catalogue.m_prefixes.insert(prefix);
        }
    }
    for (const Option &option : catalogue.m_options) {
        if (!catalogue.m_prefixes.contains(option.name))
            continue;
        const QString dotted = option.name + '.';
        // The prefix set already proves that there is a clash; this search just finds the other
        // name for the message.
        for (const Option &other : catalogue.m_options) {
            if (other.name.startsWith(dotted))
                throw CatalogueError(
                    QStringLiteral("Shadowing keys %1 and %2").arg(option.name, other.name));
        }
    }
    // Done after all entries are read, so a name may be renamed to an option that comes later in
    // the YAML.
    for (auto it = catalogue.m_migrations.renamed.cbegin();
         it != catalogue.m_migrations.renamed.cend(); ++it) {
        if (!catalogue.contains(it.value()))
            throw CatalogueError(
                QStringLiteral("Renaming %1 to unknown %2").arg(it.key(), it.value()));
    }
    return catalogue;
}

const Option *Catalogue::find(const QString &name) const
{
    const auto it = m_index.constFind(name);
    // The pointer leads into the catalogue's own storage and must not outlive it; null means the
    // name is not an option.
    return it == m_index.cend() ? nullptr : &m_options.at(*it);
}

bool Catalogue::is_valid_prefix(const QString &prefix) const
{
    // Matches whole sections: with an option a.b.c, both a and a.b are prefixes, but a.b.c itself
    // and "a." are not.
    return m_prefixes.contains(prefix);
}

void init()
{
    // Repeated calls do nothing, and a catalogue put in place earlier through set_data is kept.
    if (configdata_detail::global())
        return;
    set_data(Catalogue::parse(resources::read_file_binary(QStringLiteral("config/configdata.yml"))));
}

void set_data(Catalogue catalogue)
{
    // This destroys the previous catalogue, so references from data() and pointers from find()
    // must not be held across the call.
    configdata_detail::global() = std::make_unique<Catalogue>(std::move(catalogue));
    configdata_detail::prefix_cache().clear();
}

bool is_initialized()
{
    return configdata_detail::global() != nullptr;
}

const Catalogue &data()
{
    const auto &catalogue = configdata_detail::global();
    // Reports a wrong start-up order as a programming error instead of dereferencing null.
    if (!catalogue)
        throw ProgrammingError(QStringLiteral("The option catalogue was not read yet"));
    return *catalogue;
}

const Migrations &migrations()
{
    return data().migrations();
}

bool is_valid_prefix(const QString &prefix)
{
    // The lambda fetches data() when it runs, so a newly computed answer comes from the catalogue
    // in place at that moment.
    return configdata_detail::prefix_cache().get_or_compute(
        prefix, [](const QString &text) { return data().is_valid_prefix(text); });
}

}  // namespace tarn::configdata
