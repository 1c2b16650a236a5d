// The late start-up of the configuration: the dialog with the errors of the
// configuration files, the font defaults and the fonts that refer to them.

#include "config/config.h"
#include "config/configdata.h"
#include "config/configinit.h"
#include "config/configtypes_fonts.h"
#include "config/statefile.h"

#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTextDocument>

#include <memory>

#include <gtest/gtest.h>

namespace tarn::test_configinit {

using configdata::Catalogue;
using configtypes::FontBase;

// ---- font defaults ---------------------------------------------------------------------

const QByteArray font_catalogue =
    "fonts.default_family:\n  type: {name: ListOrValue, none_ok: true, valtype: String}\n"
    "  default: []\n  desc: d\n"
    "fonts.default_size:\n  type: String\n  default: 10pt\n  desc: d\n"
    "fonts.family_ref:\n  type: Font\n  default: 10pt default_family\n  desc: d\n"
    "fonts.plain:\n  type: Font\n  default: 10pt Foo\n  desc: d\n"
    "fonts.size_ref:\n  type: Font\n  default: default_size Bar\n  desc: d\n"
    "fonts.unset:\n  type: {name: Font, none_ok: true}\n  default: null\n  desc: d\n"
    "fonts.family_name:\n  type: FontFamily\n  default: Foo default_family\n  desc: d\n"
    "fonts.customised:\n  type: Font\n  default: 10pt Foo\n  desc: d\n"
    "fonts.customised_plain:\n  type: Font\n  default: default_size default_family\n  desc: d\n"
    "tabs.title:\n  type: String\n  default: 10pt default_family\n  desc: d\n";

// Every test starts from the small catalogue above and two values set on top of it. Results are
// read in two ways: names() gives what was announced, cached() gives what a reader of the cache
// now gets.
class ConfigFontDefaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FontBase::clear_defaults();
        configdata::set_data(Catalogue::parse(font_catalogue));
        config::init();
        config::Config &store = config::instance();
        // The current value decides, not the catalogue default. fonts.customised has a default
        // without placeholders but a value with both, so it is in `referring`;
        // fonts.customised_plain is the reverse and is left out.
        store.set_obj("fonts.customised", "bold default_size default_family");
        store.set_obj("fonts.customised_plain", "12pt Foo");
    }
    // The font defaults are shared by the whole process.
    void TearDown() override { FontBase::clear_defaults(); }

    // The options announced, sorted: the fonts are announced while the
    // change of the default is still being delivered.
    static QStringList names(const QSignalSpy &spy)
    {
        // Duplicates are kept, so a font announced twice makes the comparison fail.
        QStringList result;
        for (const QList<QVariant> &arguments : spy)
            result << arguments.at(0).toString();
        result.sort();
        return result;
    }

    static QString cached(const char *option) { return config::cache()[option].toString(); }

    // The fonts whose global values refer to the defaults, sorted.
    const QStringList referring = {"fonts.customised", "fonts.family_name", "fonts.family_ref",
                                   "fonts.size_ref"};

    static QStringList sorted(QStringList names)
    {
        names.sort();
        return names;
    }
};

TEST_F(ConfigFontDefaults, LateInitSetsTheDefaultsAndAnnouncesTheFontsUsingThem)
{
    config::Config &store = config::instance();
    // Set before late_init(), which must pick up these values and not the catalogue's empty list
    // and 10pt.
    store.set_obj("fonts.default_family", QVariantList{"Tarn Sans", "Mono"});
    store.set_obj("fonts.default_size", "11pt");
    // Read (and cached) before the defaults exist.
    EXPECT_EQ(cached("fonts.family_ref"), "10pt default_family");

    // Created after the two set_obj() calls, so it records only what late_init() announces.
    QSignalSpy changed(&store, &config::Config::changed);
    ASSERT_TRUE(configinit::late_init(true));
    EXPECT_EQ(FontBase::default_family(), QString("\"Tarn Sans\", Mono"));
    EXPECT_EQ(FontBase::default_size(), QString("11pt"));
    // fonts.unset is null, and tabs.title holds the word default_family but is a String, so
    // neither is announced.
    EXPECT_EQ(names(changed), referring);
    EXPECT_EQ(cached("fonts.family_ref"), "10pt \"Tarn Sans\", Mono");
    EXPECT_EQ(cached("fonts.size_ref"), "11pt Bar");
    EXPECT_EQ(cached("fonts.customised"), "bold 11pt \"Tarn Sans\", Mono");
}

TEST_F(ConfigFontDefaults, ChangedDefaultsAreAnnouncedForTheFontsUsingThem)
{
    config::Config &store = config::instance();
    // No family is set here and the catalogue's default is an empty list, so the system's family
    // is used; the size is the catalogue's 10pt.
    ASSERT_TRUE(configinit::late_init(true));
    // Read (and cached) with the first defaults.
    const QString system_family = configtypes::FontFamilies::from_system_default().to_str();
    EXPECT_EQ(cached("fonts.family_ref"), "10pt " + system_family);

    struct Case
    {
        const char *option;
        QVariant value;
        QStringList announced;  // besides the option itself
        const char *family_ref;
        const char *size_ref;
    };
    // The rows run on one store and build on each other: the second changes only the size, so
    // family_ref still shows the Serif of the first. A font that refers to either default is
    // announced for both: fonts.family_ref is announced for the new size although its text stays
    // 10pt Serif.
    const Case cases[] = {
        {"fonts.default_family", QVariantList{"Serif"}, referring, "10pt Serif", "10pt Bar"},
        {"fonts.default_size", "12pt", referring, "10pt Serif", "12pt Bar"},
        {"fonts.default_family", "Tarn Mono", referring, "10pt \"Tarn Mono\"", "12pt Bar"},
        {"fonts.plain", "11pt Foo", {}, "10pt \"Tarn Mono\"", "12pt Bar"},
        {"tabs.title", "x", {}, "10pt \"Tarn Mono\"", "12pt Bar"},
    };
    for (const Case &c : cases) {
        QSignalSpy changed(&store, &config::Config::changed);
        store.set_obj(c.option, c.value);
        EXPECT_EQ(names(changed), sorted(QStringList{c.option} + c.announced)) << c.option;
        EXPECT_EQ(cached("fonts.family_ref"), c.family_ref) << c.option;
        EXPECT_EQ(cached("fonts.size_ref"), c.size_ref) << c.option;
        // fonts.plain has no placeholder, so its cached text equals the stored one: 10pt Foo in
        // the first three rows, 11pt Foo from the fourth on.
        EXPECT_EQ(cached("fonts.plain"), store.get_obj("fonts.plain").toString()) << c.option;
    }

    // Late start-up again (on the same store) keeps one updater.
    ASSERT_TRUE(configinit::late_init(true));
    // A second updater would announce each referring font twice, and the list would then be longer
    // than expected.
    QSignalSpy changed(&store, &config::Config::changed);
    // unset() falls back to the catalogue's 10pt, so fonts.size_ref goes from 12pt Bar to 10pt
    // Bar.
    store.unset("fonts.default_size");
    EXPECT_EQ(names(changed), sorted(QStringList{"fonts.default_size"} + referring));
    EXPECT_EQ(cached("fonts.size_ref"), "10pt Bar");
}

// ---- error dialog -----------------------------------------------------------------------

TEST(ConfigErrorDialog, ShowsTheErrorListAsRichText)
{
    const configexc::ConfigFileErrors error(
        "autoconfig.yml",
        {configexc::ConfigErrorDesc::message("While reading",
                                             "Can't read config from incompatible newer version"),
         configexc::ConfigErrorDesc::message("While parsing 'x'", "value <b> is not a dict")});
    const std::unique_ptr<QMessageBox> dialog(configinit::error_dialog(error));
    EXPECT_EQ(dialog->windowTitle(), "Error while reading config");
    EXPECT_EQ(dialog->icon(), QMessageBox::Warning);
    // qt_msgbox_label is the object name Qt gives the label that holds the text of a message box.
    const auto *label = dialog->findChild<QLabel *>("qt_msgbox_label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::RichText);
    // Rendering the HTML compares what the reader sees. If the message were not escaped, its <b>
    // would be taken for a tag and be missing from the plain text; simplified() evens out line
    // breaks and indentation.
    QTextDocument shown;
    shown.setHtml(label->text());
    EXPECT_EQ(shown.toPlainText().simplified(),
              "Errors occurred while reading autoconfig.yml: "
              "While reading: Can't read config from incompatible newer version "
              "While parsing 'x': value <b> is not a dict");
}

}  // namespace tarn::test_configinit
