#pragma once

// The template engine for the internal HTML pages, the page-script wrappers
// and the widgets' style sheets: Grantlee templates (Django syntax:
// {{ value|filter:arg }}, {% if %}, {% for %}, {% extends %}/{% block %},
// {% include %}, {# comments #}), loaded from the program's resources or from
// strings and rendered with a context of QVariant values.
//
//   const templates::Template page = templates::html_engine().get_template("tabs.html");
//   const QString html = page.render({{"title", "Tabs"}, {"tabs", tab_list}});
//
//   templates::plain_engine().render_string("a { color: {{ fg }}; }", {{"fg", "red"}});
//
// Two escaping modes: Escaping::Html escapes every inserted value (& < > " '
// become entities, so values are safe inside attributes too) unless it is
// marked safe ({{ value|safe }}); Escaping::None inserts values as they are
// (style sheets, JavaScript), while {{ value|escape }} still HTML-escapes.
//
// Values in a context: text, numbers, booleans, QVariantList (for loops),
// QVariantHash/QVariantMap ({{ map.key }}, {% for k, v in map.items %}),
// QObject pointers (their properties), and any type made readable with
// register_lookup(). Unknown names and attributes render as nothing.
//
// Filters besides Grantlee's built-in ones (upper, default, join, safe, ...):
//   qcolor_to_qsscolor   a QColor as "rgba(r, g, b, a)"; text passes unchanged
//   force_escape         replaces Grantlee's, escaping quotes as well
// More filters join with register_filter().
//
// The extra filters reach Grantlee through a small plugin library
// (grantlee/<version>/tarnwick_templatebridge) built next to the program;
// the engine finds it in the program's folder or the folder above (the
// tests' and benchmarks' layout). Everything runs on the GUI thread and
// needs a QCoreApplication.

#include "utils/error.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantHash>
#include <QVector>

#include <functional>
#include <memory>

namespace Grantlee {
class Engine;
class TemplateImpl;
}  // namespace Grantlee

namespace tarn::templates {

enum class Escaping { Html, None };

// A template that does not compile or fails while rendering (a fault in the
// program's templates). The text names the template and Grantlee's reason.
class TemplateError : public ProgrammingError
{
public:
    using ProgrammingError::ProgrammingError;
};

// "&", "<", ">", '"' and "'" as HTML entities; what Escaping::Html does to
// inserted values.
QString escape_html(const QString &text);

// A compiled template. Valid while the engine that made it lives (includes
// and parent templates are loaded through it).
class Template
{
public:
    // Renders with the given variables. TemplateError when rendering fails.
    QString render(const QVariantHash &context = {}) const;

    const QString &name() const { return m_name; }
    Escaping escaping() const { return m_escaping; }

private:
    friend class Engine;
    Template(QSharedPointer<Grantlee::TemplateImpl> impl, QString name, Escaping escaping);

    QSharedPointer<Grantlee::TemplateImpl> m_impl;
    QString m_name;
    Escaping m_escaping;
};

class Engine
{
public:
    // `template_dirs` are searched in order for template files; a folder
    // starting with ":/" is read through the program's resources (and their
    // preload cache).
    explicit Engine(Escaping escaping, QStringList template_dirs = {QStringLiteral(":/html")});
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    Escaping escaping() const { return m_escaping; }
    const QStringList &template_dirs() const { return m_template_dirs; }

    // The template file `name` ("tabs.html"). TemplateError when it is
    // missing or does not compile.
    Template get_template(const QString &name) const;
    // A template from text; `name` appears in error messages.
    Template from_string(const QString &text, const QString &name = QStringLiteral("<string>")) const;

    // Shortcuts: compile and render at once.
    QString render(const QString &name, const QVariantHash &context = {}) const;
    QString render_string(const QString &text, const QVariantHash &context = {}) const;

private:
    Template compiled(QSharedPointer<Grantlee::TemplateImpl> impl, const QString &name) const;

    Escaping m_escaping;
    QStringList m_template_dirs;
    std::unique_ptr<Grantlee::Engine> m_engine;
};

// The process-wide engines: HTML escaping with the templates of ":/html"
// (internal pages), and no escaping with the templates of ":/javascript"
// (page-script wrappers; style sheets use it with from_string()).
Engine &html_engine();
Engine &plain_engine();

// A filter: the value left of "|" and the argument after ":" (invalid when
// the template gives none; text arrives as QString) to the result, which is
// escaped like any value under Escaping::Html. An exception from the
// function ends the rendering and reaches the caller of render().
using FilterFunction = std::function<QVariant(const QVariant &value, const QVariant &argument)>;

// Makes `{{ value|name }}` and `{{ value|name:argument }}` available to
// every template compiled from now on. A name registered twice is a
// ProgrammingError.
void register_filter(const QString &name, FilterFunction function);

// Whether the filter plugin was found; without it only Grantlee's built-in
// filters exist.
bool filters_available();

namespace templates_detail {
using LookupOperator = QVariant (*)(const QVariant &object, const QString &property);
void register_lookup_operator(int type_id, LookupOperator lookup);
}  // namespace templates_detail

// Lets templates read attributes of values of the meta type T: `{{ x.name }}`
// calls Lookup(x, "name"); an invalid result renders as nothing.
//
//   templates::register_lookup<Point, &point_attribute>();
template <typename T, QVariant (*Lookup)(const T &object, const QString &property)>
void register_lookup()
{
    templates_detail::register_lookup_operator(
        qMetaTypeId<T>(),
        [](const QVariant &object, const QString &property) { return Lookup(object.value<T>(), property); });
}

// Every chain of attribute accesses in the template's expressions ({{ }} and
// {% %}) that starts at the variable `root`: "{{ conf.a.b|f }}" gives
// ["a", "b"] for root "conf". A chain ends at an index access
// (conf.a['b'] gives ["a"]); expressions inside an index and filter
// arguments are searched too; text in quotes and outside the tags is not. A
// bare `root` without attributes gives nothing. In order of appearance,
// repeats included.
QVector<QStringList> variable_chains(const QString &text, const QString &root);

}  // namespace tarn::templates
