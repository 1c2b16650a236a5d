/*
 * Tests style sheets made from templates that read config options through "conf", and the template
 * engine beneath them. A template is scanned for the options it uses, rendered through a cache and
 * set on a widget; if updates are wanted, a child object of the widget renders it again when one
 * of those options changes. An option change empties the cache, so the fixture's miss counter
 * shows how many renderings one change caused. The fixture sets up the option catalogue, the
 * config and the style sheet module in that order, while the engine tests run without it.
 */
#include "config/config.h"
#include "config/configdata.h"
#include "config/stylesheet.h"
#include "support/testenv.h"
#include "utils/loghandlers.h"
#include "utils/templates.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarn::test_stylesheet {

using configdata::Catalogue;

// Covers the kinds of values that templates treat differently: colours kept as text (QssColor),
// colours held as QColor (QtColor), a mapping, a list, a number, a bool and a renamed option. The
// defaults are the values expected in the tests below.
const QByteArray catalogue_yaml =
    "colors.statusbar.normal.bg:\n  type: QssColor\n  default: black\n  desc: d\n"
    "colors.statusbar.normal.fg:\n  type: QtColor\n  default: '#ff0000'\n  desc: d\n"
    "colors.tabs.bar.bg:\n  type: QssColor\n  default: '#555555'\n  desc: d\n"
    "fonts.statusbar:\n  type: Font\n  default: bold 10pt Sans\n  desc: d\n"
    "hints.padding:\n  type: Padding\n  default: {top: 0, bottom: 1, left: 3, right: 3}\n  desc: d\n"
    "hints.radius:\n  type: {name: Int, minval: 0}\n  default: 3\n  desc: d\n"
    "tabs.position:\n  type: {name: String, valid_values: [top, bottom]}\n  default: top\n  desc: d\n"
    "tabs.show:\n  type: Bool\n  default: true\n  desc: d\n"
    "zoom.levels:\n  type: {name: List, valtype: Int}\n  default: [25, 50]\n  desc: d\n"
    "colors.old_bg:\n  renamed: colors.statusbar.normal.bg\n";

// Runs the action and returns the message of the error it throws. An empty text means that nothing
// was thrown; exceptions of other types pass through and fail the test.
QString error_text(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &e) {
        return e.text();
    } catch (const std::logic_error &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

class StyleSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The catalogue goes in first, so that the config starts with these options. Repeating the
        // setup for each test keeps a changed option from reaching the next one.
        configdata::set_data(Catalogue::parse(catalogue_yaml));
        config::init();
        stylesheet::init();
    }

    // Goes through the config itself, so a call has the full effect of an option change: the cache
    // is emptied and affected widgets are updated.
    static void set(const char *option, const QVariant &value)
    {
        config::instance().set_obj(QString::fromLatin1(option), value);
    }

    // Renders since the last option change (the cache is emptied on every
    // change, so every render since then was a miss).
    static qint64 renders() { return stylesheet::render_cache_info().misses; }
};

// ---- rendering --------------------------------------------------------------------------

TEST_F(StyleSheetTest, RendersOptionValuesForStyleSheets)
{
    struct Case
    {
        const char *stylesheet;
        const char *expected;
    };
    // A QtColor is printed as rgba() with or without the filter, while the filter passes a colour
    // kept as text through unchanged. The last case shows that nothing is HTML-escaped, since
    // entities would break a style sheet.
    const Case cases[] = {
        {"a { color: {{ conf.colors.statusbar.normal.bg }}; }", "a { color: black; }"},
        {"{{ conf.colors.statusbar.normal.fg }}", "rgba(255, 0, 0, 255)"},
        {"{{ conf.colors.statusbar.normal.fg|qcolor_to_qsscolor }}", "rgba(255, 0, 0, 255)"},
        {"{{ conf.colors.tabs.bar.bg|qcolor_to_qsscolor }}", "#555555"},
        {"font: {{ conf.fonts.statusbar }};", "font: bold 10pt Sans;"},
        {"{{ conf.hints.padding.top }} {{ conf.hints.padding.bottom }} {{ conf.hints.padding.left }} "
         "{{ conf.hints.padding.right }}",
         "0 1 3 3"},
        {"{{ conf.hints.radius }}px", "3px"},
        {"{% if conf.tabs.show %}shown{% else %}hidden{% endif %}", "shown"},
        {"{% for level in conf.zoom.levels %}{{ level }};{% endfor %}", "25;50;"},
        {"{{ conf.tabs.position|upper }} <&> \"'", "TOP <&> \"'"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(stylesheet::render_stylesheet(c.stylesheet), c.expected) << c.stylesheet;
}

TEST_F(StyleSheetTest, QtColorWithAlphaBecomesRgba)
{
    set("colors.statusbar.normal.fg", QStringLiteral("rgba(1, 2, 3, 4)"));
    // The alpha stays a number from 0 to 255, so 4 comes back as 4 and not as a fraction.
    EXPECT_EQ(stylesheet::render_stylesheet("{{ conf.colors.statusbar.normal.fg }}"), "rgba(1, 2, 3, 4)");
}

// ---- options used by a template ---------------------------------------------------------------

TEST_F(StyleSheetTest, FindsTheOptionsATemplateUses)
{
    struct Case
    {
        const char *stylesheet;
        QStringList options;
    };
    // Names count inside tags where "conf" is the root. Filter arguments and an index such as
    // other[conf.tabs.position] therefore count, but l.conf.tabs, quoted texts, comments and plain
    // style sheet text do not. Access to a member of the padding yields the option itself,
    // hints.padding.
    const Case cases[] = {
        {"{{ conf.colors.statusbar.normal.bg }}", {"colors.statusbar.normal.bg"}},
        {"{{ conf.hints.padding['top'] }}px", {"hints.padding"}},
        {"{{ conf.hints.padding[\"left\"] }}", {"hints.padding"}},
        {"{{ conf.hints.padding.top }}px {{conf.hints.padding.left}}", {"hints.padding"}},
        {"{{ conf.colors.statusbar.normal.fg|qcolor_to_qsscolor }}", {"colors.statusbar.normal.fg"}},
        {"{{ conf.tabs.position|default:conf.colors.tabs.bar.bg }}",
         {"tabs.position", "colors.tabs.bar.bg"}},
        {"{% if conf.tabs.show and not conf.hints.radius %}x{% endif %}", {"tabs.show", "hints.radius"}},
        {"{% for l in conf.zoom.levels %}{{ l.conf.tabs }}{% endfor %}", {"zoom.levels"}},
        {"{{ other[conf.tabs.position].conf.hints.radius }}", {"tabs.position"}},
        {"{{ 'conf.tabs.show' }} {{ \"conf.tabs.show\" }} {# conf.tabs.show #}", {}},
        {"QWidget { conf.tabs.show: 1 }", {}},
        {"{{ conf }} {{ myconf.tabs.show }} {{ conf_x.tabs.show }} {{ 1.5 }}", {}},
        {"{{ conf.fonts.statusbar }}\n{% if x %}\n{{ conf.fonts.statusbar }}{% endif %}",
         {"fonts.statusbar"}},
    };
    for (const Case &c : cases) {
        // Compared as sets: order does not matter, and an option used twice appears once.
        const QSet<QString> expected(c.options.cbegin(), c.options.cend());
        EXPECT_EQ(stylesheet::template_config_variables(c.stylesheet), expected) << c.stylesheet;
    }
}

TEST(StyleSheetChains, ChainsFromOneRoot)
{
    struct Case
    {
        const char *text;
        QVector<QStringList> chains;
    };
    // Unlike the set of options, chains keep their order and their repeats. A chain ends at the
    // first index access, so conf.a['b'].c gives just "a", and a name bound by "with" is not
    // followed further. Escaped quotes must not end a quoted text early.
    const Case cases[] = {
        {"{{ conf.a.b.c }}", {{"a", "b", "c"}}},
        {"{{ conf.a['b'].c }}", {{"a"}}},
        {"{{ conf.a.0.b|f:conf.x }}{{ conf.a.0.b }}", {{"a", "0", "b"}, {"x"}, {"a", "0", "b"}}},
        {"{{ x[conf.y.z] }}", {{"y", "z"}}},
        {"{% with conf.s as c %}{{ c.t }}{% endwith %}", {{"s"}}},
        {"{{ \"it's conf.q\" }} {{ 'say \\'conf.q\\'' }}", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(templates::variable_chains(c.text, "conf"), c.chains) << c.text;
}

TEST_F(StyleSheetTest, UnknownOptionsAreRefused)
{
    struct Case
    {
        const char *stylesheet;
        const char *message;
    };
    // A group such as "colors" is not an option, and an old name is refused with a hint at the new
    // one. In the last case the first name is valid, so the scan has to go on to the second, and
    // the name in the message stops before the index.
    const Case cases[] = {
        {"{{ conf.colors.nope.bg }}", "No option 'colors.nope.bg'"},
        {"{{ conf.colors }}", "No option 'colors'"},
        {"{{ conf.colors.old_bg }}",
         "No option 'colors.old_bg' (this option was renamed to 'colors.statusbar.normal.bg')"},
        // Past an option only members of its value may follow.
        {"{{ conf.colors.statusbar.normal.bg.foo }}", "No option 'colors.statusbar.normal.bg.foo'"},
        {"{{ conf.fonts.statusbar.family }}", "No option 'fonts.statusbar.family'"},
        {"{{ conf.hints.padding.middle }}", "No option 'hints.padding.middle'"},
        {"{{ conf.hints.padding.top.more }}", "No option 'hints.padding.top.more'"},
        {"{{ conf.zoom.levels.0 }}", "No option 'zoom.levels.0'"},
        {"{{ conf.hints.padding.top }} {{ conf.colors.statusbar.normal.bg.foo['x'] }}",
         "No option 'colors.statusbar.normal.bg.foo'"},
    };
    for (const Case &c : cases) {
        // Scanning and rendering must refuse with the same message.
        EXPECT_EQ(error_text([&] { stylesheet::template_config_variables(c.stylesheet); }), c.message)
            << c.stylesheet;
        EXPECT_EQ(error_text([&] { stylesheet::render_stylesheet(c.stylesheet); }), c.message)
            << c.stylesheet;
        // Without updates no observer is needed, yet an unknown option must be refused all the
        // same.
        for (const bool update : {true, false}) {
            QLabel label;
            label.setStyleSheet("QLabel {}");
            EXPECT_THROW(stylesheet::set_register(&label, c.stylesheet, update), configexc::NoOptionError);
            // The refusal comes before the widget is touched: the old sheet stays and no observer
            // is left as a child.
            EXPECT_EQ(label.styleSheet(), "QLabel {}");
            EXPECT_TRUE(label.children().isEmpty());
        }
    }
}

// ---- registering widgets -------------------------------------------------------------------------

const char *const statusbar_sheet = "QLabel { background-color: {{ conf.colors.statusbar.normal.bg }}; }";

TEST_F(StyleSheetTest, RegisteredWidgetFollowsItsOptions)
{
    QLabel label;
    {
        // The block ends the capture after the registration, whose log line holds the class name
        // and the rendered sheet.
        log::LogCapture capture;
        stylesheet::set_register(&label, statusbar_sheet);
        EXPECT_TRUE(capture.messages().contains("stylesheet for QLabel: QLabel { background-color: black; }"))
            << capture.messages().join('\n').toStdString();
    }
    EXPECT_EQ(label.styleSheet(), "QLabel { background-color: black; }");

    set("colors.statusbar.normal.bg", QStringLiteral("blue"));
    EXPECT_EQ(label.styleSheet(), "QLabel { background-color: blue; }");
    // The change emptied the cache, and the one observer then rendered once.
    EXPECT_EQ(renders(), 1);

    set("tabs.position", QStringLiteral("bottom"));
    // A change of an option the sheet does not use empties the cache too, but the label is not
    // rendered again.
    EXPECT_EQ(renders(), 0);
    EXPECT_EQ(stylesheet::render_cache_info().currsize, 0);
    EXPECT_EQ(label.styleSheet(), "QLabel { background-color: blue; }");

    // Going back to the default also counts as a change, so the label follows without a new
    // registration.
    config::instance().unset("colors.statusbar.normal.bg");
    EXPECT_EQ(label.styleSheet(), "QLabel { background-color: black; }");
}

TEST_F(StyleSheetTest, OnlyObserversOfTheChangedOptionRender)
{
    QLabel bar;
    QLabel tabs;
    QLabel tabs_twin;
    const QString tabs_sheet = QStringLiteral("QLabel { background: {{ conf.colors.tabs.bar.bg }}; }");
    stylesheet::set_register(&bar, statusbar_sheet);
    stylesheet::set_register(&tabs, tabs_sheet);
    stylesheet::set_register(&tabs_twin, tabs_sheet);

    set("colors.tabs.bar.bg", QStringLiteral("green"));
    EXPECT_EQ(renders(), 1);  // the twin shares the rendering
    // Of the two labels with the same template, the first one updated misses and the second finds
    // its result.
    EXPECT_EQ(stylesheet::render_cache_info().hits, 1);
    EXPECT_EQ(tabs.styleSheet(), "QLabel { background: green; }");
    EXPECT_EQ(tabs_twin.styleSheet(), "QLabel { background: green; }");
    EXPECT_EQ(bar.styleSheet(), "QLabel { background-color: black; }");
}

TEST_F(StyleSheetTest, WithoutUpdatesTheSheetIsSetOnce)
{
    QLabel label;
    stylesheet::set_register(&label, statusbar_sheet, false);
    EXPECT_EQ(label.styleSheet(), "QLabel { background-color: black; }");
    // No child object means no observer, which is why the change below has no effect on the label.
    EXPECT_TRUE(label.children().isEmpty());

    set("colors.statusbar.normal.bg", QStringLiteral("blue"));
    EXPECT_EQ(renders(), 0);
    EXPECT_EQ(label.styleSheet(), "QLabel { background-color: black; }");
}

TEST_F(StyleSheetTest, ObserverEndsWithItsWidget)
{
    auto label = std::make_unique<QLabel>();
    stylesheet::set_register(label.get(), statusbar_sheet);
    ASSERT_EQ(label->children().size(), 1);
    // QPointer turns null when its object is deleted, so the check after reset() never touches
    // freed memory.
    QPointer<QObject> observer = label->children().first();
    // Deleting the label deletes its children, and the observer is one of them.
    label.reset();
    EXPECT_TRUE(observer.isNull());

    set("colors.statusbar.normal.bg", QStringLiteral("blue"));
    // A later change must not reach the deleted widget.
    EXPECT_EQ(renders(), 0);
}

TEST_F(StyleSheetTest, ObserverFollowsAnOptionUsedWithIndexAccess)
{
    QWidget widget;
    // The template reads one side, but what has to be observed is the whole option hints.padding,
    // which is also what gets set below.
    stylesheet::set_register(&widget, "QWidget { padding-top: {{ conf.hints.padding.top }}px; }");
    set("hints.padding",
        QVariant::fromValue(OrderedMap{{"top", 7}, {"bottom", 1}, {"left", 3}, {"right", 3}}));
    EXPECT_EQ(widget.styleSheet(), "QWidget { padding-top: 7px; }");
}

// A widget class with its own template.
class SheetWidget : public QWidget
{
    Q_OBJECT

public:
    // set_register() without a template takes it from the class of the widget passed, so it has to
    // be a public static member with exactly this name.
    static inline const QString STYLESHEET = QStringLiteral("QWidget { font: {{ conf.fonts.statusbar }}; }");
};

TEST_F(StyleSheetTest, ClassTemplateIsTheDefault)
{
    SheetWidget following;
    SheetWidget once;
    log::LogCapture capture;
    stylesheet::set_register(&following);
    // With no template given, the second argument is the update flag, so this widget keeps its
    // first sheet.
    stylesheet::set_register(&once, false);
    EXPECT_TRUE(capture.messages().contains("stylesheet for SheetWidget: QWidget { font: bold 10pt Sans; }"))
        << capture.messages().join('\n').toStdString();
    EXPECT_EQ(following.styleSheet(), "QWidget { font: bold 10pt Sans; }");

    set("fonts.statusbar", QStringLiteral("12pt Serif"));
    EXPECT_EQ(following.styleSheet(), "QWidget { font: 12pt Serif; }");
    EXPECT_EQ(once.styleSheet(), "QWidget { font: bold 10pt Sans; }");

    // An explicit template wins over the class's own.
    SheetWidget other;
    stylesheet::set_register(&other, "QWidget { color: red; }");
    EXPECT_EQ(other.styleSheet(), "QWidget { color: red; }");
}

// ---- the rendering cache -----------------------------------------------------------------------------

TEST_F(StyleSheetTest, RenderCacheKeepsTheNewest128)
{
    // Gives a different template text for each number and uses no options, so cache entries depend
    // on the text alone.
    const auto sheet = [](int i) { return QStringLiteral("a { margin: %1px; }").arg(i); };
    for (int i = 0; i < 128; ++i)
        stylesheet::render_stylesheet(sheet(i));
    EXPECT_EQ(stylesheet::render_cache_info().currsize, 128);
    EXPECT_EQ(stylesheet::render_cache_info().maxsize, 128);

    stylesheet::render_stylesheet(sheet(0));  // now the most recently used
    EXPECT_EQ(stylesheet::render_cache_info().hits, 1);
    stylesheet::render_stylesheet(sheet(128));  // drops sheet 1, the least recently used
    EXPECT_EQ(stylesheet::render_cache_info().currsize, 128);

    // Remembers the count, so that the next checks see just their own lookups: sheet 0 adds no
    // miss, and sheet 1, dropped before, adds one.
    const qint64 misses = stylesheet::render_cache_info().misses;
    EXPECT_EQ(stylesheet::render_stylesheet(sheet(0)), "a { margin: 0px; }");
    EXPECT_EQ(stylesheet::render_cache_info().misses, misses);
    EXPECT_EQ(stylesheet::render_stylesheet(sheet(1)), "a { margin: 1px; }");
    EXPECT_EQ(stylesheet::render_cache_info().misses, misses + 1);

    set("tabs.show", false);
    // None of these sheets uses an option, yet a change still empties the whole cache.
    EXPECT_EQ(stylesheet::render_cache_info().currsize, 0);
}

// ---- the template engine -----------------------------------------------------------------------------

TEST(StyleSheetEngine, EscapingModes)
{
    // Holds the five characters that HTML escaping replaces: both angle brackets, the ampersand
    // and both quotes.
    const QVariantHash context{{"v", R"(<a href="x">Tom & Jerry's</a>)"}};
    struct Case
    {
        templates::Escaping escaping;
        const char *text;
        const char *expected;
    };
    const char *const escaped = "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#x27;s&lt;/a&gt;";
    const char *const raw = R"(<a href="x">Tom & Jerry's</a>)";
    // Html escapes unless the template turns it off with "safe" or an autoescape block; None
    // escapes just where a filter asks for it.
    const Case cases[] = {
        {templates::Escaping::Html, "{{ v }}", escaped},
        {templates::Escaping::Html, "{{ v|safe }}", raw},
        {templates::Escaping::Html, "{% autoescape off %}{{ v }}{% endautoescape %}", raw},
        {templates::Escaping::None, "{{ v }}", raw},
        {templates::Escaping::None, "{{ v|escape }}", escaped},
        {templates::Escaping::None, "{{ v|force_escape }}", escaped},
    };
    for (const Case &c : cases) {
        // The mode is fixed when an engine is built, so each case needs its own.
        const templates::Engine engine(c.escaping);
        EXPECT_EQ(engine.render_string(c.text, context), c.expected) << c.text;
    }
    EXPECT_EQ(templates::escape_html(raw), escaped);
}

TEST(StyleSheetEngine, TemplateFilesWithInheritance)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&dir](const char *name, const QByteArray &content) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    write("base.html", "<title>{{ title }}</title>{% block content %}{% endblock %}");
    // Fills the block of the base page and includes another file inside a loop, where the included
    // file sees the loop variable i.
    write("page.html", "{% extends \"base.html\" %}{% block content %}{% for i in items %}"
                       "<li class=\"{{ i }}\">{% include \"item.html\" %}</li>{% endfor %}"
                       "{% endblock %}");
    write("item.html", "[{{ i|upper }}]");

    // The first directory does not exist and must be passed over, so that the second one is still
    // searched.
    const templates::Engine engine(templates::Escaping::Html, {dir.path() + "/missing", dir.path()});
    // The filter runs before escaping: x" becomes X" and then X&quot;, where the other order would
    // have uppercased the entity as well.
    EXPECT_EQ(engine.render("page.html", {{"title", "A & B"}, {"items", QVariantList{"x\"", "y"}}}),
              "<title>A &amp; B</title><li class=\"x&quot;\">[X&quot;]</li><li class=\"y\">[Y]</li>");
    EXPECT_EQ(error_text([&] { engine.get_template("nothere.html"); }),
              "Error in template nothere.html: Template not found, nothere.html");
}

TEST(StyleSheetEngine, BrokenTemplatesAreErrors)
{
    const templates::Engine engine(templates::Escaping::None);
    // An unknown filter is already an error when the text is parsed, and the message names the
    // template given as the second argument.
    EXPECT_EQ(error_text([&] { engine.from_string("{{ x|nosuchfilter }}", "sheet"); }),
              "Error in template sheet: Unknown filter: nosuchfilter, line 0, sheet");
    EXPECT_THROW(engine.from_string("{% if %}"), templates::TemplateError);
    // A missing include is not noticed while parsing; it fails when the template is rendered.
    const templates::Template include = engine.from_string("{% include \"gone.html\" %}", "inc");
    EXPECT_THROW(include.render(), templates::TemplateError);
    // Rendered again on purpose: the first failure must not make the second attempt pass in
    // silence.
    EXPECT_THROW(include.render(), templates::TemplateError);
    // An unknown variable is no error and renders as nothing, while the literal 3 is printed.
    EXPECT_EQ(engine.render_string("{{ unknown.name }}|{{ 3 }}"), "|3");
}

TEST(StyleSheetEngine, FiltersFromTheProgram)
{
    ASSERT_TRUE(templates::filters_available());
    // Filters are registered for the whole process and a name can be taken once, so the static
    // keeps a repeated run of this test from registering it again.
    static const bool registered = [] {
        templates::register_filter("stylesheet_test_twice",
                                   [](const QVariant &value, const QVariant &argument) {
                                       // Without an argument in the template the filter gets an
                                       // invalid QVariant and repeats the value twice.
                                       const int times = argument.isValid() ? argument.toInt() : 2;
                                       return value.toString().repeated(times);
                                   });
        return true;
    }();
    ASSERT_TRUE(registered);
    const templates::Engine engine(templates::Escaping::Html);
    // The filter's result is still escaped: "<" becomes "<<" and then two entities, or three with
    // the argument 3.
    EXPECT_EQ(engine.render_string("{{ v|stylesheet_test_twice }} {{ v|stylesheet_test_twice:3 }}",
                                   {{"v", "<"}}),
              "&lt;&lt; &lt;&lt;&lt;");
    EXPECT_EQ(engine.render_string("{{ c|qcolor_to_qsscolor }}", {{"c", QColor(10, 20, 30, 40)}}),
              "rgba(10, 20, 30, 40)");
    // The name is taken already, so the call is refused with this message and the null function is
    // never called.
    EXPECT_EQ(error_text([] { templates::register_filter("qcolor_to_qsscolor", nullptr); }),
              "Template filter qcolor_to_qsscolor is registered already");
}

}  // namespace tarn::test_stylesheet

#include "test_stylesheet.moc"
