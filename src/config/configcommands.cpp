/*
 * Implements the commands that read and change settings and key bindings, and registers them with
 * the command system. Static Registration objects each hold a lambda that fetches the
 * ConfigCommands object for the call, unpacks the arguments by name and calls the matching method.
 * The methods then work on the stores returned by instance() and key_instance(), and rethrow the
 * errors they expect from there as CommandError, mostly through guarded(). The registrations are
 * built during static initialization, but the object they act on is created and published by
 * init_config_commands(), which therefore has to run before any of these commands is executed.
 */
#include "config/configcommands.h"

#include "commands/cmdexc.h"
#include "commands/command.h"
#include "config/config.h"
#include "config/configcontainers.h"
#include "config/configexc.h"
#include "config/configpy.h"
#include "config/configtypes_text.h"
#include "config/keyconfig.h"
#include "config/statefile.h"
#include "keyinput/keyutils.h"
#include "mainwindow/tabbedbrowser.h"
#include "utils/error.h"
#include "utils/message.h"
#include "utils/objreg.h"
#include "utils/orderedmap.h"
#include "utils/standarddir.h"
#include "utils/urlmatch.h"
#include "utils/urlutils.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>

namespace tarn::config {

namespace configcommands_detail {

using commands::CommandError;

// Runs `action`, turning configuration errors and key parse errors into
// command errors with the same text.
template <typename F>
auto guarded(F &&action) -> decltype(action())
{
    // A CommandError raised inside the action still leaves as a CommandError, so callers can throw
    // their own messages from within the lambda, as config_cycle() and the list and dict edits do.
    try {
        // The decltype return type passes a reference through as a reference and also allows
        // actions that return nothing, since returning a void expression is valid in a void
        // function.
        return action();
    } catch (const configexc::ConfigError &e) {
        throw CommandError(e.text());
    } catch (const keyutils::KeyParseError &e) {
        throw CommandError(e.text());
    }
}

// Turns the optional pattern text of a command into the form the store expects; no text gives
// nullopt, which stands for the global value. ParseError is not among the types guarded() names,
// so it is converted here, where the offending text can be put in the message.
Pattern parse_pattern(const ConfigCommands::Text &pattern)
{
    if (!pattern)
        return std::nullopt;
    try {
        return urlmatch::UrlPattern(*pattern);
    } catch (const urlmatch::ParseError &e) {
        throw CommandError(QStringLiteral("Error while parsing %1: %2").arg(*pattern, e.text()));
    }
}

// Fails with a CommandError before bind() or unbind() has touched the key store, so an unreadable
// key changes nothing.
keyutils::KeySequence parse_key(const QString &key)
{
    return guarded([&] { return keyutils::KeySequence::parse(key); });
}

// " for {pattern}" when a pattern was given.
QString pattern_suffix(const Pattern &pattern)
{
    return pattern ? QStringLiteral(" for %1").arg(pattern->to_string()) : QString();
}

// "{option} = {value}" for the pattern, as an information message.
void print_value(const QString &option, const Pattern &pattern)
{
    // Reads the value back from the store, so after a set or a cycle the message shows what the
    // store now reports and not the text that was typed.
    const QString value = guarded([&] { return instance().get_str(option, pattern); });
    message::info(QStringLiteral("%1 = %2").arg(option, value) + pattern_suffix(pattern));
}

// Loads `url` in the window's current tab, or in a new tab with `newtab`.
void open_page(int win_id, const QString &url, bool newtab)
{
    // The browser is looked up per window, so the page opens in the window the command came from.
    // A lookup that yields null becomes a command error naming the page.
    auto *browser = objreg::get_as<TabbedBrowser>(QStringLiteral("tabbed-browser"),
                                                   objreg::Options::in_window(win_id));
    if (!browser)
        throw CommandError(QStringLiteral("No window to open %1 in").arg(url));
    browser->load_url(QUrl(url), newtab);
}

// Changes the global value of `option` in place through the store's
// changeable copy and stores the change. When `edit` fails, nothing is
// stored and the copy is dropped.
void edit_global_value(const QString &option, bool temp,
                       const std::function<void(QVariant &)> &edit)
{
    Config &store = instance();
    guarded([&] {
        // The edit works directly on this reference, and update_mutables() is the step that
        // carries the change into the store. Both ways out of the edit below therefore end in a
        // call to it.
        QVariant &value = store.get_mutable_obj(option);
        try {
            // An edit has to throw before it assigns to `value`. The failure path also calls
            // update_mutables(), and it only amounts to dropping the copy as long as the copy is
            // still unchanged.
            edit(value);
        } catch (...) {
            store.update_mutables(false);  // unchanged: only forgets the copy
            throw;
        }
        // With `temp` the argument is false, the same as in the failure path; here the copy has
        // been changed, so the new value takes effect but is not saved.
        store.update_mutables(!temp);
    });
}

// A list value as a list: null is empty, a single value (of a ListOrValue
// option) a list of itself.
QVariantList as_list(const QVariant &value)
{
    if (value.isNull())
        return {};
    // Tests for exactly QVariantList, so a value of any other type is wrapped whole. For example,
    // a stored text "a" becomes the list ["a"], and adding "b" to it then gives ["a", "b"].
    if (value.userType() == QMetaType::QVariantList)
        return value.toList();
    return {value};
}

// ListOrValue is accepted as well because as_list() can present its single value as a list. A null
// pointer gives false.
bool is_list(const configtypes::BaseType *type)
{
    return dynamic_cast<const configtypes::List *>(type)
           || dynamic_cast<const configtypes::ListOrValue *>(type);
}

// Padding is a map too.
bool is_dict(const configtypes::BaseType *type)
{
    return dynamic_cast<const configtypes::Dict *>(type);
}

// ":{command} can only be used for {kind}" unless the option's type is
// accepted.
void require_type(const QString &option, const QString &command, const QString &kind,
                  bool (*accepts)(const configtypes::BaseType *))
{
    // The trailing return type keeps the result a reference; without it the lambda would deduce a
    // plain value and copy the Option. An option name the store rejects fails here, before the
    // type is looked at.
    const configdata::Option &opt = guarded([&]() -> const configdata::Option & {
        return instance().get_opt(option);
    });
    if (!accepts(opt.typ.get()))
        throw CommandError(QStringLiteral(":%1 can only be used for %2").arg(command, kind));
}

}  // namespace configcommands_detail

ConfigCommands::ConfigCommands(QObject *parent) : QObject(parent)
{
    // Same text as registry_name(), but a separate literal: commands find the object through the
    // registry entry, not through this object name.
    setObjectName(QStringLiteral("config-commands"));
}

void ConfigCommands::set(int win_id, const Text &option, const Text &value, bool temp, bool print,
                         const Text &pattern)
{
    // The cases below are tried in order and the first match ends the command. With no option at
    // all, the value, pattern and flags are not looked at.
    if (!option) {
        configcommands_detail::open_page(win_id, QStringLiteral("tarn://settings"), false);
        return;
    }
    // Comes before the pattern is parsed, so a name ending in '!' gets this message even when the
    // pattern is malformed too.
    if (option->endsWith(QLatin1Char('!')))
        throw commands::CommandError(
            QStringLiteral("Toggling values was moved to the :config-cycle command"));
    const Pattern parsed = configcommands_detail::parse_pattern(pattern);
    // A trailing '?' asks for the value: "name?" prints "name", and a value given along with it is
    // ignored. A lone "?" is excluded because chopping it would leave an empty option name; it
    // continues below as an ordinary name.
    if (option->endsWith(QLatin1Char('?')) && *option != QLatin1String("?")) {
        configcommands_detail::print_value(option->chopped(1), parsed);
        return;
    }
    if (!value) {
        configcommands_detail::print_value(*option, parsed);
        return;
    }
    // The text is converted by the store, which may reject it; the error then leaves here and
    // nothing is printed. The last argument is the inverse of `temp`, so changes are saved unless
    // the user asks otherwise.
    configcommands_detail::guarded([&] { instance().set_str(*option, *value, parsed, !temp); });
    if (print)
        configcommands_detail::print_value(*option, parsed);
}

void ConfigCommands::bind(int win_id, const Text &key, const Text &command, const QString &mode,
                          bool default_)
{
    // Handled before parsing, since there is no key to parse. The bindings page opens in a new
    // tab, unlike the settings page in set(), which replaces the current one.
    if (!key) {
        configcommands_detail::open_page(win_id, QStringLiteral("tarn://bindings"), true);
        return;
    }
    const keyutils::KeySequence sequence = configcommands_detail::parse_key(*key);
    KeyConfig &keys = key_instance();
    // A given command wins over `default_`: when both are present, the key is bound to the command
    // and the flag has no effect.
    if (command) {
        configcommands_detail::guarded([&] { keys.bind(sequence, *command, mode, true); });
        return;
    }
    if (default_) {
        configcommands_detail::guarded([&] { keys.bind_default(sequence, mode, true); });
        return;
    }
    // With neither a command nor `default_` the call only reports. The optional separates a key
    // that has no binding from one that has, and each gets its own message.
    const std::optional<QString> bound
        = configcommands_detail::guarded([&] { return keys.get_command(sequence, mode); });
    // Shows the parsed sequence written back as text, which is the form the key store was asked
    // about, and not necessarily the spelling the user typed.
    const QString key_text = sequence.to_string();
    if (bound)
        message::info(QStringLiteral("%1 is bound to '%2' in %3 mode").arg(key_text, *bound, mode));
    else
        message::info(QStringLiteral("%1 is unbound in %2 mode").arg(key_text, mode));
}

void ConfigCommands::unbind(const QString &key, const QString &mode)
{
    // Parsing stays outside the guarded call below because parse_key() already converts its own
    // errors.
    const keyutils::KeySequence sequence = configcommands_detail::parse_key(key);
    configcommands_detail::guarded([&] { key_instance().unbind(sequence, mode, true); });
}

void ConfigCommands::config_cycle(const QString &option, const QStringList &values,
                                  const Text &pattern, bool temp, bool print)
{
    const Pattern parsed = configcommands_detail::parse_pattern(pattern);
    Config &store = instance();
    // Everything from the option lookup to the final store runs in one guarded block, and
    // set_obj() is its last step, so a failure earlier in the block leaves the setting as it was.
    configcommands_detail::guarded([&] {
        const configdata::Option &opt = store.get_opt(option);
        // Without a value of its own the pattern starts from the value in
        // effect there (the global value, or the default): cycling from
        // nothing would first set what is already in effect.
        const QVariant current = store.values(option).get_for_pattern(parsed, true);
        QStringList texts = values;
        // A boolean option can be toggled without listing values. The shortcut applies only when
        // none were given: a boolean with a single value keeps that one value and fails the size
        // check below.
        if (texts.isEmpty() && dynamic_cast<const configtypes::Bool *>(opt.typ.get()))
            texts = QStringList{QStringLiteral("true"), QStringLiteral("false")};
        if (texts.size() < 2)
            throw commands::CommandError(
                QStringLiteral("Need at least two values for non-boolean settings."));
        // The texts are converted by the option's type so that they can be compared with the
        // current value, which is typed: the text "true" would not be the same thing as a stored
        // boolean. All are converted before one is chosen, so a text the type rejects stops the
        // command even if it would not have been next.
        QVariantList converted;
        for (const QString &text : texts)
            converted << opt.typ->from_str(text);
        // indexOf() gives -1 when the current value is not in the list, and (-1 + 1) % 3 = 0 then
        // picks the first of three values. From the last one, (2 + 1) % 3 = 0 wraps around to the
        // start. A value listed twice is always found at its first position, so the cycle
        // continues from there.
        const int index = converted.indexOf(current);
        const QVariant next = converted.at((index + 1) % converted.size());
        // The value is already converted, so it goes in through set_obj() and not set_str(), which
        // takes text.
        store.set_obj(option, next, parsed, !temp);
    });
    if (print)
        configcommands_detail::print_value(option, parsed);
}

void ConfigCommands::config_unset(const QString &option, const Text &pattern, bool temp)
{
    const Pattern parsed = configcommands_detail::parse_pattern(pattern);
    // The store reports whether there was something to remove. A false result is not an exception
    // there, but it becomes a command error below so the user learns that nothing changed.
    const bool removed
        = configcommands_detail::guarded([&] { return instance().unset(option, !temp, parsed); });
    if (!removed) {
        // Quotes the pattern as the user typed it, whereas pattern_suffix() would show the parsed
        // pattern's own text.
        throw commands::CommandError(QStringLiteral("%1 is not customized").arg(option)
                           + (pattern ? QStringLiteral(" for %1").arg(*pattern) : QString()));
    }
}

void ConfigCommands::config_diff(int win_id)
{
    configcommands_detail::open_page(win_id, QStringLiteral("tarn://configdiff"), false);
}

void ConfigCommands::config_list_add(const QString &option, const QString &value, bool temp)
{
    configcommands_detail::require_type(option, QStringLiteral("config-list-add"),
                                         QStringLiteral("lists"), configcommands_detail::is_list);
    configcommands_detail::edit_global_value(option, temp, [&](QVariant &stored) {
        // toList() returns a copy, so the extended list has to be assigned back to `stored`. That
        // assignment also turns a single value of a ListOrValue option into a real list. The new
        // element is stored as text, and there is no check for duplicates: adding the same value
        // twice gives two entries.
        QVariantList list = configcommands_detail::as_list(stored);
        list << value;
        stored = list;
    });
}

void ConfigCommands::config_list_remove(const QString &option, const QString &value, bool temp)
{
    configcommands_detail::require_type(option, QStringLiteral("config-list-remove"),
                                         QStringLiteral("lists"), configcommands_detail::is_list);
    configcommands_detail::edit_global_value(option, temp, [&](QVariant &stored) {
        QVariantList list = configcommands_detail::as_list(stored);
        // Only text elements can match, so the argument "1" does not remove a number 1. find_if
        // stops at the first match, and later duplicates stay in the list.
        const auto found = std::find_if(list.begin(), list.end(), [&](const QVariant &element) {
            return element.userType() == QMetaType::QString && element.toString() == value;
        });
        // Throws before `stored` is assigned, as edit_global_value() needs in order to drop the
        // copy unchanged.
        if (found == list.end())
            throw commands::CommandError(QStringLiteral("%1 is not in %2!").arg(value, option));
        list.erase(found);
        // Removing the last element stores an empty list, not a null value.
        stored = list;
    });
}

void ConfigCommands::config_dict_add(const QString &option, const QString &key,
                                     const QString &value, bool temp, bool replace)
{
    configcommands_detail::require_type(option, QStringLiteral("config-dict-add"),
                                         QStringLiteral("dicts"), configcommands_detail::is_dict);
    configcommands_detail::edit_global_value(option, temp, [&](QVariant &stored) {
        // Works on a separate map, so the error below leaves `stored` as it was. With an existing
        // key and no `replace` the command fails; a new key is added whether or not `replace` is
        // given.
        OrderedMap map = configtypes_text::to_ordered_map(stored);
        if (map.contains(key) && !replace) {
            throw commands::CommandError(
                QStringLiteral("%1 already exists in %2 - use --replace to overwrite!")
                    .arg(key, option));
        }
        map.insert(key, value);
        // The map has to go back wrapped as an OrderedMap; the edited map replaces the whole
        // stored value. The entry's value is the text from the command line, not converted by a
        // type here.
        stored = QVariant::fromValue(map);
    });
}

void ConfigCommands::config_dict_remove(const QString &option, const QString &key, bool temp)
{
    configcommands_detail::require_type(option, QStringLiteral("config-dict-remove"),
                                         QStringLiteral("dicts"), configcommands_detail::is_dict);
    configcommands_detail::edit_global_value(option, temp, [&](QVariant &stored) {
        OrderedMap map = configtypes_text::to_ordered_map(stored);
        // The result of remove() doubles as the check for existence, so a missing key is reported
        // without a separate lookup and before `stored` is assigned.
        if (!map.remove(key))
            throw commands::CommandError(QStringLiteral("%1 is not in %2!").arg(key, option));
        stored = QVariant::fromValue(map);
    });
}

void ConfigCommands::config_clear(bool save)
{
    // `save` is passed on as it is, unlike `temp` in the methods above, which is inverted first.
    configcommands_detail::guarded([&] { instance().clear(save); });
}

// Chooses the file for the commands that read or write config.py. No name gives the standard file,
// an absolute path is used unchanged, and a relative one is taken from the config directory and
// not from the working directory: "extra.py" becomes "extra.py" inside standarddir::config(). The
// file does not have to exist.
QString ConfigCommands::config_file_path(const Text &filename)
{
    if (!filename)
        return standarddir::config_py();
    // The home directory has to be expanded before the absolute path test. QFileInfo treats
    // "~/x.py" as relative, so it would otherwise end up below the config directory.
    const QString expanded = urlutils::expand_user(*filename);
    if (QFileInfo(expanded).isAbsolute())
        return expanded;
    return QDir(standarddir::config()).filePath(expanded);
}

void ConfigCommands::config_source(const Text &filename, bool clear)
{
    source_config_py(config_file_path(filename), clear);
}

void ConfigCommands::config_edit(bool no_source)
{
    edit_config_py(config_file_path(std::nullopt), !no_source);
}

void ConfigCommands::config_write_py(const Text &filename, bool force, bool defaults)
{
    const QString path = config_file_path(filename);
    // Applies to the standard config.py too: without a filename, an existing config.py is replaced
    // only with --force.
    if (QFileInfo::exists(path) && !force)
        throw commands::CommandError(
            QStringLiteral("%1 already exists - use --force to overwrite!").arg(path));
    write_config_py(path, defaults);
}

void ConfigCommands::source_config_py(const QString &path, bool clear)
{
    // Clearing has to come before reading, or it would wipe the values the file has just set. The
    // false argument limits it to the running settings and leaves autoconfig.yml alone.
    if (clear)
        config_clear(false);
    // ConfigFileErrors is not one of the types guarded() names, so it is converted here.
    try {
        configpy::read_config_py(path);
    } catch (const configexc::ConfigFileErrors &e) {
        throw commands::CommandError(e.text());
    }
}

void ConfigCommands::edit_config_py(const QString &, bool)
{
    throw commands::CommandError(
        QStringLiteral("Editing config.py needs the external editor, which this build does not have yet"));
}

void ConfigCommands::write_config_py(const QString &path, bool defaults)
{
    // Two layers of conversion: the inner catch handles file errors from writing, and guarded()
    // handles configuration errors raised while the writer is built from the store.
    configcommands_detail::guarded([&] {
        try {
            configpy::ConfigPyWriter::from_store(instance(), defaults).write(path);
        } catch (const tarn::FileError &e) {
            throw commands::CommandError(e.text());
        }
    });
}

// ---------------------------------------------------------------- registration

namespace configcommands_detail {

// Owns the one ConfigCommands object for the life of the program. The pointer is empty until
// init_config_commands() fills it, and the registry is handed only the raw pointer, so it must not
// be reset while the entry is in use.
std::unique_ptr<ConfigCommands> &global()
{
    static std::unique_ptr<ConfigCommands> commands;
    return commands;
}

using commands::ArgType;
using commands::CommandCall;
using commands::CommandValue;

// The key that ties the commands to their object: the registrations name it in .instance(), and
// init_config_commands() registers under it. As a function-local static it is built on first use,
// which here happens during static initialization.
const QString &registry_name()
{
    static const QString name = QStringLiteral("config-commands");
    return name;
}

// Fetches the object at call time, which is why the registrations can exist before it does. A
// missing object is a setup error and not a user mistake, so it is a ProgrammingError, which
// guarded() does not convert.
ConfigCommands &receiver(const CommandCall &call)
{
    auto *receiver = call.receiver_as<ConfigCommands>();
    if (!receiver)
        throw ProgrammingError(
            QStringLiteral("%1 called without the config commands").arg(call.command().name()));
    return *receiver;
}

// A parameter's text, or nothing when it was not given.
ConfigCommands::Text optional_text(const CommandCall &call, const QString &param)
{
    // The explicit Text gives both branches a common type; a plain QString and nullopt have none.
    // Methods such as set() and bind() choose their action by whether the result is empty.
    return call.has(param) ? ConfigCommands::Text(call.text(param)) : std::nullopt;
}

// Plain pointers to literals are initialized at compile time, so they are ready when the
// registrations below use them. The list and dict commands carry their own wording for --temp.
const char *const temp_desc = "Set value temporarily until the program is closed.";
const char *const pattern_desc = "Set the value for the given URL pattern.";

// Arguments are fetched by name, so the strings in the lambda must match those declared in the
// chain; the compiler cannot check this. `option`, `value` and `pattern` may be left out and go
// through optional_text(), because set() treats a missing one differently from a given one.
const commands::Registration set_command(
    commands::declare("set",
                      [](const CommandCall &call) {
                          receiver(call).set(call.win_id(), optional_text(call, "option"),
                                             optional_text(call, "value"), call.flag("temp"),
                                             call.flag("print_"), optional_text(call, "pattern"));
                      })
        .desc("Set an option.\n\nIf the option name ends with '?' or no value is provided, the "
              "value of the option is shown instead. Without option, the settings page opens.")
        .instance(registry_name())
        .value("win_id", CommandValue::win_id)
        .opt("option", ArgType::text(), QVariant(), "The name of the option.")
        .completion(QStringLiteral("option"))
        .opt("value", ArgType::text(), QVariant(), "The value to set.")
        .completion(QStringLiteral("value"))
        .flag("temp", ArgType::boolean(), false, temp_desc)
        .flag("print_", ArgType::boolean(), false, "Print the value after setting.")
        .flag("pattern", ArgType::text(), QVariant(), pattern_desc)
        .short_flag(QLatin1Char('u')));

// The command to bind is itself a command line with arguments, and bind() takes it as a single
// text. The maxsplit, no_cmd_split and no_replace_variables settings are there to keep it in one
// piece and unexpanded until the binding runs.
const commands::Registration bind_command(
    commands::declare("bind",
                      [](const CommandCall &call) {
                          receiver(call).bind(call.win_id(), optional_text(call, "key"),
                                              optional_text(call, "command"), call.text("mode"),
                                              call.flag("default_"));
                      })
        .desc("Bind a key to a command.\n\nIf no command is given, show the current binding for "
              "the given key. Without key, the bindings page opens.")
        .instance(registry_name())
        .maxsplit(1)
        .no_cmd_split()
        .no_replace_variables()
        .value("win_id", CommandValue::win_id)
        .opt("key", ArgType::text(), QVariant(),
             "The keychain to bind. Examples of valid keychains are `gC`, `<Ctrl-X>` or "
             "`<Ctrl-C>a`.")
        .opt("command", ArgType::text(), QVariant(), "The command to execute, with optional args.")
        .completion(QStringLiteral("bind"))
        .flag("mode", ArgType::text(), QStringLiteral("normal"),
              "The mode to bind the key in (default: `normal`).")
        .flag("default_", ArgType::boolean(), false, "If given, restore a default binding."));

// The key is a required argument here, matching the plain QString that unbind() takes. The mode
// defaults to `normal` as in bind, so both commands act on the same bindings when no mode is
// given.
const commands::Registration unbind_command(
    commands::declare("unbind",
                      [](const CommandCall &call) {
                          receiver(call).unbind(call.text("key"), call.text("mode"));
                      })
        .desc("Unbind a keychain.")
        .instance(registry_name())
        .pos("key", ArgType::text(), "The keychain to unbind.")
        .flag("mode", ArgType::text(), QStringLiteral("normal"),
              "The mode to unbind the key in (default: `normal`)."));

// star_args_optional() allows the command without values, which config_cycle() needs for toggling
// a boolean option.
const commands::Registration config_cycle_command(
    commands::declare("config_cycle",
                      [](const CommandCall &call) {
                          receiver(call).config_cycle(call.text("option"), call.list("values"),
                                                      optional_text(call, "pattern"),
                                                      call.flag("temp"), call.flag("print_"));
                      })
        .desc("Cycle an option between multiple values.")
        .instance(registry_name())
        .star_args_optional()
        .pos("option", ArgType::text(), "The name of the option.")
        .completion(QStringLiteral("option"))
        .var("values", "The values to cycle through.")
        .completion(QStringLiteral("value"))
        .flag("pattern", ArgType::text(), QVariant(), pattern_desc)
        .short_flag(QLatin1Char('u'))
        .flag("temp", ArgType::boolean(), false, temp_desc)
        .flag("print_", ArgType::boolean(), false, "Print the value after setting."));

// Completion offers customized options because unsetting any other one ends in the "is not
// customized" error.
const commands::Registration config_unset_command(
    commands::declare("config_unset",
                      [](const CommandCall &call) {
                          receiver(call).config_unset(call.text("option"),
                                                      optional_text(call, "pattern"),
                                                      call.flag("temp"));
                      })
        .desc("Unset an option.\n\nThis sets an option back to its default and removes it from "
              "autoconfig.yml.")
        .instance(registry_name())
        .pos("option", ArgType::text(), "The name of the option.")
        .completion(QStringLiteral("customized_option"))
        .flag("pattern", ArgType::text(), QVariant(), "The URL pattern to use.")
        .short_flag(QLatin1Char('u'))
        .flag("temp", ArgType::boolean(), false, "Don't touch autoconfig.yml."));

const commands::Registration config_diff_command(
    commands::declare("config_diff",
                      [](const CommandCall &call) { receiver(call).config_diff(call.win_id()); })
        .desc("Show all customized options.")
        .instance(registry_name())
        .value("win_id", CommandValue::win_id));

// Completion is only a help while typing; a name entered by hand can be of any type, so
// require_type() still checks it. The list and dict commands declare no pattern, since
// edit_global_value() changes just the global value.
const commands::Registration config_list_add_command(
    commands::declare("config_list_add",
                      [](const CommandCall &call) {
                          receiver(call).config_list_add(call.text("option"), call.text("value"),
                                                         call.flag("temp"));
                      })
        .desc("Append a value to a config option that is a list.")
        .instance(registry_name())
        .pos("option", ArgType::text(), "The name of the option.")
        .completion(QStringLiteral("list_option"))
        .pos("value", ArgType::text(), "The value to append to the end of the list.")
        .flag("temp", ArgType::boolean(), false, "Add value temporarily until the program is "
                                                 "closed."));

const commands::Registration config_list_remove_command(
    commands::declare("config_list_remove",
                      [](const CommandCall &call) {
                          receiver(call).config_list_remove(call.text("option"),
                                                            call.text("value"), call.flag("temp"));
                      })
        .desc("Remove a value from a list.")
        .instance(registry_name())
        .pos("option", ArgType::text(), "The name of the option.")
        .completion(QStringLiteral("list_option"))
        .pos("value", ArgType::text(), "The value to remove from the list.")
        .flag("temp", ArgType::boolean(), false, "Remove value temporarily until the program "
                                                 "is closed."));

// Without the `replace` flag an existing key is an error and not a silent overwrite; the check is
// in config_dict_add().
const commands::Registration config_dict_add_command(
    commands::declare("config_dict_add",
                      [](const CommandCall &call) {
                          receiver(call).config_dict_add(call.text("option"), call.text("key"),
                                                         call.text("value"), call.flag("temp"),
                                                         call.flag("replace"));
                      })
        .desc("Add a key/value pair to a dictionary option.")
        .instance(registry_name())
        .pos("option", ArgType::text(), "The name of the option.")
        .completion(QStringLiteral("dict_option"))
        .pos("key", ArgType::text(), "The key to use.")
        .pos("value", ArgType::text(), "The value to place in the dictionary.")
        .flag("temp", ArgType::boolean(), false, "Add value temporarily until the program is "
                                                 "closed.")
        .flag("replace", ArgType::boolean(), false, "Replace existing values. By default, "
                                                    "existing values are not overwritten."));

const commands::Registration config_dict_remove_command(
    commands::declare("config_dict_remove",
                      [](const CommandCall &call) {
                          receiver(call).config_dict_remove(call.text("option"), call.text("key"),
                                                            call.flag("temp"));
                      })
        .desc("Remove a key from a dict.")
        .instance(registry_name())
        .pos("option", ArgType::text(), "The name of the option.")
        .completion(QStringLiteral("dict_option"))
        .pos("key", ArgType::text(), "The key to remove from the dict.")
        .flag("temp", ArgType::boolean(), false, "Remove value temporarily until the program "
                                                 "is closed."));

// The default is the reverse of the `temp` commands: those save unless told not to, while this one
// leaves autoconfig.yml alone unless `save` is given.
const commands::Registration config_clear_command(
    commands::declare("config_clear",
                      [](const CommandCall &call) {
                          receiver(call).config_clear(call.flag("save"));
                      })
        .desc("Set all settings back to their default.")
        .instance(registry_name())
        .flag("save", ArgType::boolean(), false,
              "If given, all configuration in autoconfig.yml is also removed."));

// Without `clear`, the file is applied on top of the current settings, so options it does not
// mention keep their values.
const commands::Registration config_source_command(
    commands::declare("config_source",
                      [](const CommandCall &call) {
                          receiver(call).config_source(optional_text(call, "filename"),
                                                       call.flag("clear"));
                      })
        .desc("Read a config.py file.")
        .instance(registry_name())
        .opt("filename", ArgType::text(), QVariant(),
             "The file to load. If not given, loads the default config.py.")
        .flag("clear", ArgType::boolean(), false, "Clear current settings first."));

const commands::Registration config_edit_command(
    commands::declare("config_edit",
                      [](const CommandCall &call) {
                          receiver(call).config_edit(call.flag("no_source"));
                      })
        .desc("Open the config.py file in the editor.")
        .instance(registry_name())
        .flag("no_source", ArgType::boolean(), false,
              "Don't re-source the config file after editing."));

// `force` is used up by the existence check in config_write_py(), while `defaults` travels on to
// the writer and decides which values are written.
const commands::Registration config_write_py_command(
    commands::declare("config_write_py",
                      [](const CommandCall &call) {
                          receiver(call).config_write_py(optional_text(call, "filename"),
                                                         call.flag("force"), call.flag("defaults"));
                      })
        .desc("Write the current configuration to a config.py file.")
        .instance(registry_name())
        .opt("filename", ArgType::text(), QVariant(),
             "The file to write to, or not given for the default config.py.")
        .flag("force", ArgType::boolean(), false, "Force overwriting existing files.")
        .flag("defaults", ArgType::boolean(), false,
              "Write the defaults instead of values configured via :set."));

}  // namespace configcommands_detail

void init_config_commands()
{
    auto &commands = configcommands_detail::global();
    // A repeated call keeps the existing object, so pointers already handed to the registry stay
    // valid; only the registration below is done again.
    if (!commands)
        commands = std::make_unique<ConfigCommands>();
    objreg::Options options = objreg::Options::global();
    options.command_only = true;
    // Set so that registering under a name that is already present replaces the entry, as happens
    // on a second call.
    options.update = true;
    objreg::register_object(configcommands_detail::registry_name(), commands.get(), options);
}

}  // namespace tarn::config
