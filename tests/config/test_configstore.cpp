/*
 * Exercises the settings layer from YAML catalogue parsing up to key bindings. The catalogue tests
 * parse small YAML texts directly, while the store tests install a shared catalogue with set_data
 * and build a Config over a recording autoconfig store, so values, changed signals and persistence
 * calls can be checked together. The key binding tests add a KeyConfig on top of that same store.
 * The installed catalogue is shared state: it has to be in place before a Config is built, and it
 * stays until another test replaces it.
 */
#include "config/config.h"
#include "config/configdata.h"
#include "config/keyconfig.h"
#include "commands/command.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tarn::test_configstore {

using config::Config;
using configdata::Catalogue;

// Turns a parse failure into its message so cases can compare plain strings. An empty result means
// the parse succeeded; exceptions outside ConfigError pass through and fail the test.
QString catalogue_error(const QByteArray &yaml, const QStringList &qt = {})
{
    try {
        Catalogue::parse(yaml, qt);
    } catch (const configexc::ConfigError &e) {
        return e.text();
    }
    return QString();
}

// The two-space indent makes this continue the option opened just before it. It supplies the
// default and desc, so a case fails only for the fault it is about.
const QByteArray option_tail = "  default: true\n  desc: d\n";

TEST(ConfigCatalogue, ReaderErrors)
{
    struct Case
    {
        QByteArray yaml;
        QString message;
    };
    // Key lists in the messages follow the order in the YAML. The shadowing case exists because
    // a.b cannot be both an option and the prefix of a.b.c.
    const Case cases[] = {
        {"x:\n  renamed: y\n  type: Bool\n" + option_tail,
         "Invalid keys ['renamed', 'type', 'default', 'desc'] for x"},
        {"x:\n  type: Bool\n  desc: d\n", "Invalid keys ['type', 'desc'] for x"},
        {"x:\n  deleted: 1\n", "Invalid deleted value: 1"},
        {"a.b:\n  type: Bool\n" + option_tail + "a.b.c:\n  type: Bool\n" + option_tail,
         "Shadowing keys a.b and a.b.c"},
        {"x:\n  renamed: y\n", "Renaming x to unknown y"},
        {"x:\n  type: Bool\n  backend: {QtWebEngine: true}\n" + option_tail,
         "Invalid node for x while reading backends: {\"QtWebEngine\": true}"},
        {"x:\n  type: Bool\n  backend: Gecko\n" + option_tail,
         "Invalid node for x while reading backends: Gecko"},
        {"x:\n  type: Nonsense\n" + option_tail, "Did not find type Nonsense for x"},
        {"x:\n  type: [Bool]\n" + option_tail, "Invalid node for x while reading type: [\"Bool\"]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(catalogue_error(c.yaml), c.message) << c.yaml.toStdString();
}

TEST(ConfigCatalogue, OptionsMigrationsAndPrefixes)
{
    const Catalogue catalogue = Catalogue::parse(
        "tabs.position:\n  type: String\n  default: top\n  desc: Where.\n"
        "tabs.title.format:\n  type: String\n  default: x\n  desc: Title.\n"
        "  supports_pattern: true\n  restart: true\n"
        "old.name:\n  renamed: tabs.position\n"
        "gone:\n  deleted: yes\n"
        "short:\n  type: {name: List, valtype: {name: String, minlen: 2}}\n  default: []\n"
        "  desc: d\n"
        "engine:\n  type: Bool\n  default: true\n  desc: d\n"
        "  backend: {QtWebEngine: Qt 5.15, QtWebKit: false}\n",
        {"5.15.2", "5.15.2"});
    // Six entries are parsed, but old.name and gone become migrations, which leaves four options.
    ASSERT_EQ(catalogue.options().size(), 4);
    EXPECT_EQ(catalogue.options().at(0).name, "tabs.position");
    const configdata::Option *title = catalogue.find("tabs.title.format");
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->supports_pattern);
    EXPECT_TRUE(title->restart);
    EXPECT_FALSE(title->no_autoconfig);
    // An option without a backend key is available on both backends.
    EXPECT_EQ(title->backends.size(), 2);
    EXPECT_EQ(catalogue.migrations().renamed.value("old.name"), "tabs.position");
    EXPECT_TRUE(catalogue.migrations().deleted.contains("gone"));
    // The condition Qt 5.15 is met by 5.15.2, so QtWebEngine is listed, while the plain false
    // keeps QtWebKit out.
    EXPECT_EQ(catalogue.find("engine")->backends,
              QVector<usertypes::Backend>{usertypes::Backend::QtWebEngine});
    EXPECT_TRUE(catalogue.find("engine")->raw_backends.isValid());
    // Only the first version string falls below 5.15 here, and that alone is enough to rule
    // QtWebEngine out. With QtWebKit set to false, no backend is left.
    const Catalogue old_qt = Catalogue::parse(
        "engine:\n  type: Bool\n  default: true\n  desc: d\n"
        "  backend: {QtWebEngine: Qt 5.15, QtWebKit: false}\n",
        {"5.14.2", "5.15.2"});
    EXPECT_TRUE(old_qt.find("engine")->backends.isEmpty());

    const configtypes::TypePtr short_type = catalogue.find("short")->typ;
    // The minlen of 2 belongs to the list's element type, so it is the string inside the list that
    // is measured: "ab" passes and "a" is refused.
    EXPECT_NO_THROW(short_type->to_py(QVariantList{"ab"}));
    EXPECT_THROW(short_type->to_py(QVariantList{"a"}), configexc::ValidationError);

    // A prefix has to end at a dot. "tabs" and "tabs.title" lead to longer names, "tabs.position"
    // is a complete option, "tab" stops inside a segment, and the empty string does not count.
    for (const auto &c : {std::make_pair("tabs", true), std::make_pair("tabs.title", true),
                          std::make_pair("tabs.position", false), std::make_pair("tab", false),
                          std::make_pair("", false)})
        EXPECT_EQ(catalogue.is_valid_prefix(c.first), c.second) << c.first;
}

// Remembers what would be written to autoconfig.yml.
class RecordingYaml : public config::AutoconfigStore
{
public:
    // Records one line per call, such as "set tabs.show false global", where "global" stands for a
    // missing pattern. The three-argument form of arg substitutes in one pass, so a percent sign
    // inside a value is not expanded again.
    void set_obj(const QString &name, const QVariant &value, const config::Pattern &pattern) override
    {
        calls << QStringLiteral("set %1 %2 %3").arg(name, configexc::value_text(value),
                                                    pattern ? pattern->to_string() : "global");
    }
    void unset(const QString &name, const config::Pattern &pattern) override
    {
        calls << QStringLiteral("unset %1 %2").arg(name, pattern ? pattern->to_string() : "global");
    }
    void clear() override { calls << "clear"; }

    // Kept in call order, so tests can compare the whole list or just its last entry.
    QStringList calls;
};

// Only content.javascript.enabled supports patterns, and only bindings.default is barred from
// autoconfig. The two webkit options differ on purpose: one names a single backend, the other
// makes QtWebEngine depend on a Qt version.
const QByteArray test_catalogue =
    "tabs.position:\n  type: {name: String, valid_values: [top, bottom, left, right]}\n"
    "  default: top\n  desc: Where.\n"
    "tabs.show:\n  type: Bool\n  default: true\n  desc: Show.\n"
    "tabs.title.format:\n  type: String\n  default: '{title}'\n  desc: Title.\n"
    "content.javascript.enabled:\n  type: Bool\n  default: true\n  desc: JS.\n"
    "  supports_pattern: true\n"
    "zoom.levels:\n  type: {name: List, valtype: Int}\n  default: [25, 50, 100]\n  desc: Z.\n"
    "bindings.default:\n  type: {name: Dict, keytype: String, valtype: {name: Dict, keytype: "
    "String, valtype: String}}\n  no_autoconfig: true\n  desc: Defaults.\n"
    "  default:\n    normal:\n      o: set-cmd-text -s :open\n      '<Ctrl-o>': set-cmd-text -s "
    ":open\n      d: tab-close\n      gg: scroll-to-perc 0\n    insert:\n      '<Escape>': "
    "mode-leave\n"
    "bindings.commands:\n  type: {name: Dict, keytype: String, valtype: {name: Dict, keytype: "
    "String, valtype: {name: String, none_ok: true}, none_ok: true}}\n  default: {}\n"
    "  desc: User bindings.\n"
    "webkit.only:\n  type: Bool\n  default: false\n  desc: Old.\n  backend: QtWebKit\n"
    "webkit.cond:\n  type: Bool\n  default: false\n  desc: Old.\n"
    "  backend: {QtWebEngine: Qt 5.15, QtWebKit: true}\n"
    "tabs.old_position:\n  renamed: tabs.position\n"
    "tabs.gone:\n  deleted: true\n";

class ConfigStoreTest : public ::testing::Test
{
protected:
    // The catalogue goes in first because the new Config works from it. Version 5.14.0 is below
    // the 5.15 that webkit.cond asks for, which BackendChecks relies on.
    void SetUp() override
    {
        configdata::set_data(Catalogue::parse(test_catalogue, {"5.14.0", "5.14.0"}));
        store = std::make_unique<Config>(&yaml);
    }

    // Catches the common Error base, so one helper serves config, key and command failures. It
    // returns an empty string when the action does not throw.
    QString error_of(const std::function<void()> &action)
    {
        try {
            action();
        } catch (const Error &e) {
            return e.text();
        }
        return QString();
    }

    // Declared before the store, which is given a pointer to it: members are destroyed in reverse
    // order, so the recorder outlives the Config.
    RecordingYaml yaml;
    std::unique_ptr<Config> store;
};

TEST_F(ConfigStoreTest, UnknownRenamedAndDeletedOptions)
{
    EXPECT_EQ(error_of([&] { store->get("tabs.positionx"); }), "No option 'tabs.positionx'");
    EXPECT_EQ(error_of([&] { store->get("tabs.gone"); }),
              "No option 'tabs.gone' (this option was removed from tarnwick)");
    // The old name is refused with a hint to the new one; the write is not redirected to
    // tabs.position.
    EXPECT_EQ(error_of([&] { store->set_obj("tabs.old_position", "top"); }),
              "No option 'tabs.old_position' (this option was renamed to 'tabs.position')");
}

TEST_F(ConfigStoreTest, SettingValidatesAndAnnounces)
{
    QSignalSpy changed(store.get(), &Config::changed);
    EXPECT_EQ(store->get("tabs.position"), "top");
    // Validation comes before storing and announcing, so a refused value leaves both the signal
    // count and the old value untouched.
    EXPECT_THROW(store->set_obj("tabs.position", "middle"), configexc::ValidationError);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(store->get("tabs.position"), "top");

    store->set_obj("tabs.position", "left");
    store->set_obj("tabs.position", "left");
    // Setting the same value again still emits, so two identical calls give two signals.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(0), "tabs.position");
    // The text is converted by the option's type, so "false" becomes a real boolean. The last
    // argument asks for the value to be saved.
    store->set_str("tabs.show", "false", std::nullopt, true);
    EXPECT_EQ(store->get("tabs.show"), false);
    EXPECT_EQ(store->get_str("tabs.show"), "false");
    // Just one record: the set_obj calls above did not ask for saving, and the refused one never
    // got that far.
    EXPECT_EQ(yaml.calls, QStringList{"set tabs.show false global"});
}

TEST_F(ConfigStoreTest, UnsetAndClear)
{
    QSignalSpy changed(store.get(), &Config::changed);
    // The result tells whether a customized value was removed. With nothing to remove there is no
    // signal, yet the autoconfig store is still told.
    EXPECT_FALSE(store->unset("tabs.show", true));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(yaml.calls, QStringList{"unset tabs.show global"});

    store->set_obj("tabs.show", false);
    EXPECT_TRUE(store->unset("tabs.show"));
    // One signal came from the set and one from the unset that really removed something.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(store->get("tabs.show"), true);

    store->set_obj("tabs.show", false);
    // The fifth argument hides the value from the user config dump. It still counts as customized,
    // so clear must announce it.
    store->set_obj("tabs.position", "left", std::nullopt, false, true);
    changed.clear();
    store->clear(true);
    // One signal for each customized option, the hidden one included.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(store->get("tabs.position"), "top");
    EXPECT_EQ(yaml.calls.last(), "clear");
}

TEST_F(ConfigStoreTest, NoAutoconfigAndPatterns)
{
    // Bindings nest as mode, then key, then command.
    const QVariant bindings = QVariant::fromValue(
        OrderedMap{{"normal", QVariant::fromValue(OrderedMap{{"x", "nop"}})}});
    // The no_autoconfig rule applies only when saving is requested, so this plain call passes
    // while the one below with the save argument is refused.
    EXPECT_NO_THROW(store->set_obj("bindings.default", bindings));
    store->unset("bindings.default");
    EXPECT_EQ(error_of([&] { store->set_obj("bindings.default", bindings, std::nullopt, true); }),
              "The bindings.default setting can only be set in config.py!");
    // The first value was unset and the refused call stored nothing, so the option is back to its
    // default.
    EXPECT_FALSE(store->values("bindings.default").is_customized());

    const urlmatch::UrlPattern pattern("*://example.com/*");
    EXPECT_EQ(error_of([&] { store->set_str("tabs.show", "false", pattern); }),
              "The tabs.show setting does not support URL patterns!");
    store->set_obj("content.javascript.enabled", false, pattern);
    // The URL selects the value: example.com matches the pattern and gets false, while other.org
    // falls back to the default true.
    EXPECT_EQ(store->get("content.javascript.enabled", QUrl("https://example.com/a")), false);
    EXPECT_EQ(store->get("content.javascript.enabled", QUrl("https://other.org/")), true);
    EXPECT_EQ(store->get_obj_for_pattern("content.javascript.enabled", pattern), false);
    // A lookup by pattern does not fall back to the default; a pattern with no value of its own
    // yields the unset marker.
    EXPECT_TRUE(usertypes::is_unset(store->get_obj_for_pattern("content.javascript.enabled",
                                                               urlmatch::UrlPattern("*://x.org/*"))));
}

TEST_F(ConfigStoreTest, BackendChecks)
{
    EXPECT_NO_THROW(store->set_obj("webkit.only", true));  // no backend chosen yet
    store->set_backend(usertypes::Backend::QtWebEngine);
    EXPECT_EQ(error_of([&] { store->set_obj("webkit.only", true); }),
              "The webkit.only setting is not available with the QtWebEngine backend!");
    // The wording differs from webkit.only because this entry holds a version condition, which
    // 5.14.0 fails, and not a plain exclusion.
    EXPECT_EQ(error_of([&] { store->set_obj("webkit.cond", true); }),
              "The webkit.cond setting needs Qt 5.15 with the QtWebEngine backend!");
}

TEST_F(ConfigStoreTest, MutableCopies)
{
    QSignalSpy changed(store.get(), &Config::changed);
    QVariantList copy = store->get_obj("zoom.levels").toList();
    copy << 200;
    // Appending changed only the local list, so the store still holds the three default levels.
    EXPECT_EQ(store->get_obj("zoom.levels").toList().size(), 3);

    QVariant &mutable_levels = store->get_mutable_obj("zoom.levels");
    // Asking again before update_mutables returns the same object, so both callers would edit one
    // value.
    EXPECT_EQ(&store->get_mutable_obj("zoom.levels"), &mutable_levels);
    QVariantList levels = mutable_levels.toList();
    levels << 200;
    mutable_levels = levels;
    // This call turns the edit into a normal set. Both requests shared one object, so a single
    // signal follows and the list becomes 25, 50, 100, 200.
    store->update_mutables();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store->get("zoom.levels").toList().size(), 4);

    // A refused change still ends the registrations.
    QVariant &bad = store->get_mutable_obj("zoom.levels");
    bad = QVariantList{"x"};
    EXPECT_THROW(store->update_mutables(), configexc::ValidationError);
    // Would throw again if the bad value were still registered. The four levels from the accepted
    // change remain.
    store->update_mutables();
    EXPECT_EQ(store->get("zoom.levels").toList().size(), 4);
}

TEST_F(ConfigStoreTest, DumpUserconfig)
{
    EXPECT_EQ(store->dump_userconfig(), "<Default configuration>");
    store->set_obj("tabs.show", false, std::nullopt, false, true);
    // A hidden value does not show up, so the dump still reads as if nothing had been customized.
    EXPECT_EQ(store->dump_userconfig(), "<Default configuration>");
    store->set_obj("tabs.position", "left");
    store->set_obj("content.javascript.enabled", false, urlmatch::UrlPattern("*://x.org/*"));
    // The lines do not follow the order of setting: the pattern entry was set last but is printed
    // first, with its pattern in front of the name.
    EXPECT_EQ(store->dump_userconfig(),
              "*://x.org/*: content.javascript.enabled = false\ntabs.position = left");
}

TEST_F(ConfigStoreTest, ContainerAndCache)
{
    config::ConfigContainer top(*store);
    const config::ConfigReadResult tabs = top.read("tabs");
    // Stops the test here if no container came back, since the next line dereferences it.
    ASSERT_TRUE(tabs.container);
    EXPECT_EQ(tabs.container->read("position").value, "top");
    // Each child extends the prefix, so this reads tabs.title.format.
    EXPECT_EQ(top.child("tabs").child("title").read("format").value, "{title}");
    // Without a collector, errors reach the caller as exceptions.
    EXPECT_THROW(top.read("nope"), configexc::NoOptionError);
    top.child("tabs").write("position", "bottom");
    EXPECT_EQ(store->get("tabs.position"), "bottom");

    // From a configuration script, errors are collected and reading goes on.
    struct Collector : config::ConfigErrorCollector
    {
        void add_error(const QString &text, const Error &error) override
        {
            errors << text + ": " + error.text();
        }
        QStringList errors;
    } collector;
    config::ConfigContainer script(*store, &collector);
    const config::ConfigReadResult unknown = script.read("tabs").container->read("nope");
    // Even after an error a container is returned, so a script that chains further names can carry
    // on.
    EXPECT_TRUE(unknown.container.has_value());
    script.write("tabs.position", "middle");
    EXPECT_EQ(collector.errors,
              QStringList({"While getting 'tabs.nope': No option 'tabs.nope'",
                           "While setting 'tabs.position': Invalid value 'middle' - valid values: "
                           "top, bottom, left, right"}));
    // A pattern is refused when no collector is given, which limits patterns to containers made
    // for scripts.
    EXPECT_THROW(config::ConfigContainer(*store, nullptr, QString(), urlmatch::UrlPattern("*://x/*")),
                 ProgrammingError);

    config::ConfigCache cache(*store);
    EXPECT_EQ(cache["tabs.show"], true);
    store->set_obj("tabs.show", false);
    // The first read cached true, so this also proves that a change in the store reaches the
    // cache.
    EXPECT_EQ(cache["tabs.show"], false);
    // A cache lookup has only the option name and no URL to choose a value by, so options that
    // support patterns are refused.
    EXPECT_THROW(cache["content.javascript.enabled"], ProgrammingError);
}

TEST(ConfigChangeFilter, Matching)
{
    // Matches the name itself and whatever lies below it after a dot, so "tabsx.foo" fails
    // although it starts with the same letters. An empty name matches as well.
    const config::ChangeFilter filter("tabs");
    for (const auto &c : {std::make_pair("tabs.position", true),
                          std::make_pair("tabs.title.format", true), std::make_pair("tabs", true),
                          std::make_pair("tabsx.foo", false), std::make_pair("tab", false),
                          std::make_pair("", true)})
        EXPECT_EQ(filter.matches(c.first), c.second) << c.first;
}

// Registered filters are checked against every new catalogue as long as
// their handlers live; one whose context is gone is not.
TEST(ConfigChangeFilter, ValidatedWhileTheirContextLives)
{
    configdata::set_data(Catalogue::parse("tabs.position:\n  type: String\n  default: top\n  desc: d\n"));
    config::init();
    const QByteArray other = "zoom.default:\n  type: String\n  default: 100%\n  desc: d\n";
    {
        // The inner block limits this object's life. Its handler watches tabs.position, which the
        // replacement catalogue lacks, so init must fail while it exists.
        QObject context;
        config::on_change("tabs.position", &context, [] {});
        configdata::set_data(Catalogue::parse(other));
        EXPECT_THROW(config::init(), configexc::NoOptionError);
    }
    // The same catalogue is still installed; init passes now because the handler's context was
    // destroyed at the end of the block.
    EXPECT_NO_THROW(config::init());
}

class ConfigKeyTest : public ConfigStoreTest
{
protected:
    void SetUp() override
    {
        // The base has to run first because KeyConfig is built on the store it creates. On
        // teardown the derived member is destroyed before that store.
        ConfigStoreTest::SetUp();
        keys = std::make_unique<config::KeyConfig>(*store);
    }
    static keyutils::KeySequence key(const QString &text) { return keyutils::KeySequence::parse(text); }

    std::unique_ptr<config::KeyConfig> keys;
};

TEST_F(ConfigKeyTest, BindUnbindAndDefaults)
{
    // A command made only of spaces counts as empty.
    EXPECT_EQ(error_of([&] { keys->bind(key("x"), "  "); }),
              "Can't add binding 'x' with empty command in normal mode");
    EXPECT_EQ(error_of([&] { keys->bind(key("x"), "nop", "foo"); }), "Invalid mode foo!");
    EXPECT_EQ(error_of([&] { keys->unbind(key("z")); }), "Can't find binding 'z' in normal mode");
    EXPECT_EQ(error_of([&] { keys->bind_default(key("z")); }),
              "Can't find binding 'z' in normal mode");

    keys->bind(key("<ctrl-x>"), "nop", "normal", true);
    // Both spellings parse to the same key sequence, so the case of the modifier does not matter.
    EXPECT_EQ(keys->get_command(key("<Ctrl-x>"), "normal"), QString("nop"));
    // The third argument restricts the lookup to the default bindings, where a user binding does
    // not appear.
    EXPECT_FALSE(keys->get_command(key("<Ctrl-x>"), "normal", true).has_value());
    EXPECT_EQ(yaml.calls.size(), 1);

    // The user has no binding of their own for d, so unbinding masks the default. The default
    // itself stays readable and bind_default brings it back.
    keys->unbind(key("d"));
    EXPECT_EQ(keys->get_bindings_for("normal").count(key("d")), 0u);
    EXPECT_EQ(keys->get_command(key("d"), "normal", true), QString("tab-close"));
    keys->bind_default(key("d"));
    EXPECT_EQ(keys->get_command(key("d"), "normal"), QString("tab-close"));

    keys->bind(key("gg"), "scroll-to-perc 50");
    // Here a user binding exists, so unbinding removes just that one and the default command shows
    // through again.
    keys->unbind(key("gg"));
    EXPECT_EQ(keys->get_command(key("gg"), "normal"), QString("scroll-to-perc 0"));
}

TEST_F(ConfigKeyTest, ReverseBindingsListPlainKeysFirst)
{
    // Real commands of these names may be registered already.
    QStringList added;
    // Registers a command only if its name is free and remembers it, so the cleanup does not
    // remove commands that were there before. The first build serves to get the final name for
    // that check.
    auto add = [&](commands::CommandDecl decl) {
        const auto command = commands::Command::build(decl);
        if (commands::find(command->name()))
            return;
        added << command->name();
        commands::add_command(commands::Command::build(decl));
    };
    add(commands::declare("set_cmd_text", [](const commands::CommandCall &) {})
            .pos("text", commands::ArgType::text())
            .flag("space", commands::ArgType::boolean(), false)
            .flag("append", commands::ArgType::boolean(), false));
    add(commands::declare("tab_close", [](const commands::CommandCall &) {}));
    // A binding with several commands is listed under each: this one adds a to the keys of
    // tab-close.
    keys->bind(key("a"), "set-cmd-text -a :foo;;tab-close");
    keys->bind(key("b"), "no-such-command 0");
    const QMap<QString, QStringList> reverse = keys->get_reverse_bindings_for("normal");
    // The binding "set-cmd-text -s :open" counts for open, the command it prefills. The plain key
    // o is listed before the one with a modifier.
    EXPECT_EQ(reverse.value("open"), QStringList({"o", "<Ctrl+o>"}));
    EXPECT_EQ(reverse.value("tab-close"), QStringList({"d", "a"}));
    EXPECT_FALSE(reverse.contains("no-such-command 0"));  // not a registered command
    EXPECT_FALSE(reverse.contains("no-such-command"));
    // Text without a leading colon names no command, and neither does a call without text.
    EXPECT_EQ(config::KeyConfig::implied_command("set-cmd-text open"), "");
    EXPECT_EQ(config::KeyConfig::implied_command("set-cmd-text"), "");
    for (const QString &name : added)
        commands::remove_command(name);
}

}  // namespace tarn::test_configstore
