/*
 * Checks the command-line parser against a shared set of options that covers its kinds of
 * argument: single and paired values, switches, appended lists, integers, choices, a hidden option
 * that takes the rest of the line, and free positionals. The tables of accepted and rejected input
 * build that set anew for each row and look up results by destination name. Rejected input has to
 * throw ArgumentError, whose text is compared word for word.
 */
#include "utils/argparse.h"

#include <gtest/gtest.h>

namespace tarn::test_argparse {

// The names are chosen to collide: --debug is also the beginning of --debug-flag, which lets the
// tables tell an exact match from an abbreviation. The order in which options are added matters
// too, since the usage test expects -B before -d.
ArgumentParser make_parser()
{
    ArgumentParser parser(QStringLiteral("prog"));
    parser.add_option({"--basedir", "-B"}, "basedir", "Base directory.");
    parser.add_switch({"--debug", "-d"}, "debug", "Debug mode.");
    parser.add_option({"--debug-flag", "-D"}, "debug_flags", "Debug flag.").action =
        ArgumentParser::Action::Append;
    // The returned reference is used to finish the option before the next one is added, so no
    // reference is needed after a later add call.
    auto &set = parser.add_option({"--set", "-s"}, "temp_settings", "Set.");
    set.action = ArgumentParser::Action::Append;
    // Each use takes two values and appends them as one pair: -s a 1 --set b 2 gives [[a, 1], [b,
    // 2]].
    set.nargs = 2;
    set.metavars = QStringList{"OPTION", "VALUE"};
    auto &lines = parser.add_option({"--loglines"}, "loglines", "Lines.");
    lines.type = ArgumentParser::ValueType::Int;
    lines.default_value = 2000;
    parser.add_option({"--target"}, "target", "Target.").choices = QStringList{"auto", "tab"};
    parser.add_switch({"--temp-basedir", "-T"}, "temp_basedir", "Temp.");
    parser.add_switch({"--nocolor"}, "color", "No colours.").action =
        ArgumentParser::Action::StoreFalse;
    auto &rest = parser.add_switch({"--untrusted-args"}, "untrusted_args", "");
    // Whatever follows this option is taken as it stands, so a later --debug ends up in its list
    // and does not act as a switch.
    rest.action = ArgumentParser::Action::Remainder;
    rest.hidden = true;
    parser.add_positional("command", ArgumentParser::ZeroOrMore, "Commands.");
    return parser;
}

TEST(ArgParse, Defaults)
{
    const QVariantMap args = make_parser().parse({});
    EXPECT_EQ(args["basedir"], QVariant());
    EXPECT_EQ(args["debug"], false);
    EXPECT_EQ(args["color"], true);
    EXPECT_EQ(args["loglines"], 2000);
    // toList() turns an unset value into an empty list too, so this accepts either form.
    EXPECT_EQ(args["debug_flags"].toList(), QVariantList());
    EXPECT_EQ(args["command"].toStringList(), QStringList());
}

TEST(ArgParse, GnuConventions)
{
    struct Case
    {
        QStringList args;
        const char *dest;
        QVariant expected;
    };
    // Each row looks at one destination, which is why -dT needs two rows. After -- the arguments
    // are positional even if they look like options, and -5 is a positional as well, unlike the
    // unknown -x in the error table.
    const Case cases[] = {
        {{"--basedir", "/x"}, "basedir", "/x"},
        {{"--basedir=/x"}, "basedir", "/x"},
        {{"-B/x"}, "basedir", "/x"},
        {{"-B", "/x"}, "basedir", "/x"},
        {{"--base", "/x"}, "basedir", "/x"},           // unambiguous prefix
        {{"--debug"}, "debug", true},                   // exact match beats prefix
        {{"-dT"}, "temp_basedir", true},                // grouped switches
        {{"-dT"}, "debug", true},
        {{"--loglines", "-1"}, "loglines", -1},         // negative number as a value
        {{"--loglines=7"}, "loglines", 7},
        {{"--nocolor"}, "color", false},
        {{"--target", "tab"}, "target", "tab"},
        {{"a", "--debug", "b"}, "command", QStringList{"a", "b"}},  // mixed order
        {{"--", "--debug", "-x"}, "command", QStringList{"--debug", "-x"}},
        {{"", ":open x"}, "command", QStringList{"", ":open x"}},
        {{"-5"}, "command", QStringList{"-5"}},
        {{"-Dfoo", "-D", "bar"}, "debug_flags", QVariantList{"foo", "bar"}},
        {{"-s", "a", "1", "--set", "b", "2"},
         "temp_settings",
         QVariantList{QVariantList{"a", "1"}, QVariantList{"b", "2"}}},
        {{"--untrusted-args", "--debug", ":quit"}, "untrusted_args",
         QStringList{"--debug", ":quit"}},
    };
    for (const Case &c : cases) {
        const QVariantMap args = make_parser().parse(c.args);
        EXPECT_EQ(args[c.dest], c.expected) << c.args.join(' ').toStdString();
    }
}

TEST(ArgParse, Errors)
{
    struct Case
    {
        QStringList args;
        QString message;
    };
    // An option is not accepted as another option's value, so --basedir --debug fails just like
    // --basedir alone. --de fits two options and is refused.
    const Case cases[] = {
        {{"--foo"}, "unrecognized arguments: --foo"},
        {{"-x"}, "unrecognized arguments: -x"},
        {{"--basedir"}, "argument --basedir/-B: expected one argument"},
        {{"--basedir", "--debug"}, "argument --basedir/-B: expected one argument"},
        {{"--set", "a"}, "argument --set/-s: expected 2 arguments"},
        {{"--loglines", "x"}, "argument --loglines: invalid int value: 'x'"},
        {{"--target", "foo"}, "argument --target: invalid choice: 'foo' (choose from 'auto', 'tab')"},
        {{"--debug=yes"}, "argument --debug/-d: ignored explicit argument 'yes'"},
        {{"--de"}, "ambiguous option: --de could match --debug, --debug-flag"},
    };
    for (const Case &c : cases) {
        try {
            make_parser().parse(c.args);
            // Without this a row that parses successfully would pass unnoticed.
            ADD_FAILURE() << "no error for " << c.args.join(' ').toStdString();
        } catch (const ArgumentError &e) {
            EXPECT_EQ(e.text(), c.message);
        }
    }
}

TEST(ArgParse, RequiredPositional)
{
    ArgumentParser parser(QStringLiteral("prog"));
    // A count of 1 makes the positional required and gives a plain value, while ZeroOrMore gives a
    // list that may be empty.
    parser.add_positional("url", 1, "");
    parser.add_positional("rest", ArgumentParser::ZeroOrMore, "");
    try {
        parser.parse({});
        ADD_FAILURE();
    } catch (const ArgumentError &e) {
        EXPECT_EQ(e.text(), "the following arguments are required: url");
    }
    // The parser that has just thrown is used again, so a failed parse must not leave anything
    // behind in it. Of a, b and c, url takes the first and rest the other two.
    const QVariantMap args = parser.parse({"a", "b", "c"});
    EXPECT_EQ(args["url"], "a");
    EXPECT_EQ(args["rest"].toStringList(), QStringList({"b", "c"}));
}

TEST(ArgParse, UsageAndError)
{
    const ArgumentParser parser = make_parser();
    const QString usage = parser.format_usage();
    // The usage line shows the short names, and the placeholder is the destination in capitals
    // unless metavars are set, as for --set. -h appears although make_parser() does not add it.
    EXPECT_TRUE(usage.startsWith("usage: prog [-h] [-B BASEDIR] [-d]"));
    EXPECT_TRUE(usage.contains("[-s OPTION VALUE]"));
    EXPECT_TRUE(usage.contains("[command ...]"));
    EXPECT_FALSE(usage.contains("untrusted"));
    EXPECT_TRUE(parser.format_error("boom").endsWith("\nprog: error: boom\n"));
    EXPECT_TRUE(parser.format_help().contains("  --basedir BASEDIR, -B BASEDIR"));
}

}  // namespace tarn::test_argparse
