// The configuration commands run through the real command runner on the
// shipped option catalogue: what they show, change and save, and their
// messages for every refusal.

#include "commands/cmdexc.h"
#include "catalogue_testutil.h"
#include "commands/command.h"
#include "commands/runners.h"
#include "config/config.h"
#include "config/configcommands.h"
#include "config/configdata.h"
#include "config/configexc.h"
#include "config/configfiles.h"
#include "config/keyconfig.h"
#include "keyinput/keyutils.h"
#include "support/messages.h"
#include "support/programenv.h"
#include "utils/message.h"
#include "utils/objreg.h"
#include "utils/orderedmap.h"
#include "utils/resources.h"
#include "utils/standarddir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace tarn::test_configcommands {

using usertypes::MessageLevel;

// ---- what is saved ---------------------------------------------------------------------

// autoconfig.yml in a temporary directory; saved() writes it and reads back
// what the file holds for an option and scope ("global" or the pattern
// text).
class SavedValues
{
public:
    // m_dir is declared before m_yaml, so the directory already exists when its path is used here.
    // Destruction runs the other way round: the YamlConfig goes first, then QTemporaryDir removes
    // the directory. Swapping the two members would read m_dir before it is constructed.
    SavedValues() : m_yaml(m_dir.filePath(QStringLiteral("autoconfig.yml"))) {}

    // The pointer is borrowed: it is valid as long as this SavedValues lives, so whoever takes it
    // must let go of it before then.
    configfiles::YamlConfig *store() { return &m_yaml; }

    // The saved value as text (configexc::value_text), or "-" when none.
    QString saved(const QString &name, const QString &scope_text = QStringLiteral("global"))
    {
        // Saving and then loading through a second YamlConfig makes the answer come from the file
        // itself. Asking m_yaml directly would also report values that never reached the disk.
        m_yaml.save();
        configfiles::YamlConfig file(m_yaml.filename());
        file.load();
        const config::Pattern pattern = scope_text == QLatin1String("global")
                                            ? config::Pattern()
                                            : config::Pattern(urlmatch::UrlPattern(scope_text));
        // With false as the last argument a pattern does not borrow the global value. After the
        // pattern's entry is unset, "*.example.com" therefore reads as "-" even while "false" is
        // still saved globally.
        const QVariant value = file.values(name).get_for_pattern(pattern, false);
        // No saved value and a saved null are different results: the first gives "-", the second
        // the text "null".
        return usertypes::is_unset(value) ? QStringLiteral("-") : configexc::value_text(value);
    }

private:
    // Keep this above m_yaml, whose file name is built from it.
    QTemporaryDir m_dir;
    configfiles::YamlConfig m_yaml;
};

// ---- fixture ---------------------------------------------------------------------------

class ConfigCommandsTest : public ::testing::Test
{
protected:
    // Other suites of this executable install catalogues of their own; these
    // commands run on the shipped one, in a fresh store.
    static void SetUpTestSuite()
    {
        // Runs once for the whole suite, so the store and the key configuration are shared by the
        // tests below. The catalogue is installed before config::init(), so that the store starts
        // out with the shipped options, and the key configuration follows once the store is there.
        catalogue_testutil::use_shipped_catalogue();
        test::init_program_environment();
        config::init();
        config::init_key_config();
    }

    // googletest builds a new fixture for each test, so the file starts out empty each time, while
    // the store is global and has to be pointed at the new YamlConfig.
    void SetUp() override { config::instance().set_yaml_config(yaml.store()); }

    void TearDown() override
    {
        // The global store outlives the fixture, so it must drop its pointer to yaml before that
        // member is destroyed; otherwise the next use would follow a dangling pointer. Clearing
        // comes after that and leaves the next test the defaults.
        config::Config &store = config::instance();
        store.set_yaml_config(nullptr);
        store.clear();
    }

    // Runs a command line; the error it fails with, or "" on success.
    QString run(const QString &line)
    {
        // Only command errors are turned into text. Any other exception leaves run() and is
        // reported by googletest as a failure of the test, so it cannot be mistaken for an
        // expected refusal.
        try {
            runner.run(line);
        } catch (const commands::CommandBaseError &e) {
            return e.text();
        }
        return QString();
    }

    // The information messages a line shows; it must not fail.
    QStringList infos(const QString &line)
    {
        // The recorder has to exist before the line runs, or it would miss the messages. The
        // bridge is flushed before they are read, so that messages still waiting there are counted
        // too.
        test::MessageRecorder recorder;
        const QString error = run(line);
        EXPECT_EQ(error, QString()) << line.toStdString();
        message::global_bridge().flush();
        return recorder.texts(MessageLevel::info);
    }

    // Gives the value in effect, not just the one stored for the pattern: if the pattern has none,
    // the global value is returned, and the default if that is not set either. To see what is
    // stored for exactly one scope, use yaml.saved().
    static QString value(const QString &option, const config::Pattern &pattern = std::nullopt)
    {
        return config::instance().get_str(option, pattern);
    }

    // Both a key that was never bound and a default binding hidden by :unbind give std::nullopt.
    static std::optional<QString> binding(const QString &key, const QString &mode = "normal")
    {
        return config::key_instance().get_command(keyutils::KeySequence::parse(key), mode);
    }

    // Declared before the runner and handed to the global store in SetUp(); TearDown() takes it
    // back while it still exists.
    SavedValues yaml;
    commands::CommandRunner runner{0};
};

// Has the same pattern text as the command lines with "-u *.example.com", so checks made with it
// look at the scope those commands wrote to.
const config::Pattern example_pattern = urlmatch::UrlPattern(QStringLiteral("*.example.com"));

// ---- the commands as declared ----------------------------------------------------------

TEST_F(ConfigCommandsTest, CommandsOfferTheirCompletions)
{
    // Positions count from 0 and leave flags out. For :config-cycle, 0 is the option and the
    // values start at 1, so position 3 is the third value: it shows that the open-ended rest of
    // the arguments keeps the "value" completion.
    const struct
    {
        const char *command;
        int position;
        const char *model;
    } cases[] = {
        {"set", 0, "option"},
        {"set", 1, "value"},
        {"bind", 1, "bind"},
        {"config-cycle", 0, "option"},
        {"config-cycle", 1, "value"},
        {"config-cycle", 3, "value"},
        {"config-unset", 0, "customized_option"},
        {"config-list-add", 0, "list_option"},
        {"config-list-remove", 0, "list_option"},
        {"config-dict-add", 0, "dict_option"},
        {"config-dict-remove", 0, "dict_option"},
    };
    for (const auto &c : cases) {
        const commands::Command *command = commands::find(c.command);
        // The assertions stop the test here, because the following lines dereference the command
        // and then the argument information.
        ASSERT_NE(command, nullptr) << c.command;
        const std::optional<commands::ArgInfo> info = command->get_pos_arg_info(c.position);
        ASSERT_TRUE(info) << c.command << " " << c.position;
        EXPECT_EQ(info->completion, c.model) << c.command << " " << c.position;
    }
}

TEST_F(ConfigCommandsTest, ObjectIsForCommandsOnly)
{
    // A plain lookup is refused with an exception of its own. The same name is found once the
    // options say that the request comes from a command.
    EXPECT_THROW(objreg::get(QStringLiteral("config-commands")), objreg::CommandOnlyError);
    objreg::Options options;
    options.from_command = true;
    EXPECT_NE(objreg::get_as<config::ConfigCommands>(QStringLiteral("config-commands"), options),
              nullptr);
}

// ---- refusals --------------------------------------------------------------------------

// Each line fails with its message and changes nothing, neither in the
// store nor in what is saved.
TEST_F(ConfigCommandsTest, RefusalsChangeNothing)
{
    // The map is filled first so that "ddg" is already there: adding it again without --replace
    // can then be refused, and there is a saved value that a faulty refusal could damage.
    config::Config &store = config::instance();
    store.set_obj("url.searchengines",
                  QVariant::fromValue(OrderedMap{{"DEFAULT", "https://d.example/?q={}"},
                                                 {"ddg", "https://ddg.example/?q={}"}}),
                  std::nullopt, true);
    // Both reference texts are taken after the map is set, so they include it and any difference
    // later comes from one of the lines.
    const QString before = store.dump_userconfig();
    const QString saved_before = yaml.saved("url.searchengines");
    // Some messages need a second look. In "Error while parsing :::" the first two colons are the
    // pattern and the third belongs to the message. A trailing "?" is cut off before the option is
    // looked up, but a lone "?" is taken as the name itself. Keys are shown in their normal form,
    // so <Ctrl-F12> comes back as <Ctrl+F12>. For zoom.levels, "7%" is a valid level that is not
    // in the list, while "big" already fails as a number.
    const struct
    {
        const char *line;
        const char *error;
    } cases[] = {
        // :set
        {":set tabs.position!", "Toggling values was moved to the :config-cycle command"},
        {":set -u http:// content.images false",
         "Error while parsing http://: Pattern without host"},
        {":set tabs.position middle",
         "Invalid value 'middle' - valid values: top, bottom, left, right"},
        {":set nosuch.option 1", "No option 'nosuch.option'"},
        {":set nosuch.option?", "No option 'nosuch.option'"},
        {":set ?", "No option '?'"},
        {":set -u *.example.com tabs.position left",
         "The tabs.position setting does not support URL patterns!"},
        // :config-cycle
        {":config-cycle tabs.show always", "Need at least two values for non-boolean settings."},
        {":config-cycle tabs.show", "Need at least two values for non-boolean settings."},
        {":config-cycle tabs.show always sometimes",
         "Invalid value 'sometimes' - valid values: always, never, multiple, switching"},
        {":config-cycle nosuch.option a b", "No option 'nosuch.option'"},
        {":config-cycle -u :: content.images", "Error while parsing ::: Pattern without host"},
        // :config-unset
        {":config-unset tabs.position", "tabs.position is not customized"},
        {":config-unset -u *.example.com content.images",
         "content.images is not customized for *.example.com"},
        {":config-unset nosuch.option", "No option 'nosuch.option'"},
        // lists
        {":config-list-add tabs.position x", ":config-list-add can only be used for lists"},
        {":config-list-remove url.searchengines x",
         ":config-list-remove can only be used for lists"},
        {":config-list-add nosuch.option x", "No option 'nosuch.option'"},
        {":config-list-remove zoom.levels 7%", "7% is not in zoom.levels!"},
        {":config-list-add zoom.levels big", "Invalid value 'big' - must be a valid number!"},
        // maps
        {":config-dict-add zoom.levels a b", ":config-dict-add can only be used for dicts"},
        {":config-dict-remove tabs.position a", ":config-dict-remove can only be used for dicts"},
        {":config-dict-add url.searchengines ddg https://other.example/?q={}",
         "ddg already exists in url.searchengines - use --replace to overwrite!"},
        {":config-dict-add url.searchengines new foo", "Invalid value 'foo' - must contain \"{}\""},
        {":config-dict-remove url.searchengines nothere", "nothere is not in url.searchengines!"},
        {":config-dict-remove tabs.padding middle", "middle is not in tabs.padding!"},
        // bindings
        {":bind <blub> message-info x", "Could not parse '<blub>': Got invalid key!"},
        {":bind -m nomode x message-info x", "Invalid mode nomode!"},
        {":bind -m nomode x", "Invalid mode nomode!"},
        {":bind --default x", "Can't find binding 'x' in normal mode"},
        {":unbind x", "Can't find binding 'x' in normal mode"},
        {":unbind -m insert <Ctrl-F12>", "Can't find binding '<Ctrl+F12>' in insert mode"},
    };
    // Store and file are compared after each line rather than once at the end, so a change is
    // reported next to the line that made it.
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.line), c.error) << c.line;
        EXPECT_EQ(store.dump_userconfig(), before) << c.line;
        EXPECT_EQ(yaml.saved("url.searchengines"), saved_before) << c.line;
    }
    // Nothing else was saved either.
    for (const char *option : {"tabs.position", "tabs.show", "zoom.levels", "content.images",
                               "bindings.commands", "tabs.padding"})
        EXPECT_EQ(yaml.saved(option), "-") << option;
}

// Lists and maps nested deeper than option values may be are refused as
// soon as reading gets that deep, naming the option and showing only the
// start of the value; nothing is changed or saved.
TEST_F(ConfigCommandsTest, DeeplyNestedValuesAreRefusedNamingTheOption)
{
    config::Config &store = config::instance();
    const QString before = store.dump_userconfig();
    // The first value has 101 brackets, one more than the 100 levels allowed. The very long ones
    // check that reading stops at the limit instead of recursing on. The third is never closed and
    // still gets the depth message, because the limit is reached long before the missing end would
    // be noticed.
    const struct
    {
        QString option;
        QString value;
    } cases[] = {
        {"url.start_pages", QString(101, '[') + "a" + QString(101, ']')},
        {"url.start_pages", QString(200000, '[') + QString(200000, ']')},
        {"url.start_pages", QString(200000, '[')},
        {"url.searchengines", QString("{a: ").repeated(20000) + "x" + QString(20000, '}')},
    };
    for (const auto &c : cases) {
        // The message shows 29 characters of the value and an ellipsis, 30 in all. For the nested
        // maps that is "{a: " seven times, which makes 28 characters, and one more brace.
        const QString expected = "Invalid value '" + c.value.left(29) + QChar(0x2026) + "' for " + c.option +
                                 " - nested deeper than 100 levels";
        // The flag makes no difference to the refusal, since the value is rejected while it is
        // being read.
        for (const QString &flags : {QString(), QString("--temp ")})
            EXPECT_EQ(run(":set " + flags + c.option + " '" + c.value + "'"), expected) << c.value.left(60).toStdString();
        EXPECT_EQ(store.dump_userconfig(), before);
    }
    // At the limit the value is read, and the option's type refuses it.
    const QString at_limit = run(":set url.searchengines '" + QString("{a: ").repeated(100) + "x" + QString(100, '}') + "'");
    // Exactly 100 maps get past the depth check. The quoted "a" shows that the text really was
    // read: it was typed without quotes, so the message must have been written from the parsed
    // value.
    EXPECT_TRUE(at_limit.startsWith("Invalid value '{\"a\": {\"a\": ")) << at_limit.toStdString();
    EXPECT_FALSE(at_limit.contains("nested deeper")) << at_limit.toStdString();
    for (const char *option : {"url.start_pages", "url.searchengines"})
        EXPECT_EQ(yaml.saved(option), "-") << option;
}

// A refused edit leaves no changeable copy behind: the next edit starts
// from the value as it is then.
TEST_F(ConfigCommandsTest, RefusedEditsForgetTheirCopy)
{
    // In the first case a copy left over from the refused removal would still hold the default
    // zoom levels. Adding 60% to it would bring those back, instead of giving "50%" and "60%" as
    // set in between. The second case does the same with a map.
    const struct
    {
        const char *refused;
        const char *error;
        const char *set;
        const char *edit;
        QString option;
        const char *value;
    } cases[] = {
        {":config-list-remove zoom.levels 7%", "7% is not in zoom.levels!",
         ":set zoom.levels '[\"50%\"]'", ":config-list-add zoom.levels 60%", "zoom.levels",
         "[\"50%\", \"60%\"]"},
        {":config-dict-remove url.searchengines nothere", "nothere is not in url.searchengines!",
         ":set url.searchengines '{\"DEFAULT\": \"https://d.example/?q={}\"}'",
         ":config-dict-add url.searchengines e https://e.example/?q={}", "url.searchengines",
         "{\"DEFAULT\": \"https://d.example/?q={}\", \"e\": \"https://e.example/?q={}\"}"},
    };
    // The order is what is being tested: the refused edit, then a new value from :set, then an
    // edit that has to build on that new value.
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.refused), c.error);
        EXPECT_EQ(run(c.set), QString()) << c.set;
        EXPECT_EQ(run(c.edit), QString()) << c.edit;
        EXPECT_EQ(value(c.option), c.value) << c.edit;
    }
}

// ---- :set ------------------------------------------------------------------------------

TEST_F(ConfigCommandsTest, SetShowsValues)
{
    // The pattern gets false while the global default is true, so the text shown tells which of
    // the two was looked up.
    config::instance().set_obj("content.images", false, example_pattern);
    const struct
    {
        const char *line;
        const char *shown;
    } cases[] = {
        {":set tabs.position?", "tabs.position = top"},
        {":set tabs.position", "tabs.position = top"},
        {":set -u *.example.com content.images", "content.images = false for *.example.com"},
        {":set --pattern *.example.com content.images?",
         "content.images = false for *.example.com"},
        // A pattern without a value of its own shows the global value.
        {":set -u *.other.example content.images", "content.images = true for *.other.example"},
        {":set -p tabs.position left", "tabs.position = left"},
        {":set --print -u *.example.com content.images true",
         "content.images = true for *.example.com"},
    };
    // The lines share one store, so their order counts: tabs.position is queried while it is still
    // "top", before the line with -p sets it to "left". Comparing the whole list also proves that
    // exactly one message is shown.
    for (const auto &c : cases)
        EXPECT_EQ(infos(c.line), QStringList{c.shown}) << c.line;
}

TEST_F(ConfigCommandsTest, SetSavesUnlessTemporary)
{
    // The steps build on each other. After "left" is saved, the two temporary changes move the
    // value in effect to "right" and "bottom" while the file keeps "left". The pattern steps
    // repeat this with false saved and true in effect.
    const struct
    {
        const char *line;
        QString option;
        config::Pattern pattern;
        // The two columns come from different conversions: get_str() gives an empty text for the
        // null value, whereas the saved text spells it "null".
        const char *value;
        const char *saved;
    } steps[] = {
        {":set tabs.position left", "tabs.position", std::nullopt, "left", "left"},
        {":set -t tabs.position right", "tabs.position", std::nullopt, "right", "left"},
        {":set --temp tabs.position bottom", "tabs.position", std::nullopt, "bottom", "left"},
        {":set -u *.example.com content.images false", "content.images", example_pattern, "false",
         "false"},
        {":set -t -u *.example.com content.images true", "content.images", example_pattern, "true",
         "false"},
        // The empty text is the null value.
        {":set content.headers.accept_language ''", "content.headers.accept_language", std::nullopt,
         "", "null"},
    };
    for (const auto &step : steps) {
        EXPECT_EQ(run(step.line), QString()) << step.line;
        EXPECT_EQ(value(step.option, step.pattern), step.value) << step.line;
        // The pattern goes back to text here and is parsed again in saved(), so the lookup uses
        // the scope the command line named.
        EXPECT_EQ(yaml.saved(step.option, step.pattern ? step.pattern->to_string() : "global"),
                  step.saved)
            << step.line;
    }
}

// ---- :config-cycle ---------------------------------------------------------------------

TEST_F(ConfigCommandsTest, CycleGoesRoundAndWraps)
{
    // The next value is the one after the current value, with a step back to the first at the end.
    // tabs.show starts at its default "always", which is first in the list, so the first run gives
    // "never", and the second wraps to "always". tabs.position starts at "top", which is not
    // listed, so it begins with "left" and is back there on the fourth run.
    const struct
    {
        const char *line;
        QString option;
        config::Pattern pattern;
        QStringList values;  // after each run
    } cases[] = {
        // Not set by the user: the default is in effect, so the value after
        // it comes first, then on and round.
        {":config-cycle tabs.show always never", "tabs.show", std::nullopt,
         {"never", "always", "never"}},
        // Booleans cycle through true and false by themselves.
        {":config-cycle content.javascript.enabled", "content.javascript.enabled", std::nullopt,
         {"false", "true", "false"}},
        // The value of exactly that pattern counts; without one, the value
        // in effect there (the global one).
        {":config-cycle -u *.example.com content.images true false", "content.images",
         example_pattern, {"false", "true", "false"}},
        {":config-cycle -p -t -u *://example.org/* content.javascript.enabled",
         "content.javascript.enabled", urlmatch::UrlPattern(QStringLiteral("*://example.org/*")),
         {"false", "true", "false"}},
        // A value that is not among them starts over at the first.
        {":config-cycle tabs.position left right bottom", "tabs.position", std::nullopt,
         {"left", "right", "bottom", "left"}},
    };
    for (const auto &c : cases) {
        // Each case has to start from the defaults. Values left by an earlier case would shift
        // where the cycle begins.
        config::instance().clear();
        for (int i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(run(c.line), QString()) << c.line;
            EXPECT_EQ(value(c.option, c.pattern), c.values.at(i)) << c.line << " run " << i;
        }
    }
    // "multiple" is a valid value of the option but not one of the two given, so the cycle begins
    // at "always". This time the value was set explicitly and is not the default.
    config::instance().set_obj("tabs.show", "multiple");
    EXPECT_EQ(run(":config-cycle tabs.show always never"), QString());
    EXPECT_EQ(value("tabs.show"), "always");

    // A global value set by the user is where a pattern without a value
    // starts from.
    config::instance().set_obj("content.images", false);
    // No values are given, so the boolean goes through true and false. From the global false the
    // next is true; had the cycle started from the default true, the result would be false.
    EXPECT_EQ(run(":config-cycle -u *://example.net/* content.images"), QString());
    EXPECT_EQ(value("content.images", urlmatch::UrlPattern(QStringLiteral("*://example.net/*"))), "true");
}

TEST_F(ConfigCommandsTest, CycleSavesUnlessTemporaryAndPrints)
{
    // Starting from the default "always", the first run saves "never". The temporary run then
    // moves the value in effect back to "always", shows nothing because -p is missing, and leaves
    // "never" in the file.
    EXPECT_EQ(infos(":config-cycle -p tabs.show always never"), QStringList{"tabs.show = never"});
    EXPECT_EQ(yaml.saved("tabs.show"), "never");
    EXPECT_EQ(infos(":config-cycle -t tabs.show always never"), QStringList());
    EXPECT_EQ(value("tabs.show"), "always");
    EXPECT_EQ(yaml.saved("tabs.show"), "never");
    // The pattern has no value yet, so the cycle starts from the global true and stores false for
    // the pattern alone.
    EXPECT_EQ(infos(":config-cycle --print -u *.example.com content.images"),
              QStringList{"content.images = false for *.example.com"});
    EXPECT_EQ(yaml.saved("content.images", "*.example.com"), "false");
}

// ---- :config-unset and :config-clear ---------------------------------------------------

TEST_F(ConfigCommandsTest, UnsetRemovesTheValueOfThePattern)
{
    // All three values are saved here, so the checks below can tell a removal in the store from
    // one in the file.
    EXPECT_EQ(run(":set tabs.position left"), QString());
    EXPECT_EQ(run(":set -u *.example.com content.images false"), QString());
    EXPECT_EQ(run(":set content.images false"), QString());

    // A temporary unset brings the default "top" back into effect, but the file still holds "left"
    // and must keep it.
    EXPECT_EQ(run(":config-unset -t tabs.position"), QString());
    EXPECT_EQ(value("tabs.position"), "top");
    EXPECT_EQ(yaml.saved("tabs.position"), "left");

    // The pattern and the global scope both hold false, so the value in effect cannot show that
    // anything was removed. The saved entries do: "-" for the pattern, and "false" still there for
    // the global scope.
    EXPECT_EQ(run(":config-unset -u *.example.com content.images"), QString());
    EXPECT_EQ(value("content.images", example_pattern), "false");  // the global value now
    EXPECT_EQ(yaml.saved("content.images", "*.example.com"), "-");
    EXPECT_EQ(yaml.saved("content.images"), "false");

    // With the pattern's entry already gone, removing the global one leaves nothing but the
    // default, true.
    EXPECT_EQ(run(":config-unset content.images"), QString());
    EXPECT_EQ(value("content.images"), "true");
    EXPECT_EQ(yaml.saved("content.images"), "-");
}

TEST_F(ConfigCommandsTest, ClearRemovesEveryValueAndSavesOnlyWhenAsked)
{
    config::Config &store = config::instance();
    // The flag text carries its own leading space because it is appended directly to the command
    // name. The values are set anew in each round, since the round before has cleared them.
    for (const char *save_flag : {"", " --save"}) {
        EXPECT_EQ(run(":set tabs.position left"), QString());
        EXPECT_EQ(run(":set -u *.example.com content.images false"), QString());
        // Also what the program set for certain sites itself.
        store.set_obj("content.javascript.enabled", false,
                      urlmatch::UrlPattern(QStringLiteral("*.site.example")), false, true);
        EXPECT_EQ(run(QStringLiteral(":config-clear") + save_flag), QString());
        EXPECT_EQ(store.dump_userconfig(), "<Default configuration>") << save_flag;
        // Asks the store itself about the value set on behalf of a site, so the check does not
        // depend on whether the text of the user configuration would list it.
        EXPECT_FALSE(store.values("content.javascript.enabled").is_customized()) << save_flag;
        // The first character decides: for "" it is the terminating zero, so the file must still
        // say "left"; for " --save" it is the space, so the entry must be gone.
        EXPECT_EQ(yaml.saved("tabs.position"), *save_flag ? "-" : "left") << save_flag;
    }
}

// ---- lists and maps --------------------------------------------------------------------

TEST_F(ConfigCommandsTest, ListAndDictEdits)
{
    // A short list of levels replaces the default, which keeps the expected texts readable.
    // url.start_pages is deliberately set to a single text, not a list, for the step that adds a
    // second page.
    config::instance().set_obj("zoom.levels", QVariantList{"25%", "50%"});
    config::instance().set_obj("url.start_pages", "https://a.example/");
    // Each step continues from the value the previous one left in the store, temporary or not.
    // After ddg is removed with --temp, the last step sees a map with only DEFAULT and changes
    // that, while the file still holds both entries from the last saved step.
    const struct
    {
        const char *line;
        QString option;
        // A list with one entry is shown as the bare value here, as for url.start_pages after the
        // removal, but the file keeps it as a list. That is why the two columns differ in that
        // step.
        const char *value;  // afterwards
        const char *saved;
    } steps[] = {
        {":config-list-add zoom.levels 600%", "zoom.levels", "[\"25%\", \"50%\", \"600%\"]",
         "[\"25%\", \"50%\", \"600%\"]"},
        {":config-list-remove -t zoom.levels 25%", "zoom.levels", "[\"50%\", \"600%\"]",
         "[\"25%\", \"50%\", \"600%\"]"},
        // A single value of a list-or-value option is a list of one.
        {":config-list-add url.start_pages https://b.example/", "url.start_pages",
         "[\"https://a.example/\", \"https://b.example/\"]",
         "[\"https://a.example/\", \"https://b.example/\"]"},
        {":config-list-remove url.start_pages https://a.example/", "url.start_pages",
         "https://b.example/", "[\"https://b.example/\"]"},
        {":config-dict-add url.searchengines ddg https://ddg.example/?q={}", "url.searchengines",
         "{\"DEFAULT\": \"https://duckduckgo.com/?q={}\", \"ddg\": \"https://ddg.example/?q={}\"}",
         "{\"DEFAULT\": \"https://duckduckgo.com/?q={}\", \"ddg\": \"https://ddg.example/?q={}\"}"},
        {":config-dict-add -r url.searchengines ddg https://new.example/?q={}",
         "url.searchengines",
         "{\"DEFAULT\": \"https://duckduckgo.com/?q={}\", \"ddg\": \"https://new.example/?q={}\"}",
         "{\"DEFAULT\": \"https://duckduckgo.com/?q={}\", \"ddg\": \"https://new.example/?q={}\"}"},
        {":config-dict-remove --temp url.searchengines ddg", "url.searchengines",
         "{\"DEFAULT\": \"https://duckduckgo.com/?q={}\"}",
         "{\"DEFAULT\": \"https://duckduckgo.com/?q={}\", \"ddg\": \"https://new.example/?q={}\"}"},
        {":config-dict-add --temp --replace url.searchengines DEFAULT https://x.example/?q={}",
         "url.searchengines", "{\"DEFAULT\": \"https://x.example/?q={}\"}",
         "{\"DEFAULT\": \"https://duckduckgo.com/?q={}\", \"ddg\": \"https://new.example/?q={}\"}"},
    };
    for (const auto &step : steps) {
        EXPECT_EQ(run(step.line), QString()) << step.line;
        EXPECT_EQ(value(step.option), step.value) << step.line;
        EXPECT_EQ(yaml.saved(step.option), step.saved) << step.line;
    }
}

// ---- key bindings ----------------------------------------------------------------------

TEST_F(ConfigCommandsTest, BindShowsChangesAndSaves)
{
    // x has no default binding and d does, so the two answers cover both forms of the message
    // before anything is changed.
    EXPECT_EQ(infos(":bind x"), QStringList{"x is unbound in normal mode"});
    EXPECT_EQ(infos(":bind d"), QStringList{"d is bound to 'tab-close' in normal mode"});

    EXPECT_EQ(run(":bind --mode insert <Ctrl-e> open-editor"), QString());
    EXPECT_EQ(binding("<Ctrl-e>", "insert"), "open-editor");
    // Only the user's own bindings are saved, grouped by mode and with the key in its normal form:
    // typed as <Ctrl-e>, stored as <Ctrl+e>. Default bindings do not appear.
    EXPECT_EQ(yaml.saved("bindings.commands"), "{\"insert\": {\"<Ctrl+e>\": \"open-editor\"}}");
    EXPECT_EQ(infos(":bind -m insert <Ctrl-e>"),
              QStringList{"<Ctrl+e> is bound to 'open-editor' in insert mode"});
    // Unbinding a binding of the user brings the default back.
    EXPECT_EQ(run(":unbind -m insert <Ctrl-e>"), QString());
    EXPECT_EQ(binding("<Ctrl-e>", "insert"), "edit-text");
    // The entry is gone, but the map of its mode stays behind empty. The last check of this test
    // therefore still expects "insert": {}.
    EXPECT_EQ(yaml.saved("bindings.commands"), "{\"insert\": {}}");

    // The command is stored as typed: neither split nor with variables
    // replaced.
    EXPECT_EQ(run(":bind x message-info {url} ;; message-info two"), QString());
    EXPECT_EQ(binding("x"), "message-info {url} ;; message-info two");

    // A default binding: replaced, restored, hidden.
    EXPECT_EQ(run(":bind d message-info d"), QString());
    EXPECT_EQ(binding("d"), "message-info d");
    EXPECT_EQ(run(":bind -d d"), QString());
    EXPECT_EQ(binding("d"), "tab-close");
    // Here d has no binding of the user any more, so unbinding hits the default. A default cannot
    // be deleted, so it is hidden by a null entry for the key, which is what the file shows for d
    // at the end.
    EXPECT_EQ(run(":unbind d"), QString());
    EXPECT_EQ(binding("d"), std::nullopt);
    EXPECT_EQ(infos(":bind d"), QStringList{"d is unbound in normal mode"});
    // The file lists map keys in sorted order.
    EXPECT_EQ(yaml.saved("bindings.commands"),
              "{\"insert\": {}, \"normal\": {\"d\": null, \"x\": \"message-info {url} ;; message-info "
              "two\"}}");
}

// ---- config.py -------------------------------------------------------------------------

TEST_F(ConfigCommandsTest, ConfigFileNames)
{
    const QString config_dir = standarddir::config();
    // Without a name the standard config.py is used. Relative names, with or without a
    // subdirectory, are taken from the configuration directory, not the working directory. A
    // leading "~" stands for the home directory, and an absolute path is kept as it is.
    const struct
    {
        std::optional<QString> name;
        QString path;
    } cases[] = {
        {std::nullopt, standarddir::config_py()},
        {QStringLiteral("other.py"), QDir(config_dir).filePath("other.py")},
        {QStringLiteral("sub/other.py"), QDir(config_dir).filePath("sub/other.py")},
        {QStringLiteral("~/other.py"), QDir::home().filePath("other.py")},
        {QStringLiteral("/somewhere/other.py"), QStringLiteral("/somewhere/other.py")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(config::ConfigCommands::config_file_path(c.name), c.path) << c.path.toStdString();
}

// The config.py commands: a missing script is an error that changes
// nothing, editing needs the external editor, and writing refuses an
// existing file unless forced.
TEST_F(ConfigCommandsTest, ConfigPyCommands)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath("existing.py");
    {
        // The inner block closes the file at its end, so its content is written out before any
        // command looks at it.
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("c.tabs.position = 'left'\n");
    }
    // Nothing creates this file until the successful :config-write-py near the end, so sourcing it
    // before that must fail.
    const QString missing = dir.filePath("missing.py");
    // The first case expects an error about a missing config.py, which makes sense only if there
    // is none. With one present the command would run it and the rest of the test would be
    // meaningless.
    ASSERT_FALSE(QFile::exists(standarddir::config_py()));
    // This value serves twice: it must survive each failing command, and later it has to turn up
    // in the file that is written.
    EXPECT_EQ(run(":set tabs.show never"), QString());
    const QString editor = "Editing config.py needs the external editor, which this build does not have yet";
    const struct
    {
        QString line;
        QString error;
    } cases[] = {
        {":config-source", "Errors occurred while reading config.py:\n"
                           "  Error while reading config.py: No such file or directory"},
        {":config-source " + missing, "Errors occurred while reading missing.py:\n"
                                      "  Error while reading missing.py: No such file or directory"},
        {":config-edit", editor},
        {":config-edit --no-source", editor},
        {":config-write-py " + existing,
         existing + " already exists - use --force to overwrite!"},
        {":config-write-py --defaults " + existing,
         existing + " already exists - use --force to overwrite!"},
        {":config-write-py " + dir.filePath("no/such/dir.py"), ": '" + dir.filePath("no/such/dir.py") + "'"},
    };
    for (const auto &c : cases) {
        const QString error = run(c.line);
        // Only a part of the message is compared. For the directory that does not exist, the part
        // checked is the quoted path at the end, leaving out the wording of the system error
        // before it.
        EXPECT_TRUE(error.contains(c.error)) << c.line.toStdString() << ": " << error.toStdString();
        EXPECT_EQ(value("tabs.show"), "never") << c.line.toStdString();
        // existing.py would set tabs.position to "left", so "top" shows that none of these
        // commands ran it.
        EXPECT_EQ(value("tabs.position"), "top") << c.line.toStdString();
    }
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The refused writes, with and without --defaults, must have left the original content as it
    // was.
    EXPECT_EQ(file.readAll(), "c.tabs.position = 'left'\n");
    file.close();

    // With -f the same path is accepted and its content replaced. A path that does not exist yet
    // needs no force.
    EXPECT_EQ(run(":config-write-py -f " + existing), QString());
    EXPECT_EQ(run(":config-write-py " + missing), QString());
    // Opened a second time to read what the forced write put there; the QFile had to be closed
    // first, as open() fails on one that is already open.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // The line break in front means the assignment must begin its line, so a commented-out "#
    // c.tabs.show" would not match.
    EXPECT_TRUE(written.contains("\nc.tabs.show = 'never'\n")) << written.toStdString();
    // --clear drops the current values before the script runs. The default of tabs.show is
    // "always", so "never" afterwards must come from the written file, which shows that it can be
    // read back.
    EXPECT_EQ(run(":config-source --clear " + existing), QString());
    EXPECT_EQ(value("tabs.show"), "never");
}

}  // namespace tarn::test_configcommands
