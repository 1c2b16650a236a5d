#pragma once

// Commands: every user action is a named command, declared once next to its
// handler. A declaration reads like this:
//
//     static const tarn::commands::Registration message_info_command(
//         tarn::commands::declare("message_info", [](const tarn::commands::CommandCall &call) {
//             for (int i = 0; i < call.integer("count"); ++i)
//                 tarn::message::info(call.text("text"));
//         })
//             .desc("Show an info message in the statusbar.")
//             .pos("text", ArgType::text(), "The message to show.")
//             .value("count", usertypes::CommandValue::count, 1));
//
// The name comes from the handler name ("message_info" -> "message-info")
// unless .name() gives one. Parameters are declared in the handler's order:
//   .pos(name, type, desc)             required positional
//   .opt(name, type, default, desc)    optional positional (zero or one word)
//   .var(name, desc)                   variadic positional (texts)
//   .flag(name, type, default, desc)   flag-only; a boolean one is a switch
//   .value(name, CommandValue, default) filled by the runner (count, win_id, ...)
// and a boolean positional parameter also becomes a switch. Per-parameter
// extras go to the parameter declared last (.short_flag('x'), .metavar(),
// .hide(), .choices(), .completion()) or by name through .arg_info().
// Declaration errors are found when the registry is built at start-up.

#include "commands/cmdexc.h"
#include "utils/argparse.h"
#include "utils/usertypes.h"

#include <QHash>
#include <QMetaEnum>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

namespace tarn::commands {

using usertypes::Backend;
using usertypes::CommandValue;
using usertypes::KeyMode;

// The type of a parameter.
class ArgType
{
public:
    enum class Kind { Text, Int, Float, Bool, Path, Enum, Union };

    static ArgType text() { return ArgType(Kind::Text); }
    static ArgType integer() { return ArgType(Kind::Int); }
    static ArgType floating() { return ArgType(Kind::Float); }
    static ArgType boolean() { return ArgType(Kind::Bool); }
    static ArgType path() { return ArgType(Kind::Path); }
    // An enumeration declared with Q_ENUM/Q_ENUM_NS; values travel as the
    // enum type itself inside the QVariant.
    template <typename E>
    static ArgType enumeration()
    {
        ArgType type(Kind::Enum);
        type.m_enum = QMetaEnum::fromType<E>();
        type.m_make_enum = [](int value) { return QVariant::fromValue(static_cast<E>(value)); };
        return type;
    }
    // Text or integer, JsWorld or integer, ...: tried in order, text last.
    static ArgType one_of(std::initializer_list<ArgType> members);

    Kind kind() const { return m_kind; }
    const QVector<ArgType> &members() const { return m_members; }
    // "str", "int", "float", "bool", "Path" or the enumeration's name.
    QString name() const;
    // The member names in argument form ("tab_bg" -> "tab-bg").
    QStringList enum_names() const;
    QVariant enum_value(int value) const { return m_make_enum(value); }
    const QMetaEnum &meta_enum() const { return m_enum; }

    bool operator==(const ArgType &other) const;

private:
    explicit ArgType(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QMetaEnum m_enum;
    std::function<QVariant(int)> m_make_enum;
    QVector<ArgType> m_members;
};

// Per-parameter declaration extras.
struct ArgInfo
{
    std::optional<CommandValue> value;
    bool hide = false;
    QString metavar;
    QString flag;        // the short flag character; default: first char of the name
    QString completion;  // name of the completion model offered for it
    QStringList choices;
};

enum class ParamKind { Positional, Variadic, FlagOnly };

struct ParamDecl
{
    QString name;  // as the handler declares it ("next_", "output_messages")
    ParamKind kind = ParamKind::Positional;
    std::optional<ArgType> type;
    QVariant default_value;
    bool has_default = false;
    QString desc;
};

class CommandCall;
using Handler = std::function<void(const CommandCall &)>;

// A command declaration; see the top of this file.
class CommandDecl
{
public:
    CommandDecl(QString handler_name, Handler handler);

    CommandDecl &name(const QString &name);
    CommandDecl &desc(const QString &text);
    CommandDecl &instance(const QString &registry_name, const QString &scope = QStringLiteral("global"));
    // The handler runs on the object of this name in the window's registry.
    CommandDecl &window_instance(const QString &registry_name);
    CommandDecl &scope(const QString &scope);
    CommandDecl &maxsplit(int count);
    CommandDecl &modes(const QVector<KeyMode> &modes);
    CommandDecl &not_modes(const QVector<KeyMode> &modes);
    CommandDecl &debug();
    CommandDecl &deprecated(const QString &text);
    CommandDecl &deprecated_name(const QString &name);
    CommandDecl &no_cmd_split();
    CommandDecl &star_args_optional();
    CommandDecl &backend(Backend backend);
    CommandDecl &no_replace_variables();
    // The arguments of a run are secret while `predicate` holds (a password
    // is being asked for): such a run is logged without its arguments, is
    // not remembered for :repeat-command, not recorded into a macro and not
    // added to the command history.
    CommandDecl &secret_when(std::function<bool()> predicate);

    CommandDecl &pos(const QString &name, const ArgType &type, const QString &desc = QString());
    CommandDecl &opt(const QString &name, const ArgType &type, const QVariant &default_value,
                     const QString &desc = QString());
    CommandDecl &var(const QString &name, const QString &desc = QString());
    CommandDecl &flag(const QString &name, const ArgType &type, const QVariant &default_value,
                      const QString &desc = QString());
    CommandDecl &value(const QString &name, CommandValue value,
                       const QVariant &default_value = QVariant(), const QString &desc = QString());
    // A parameter of any kind, as written; for unusual declarations.
    CommandDecl &param(const ParamDecl &param);

    // Extras for the parameter declared last.
    CommandDecl &short_flag(QChar flag);
    CommandDecl &metavar(const QString &metavar);
    CommandDecl &hide();
    CommandDecl &choices(const QStringList &choices);
    CommandDecl &completion(const QString &model);
    // Extras for a parameter by name.
    CommandDecl &arg_info(const QString &param, const ArgInfo &info);

    struct Data
    {
        QString handler_name;
        Handler handler;
        QString name;
        QString desc;
        QString instance;
        QString scope = QStringLiteral("global");
        std::optional<int> maxsplit;
        std::optional<QVector<KeyMode>> modes;
        std::optional<QVector<KeyMode>> not_modes;
        bool debug = false;
        QString deprecated;
        QString deprecated_name;
        bool no_cmd_split = false;
        bool star_args_optional = false;
        std::optional<Backend> backend;
        bool no_replace_variables = false;
        std::function<bool()> secret_when;
        QVector<ParamDecl> params;
        QVector<QPair<QString, ArgInfo>> arg_infos;
    };
    const Data &data() const { return m_data; }

private:
    ArgInfo &last_info();

    Data m_data;
};

inline CommandDecl declare(const QString &handler_name, Handler handler)
{
    return CommandDecl(handler_name, std::move(handler));
}

// A built command.
class Command
{
public:
    struct Param
    {
        ParamDecl decl;
        ArgInfo info;
        ArgType type = ArgType::text();
        QString arg_name;  // "next_" -> "next"
        QString long_flag;
        QString short_flag;
        bool is_switch = false;
        bool is_option = false;  // flag-only with a value
        bool is_positional() const { return !is_switch && !is_option && !info.value; }
    };

    // Builds a command from a declaration; a declaration error is a
    // ProgrammingError with the message naming what is wrong.
    static std::unique_ptr<Command> build(const CommandDecl::Data &decl);
    static std::unique_ptr<Command> build(const CommandDecl &decl) { return build(decl.data()); }

    const QString &name() const { return m_name; }
    const QString &desc() const { return m_desc; }
    const QString &instance() const { return m_decl.instance; }
    const QString &scope() const { return m_decl.scope; }
    std::optional<int> maxsplit() const { return m_decl.maxsplit; }
    const QSet<KeyMode> &modes() const { return m_modes; }
    bool debug() const { return m_decl.debug; }
    const QString &deprecated() const { return m_deprecated; }
    bool no_cmd_split() const { return m_decl.no_cmd_split; }
    bool star_args_optional() const { return m_decl.star_args_optional; }
    std::optional<Backend> backend() const { return m_decl.backend; }
    bool no_replace_variables() const { return m_decl.no_replace_variables; }
    // Whether the arguments of a run at this moment are secret.
    bool is_secret() const { return m_decl.secret_when && m_decl.secret_when(); }
    const QVector<Param> &params() const { return m_params; }
    // (parameter name, argument name) of the visible positional parameters.
    const QVector<QPair<QString, QString>> &pos_args() const { return m_pos_args; }
    // parameter name -> (long flag, short flag)
    const QHash<QString, QPair<QString, QString>> &opt_args() const { return m_opt_args; }
    const QStringList &flags_with_args() const { return m_flags_with_args; }

    // Raises PrerequisitesError unless the mode is allowed.
    void validate_mode(KeyMode mode) const;
    bool takes_count() const;
    // The ArgInfo of the positional parameter at a word position.
    std::optional<ArgInfo> get_pos_arg_info(int position) const;

    // Parses, checks, converts and calls the handler. Parse errors are shown
    // as error messages; other command errors propagate.
    void run(int win_id, const QStringList &args, std::optional<int> count = std::nullopt) const;

    // A copy registered under a deprecated name.
    std::unique_ptr<Command> deprecated_alias() const;

private:
    Command() = default;
    void build_parser();
    QVariant convert_value(const Param &param, const QString &value) const;
    QVariant convert_single(const Param &param, const ArgType &type, const QString &value) const;
    QVariant special_value(const Param &param, int win_id, std::optional<int> count) const;

    CommandDecl::Data m_decl;
    QString m_name;
    QString m_desc;
    QString m_deprecated;
    QSet<KeyMode> m_modes;
    QVector<Param> m_params;
    QVector<QPair<QString, QString>> m_pos_args;
    QHash<QString, QPair<QString, QString>> m_opt_args;
    QStringList m_flags_with_args;
    ArgumentParser m_parser{QString()};
};

// What a handler receives: the converted values by parameter name.
class CommandCall
{
public:
    CommandCall(const Command &command, int win_id, std::optional<int> count)
        : m_command(command), m_win_id(win_id), m_count(count)
    {}

    const Command &command() const { return m_command; }
    int win_id() const { return m_win_id; }
    // The count given with the run (not a parameter's default).
    std::optional<int> count() const { return m_count; }

    QVariant value(const QString &param) const { return m_values.value(param); }
    bool has(const QString &param) const { return m_values.value(param).isValid(); }
    QString text(const QString &param) const { return value(param).toString(); }
    int integer(const QString &param) const { return value(param).toInt(); }
    double number(const QString &param) const { return value(param).toDouble(); }
    bool flag(const QString &param) const { return value(param).toBool(); }
    QStringList list(const QString &param) const { return value(param).toStringList(); }
    template <typename E>
    E enumeration(const QString &param) const
    {
        return value(param).value<E>();
    }
    // The registry object named by the declaration's `instance`.
    QObject *receiver() const { return m_receiver; }
    template <typename T>
    T *receiver_as() const
    {
        return qobject_cast<T *>(m_receiver);
    }
    QObject *object(const QString &param) const { return value(param).value<QObject *>(); }

    void set_value(const QString &param, const QVariant &value) { m_values.insert(param, value); }
    void set_receiver(QObject *receiver) { m_receiver = receiver; }

private:
    const Command &m_command;
    int m_win_id;
    std::optional<int> m_count;
    QHash<QString, QVariant> m_values;
    QObject *m_receiver = nullptr;
};

// ---------------------------------------------------------------- registry

// Queues a declaration for the registry; declare commands as static
// Registration objects next to their handlers.
class Registration
{
public:
    explicit Registration(const CommandDecl &decl);
};

// Builds every queued declaration into the registry (once, at start-up).
// A declaration error is a ProgrammingError naming it.
void init_registry();

// name -> command, and the names in registration order.
const QHash<QString, const Command *> &registry();
const QStringList &registry_order();
const Command *find(const QString &name);

// For tests and components: add or remove a command at run time. Adding a
// registered name is a ProgrammingError ("{} is already registered!").
void add_command(std::unique_ptr<Command> command);
void remove_command(const QString &name);

// For tests: while it exists, the registry is empty but for what is added
// meanwhile; the commands registered before come back when it ends.
class ScopedRegistry
{
public:
    ScopedRegistry();
    ~ScopedRegistry();
    ScopedRegistry(const ScopedRegistry &) = delete;
    ScopedRegistry &operator=(const ScopedRegistry &) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
};

// ---------------------------------------------------------------- helpers

// Fails with CommandError "Numeric argument is too large for internal {}
// representation." when the value does not fit "int" or "int64".
void check_overflow(qlonglong value, const QString &ctype);
void check_overflow(double value, const QString &ctype);

// Fails with CommandError "Only one of {} can be given!" when more than one
// flag is set.
void check_exclusive(const QVector<bool> &flags, const QStringList &names);

// Python-style capitalisation: first letter upper case, all others lower.
QString capitalize(const QString &text);

// What commands need from other parts of the program, installed by those
// parts once they exist.
struct Environment
{
    // The current mode of a window's mode manager; normal until the mode
    // manager exists.
    std::function<KeyMode(int win_id)> current_mode;
    // The running backend; QtWebEngine when not installed.
    std::function<Backend()> backend;
    // Opens a help page as a new tab in the last-focused window.
    std::function<void(const QString &url)> open_help;
    // Reads an option's value ("aliases", "completion.use_best_match").
    std::function<QVariant(const QString &option)> option;
    // Whether debug mode (--debug) is on.
    std::function<bool()> debug_mode;
};
Environment &environment();

}  // namespace tarn::commands
