/*
 * Turns command declarations into registered commands and runs them with a user's arguments. A
 * CommandDecl collects settings through chained calls, and a Registration queues a copy of it.
 * init_registry later passes each queued declaration to Command::build, which checks it, derives
 * the flags and sets up the argument parser, and then stores the result by name. Command::run
 * parses the words, checks mode and backend, looks up the receiving object, converts each value
 * and calls the handler. The registry, the queue and the environment hooks are function-local
 * statics shared by the whole program, so init_registry has to run before find can return a queued
 * command.
 */
#include "commands/command.h"

#include "utils/log.h"
#include "utils/message.h"
#include "utils/objreg.h"

#include <QMap>

#include <algorithm>
#include <limits>

namespace tarn::commands {

namespace command_detail {

// Gives the form a user types: "tab_close" becomes "tab-close". Command names, argument names and
// choices all go through here, so they follow one spelling.
QString arg_form(QString name)
{
    return name.replace('_', '-');
}

// "next_" -> "next", "output_messages" -> "output-messages"
QString arg_name(QString name)
{
    // Trailing underscores go first; otherwise "next_" would end up as "next-".
    while (name.endsWith('_'))
        name.chop(1);
    return arg_form(name);
}

// How Python writes a list of texts: ['a', 'b'].
QString repr_list(const QStringList &items)
{
    QStringList quoted;
    for (QString item : items) {
        // Backslashes are doubled before quotes are escaped. In the other order the backslash put
        // in front of a quote would itself be doubled.
        item.replace('\\', QLatin1String("\\\\")).replace('\'', QLatin1String("\\'"));
        quoted << '\'' + item + '\'';
    }
    return '[' + quoted.join(QStringLiteral(", ")) + ']';
}

// A command for a window that was closed before it ran (a timer of :later
// outliving its window): the user's timing, not a fault of the program.
CommandError window_closed(int win_id)
{
    return CommandError(QStringLiteral("Window %1 was closed").arg(win_id));
}

// Lets callers tell a closed window from an open one that merely lacks the object, since both
// surface as RegistryUnavailableError.
bool window_exists(int win_id)
{
    return objreg::window_registry().contains(objreg::window_key(win_id));
}

bool is_help_word(const QString &word)
{
    return word == QLatin1String("-h") || word == QLatin1String("--help");
}

// Infers a parameter type from its default value. An invalid or null default, or one of a type not
// listed, gives nullopt; build then leaves the parameter's type as it is, and convert_value adds
// no candidate.
std::optional<ArgType> type_of_value(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::Bool:
        return ArgType::boolean();
    // Both integer widths map to the one integer type, whose conversion later limits values to the
    // range of int.
    case QMetaType::Int:
    case QMetaType::LongLong:
        return ArgType::integer();
    case QMetaType::Double:
        return ArgType::floating();
    case QMetaType::QString:
        return ArgType::text();
    default:
        return std::nullopt;
    }
}

QString mode_name(KeyMode mode)
{
    return usertypes::enum_name(mode);
}

// The commands under three views that must change together, as add_command and remove_command do.
struct Registry
{
    // Points into `owned`. The commands live behind unique_ptr, so these pointers stay valid when
    // the vector grows.
    QHash<QString, const Command *> by_name;
    // Registration order, which the hash does not keep.
    QStringList order;
    std::vector<std::unique_ptr<Command>> owned;
};

// Built on the first call, so it is ready even when first used while other static objects are
// still being constructed.
Registry &registry()
{
    static Registry registry;
    return registry;
}

// Declarations waiting for init_registry. Being a function-local static, it exists as soon as the
// first Registration needs it, whatever order static objects are constructed in.
std::vector<CommandDecl> &pending()
{
    static std::vector<CommandDecl> pending;
    return pending;
}

}  // namespace command_detail

// ---------------------------------------------------------------- ArgType

ArgType ArgType::one_of(std::initializer_list<ArgType> members)
{
    // Members keep the order given here, and convert_value tries them in that order, except that
    // text comes last.
    ArgType type(Kind::Union);
    type.m_members = QVector<ArgType>(members);
    return type;
}

// Type name for error messages. A union joins its members' names, such as "int or str".
QString ArgType::name() const
{
    switch (m_kind) {
    case Kind::Text:
        return QStringLiteral("str");
    case Kind::Int:
        return QStringLiteral("int");
    case Kind::Float:
        return QStringLiteral("float");
    case Kind::Bool:
        return QStringLiteral("bool");
    case Kind::Path:
        return QStringLiteral("Path");
    case Kind::Enum:
        return QString::fromLatin1(m_enum.name());
    case Kind::Union: {
        QStringList names;
        for (const ArgType &member : m_members)
            names << member.name();
        return names.join(QStringLiteral(" or "));
    }
    }
    return QString();
}

// Lists the enum keys as the user types them. Entry i belongs to key i of the meta enum, and
// convert_single relies on that to get from a name to its value.
QStringList ArgType::enum_names() const
{
    QStringList names;
    for (int i = 0; i < m_enum.keyCount(); ++i)
        names << command_detail::arg_name(QString::fromLatin1(m_enum.key(i)));
    return names;
}

bool ArgType::operator==(const ArgType &other) const
{
    if (m_kind != other.m_kind)
        return false;
    // Enums are equal when scope and name match as text, so two enums with the same name in
    // different classes stay distinct.
    if (m_kind == Kind::Enum)
        return qstrcmp(m_enum.scope(), other.m_enum.scope()) == 0 &&
               qstrcmp(m_enum.name(), other.m_enum.name()) == 0;
    // The order of members counts: a union of int and text differs from one of text and int.
    if (m_kind == Kind::Union)
        return m_members == other.m_members;
    return true;
}

// ---------------------------------------------------------------- CommandDecl

CommandDecl::CommandDecl(QString handler_name, Handler handler)
{
    m_data.handler_name = std::move(handler_name);
    m_data.handler = std::move(handler);
}

// Without this call, build derives the name from the handler name.
CommandDecl &CommandDecl::name(const QString &name)
{
    m_data.name = name;
    return *this;
}

CommandDecl &CommandDecl::desc(const QString &text)
{
    m_data.desc = text;
    return *this;
}

// Names the registry object that run looks up and hands to the handler as its receiver. Without an
// instance no receiver is set.
CommandDecl &CommandDecl::instance(const QString &registry_name, const QString &scope)
{
    m_data.instance = registry_name;
    m_data.scope = scope;
    return *this;
}

CommandDecl &CommandDecl::window_instance(const QString &registry_name)
{
    return instance(registry_name, QStringLiteral("window"));
}

// A scope other than "global" needs an instance as well, or build throws.
CommandDecl &CommandDecl::scope(const QString &scope)
{
    m_data.scope = scope;
    return *this;
}

CommandDecl &CommandDecl::maxsplit(int count)
{
    m_data.maxsplit = count;
    return *this;
}

// Cannot be combined with not_modes: build throws if both are set. With neither, the command may
// run in every mode.
CommandDecl &CommandDecl::modes(const QVector<KeyMode> &modes)
{
    m_data.modes = modes;
    return *this;
}

CommandDecl &CommandDecl::not_modes(const QVector<KeyMode> &modes)
{
    m_data.not_modes = modes;
    return *this;
}

CommandDecl &CommandDecl::debug()
{
    m_data.debug = true;
    return *this;
}

CommandDecl &CommandDecl::deprecated(const QString &text)
{
    m_data.deprecated = text;
    return *this;
}

// The old name becomes a second registered command, made by deprecated_alias, that warns on use.
CommandDecl &CommandDecl::deprecated_name(const QString &name)
{
    m_data.deprecated_name = name;
    return *this;
}

CommandDecl &CommandDecl::no_cmd_split()
{
    m_data.no_cmd_split = true;
    return *this;
}

// Lets the variadic parameter match zero words; otherwise the parser asks for at least one.
CommandDecl &CommandDecl::star_args_optional()
{
    m_data.star_args_optional = true;
    return *this;
}

CommandDecl &CommandDecl::backend(Backend backend)
{
    m_data.backend = backend;
    return *this;
}

// Stored with the declaration; run asks is_secret once per call and then leaves the arguments out
// of the log line and of the parser's error message.
CommandDecl &CommandDecl::secret_when(std::function<bool()> predicate)
{
    m_data.secret_when = std::move(predicate);
    return *this;
}

CommandDecl &CommandDecl::no_replace_variables()
{
    m_data.no_replace_variables = true;
    return *this;
}

// Appends in call order, which is also the order of positional arguments. Calls such as short_flag
// or hide apply to the parameter added last, so they must follow it directly.
CommandDecl &CommandDecl::param(const ParamDecl &param)
{
    m_data.params.append(param);
    return *this;
}

// Adds a required positional argument. With a boolean type it still becomes a switch, because
// build goes by the type and not by the kind.
CommandDecl &CommandDecl::pos(const QString &name, const ArgType &type, const QString &desc)
{
    return param({name, ParamKind::Positional, type, QVariant(), false, desc});
}

// Marked as having a default even if default_value is an invalid QVariant, so the argument stays
// optional and the handler then gets that invalid value.
CommandDecl &CommandDecl::opt(const QString &name, const ArgType &type,
                              const QVariant &default_value, const QString &desc)
{
    return param({name, ParamKind::Positional, type, default_value, true, desc});
}

CommandDecl &CommandDecl::var(const QString &name, const QString &desc)
{
    return param({name, ParamKind::Variadic, ArgType::text(), QVariant(), false, desc});
}

// Bool makes this a switch without a value; another type makes it an option that takes one.
CommandDecl &CommandDecl::flag(const QString &name, const ArgType &type,
                               const QVariant &default_value, const QString &desc)
{
    return param({name, ParamKind::FlagOnly, type, default_value, true, desc});
}

// Adds a parameter that run fills in itself through special_value, so it never reaches the parser.
// It counts as having a default only if default_value is valid, and a `count` parameter without
// one is rejected by build.
CommandDecl &CommandDecl::value(const QString &name, CommandValue value,
                                const QVariant &default_value, const QString &desc)
{
    param({name, ParamKind::Positional, std::nullopt, default_value, default_value.isValid(), desc});
    last_info().value = value;
    return *this;
}

// Finds or creates the info entry of the last declared parameter. The reference points into a
// growing vector, so use it at once and do not keep it across further calls.
ArgInfo &CommandDecl::last_info()
{
    // Guards chains such as short_flag() before the first parameter, where last() would have
    // nothing to return.
    if (m_data.params.isEmpty())
        throw ProgrammingError(QStringLiteral("%1: argument info without a parameter!")
                                   .arg(m_data.handler_name));
    const QString &name = m_data.params.last().name;
    for (auto &entry : m_data.arg_infos) {
        if (entry.first == name)
            return entry.second;
    }
    m_data.arg_infos.append({name, ArgInfo()});
    return m_data.arg_infos.last().second;
}

CommandDecl &CommandDecl::short_flag(QChar flag)
{
    last_info().flag = QString(flag);
    return *this;
}

CommandDecl &CommandDecl::metavar(const QString &metavar)
{
    last_info().metavar = metavar;
    return *this;
}

CommandDecl &CommandDecl::hide()
{
    last_info().hide = true;
    return *this;
}

CommandDecl &CommandDecl::choices(const QStringList &choices)
{
    last_info().choices = choices;
    return *this;
}

CommandDecl &CommandDecl::completion(const QString &model)
{
    last_info().completion = model;
    return *this;
}

// Appends without looking for an existing entry. When build collects the entries, a later one for
// the same parameter replaces the earlier one as a whole; the fields are not merged.
CommandDecl &CommandDecl::arg_info(const QString &param, const ArgInfo &info)
{
    m_data.arg_infos.append({param, info});
    return *this;
}

// ---------------------------------------------------------------- Command

std::unique_ptr<Command> Command::build(const CommandDecl::Data &decl)
{
    std::unique_ptr<Command> command(new Command);
    command->m_decl = decl;
    // A handler called "tab_close" gives the command "tab-close"; an explicit name is used
    // unchanged.
    command->m_name = decl.name.isEmpty() ? command_detail::arg_form(decl.handler_name.toLower())
                                          : decl.name;
    // The short description is the first line of the text.
    command->m_desc = decl.desc.section('\n', 0, 0);
    command->m_deprecated = decl.deprecated;
    const QString &name = command->m_name;

    if (decl.scope != QLatin1String("global") && decl.instance.isEmpty())
        throw ProgrammingError(QStringLiteral("Setting scope without setting instance makes no sense!"));
    // The result is not needed here: the call checks the name early, and run converts it again to
    // look up the receiver.
    objreg::scope_from_name(decl.scope);  // "Invalid scope '{}'!"
    if (decl.modes && decl.not_modes)
        throw ProgrammingError(QStringLiteral("Only modes or not_modes can be given!"));
    const QStringList all_modes = usertypes::enum_names<KeyMode>();
    for (const QString &mode_text : all_modes) {
        const KeyMode mode = *usertypes::enum_from_name<KeyMode>(mode_text);
        // With `modes` the list is what is allowed; otherwise a mode is allowed unless not_modes
        // lists it.
        const bool allowed = decl.modes ? decl.modes->contains(mode)
                                        : !(decl.not_modes && decl.not_modes->contains(mode));
        if (allowed)
            command->m_modes.insert(mode);
    }
    if (!decl.handler)
        throw ProgrammingError(QStringLiteral("%1: no handler given!").arg(name));

    QHash<QString, ArgInfo> infos;
    for (const auto &entry : decl.arg_infos) {
        // Catches info attached to a misspelled parameter name, which would otherwise have no
        // effect.
        const bool known = std::any_of(decl.params.begin(), decl.params.end(),
                                       [&](const ParamDecl &p) { return p.name == entry.first; });
        if (!known)
            throw ProgrammingError(QStringLiteral("%1 has no argument %2!").arg(name, entry.first));
        infos.insert(entry.first, entry.second);
    }

    int variadic = 0;
    // Both help flags are taken from the start, since run reacts to them for every command. A
    // parameter such as "hint" that becomes a flag therefore needs another short flag.
    QSet<QString> flags{QStringLiteral("-h"), QStringLiteral("--help")};
    for (const ParamDecl &decl_param : decl.params) {
        Param param;
        param.decl = decl_param;
        param.info = infos.value(decl_param.name);
        param.arg_name = command_detail::arg_name(decl_param.name);
        // Values supplied by the program get no flags, type or parser entry, but stay in m_params
        // so that run passes them to the handler.
        if (param.info.value) {
            if (*param.info.value == CommandValue::count && !decl_param.has_default)
                throw ProgrammingError(
                    QStringLiteral("%1: handler has count parameter without default!").arg(name));
            command->m_params.append(param);
            continue;
        }
        if (decl_param.kind == ParamKind::FlagOnly && !decl_param.has_default)
            throw ProgrammingError(QStringLiteral("%1: flag-only parameter %2 needs a default!")
                                       .arg(name, decl_param.name));
        // A declared type wins over the one inferred from the default value.
        if (decl_param.type)
            param.type = *decl_param.type;
        else if (const auto from_default = command_detail::type_of_value(decl_param.default_value))
            param.type = *from_default;
        if (decl_param.kind == ParamKind::Variadic) {
            if (++variadic > 1)
                throw ProgrammingError(
                    QStringLiteral("%1: only one variadic parameter is allowed!").arg(name));
            if (!(param.type == ArgType::text()))
                throw ProgrammingError(QStringLiteral("%1: variadic parameter %2 must be text!")
                                           .arg(name, decl_param.name));
        }
        // The first letter of the argument name is the default short flag. The length check below
        // applies to positional parameters too, so a name made only of underscores fails.
        const QString short_flag =
            param.info.flag.isEmpty() ? param.arg_name.left(1) : param.info.flag;
        if (short_flag.size() != 1)
            throw ProgrammingError(
                QStringLiteral("Flag '%1' of parameter %2 (command %3) must be exactly 1 char!")
                    .arg(short_flag, decl_param.name, name));
        // A boolean is a switch whatever its kind; any other flag-only parameter is an option with
        // a value.
        param.is_switch = param.type.kind() == ArgType::Kind::Bool;
        param.is_option = !param.is_switch && decl_param.kind == ParamKind::FlagOnly;
        if (param.is_switch || param.is_option) {
            param.long_flag = QStringLiteral("--") + param.arg_name;
            param.short_flag = QStringLiteral("-") + short_flag;
            for (const QString &flag : {param.long_flag, param.short_flag}) {
                // Two flags "tab" and "title" would both default to "-t" and end here; giving one
                // of them its own short_flag resolves it.
                if (flags.contains(flag))
                    throw ProgrammingError(
                        QStringLiteral("%1: flag %2 of parameter %3 clashes with another flag!")
                            .arg(name, flag, decl_param.name));
                flags.insert(flag);
            }
            command->m_opt_args.insert(decl_param.name, {param.long_flag, param.short_flag});
            if (param.is_option)
                command->m_flags_with_args << param.long_flag << param.short_flag;
        } else if (!param.info.hide) {
            command->m_pos_args.append({decl_param.name, param.arg_name});
        }
        command->m_params.append(param);
    }
    // Comes last because the parser is made from the finished m_name and m_params.
    command->build_parser();
    return command;
}

// Creates a fresh parser from m_params, so it can be called again after the name changes, as
// deprecated_alias does. Hidden parameters are still added, because `hide` affects only the listed
// positional arguments.
void Command::build_parser()
{
    m_parser = ArgumentParser(m_name);
    for (const Param &param : m_params) {
        if (param.info.value)
            continue;
        ArgumentParser::Argument argument;
        argument.dest = param.decl.name;
        argument.help = param.decl.desc;
        const QString metavar = param.info.metavar.isEmpty() ? param.arg_name : param.info.metavar;
        argument.metavars = QStringList{metavar};
        if (param.is_switch) {
            argument.flags = QStringList{param.long_flag, param.short_flag};
            argument.action = ArgumentParser::Action::StoreTrue;
        } else if (param.is_option) {
            argument.flags = QStringList{param.long_flag, param.short_flag};
        } else if (param.decl.kind == ParamKind::Variadic) {
            argument.nargs = m_decl.star_args_optional ? ArgumentParser::ZeroOrMore
                                                       : ArgumentParser::OneOrMore;
        } else {
            // A default makes the word optional; without one exactly one word is required.
            argument.nargs = param.decl.has_default ? ArgumentParser::Optional : 1;
        }
        // Positional parameters are named by their argument name in messages.
        if (argument.flags.isEmpty())
            argument.dest = param.arg_name;
        m_parser.add(argument);
    }
}

// Returns quietly if the mode is allowed and throws PrerequisitesError otherwise.
void Command::validate_mode(KeyMode mode) const
{
    if (m_modes.contains(mode))
        return;
    QStringList allowed;
    for (KeyMode allowed_mode : m_modes)
        allowed << command_detail::mode_name(allowed_mode);
    // m_modes has no fixed order, so sorting keeps the message the same from call to call.
    allowed.sort();
    throw PrerequisitesError(QStringLiteral("%1: This command is only allowed in %2 mode, not %3.")
                                 .arg(m_name, allowed.join('/'), command_detail::mode_name(mode)));
}

// True if a parameter receives the count, either as a number or as the tab it selects.
bool Command::takes_count() const
{
    return std::any_of(m_params.begin(), m_params.end(), [](const Param &param) {
        return param.info.value == CommandValue::count ||
               param.info.value == CommandValue::count_tab;
    });
}

// Info for the positional argument at a zero-based, non-negative position. Hidden parameters are
// skipped and do not use up a position.
std::optional<ArgInfo> Command::get_pos_arg_info(int position) const
{
    QVector<const Param *> positional;
    for (const Param &param : m_params) {
        if (param.is_positional() && !param.info.hide)
            positional << &param;
    }
    if (positional.isEmpty())
        return std::nullopt;
    if (position < positional.size())
        return positional.at(position)->info;
    // A variadic parameter covers all further positions: with one plain and one variadic argument,
    // positions 1, 2 and 7 all give the variadic one's info.
    if (positional.last()->decl.kind == ParamKind::Variadic)
        return positional.last()->info;
    return std::nullopt;
}

// Copies the command with its handler, parameters and modes, so the alias behaves the same apart
// from its name and warning. The parser is rebuilt because the copied one still carries the main
// name.
std::unique_ptr<Command> Command::deprecated_alias() const
{
    std::unique_ptr<Command> alias(new Command(*this));
    alias->m_name = m_decl.deprecated_name;
    alias->m_deprecated = QStringLiteral("use %1 instead").arg(m_name);
    alias->build_parser();
    return alias;
}

// Converts one word to one concrete type. ArgumentTypeError means that the text does not fit, and
// convert_value relies on exactly that type to go on to its next candidate.
QVariant Command::convert_single(const Param &param, const ArgType &type,
                                 const QString &value) const
{
    const QString &pname = param.decl.name;
    auto expected_one_of = [&](const QStringList &names) {
        return ArgumentTypeError(QStringLiteral("%1: Invalid value %2 - expected one of: %3")
                                     .arg(pname, value, names.join(QStringLiteral(", "))));
    };
    switch (type.kind()) {
    case ArgType::Kind::Enum: {
        const QStringList names = type.enum_names();
        // The index in the list of names is also the key index in the meta enum, so "some-key"
        // leads to the value of some_key.
        const int index = names.indexOf(value);
        if (index < 0)
            throw expected_one_of(names);
        return type.enum_value(type.meta_enum().value(index));
    }
    case ArgType::Kind::Text:
    case ArgType::Kind::Path: {
        // Choices restrict text and path values only. They are compared in dashed form, and the
        // handler receives that form too: a choice "last_used" must be typed, and arrives, as
        // "last-used".
        if (!param.info.choices.isEmpty()) {
            QStringList choices;
            for (const QString &choice : param.info.choices)
                choices << command_detail::arg_form(choice);
            if (!choices.contains(value))
                throw expected_one_of(choices);
        }
        return value;
    }
    case ArgType::Kind::Bool:
        return QVariant(value == QLatin1String("true"));
    case ArgType::Kind::Int: {
        bool ok = false;
        QString digits = value.trimmed();
        if (digits.startsWith('+'))
            digits.remove(0, 1);
        const qlonglong number = digits.toLongLong(&ok);
        if (!ok)
            throw ArgumentTypeError(
                QStringLiteral("%1: Invalid %2 value %3").arg(pname, type.name(), value));
        // Always throws here, since the number is already known to lie outside int. 3000000000
        // thus gives a CommandError, which ends a union conversion too, while a number too big for
        // 64 bits fails in toLongLong with ArgumentTypeError.
        if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
            check_overflow(number, QStringLiteral("int"));
        return static_cast<int>(number);
    }
    case ArgType::Kind::Float: {
        bool ok = false;
        const double number = value.trimmed().toDouble(&ok);
        if (!ok)
            throw ArgumentTypeError(
                QStringLiteral("%1: Invalid %2 value %3").arg(pname, type.name(), value));
        return number;
    }
    case ArgType::Kind::Union:
        break;
    }
    return convert_value(param, value);
}

// Converts a word to the parameter's type. For a union, the first member that accepts the word
// wins.
QVariant Command::convert_value(const Param &param, const QString &value) const
{
    if (param.type.kind() != ArgType::Kind::Union)
        return convert_single(param, param.type, value);
    QVector<ArgType> candidates;
    for (const ArgType &member : param.type.members()) {
        if (!candidates.contains(member))
            candidates << member;
    }
    // The default's type is a candidate even if the union does not name it, so a user can type a
    // value of the same type as the default.
    if (const auto from_default = command_detail::type_of_value(param.decl.default_value)) {
        if (!candidates.contains(*from_default))
            candidates << *from_default;
    }
    // Text accepts any word unless choices are set, so it is held back until the others have
    // failed. For int and text, "5" becomes the number 5 and "abc" stays text.
    const bool has_text = candidates.removeAll(ArgType::text()) > 0;
    for (const ArgType &candidate : candidates) {
        try {
            return convert_single(param, candidate, value);
        } catch (const ArgumentTypeError &) {
        }
    }
    if (has_text)
        return convert_single(param, ArgType::text(), value);
    throw ArgumentTypeError(
        QStringLiteral("%1: Invalid value %2").arg(param.decl.name, value));
}

// Supplies the values that come from the call and not from the typed arguments.
QVariant Command::special_value(const Param &param, int win_id, std::optional<int> count) const
{
    // Null while the window has no tab (a command given at start before
    // any address): the handler says what it misses.
    auto current_tab = [&]() -> QVariant {
        QObject *tab = nullptr;
        try {
            tab = objreg::get(QStringLiteral("tab"),
                              objreg::Options::in_tab(objreg::TabRef::current(), win_id));
        } catch (const objreg::RegistryUnavailableError &) {
            // The lookup fails both for a closed window and for one without a tab; only the closed
            // window is an error here.
            if (!command_detail::window_exists(win_id))
                throw command_detail::window_closed(win_id);
        }
        return QVariant::fromValue(tab);
    };
    switch (*param.info.value) {
    case CommandValue::count:
        // Without a count the declared default is used, which build guarantees to exist.
        return count ? QVariant(*count) : param.decl.default_value;
    case CommandValue::win_id:
        return win_id;
    case CommandValue::cur_tab:
        return current_tab();
    case CommandValue::count_tab: {
        if (!count)
            return current_tab();
        // Checks the count plus one in 64 bits, so the sum cannot wrap. A count of 2147483647
        // gives 2147483648, which does not fit an int, and throws CommandError.
        check_overflow(qlonglong(*count) + 1, QStringLiteral("int"));
        if (!command_detail::window_exists(win_id))
            throw command_detail::window_closed(win_id);
        auto *browser = dynamic_cast<objreg::TabbedBrowserInterface *>(objreg::get(
            QStringLiteral("tabbed-browser"), objreg::Options::in_window(win_id)));
        QObject *tab = nullptr;
        // Counts start at 1 and tab indexes at 0: with three tabs, count 3 picks index 2. A count
        // of 0 or 4 leaves the tab null, and the handler has to deal with that.
        if (browser && *count >= 1 && *count <= browser->tab_count())
            tab = dynamic_cast<QObject *>(browser->tab_at(*count - 1));
        return QVariant::fromValue(tab);
    }
    }
    return QVariant();
}

// Bad syntax is shown as a message and ends the call normally, while a wrong mode or backend, a
// missing receiver or a failed conversion throws to the caller. The handler runs only after all of
// these steps have passed.
void Command::run(int win_id, const QStringList &args, std::optional<int> count) const
{
    const bool secret = is_secret();
    TLOG_DEBUG(log::commands(),
               QStringLiteral("command called: %1 %2 (count=%3)")
                   .arg(m_name,
                        secret ? QStringLiteral("(secret arguments)")
                               : command_detail::repr_list(args),
                        count ? QString::number(*count) : QStringLiteral("None")));
    const Environment &env = environment();

    // Words after "--" are plain arguments, so a "-h" there does not ask for help.
    const int end_of_options = args.indexOf(QStringLiteral("--"));
    const QStringList option_words = end_of_options < 0 ? args : QStringList(args.mid(0, end_of_options));
    // Help is looked for before parsing; otherwise "-h" without the required arguments would end
    // in a parser error.
    bool help = std::any_of(option_words.begin(), option_words.end(), command_detail::is_help_word);
    QVariantMap parsed;
    if (!help) {
        try {
            parsed = m_parser.parse(args);
        } catch (const ArgumentError &e) {
            // The parser's text may quote the arguments.
            message::error(QStringLiteral("%1: %2").arg(
                m_name, secret ? QStringLiteral("Invalid arguments") : capitalize(e.text())));
            return;
        }
        help = parsed.value(QStringLiteral("help")).toBool();
    }
    // Handled before the mode and backend checks, so help is available even where the command
    // itself may not run.
    if (help) {
        const QString url = QStringLiteral("tarn://help/commands.html#%1").arg(m_name);
        if (env.open_help)
            env.open_help(url);
        else
            message::error(QStringLiteral("%1: help pages are not available yet").arg(m_name));
        return;
    }

    // Hooks that are not set fall back to normal mode and the QtWebEngine backend.
    validate_mode(env.current_mode ? env.current_mode(win_id) : KeyMode::normal);
    const Backend running = env.backend ? env.backend() : Backend::QtWebEngine;
    if (m_decl.backend && *m_decl.backend != running)
        throw PrerequisitesError(QStringLiteral("%1: Only available with %2 backend.")
                                     .arg(m_name, usertypes::enum_name(*m_decl.backend)));
    if (!m_deprecated.isEmpty())
        message::warning(QStringLiteral("%1 is deprecated - %2").arg(m_name, m_deprecated));

    CommandCall call(*this, win_id, count);
    if (!m_decl.instance.isEmpty()) {
        objreg::Options options;
        options.scope = objreg::scope_from_name(m_decl.scope);
        // Window and tab scope both need the window; tab scope also needs the tab, for which the
        // current one is taken.
        if (*options.scope != objreg::Scope::global)
            options.window = objreg::WindowRef(win_id);
        if (*options.scope == objreg::Scope::tab)
            options.tab = objreg::TabRef::current();
        options.from_command = true;
        try {
            call.set_receiver(objreg::get(m_decl.instance, options));
        } catch (const objreg::RegistryUnavailableError &) {
            if (!command_detail::window_exists(win_id))
                throw command_detail::window_closed(win_id);
            // A tab's object while the window has no tab.
            throw CommandError(QStringLiteral("No WebView available yet!"));
        }
    }
    for (const Param &param : m_params) {
        const QString &pname = param.decl.name;
        if (param.info.value) {
            call.set_value(pname, special_value(param, win_id, count));
            continue;
        }
        // Must match build_parser, which files flags under the declared name and positional
        // arguments under the dashed argument name. The handler sees the declared name in both
        // cases.
        const QString dest = param.is_switch || param.is_option ? pname : param.arg_name;
        const QVariant raw = parsed.value(dest);
        if (param.is_switch) {
            // A switch that was not given yields its declared default, or false if it has none.
            call.set_value(pname, raw.toBool() ? QVariant(true) : (param.decl.has_default ? param.decl.default_value : QVariant(false)));
        } else if (param.decl.kind == ParamKind::Variadic) {
            call.set_value(pname, raw.toStringList());
        } else if (!raw.isValid()) {
            // The default is passed on as declared, without conversion or a check against the
            // choices.
            call.set_value(pname, param.decl.default_value);  // not given
        } else {
            call.set_value(pname, convert_value(param, raw.toString()));
        }
    }
    m_decl.handler(call);
}

// ---------------------------------------------------------------- registry

Registration::Registration(const CommandDecl &decl)
{
    command_detail::pending().push_back(decl);
}

// Takes ownership. A duplicate name throws before any of the three views has changed.
void add_command(std::unique_ptr<Command> command)
{
    auto &reg = command_detail::registry();
    const QString name = command->name();
    if (reg.by_name.contains(name))
        throw ProgrammingError(QStringLiteral("%1 is already registered!").arg(name));
    reg.by_name.insert(name, command.get());
    reg.order << name;
    reg.owned.push_back(std::move(command));
}

// Destroys the command, so pointers to it from find or registry() become invalid. An unknown name
// changes nothing.
void remove_command(const QString &name)
{
    auto &reg = command_detail::registry();
    reg.by_name.remove(name);
    reg.order.removeAll(name);
    reg.owned.erase(std::remove_if(reg.owned.begin(), reg.owned.end(),
                                   [&](const auto &command) { return command->name() == name; }),
                    reg.owned.end());
}

struct ScopedRegistry::Saved
{
    command_detail::Registry registry;
};

// Swaps in an empty registry for the lifetime of this object. The queue of pending declarations is
// not part of the swap.
ScopedRegistry::ScopedRegistry() : m_saved(std::make_unique<Saved>())
{
    std::swap(m_saved->registry, command_detail::registry());
}

// Puts the earlier registry back; commands added in between are destroyed with m_saved. Nested
// objects must therefore end in reverse order of creation.
ScopedRegistry::~ScopedRegistry()
{
    std::swap(m_saved->registry, command_detail::registry());
}

void init_registry()
{
    auto &pending = command_detail::pending();
    for (const CommandDecl &decl : pending) {
        std::unique_ptr<Command> command = Command::build(decl);
        std::unique_ptr<Command> alias;
        // The alias is made before the command is moved into the registry, as the pointer is empty
        // afterwards.
        if (!decl.data().deprecated_name.isEmpty())
            alias = command->deprecated_alias();
        add_command(std::move(command));
        if (alias)
            add_command(std::move(alias));
    }
    // Emptying the queue lets a later call register only newer declarations, without tripping over
    // names already taken.
    pending.clear();
}

const QHash<QString, const Command *> &registry()
{
    return command_detail::registry().by_name;
}

const QStringList &registry_order()
{
    return command_detail::registry().order;
}

// Returns null for an unknown name. The registry keeps ownership of the command.
const Command *find(const QString &name)
{
    return command_detail::registry().by_name.value(name);
}

// ---------------------------------------------------------------- helpers

void check_overflow(qlonglong value, const QString &ctype)
{
    const bool fits = ctype == QLatin1String("int64")
                          ? true
                          : value >= std::numeric_limits<int>::min() &&
                                value <= std::numeric_limits<int>::max();
    if (!fits)
        throw CommandError(
            QStringLiteral("Numeric argument is too large for internal %1 representation.")
                .arg(ctype));
}

void check_overflow(double value, const QString &ctype)
{
    const double low = ctype == QLatin1String("int64") ? -9223372036854775808.0
                                                       : double(std::numeric_limits<int>::min());
    const double high = ctype == QLatin1String("int64") ? 9223372036854775807.0
                                                        : double(std::numeric_limits<int>::max());
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // rejected as well.
    if (!(value >= low && value <= high))
        throw CommandError(
            QStringLiteral("Numeric argument is too large for internal %1 representation.")
                .arg(ctype));
}

// Accepts none or one set flag. The message lists all the names and not just those given: "t" and
// "b" appear as "-t/-b".
void check_exclusive(const QVector<bool> &flags, const QStringList &names)
{
    if (std::count(flags.begin(), flags.end(), true) <= 1)
        return;
    QStringList argstr;
    for (const QString &name : names)
        argstr << QStringLiteral("-") + name;
    throw CommandError(QStringLiteral("Only one of %1 can be given!").arg(argstr.join('/')));
}

QString capitalize(const QString &text)
{
    if (text.isEmpty())
        return text;
    // Lowercases everything after the first letter, so "missing Argument" becomes "Missing
    // argument"; any text quoted in the message changes too.
    return text.left(1).toUpper() + text.mid(1).toLower();
}

// Shared, changeable hooks through which run reaches the current mode, the backend and the help
// page. run tests each one before calling it, so they may stay unset.
Environment &environment()
{
    static Environment environment;
    return environment;
}

}  // namespace tarn::commands
