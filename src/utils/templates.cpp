#include "utils/templates.h"

#include "utils/log.h"
#include "utils/qtutils.h"
#include "utils/resources.h"

#include <grantlee/context.h>
#include <grantlee/engine.h>
#include <grantlee/filter.h>
#include <grantlee/grantlee_version.h>
#include <grantlee/metatype.h>
#include <grantlee/outputstream.h>
#include <grantlee/safestring.h>
#include <grantlee/taglibraryinterface.h>
#include <grantlee/template.h>
#include <grantlee/templateloader.h>
#include <grantlee/util.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QTextStream>

#include <optional>

namespace tarn::templates {

namespace templates_detail {

// The file name (without suffix) of the plugin that hands the filters below
// to Grantlee; it must match the CMake target's output name.
const char *const bridge_name = "tarnwick_templatebridge";

// Grantlee's output stream with HTML escaping that covers quotes too. Its
// escape() serves autoescaping and the escape filters in both modes; in
// Escaping::None the context's autoescaping is off.
class HtmlStream : public Grantlee::OutputStream
{
public:
    using Grantlee::OutputStream::OutputStream;

    QString escape(const QString &input) const override { return escape_html(input); }

    QSharedPointer<Grantlee::OutputStream> clone(QTextStream *stream) const override
    {
        return QSharedPointer<HtmlStream>::create(stream);
    }
};

// Grantlee hands text to filters as its own SafeString; functions get a
// QString.
QVariant plain_value(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<Grantlee::SafeString>())
        return value.value<Grantlee::SafeString>().get();
    return value;
}

// A Grantlee filter around a FilterFunction.
class FunctionFilter : public Grantlee::Filter
{
public:
    explicit FunctionFilter(FilterFunction function) : m_function(std::move(function)) {}

    QVariant doFilter(const QVariant &input, const QVariant &argument, bool) const override
    {
        return m_function(plain_value(input), plain_value(argument));
    }

private:
    FilterFunction m_function;
};

// Grantlee's force_escape leaves quotes alone; this one escapes like the
// output stream, so its result is safe inside attributes too.
class ForceEscapeFilter : public Grantlee::Filter
{
public:
    QVariant doFilter(const QVariant &input, const QVariant &, bool) const override
    {
        return QVariant::fromValue(
            Grantlee::markSafe(Grantlee::SafeString(escape_html(Grantlee::getSafeString(input).get()))));
    }

    bool isSafe() const override { return true; }
};

// The program's own filters; the bridge plugin forwards Grantlee's requests
// here.
class FilterLibrary : public QObject, public Grantlee::TagLibraryInterface
{
    Q_OBJECT
    Q_INTERFACES(Grantlee::TagLibraryInterface)

public:
    FilterLibrary()
    {
        add(QStringLiteral("qcolor_to_qsscolor"), [](const QVariant &value, const QVariant &) -> QVariant {
            if (value.userType() == QMetaType::QColor)
                return qcolor_to_qsscolor(value.value<QColor>());
            return value;
        });
    }

    void add(const QString &name, FilterFunction function)
    {
        if (m_functions.contains(name))
            throw ProgrammingError(QStringLiteral("Template filter %1 is registered already").arg(name));
        m_functions.insert(name, std::move(function));
    }

    // Grantlee owns the filters it gets, so every call makes new ones.
    QHash<QString, Grantlee::Filter *> filters(const QString & = {}) override
    {
        QHash<QString, Grantlee::Filter *> filters{
            {QStringLiteral("force_escape"), new ForceEscapeFilter}};
        for (auto it = m_functions.cbegin(); it != m_functions.cend(); ++it)
            filters.insert(it.key(), new FunctionFilter(it.value()));
        return filters;
    }

private:
    QHash<QString, FilterFunction> m_functions;
};

FilterLibrary &filter_library()
{
    static FilterLibrary library;
    return library;
}

// The folder holding grantlee/<version>/<bridge_name>: the program's folder
// or the one above it. On the first call the plugin is loaded and given the
// filter library; Grantlee's own loading of it later gets the same instance.
const std::optional<QString> &bridge_dir()
{
    static const std::optional<QString> dir = []() -> std::optional<QString> {
        const QString app_dir = QCoreApplication::applicationDirPath();
        const QString relative =
            QStringLiteral("grantlee/%1/%2")
                .arg(QLatin1String(GRANTLEE_MAJOR_MINOR_VERSION_STRING), QLatin1String(bridge_name));
        for (const QString &candidate : {app_dir, app_dir + QStringLiteral("/..")}) {
            const QString dir = QDir::cleanPath(candidate);
            QPluginLoader loader(dir + '/' + relative);
            QObject *bridge = loader.instance();
            if (!bridge)
                continue;
            bridge->setProperty("library", QVariant::fromValue<QObject *>(&filter_library()));
            return dir;
        }
        TLOG_WARNING(log::misc(), QStringLiteral("Template filter plugin %1 not found near %2, only "
                                                 "the built-in filters are available")
                                      .arg(relative, app_dir));
        return std::nullopt;
    }();
    return dir;
}

// Reads template files from folders, through the resource cache for ":/"
// folders.
class TemplateLoader : public Grantlee::AbstractTemplateLoader
{
public:
    explicit TemplateLoader(QStringList dirs) : m_dirs(std::move(dirs)) {}

    Grantlee::Template loadByName(const QString &name, const Grantlee::Engine *engine) const override
    {
        const std::optional<QString> content = read(name);
        return content ? engine->newTemplate(*content, name) : Grantlee::Template();
    }

    bool canLoadTemplate(const QString &name) const override { return read(name).has_value(); }

    QPair<QString, QString> getMediaUri(const QString &) const override { return {}; }

private:
    std::optional<QString> read(const QString &name) const
    {
        for (const QString &dir : m_dirs) {
            const QString path = dir + '/' + name;
            if (path.startsWith(QLatin1String(":/"))) {
                const QString resource = path.mid(2);
                if (resources::exists(resource))
                    return resources::read_file(resource);
                continue;
            }
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                return QString::fromUtf8(file.readAll());
        }
        return std::nullopt;
    }

    QStringList m_dirs;
};

bool is_word_char(QChar c)
{
    return c.isLetterOrNumber() || c == '_';
}

// Index after the quoted text that starts at `start`.
int skip_quoted(const QString &expr, int start)
{
    const QChar quote = expr.at(start);
    int i = start + 1;
    while (i < expr.size() && expr.at(i) != quote)
        i += expr.at(i) == '\\' ? 2 : 1;
    return i + 1;
}

// The chains starting at `root` in one tag's or variable's expression.
void scan_expression(const QString &expr, const QString &root, QVector<QStringList> &chains)
{
    int i = 0;
    while (i < expr.size()) {
        const QChar c = expr.at(i);
        if (c == '"' || c == '\'') {
            i = skip_quoted(expr, i);
            continue;
        }
        if (!is_word_char(c)) {
            ++i;
            continue;
        }
        // A word, possibly the start of a chain a.b.0.c; a chain after "."
        // (behind an index or a call) is an attribute, not a variable.
        const bool attribute = i > 0 && expr.at(i - 1) == '.';
        const bool number = c.isDigit();
        QStringList segments;
        while (true) {
            const int start = i;
            while (i < expr.size() && is_word_char(expr.at(i)))
                ++i;
            segments << expr.mid(start, i - start);
            if (i + 1 < expr.size() && expr.at(i) == '.' && is_word_char(expr.at(i + 1)))
                ++i;
            else
                break;
        }
        if (!attribute && !number && segments.size() > 1 && segments.first() == root)
            chains << segments.mid(1);
    }
}

}  // namespace templates_detail

QString escape_html(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': escaped += QLatin1String("&amp;"); break;
        case '<': escaped += QLatin1String("&lt;"); break;
        case '>': escaped += QLatin1String("&gt;"); break;
        case '"': escaped += QLatin1String("&quot;"); break;
        case '\'': escaped += QLatin1String("&#x27;"); break;
        default: escaped += c;
        }
    }
    return escaped;
}

// ---------------------------------------------------------------- Template

Template::Template(QSharedPointer<Grantlee::TemplateImpl> impl, QString name, Escaping escaping)
    : m_impl(std::move(impl)), m_name(std::move(name)), m_escaping(escaping)
{
}

QString Template::render(const QVariantHash &context) const
{
    Grantlee::Context grantlee_context(context);
    grantlee_context.setAutoEscape(m_escaping == Escaping::Html);
    QString output;
    QTextStream text_stream(&output);
    templates_detail::HtmlStream stream(&text_stream);
    m_impl->render(&stream, &grantlee_context);
    if (m_impl->error() != Grantlee::NoError) {
        throw TemplateError(
            QStringLiteral("Error rendering template %1: %2").arg(m_name, m_impl->errorString()));
    }
    text_stream.flush();
    return output;
}

// ---------------------------------------------------------------- Engine

Engine::Engine(Escaping escaping, QStringList template_dirs)
    : m_escaping(escaping), m_template_dirs(std::move(template_dirs)),
      m_engine(std::make_unique<Grantlee::Engine>())
{
    m_engine->addTemplateLoader(QSharedPointer<templates_detail::TemplateLoader>::create(m_template_dirs));
    if (const std::optional<QString> &dir = templates_detail::bridge_dir()) {
        m_engine->addPluginPath(*dir);
        m_engine->addDefaultLibrary(QLatin1String(templates_detail::bridge_name));
    }
}

Engine::~Engine() = default;

Template Engine::compiled(QSharedPointer<Grantlee::TemplateImpl> impl, const QString &name) const
{
    if (impl->error() != Grantlee::NoError) {
        throw TemplateError(
            QStringLiteral("Error in template %1: %2").arg(name, impl->errorString()));
    }
    return Template(std::move(impl), name, m_escaping);
}

Template Engine::get_template(const QString &name) const
{
    return compiled(m_engine->loadByName(name), name);
}

Template Engine::from_string(const QString &text, const QString &name) const
{
    return compiled(m_engine->newTemplate(text, name), name);
}

QString Engine::render(const QString &name, const QVariantHash &context) const
{
    return get_template(name).render(context);
}

QString Engine::render_string(const QString &text, const QVariantHash &context) const
{
    return from_string(text).render(context);
}

// The shared engines live until the process ends: destroying them after the
// application object would unload Grantlee's plugins too late.
Engine &html_engine()
{
    static Engine *const engine = new Engine(Escaping::Html, {QStringLiteral(":/html")});
    return *engine;
}

Engine &plain_engine()
{
    static Engine *const engine = new Engine(Escaping::None, {QStringLiteral(":/javascript")});
    return *engine;
}

// ---------------------------------------------------------------- extensions

void register_filter(const QString &name, FilterFunction function)
{
    templates_detail::filter_library().add(name, std::move(function));
}

bool filters_available()
{
    return templates_detail::bridge_dir().has_value();
}

void templates_detail::register_lookup_operator(int type_id, LookupOperator lookup)
{
    Grantlee::MetaType::internalLock();
    Grantlee::MetaType::registerLookUpOperator(type_id, lookup);
    Grantlee::MetaType::internalUnlock();
}

QVector<QStringList> variable_chains(const QString &text, const QString &root)
{
    // Variables {{ }} and tags {% %}; comments {# #} are matched to be skipped.
    static const QRegularExpression tag_re(QStringLiteral(R"(\{\{(.*?)\}\}|\{%(.*?)%\}|\{#.*?#\})"),
                                           QRegularExpression::DotMatchesEverythingOption);
    QVector<QStringList> chains;
    QRegularExpressionMatchIterator it = tag_re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        for (const int group : {1, 2}) {
            if (match.capturedStart(group) >= 0)
                templates_detail::scan_expression(match.captured(group), root, chains);
        }
    }
    return chains;
}

}  // namespace tarn::templates

#include "templates.moc"
