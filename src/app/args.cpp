/*
 * Turns the process's words into a checked Args and converts Args to and from a keyed map.
 * decode_arguments makes text of argv, and parse_args runs such a list through the parser from
 * make_argument_parser, which yields a map keyed by each argument's dest. update_from copies that
 * map into the fields, the checks follow, and a restart record, if one is named, is laid over the
 * result last. The dest strings, the keys in to_map and those in update_from form one shared
 * vocabulary, so a new option has to use the same key in all three.
 */
#include "app/args.h"

#include "app/quitter.h"
#include "utils/logfilter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTextCodec>

namespace tarn::app {

namespace args_detail {

using Action = ArgumentParser::Action;

// Stores each pair as a two-string list, so {("a", "b")} becomes [["a", "b"]]. This is the shape
// list_to_pairs reads back, and nested lists of strings also fit into JSON.
QVariantList pairs_to_list(const QVector<QPair<QString, QString>> &pairs)
{
    QVariantList list;
    for (const auto &pair : pairs)
        list << QVariant(QStringList{pair.first, pair.second});
    return list;
}

// Undoes pairs_to_list. An entry that does not hold exactly two strings is dropped without an
// error, and a null or non-list value gives an empty result.
QVector<QPair<QString, QString>> list_to_pairs(const QVariant &value)
{
    QVector<QPair<QString, QString>> pairs;
    for (const QVariant &item : value.toList()) {
        const QStringList pair = item.toStringList();
        if (pair.size() == 2)
            pairs.append({pair.at(0), pair.at(1)});
    }
    return pairs;
}

// The base for the helpers below, which take an Argument by value and return the changed copy, so
// calls can be nested freely. `dest` becomes the key of the parsed value; update_from ignores keys
// it does not know, so a misspelt one loses the value silently.
ArgumentParser::Argument option(const QStringList &flags, const QString &dest,
                                const QString &help, const QStringList &metavars = {})
{
    ArgumentParser::Argument argument;
    argument.flags = flags;
    argument.dest = dest;
    argument.help = help;
    argument.metavars = metavars;
    return argument;
}

// A switch without metavars. The action is a parameter because --nocolor has to store false and
// --untrusted-args takes the words after it.
ArgumentParser::Argument flag(const QStringList &flags, const QString &dest, const QString &help,
                              Action action = Action::StoreTrue)
{
    ArgumentParser::Argument argument = option(flags, dest, help);
    argument.action = action;
    return argument;
}

ArgumentParser::Argument hidden(ArgumentParser::Argument argument)
{
    argument.hidden = true;
    return argument;
}

// Makes an option collect its values over several uses. Options read as pairs need nargs = 2,
// because list_to_pairs keeps two-string entries only; the others stay at 1 and are read as a
// plain string list.
ArgumentParser::Argument repeat(ArgumentParser::Argument argument, int nargs = 1)
{
    argument.action = Action::Append;
    argument.nargs = nargs;
    return argument;
}

ArgumentParser::Argument choose(ArgumentParser::Argument argument, const QStringList &choices)
{
    argument.choices = choices;
    return argument;
}

}  // namespace args_detail

const QStringList &valid_debug_flags()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. parse_args joins the names in this order for its error message.
    static const QStringList flags = {
        QStringLiteral("debug-exit"),
        QStringLiteral("no-sql-history"),
        QStringLiteral("no-scroll-filtering"),
        QStringLiteral("log-requests"),
        QStringLiteral("log-cookies"),
        QStringLiteral("log-scroll-pos"),
        QStringLiteral("log-sensitive-keys"),
        QStringLiteral("stack"),
        QStringLiteral("chromium"),
        QStringLiteral("wait-renderer-process"),
        QStringLiteral("avoid-chromium-init"),
        QStringLiteral("test-notification-service"),
        // Abort on an unhandled exception instead of reporting it, so that a
        // debugger or a core dump catches it where it happened.
        QStringLiteral("abort-on-exception"),
        // Make every Qt warning fatal.
        QStringLiteral("werror"),
    };
    return flags;
}

// Each dest below must equal a key that update_from reads. Defaults given here reach Args through
// the parsed map, while the initial values in the struct serve an Args that was never parsed.
ArgumentParser make_argument_parser()
{
    using namespace args_detail;  // NOLINT: local to this function
    ArgumentParser parser(QStringLiteral("tarnwick"),
                          QStringLiteral("A keyboard-driven web browser."));
    parser.add(option({"--basedir", "-B"}, "basedir",
                      "Base directory for all storage.", {"BASEDIR"}));
    parser.add(option({"--config-py", "-C"}, "config_py",
                      "Path to config.py instead of the default one.", {"CONFIG"}));
    parser.add(flag({"--version", "-V"}, "version", "Show version and quit."));
    parser.add(repeat(option({"--set", "-s"}, "temp_settings",
                             "Set a temporary setting for this session.", {"OPTION", "VALUE"}),
                      2));
    parser.add(option({"--restore", "-r"}, "session",
                      "Restore a named session.", {"SESSION"}));
    parser.add(flag({"--override-restore", "-R"}, "override_restore",
                    "Don't restore a session even if one would be restored."));
    parser.add(choose(option({"--target"}, "target",
                             "How URLs should be opened if there is already a "
                             "tarnwick instance running."),
                      {"auto", "tab", "tab-bg", "tab-silent", "tab-bg-silent", "window",
                       "private-window"}));
    parser.add(choose(option({"--backend"}, "backend", "Which backend to use."),
                      {"webkit", "webengine"}));
    auto desktop = option({"--desktop-file-name"}, "desktop_file_name",
                          "Set the base name of the desktop entry for this application.",
                          {"DESKTOP_FILE_NAME"});
    // Taken from a default-constructed Args, so the name is written down in one place only.
    desktop.default_value = Args().desktop_file_name;
    parser.add(desktop);
    // These two name the restart record, inline or in a file; parse_args reads them after
    // everything else.
    parser.add(hidden(option({"--json-args"}, "json_args", "")));
    parser.add(hidden(option({"--json-args-file"}, "json_args_file", "")));
    parser.add(hidden(flag({"--temp-basedir-restarted"}, "temp_basedir_restarted", "")));
    parser.add(hidden(flag({"--enable-webengine-inspector"}, "enable_webengine_inspector", "")));
    // Desktop launchers hand third-party text to the program: after this
    // switch exactly one word follows, and it is only ever opened as a URL.
    parser.add(hidden(flag({"--untrusted-args"}, "untrusted_args", "", Action::Remainder)));

    parser.add(choose(option({"--loglevel", "-l"}, "loglevel", "Override the configured console loglevel"),
                      {"critical", "error", "warning", "info", "debug", "vdebug"}));
    parser.add(option({"--logfilter"}, "logfilter",
                      "Comma-separated list of things to be logged to the debug log on stdout.",
                      {"LOGFILTER"}));
    auto loglines = option({"--loglines"}, "loglines",
                           "How many lines of the debug log to keep in RAM (-1: unlimited).",
                           {"LOGLINES"});
    loglines.type = ArgumentParser::ValueType::Int;
    // Repeats the initial value of Args::loglines; change both together, or a parsed and a
    // default-constructed Args will differ.
    loglines.default_value = 2000;
    parser.add(loglines);
    parser.add(flag({"--debug", "-d"}, "debug", "Turn on debugging options."));
    parser.add(flag({"--json-logging"}, "json_logging", "Output log lines in JSON format (one object per line)."));
    // The switch is negative but the key is positive: it stores false under "color", whose field
    // starts out true.
    parser.add(flag({"--nocolor"}, "color", "Turn off colored logging.", Action::StoreFalse));
    parser.add(flag({"--force-color"}, "force_color", "Force colored logging"));
    parser.add(flag({"--nowindow"}, "nowindow", "Don't show the main window."));
    parser.add(flag({"--temp-basedir", "-T"}, "temp_basedir",
                    "Use a temporary basedir."));
    parser.add(flag({"--no-err-windows"}, "no_err_windows",
                    "Don't show any error windows (used for tests/smoke tests)."));
    parser.add(repeat(option({"--qt-arg"}, "qt_arg", "Pass an argument with a value to Qt.",
                             {"NAME", "VALUE"}),
                      2));
    parser.add(repeat(option({"--qt-flag"}, "qt_flag", "Pass an argument to Qt as flag.",
                             {"QT_FLAG"})));
    parser.add(repeat(option({"--debug-flag", "-D"}, "debug_flags",
                             "Pass name of debugging feature to be turned on.",
                             {"DEBUG_FLAGS"})));
    parser.add_positional("command", ArgumentParser::ZeroOrMore,
                          "Commands to execute on startup.");
    // Only for the help text: every positional word lands in `command`.
    parser.add_positional("url", ArgumentParser::ZeroOrMore, "URLs to open on startup.");
    return parser;
}

// Empty strings that mean "not given" are written as null values. update_from turns null back into
// an empty string, so the round trip keeps them. `help` is left out, so a record made from this
// map does not carry it.
QVariantMap Args::to_map() const
{
    return {
        {"basedir", basedir.isEmpty() ? QVariant() : QVariant(basedir)},
        {"config_py", config_py.isEmpty() ? QVariant() : QVariant(config_py)},
        {"version", version},
        {"temp_settings", args_detail::pairs_to_list(temp_settings)},
        {"session", session.isEmpty() ? QVariant() : QVariant(session)},
        {"override_restore", override_restore},
        {"target", target.isEmpty() ? QVariant() : QVariant(target)},
        {"backend", backend.isEmpty() ? QVariant() : QVariant(backend)},
        {"desktop_file_name", desktop_file_name},
        {"json_args", json_args.isEmpty() ? QVariant() : QVariant(json_args)},
        {"json_args_file", json_args_file.isEmpty() ? QVariant() : QVariant(json_args_file)},
        {"temp_basedir_restarted", temp_basedir_restarted},
        {"enable_webengine_inspector", enable_webengine_inspector},
        {"loglevel", loglevel.isEmpty() ? QVariant() : QVariant(loglevel)},
        {"logfilter", logfilter.isEmpty() ? QVariant() : QVariant(logfilter)},
        {"loglines", loglines},
        {"debug", debug},
        {"json_logging", json_logging},
        {"color", color},
        {"force_color", force_color},
        {"nowindow", nowindow},
        {"temp_basedir", temp_basedir},
        {"no_err_windows", no_err_windows},
        {"qt_arg", args_detail::pairs_to_list(qt_arg)},
        {"qt_flag", qt_flag},
        {"debug_flags", debug_flags},
        {"command", command},
        {"untrusted_args", untrusted_args},
    };
}

// A key that is present counts even when its value is null: it resets a string to empty, a bool to
// false and a list to no entries. Only a missing key leaves the field alone. This lets parse_args
// apply several maps in turn, with the later one winning.
void Args::update_from(const QVariantMap &map)
{
    auto text = [&](const char *key, QString &field) {
        if (map.contains(key))
            field = map.value(key).toString();
    };
    auto boolean = [&](const char *key, bool &field) {
        if (map.contains(key))
            field = map.value(key).toBool();
    };
    auto list = [&](const char *key, QStringList &field) {
        if (map.contains(key))
            field = map.value(key).toStringList();
    };
    // Replaces the whole field rather than appending, so pairs from an earlier map do not survive
    // a later one holding the same key.
    auto pairs = [&](const char *key, QVector<QPair<QString, QString>> &field) {
        if (map.contains(key))
            field = args_detail::list_to_pairs(map.value(key));
    };
    boolean("help", help);
    text("basedir", basedir);
    text("config_py", config_py);
    boolean("version", version);
    pairs("temp_settings", temp_settings);
    text("session", session);
    boolean("override_restore", override_restore);
    text("target", target);
    text("backend", backend);
    text("desktop_file_name", desktop_file_name);
    text("json_args", json_args);
    text("json_args_file", json_args_file);
    boolean("temp_basedir_restarted", temp_basedir_restarted);
    boolean("enable_webengine_inspector", enable_webengine_inspector);
    text("loglevel", loglevel);
    text("logfilter", logfilter);
    // toInt() gives 0 for a null value or for text that is no number.
    if (map.contains("loglines"))
        loglines = map.value("loglines").toInt();
    boolean("debug", debug);
    boolean("json_logging", json_logging);
    boolean("color", color);
    boolean("force_color", force_color);
    boolean("nowindow", nowindow);
    boolean("temp_basedir", temp_basedir);
    boolean("no_err_windows", no_err_windows);
    pairs("qt_arg", qt_arg);
    list("qt_flag", qt_flag);
    list("debug_flags", debug_flags);
    list("command", command);
    // The value comes in two shapes: to_map writes a bool, while the parser's remainder is a list
    // of words. For a list, one word or more means true and an empty list means false.
    if (map.contains("untrusted_args")) {
        const QVariant value = map.value("untrusted_args");
        untrusted_args = value.type() == QVariant::Bool ? value.toBool() : !value.toList().isEmpty();
    }
}

QStringList decode_arguments(int argc, const char *const *argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        const QString text = QString::fromLocal8Bit(raw);
        // Undecodable bytes turn into replacement characters, so encoding the text again shows
        // whether anything was lost. In a UTF-8 locale the lone byte e9 decodes to U+FFFD, which
        // encodes as ef bf bd and no longer matches.
        if (text.toLocal8Bit() != raw) {
            QString shown;
            for (const char c : raw) {
                // Plain char may be signed, which would make bytes from 0x80 up negative. As
                // unsigned, e9 is outside the printable range 0x20 to 0x7e and is shown as \xe9.
                const auto byte = static_cast<unsigned char>(c);
                shown += byte >= 0x20 && byte < 0x7f
                             ? QString(QLatin1Char(c))
                             : QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
            }
            // Both values go into a single arg() call, so a "%2" inside the user's argument stays
            // as it is instead of being replaced by the codec name.
            throw ArgumentError(
                QStringLiteral("argument '%1' is not valid text in the locale's encoding (%2)")
                    .arg(shown, QString::fromLatin1(QTextCodec::codecForLocale()->name())));
        }
        arguments << text;
    }
    return arguments;
}

// The order of the steps matters: parsed values first, then the single untrusted word, then the
// checks, and the restart record at the end so that its values override the command line's.
Args parse_args(const QStringList &arguments)
{
    const ArgumentParser parser = make_argument_parser();
    QVariantMap map = parser.parse(arguments);

    Args args;
    // Taken out of the map before update_from so that its words can be counted here. An invalid
    // variant means the key was absent; a valid but empty one means that the switch came without a
    // word, which is an error below.
    const QVariant untrusted_value = map.take("untrusted_args");
    const bool has_untrusted = untrusted_value.isValid();
    const QStringList untrusted = untrusted_value.toStringList();
    args.update_from(map);
    // update_from has filled `command` from its own key only; this joins it with any words filed
    // under "url".
    args.command = map.value("command").toStringList() + map.value("url").toStringList();
    if (has_untrusted) {
        // "--untrusted-args x" passes. "--untrusted-args x y" fails on the count, and ":cmd
        // --untrusted-args x" fails because `command` already holds a word.
        if (untrusted.size() != 1 || !args.command.isEmpty()) {
            throw ArgumentError(QStringLiteral(
                "argument --untrusted-args: must be the last option and followed by exactly "
                "one URL"));
        }
        args.untrusted_args = true;
        args.command = untrusted;
    }

    for (const QString &name : args.debug_flags) {
        if (!valid_debug_flags().contains(name)) {
            throw ArgumentError(QStringLiteral("argument --debug-flag/-D: Invalid debug flag - "
                                               "valid flags: %1")
                                    .arg(valid_debug_flags().join(QStringLiteral(", "))));
        }
    }
    // The parsed filter is thrown away; the call serves to report a bad value as a command line
    // error naming the option. The text itself stays in `logfilter`, from which early_init hands
    // it to the logging setup.
    if (!args.logfilter.isEmpty()) {
        try {
            log::LogFilter::parse(args.logfilter);
        } catch (const Error &e) {
            throw ArgumentError(QStringLiteral("argument --logfilter: %1").arg(e.text()));
        }
    }

    if (!args.json_args.isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(args.json_args.toUtf8(), &error);
        // Valid JSON is not enough: "[]" parses without an error but is no object, so it is
        // refused with the text "not an object".
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            throw ArgumentError(QStringLiteral("argument --json-args: invalid restart record: %1")
                                    .arg(error.error != QJsonParseError::NoError
                                             ? error.errorString()
                                             : QStringLiteral("not an object")));
        }
        // Keys in the record replace what was parsed, including `command`; options it does not
        // mention keep their command line values.
        args.update_from(doc.object().toVariantMap());
    }
    // Tested after the inline record was applied, so a json_args_file key in that record decides
    // whether a file is read and which one. The file's values win over both earlier sources.
    if (!args.json_args_file.isEmpty())
        args.update_from(read_restart_record_file(args.json_args_file));
    return args;
}

}  // namespace tarn::app
