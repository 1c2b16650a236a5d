#include "config/stylesheet.h"

#include "config/config.h"
#include "config/configcontainers.h"
#include "config/configtypes_cache.h"
#include "utils/log.h"
#include "utils/orderedmap.h"
#include "utils/qtutils.h"
#include "utils/templates.h"

#include <QColor>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <memory>

namespace tarn::stylesheet::stylesheet_detail {

// The `conf` variable of the templates and every section below it
// (conf.colors, conf.colors.tabs, ...).
struct ConfigSection
{
    QString prefix;
};

}  // namespace tarn::stylesheet::stylesheet_detail

Q_DECLARE_METATYPE(tarn::stylesheet::stylesheet_detail::ConfigSection)

namespace tarn::stylesheet {

namespace stylesheet_detail {

struct Caches
{
    configtypes::LruCache<QString, QString> rendered{QStringLiteral("render_stylesheet"), 128};
    QHash<QString, QSet<QString>> variables;
    QMetaObject::Connection clear_on_change;
};

Caches &caches()
{
    static Caches caches;
    return caches;
}

// An option's code value as a template reads it.
QVariant style_value(const QVariant &value)
{
    if (value.userType() == QMetaType::QColor)
        return qcolor_to_qsscolor(value.value<QColor>());
    if (value.userType() == qMetaTypeId<configtypes::PaddingValues>()) {
        const auto padding = value.value<configtypes::PaddingValues>();
        const auto member = [](const std::optional<int> &pixels) {
            return pixels ? QVariant(*pixels) : QVariant();
        };
        return QVariantHash{{QStringLiteral("top"), member(padding.top)},
                            {QStringLiteral("bottom"), member(padding.bottom)},
                            {QStringLiteral("left"), member(padding.left)},
                            {QStringLiteral("right"), member(padding.right)}};
    }
    if (value.userType() == QMetaType::QVariantList) {
        QVariantList items;
        for (const QVariant &item : value.toList())
            items << style_value(item);
        return items;
    }
    if (value.userType() == qMetaTypeId<OrderedMap>()) {
        QVariantMap items;
        for (const auto &entry : value.value<OrderedMap>())
            items.insert(entry.first, style_value(entry.second));
        return items;
    }
    return value;
}

// Template attribute access on a section: a deeper section or an option's
// value. Names are checked before rendering (template_config_variables), so
// an unknown one here came from a computed lookup and renders as nothing.
QVariant section_attribute(const ConfigSection &section, const QString &name)
{
    try {
        const config::ConfigContainer container(config::instance(), nullptr, section.prefix);
        const config::ConfigReadResult result = container.read(name);
        if (result.container)
            return QVariant::fromValue(ConfigSection{result.container->prefix()});
        return style_value(result.value);
    } catch (const configexc::ConfigError &) {
        return QVariant();
    }
}

QVariantHash template_context()
{
    static const bool registered = [] {
        templates::register_lookup<ConfigSection, &section_attribute>();
        return true;
    }();
    Q_UNUSED(registered);
    return {{QStringLiteral("conf"), QVariant::fromValue(ConfigSection{})}};
}

// Whether `members`, the rest of a chain after an option's name, are member
// reads the option's code value offers: fixed keys of a map, such as the
// top, bottom, left and right of a padding.
bool offers_members(const configtypes::TypePtr &type, const QStringList &members)
{
    const configtypes::BaseType *current = type.get();
    for (const QString &member : members) {
        const auto *dict = dynamic_cast<const configtypes::Dict *>(current);
        if (!dict || !dict->fixed_keys() || !dict->fixed_keys()->contains(member))
            return false;
        current = dict->valtype().get();
    }
    return true;
}

// The option a chain below `conf` reads: the whole chain, or its leading
// segments followed by member reads of the option's value
// (conf.hints.padding.top). Anything else is NoOptionError naming the whole
// chain.
QString option_of_chain(const QStringList &chain)
{
    const configdata::Catalogue &catalogue = configdata::data();
    QString name;
    for (int i = 0; i < chain.size(); ++i) {
        name = name.isEmpty() ? chain.at(i) : name + '.' + chain.at(i);
        const configdata::Option *opt = catalogue.find(name);
        if (opt && offers_members(opt->typ, chain.mid(i + 1)))
            return name;
        if (!catalogue.is_valid_prefix(name))
            break;
    }
    const QString whole = chain.join('.');
    const configdata::Migrations &migrations = catalogue.migrations();
    throw configexc::NoOptionError(whole, migrations.deleted.contains(whole),
                                   migrations.renamed.value(whole));
}

QString class_name(const QWidget *widget)
{
    const QString name = QString::fromLatin1(widget->metaObject()->className());
    const int separator = name.lastIndexOf(QLatin1String("::"));
    return separator < 0 ? name : name.mid(separator + 2);
}

// Keeps one widget's style sheet in line with its template.
class StyleSheetObserver : public QObject
{
public:
    StyleSheetObserver(QWidget *widget, QString stylesheet, bool update)
        : m_widget(widget), m_stylesheet(std::move(stylesheet)), m_update(update)
    {
        if (m_update)
            m_options = template_config_variables(m_stylesheet);
    }

    // Sets the style sheet now; with updates, follows the options from now on.
    void register_widget()
    {
        const QString qss = render_stylesheet(m_stylesheet);
        TLOG_DEBUG(log::config(), QStringLiteral("stylesheet for %1: %2").arg(class_name(m_widget), qss));
        m_widget->setStyleSheet(qss);
        if (m_update) {
            connect(&config::instance(), &config::Config::changed, this,
                    [this](const QString &option) { maybe_update(option); });
        }
    }

private:
    // An empty name means any option may have changed (as for change filters).
    void maybe_update(const QString &option)
    {
        if (option.isEmpty() || m_options.contains(option))
            m_widget->setStyleSheet(render_stylesheet(m_stylesheet));
    }

    QWidget *m_widget;
    QString m_stylesheet;
    bool m_update;
    QSet<QString> m_options;
};

}  // namespace stylesheet_detail

void init()
{
    stylesheet_detail::Caches &caches = stylesheet_detail::caches();
    QObject::disconnect(caches.clear_on_change);
    caches.rendered.clear();
    caches.variables.clear();
    config::Config &store = config::instance();
    caches.clear_on_change = QObject::connect(&store, &config::Config::changed, &store,
                                              [] { stylesheet_detail::caches().rendered.clear(); });
}

QSet<QString> template_config_variables(const QString &stylesheet)
{
    auto &cache = stylesheet_detail::caches().variables;
    const auto it = cache.constFind(stylesheet);
    if (it != cache.cend())
        return *it;
    QSet<QString> names;
    for (const QStringList &chain : templates::variable_chains(stylesheet, QStringLiteral("conf")))
        names.insert(stylesheet_detail::option_of_chain(chain));
    cache.insert(stylesheet, names);
    return names;
}

QString render_stylesheet(const QString &stylesheet)
{
    auto &cache = stylesheet_detail::caches().rendered;
    return cache.get_or_compute(stylesheet, [](const QString &text) {
        template_config_variables(text);  // refuses unknown options
        config::instance();               // fails here without a store, not inside the engine
        return templates::plain_engine().render_string(text, stylesheet_detail::template_context());
    });
}

configtypes::CacheInfo render_cache_info()
{
    return stylesheet_detail::caches().rendered.info();
}

void set_register(QWidget *widget, const QString &stylesheet, bool update)
{
    auto observer = std::make_unique<stylesheet_detail::StyleSheetObserver>(widget, stylesheet, update);
    observer->register_widget();
    if (update)
        observer.release()->setParent(widget);
}

}  // namespace tarn::stylesheet
