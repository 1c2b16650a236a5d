/*
 * Merges two stored maps, each mode to key text to command, into the bindings that apply in a
 * mode, and writes user changes back to one of them. Lookups parse the maps again on every call,
 * so a changed option shows at the next lookup. Changes go through one helper, which hands a
 * callback a copy of the mode's user bindings and stores the result afterwards. One program-wide
 * object works on the global config and has to be created by the init function before the accessor
 * is called.
 */
#include "config/keyconfig.h"

#include "commands/parser.h"
#include "utils/log.h"
#include "utils/orderedmap.h"

#include <memory>

namespace tarn::config {

namespace keyconfig_detail {

// The bindings of one mode in a stored bindings map, keys parsed.
KeyConfig::Bindings mode_bindings(const QVariant &all, const QString &mode, bool keep_null)
{
    KeyConfig::Bindings bindings;
    const OrderedMap modes = OrderedMap::from_variant(all);
    if (!modes.contains(mode))
        return bindings;
    for (const auto &entry : OrderedMap::from_variant(modes.value(mode))) {
        const QVariant &command = entry.second;
        // A kept null becomes an empty string below, which get_bindings_for reads as an order to
        // drop the default.
        if (!keep_null && !command.isValid())
            continue;
        // Texts that parse to equal sequences share one entry, and the later one wins.
        bindings[keyutils::KeySequence::parse(entry.first)] = command.toString();
    }
    return bindings;
}

std::unique_ptr<KeyConfig> &global()
{
    // Starts out null, which is how key_instance can tell that init_key_config has not run.
    static std::unique_ptr<KeyConfig> key_config;
    return key_config;
}

}  // namespace keyconfig_detail

void KeyConfig::validate_mode(const QString &mode) const
{
    // The modes come from the option's built-in default, not its current value, so a mode stays
    // valid even if bindings.default is changed to leave it out.
    const configdata::Option &opt = m_config.get_opt(QStringLiteral("bindings.default"));
    if (!OrderedMap::from_variant(opt.default_value).contains(mode))
        throw configexc::KeybindingError(QStringLiteral("Invalid mode %1!").arg(mode));
}

KeyConfig::Bindings KeyConfig::default_bindings(const QString &mode) const
{
    return keyconfig_detail::mode_bindings(m_config.get_obj(QStringLiteral("bindings.default")),
                                           mode, false);
}

KeyConfig::Bindings KeyConfig::get_bindings_for(const QString &mode) const
{
    Bindings bindings = default_bindings(mode);
    const Bindings user = keyconfig_detail::mode_bindings(
        m_config.get_obj(QStringLiteral("bindings.commands")), mode, true);
    // With a default of j to "x", a user entry j to "y" replaces it, and a null or blank one
    // erases it. Erasing a key that has no default does nothing.
    for (const auto &entry : user) {
        if (entry.second.trimmed().isEmpty())
            bindings.erase(entry.first);
        else
            bindings[entry.first] = entry.second;
    }
    return bindings;
}

QString KeyConfig::implied_command(const QString &command_line)
{
    commands::ParseResult result;
    try {
        result = commands::CommandParser().parse_all(command_line, false).first();
    } catch (const commands::CommandBaseError &) {
        // An unparsable command counts as having no command, so the reverse map leaves it out
        // instead of failing.
        return QString();
    }
    if (result.cmd->name() != QLatin1String("set-cmd-text"))
        return command_line;
    if (result.args.isEmpty())
        return QString();
    QString text = result.args.last();
    // The last argument is the text and those before it are flags: "-s" and ":open" give "open".
    // Appended text only extends what is already typed, so it names no command.
    const QStringList flags = result.args.mid(0, result.args.size() - 1);
    if (flags.contains(QStringLiteral("-a")) || flags.contains(QStringLiteral("--append")) ||
        !text.startsWith(':'))
        return QString();
    while (text.startsWith(':'))
        text.remove(0, 1);
    return text;
}

QMap<QString, QStringList> KeyConfig::get_reverse_bindings_for(const QString &mode) const
{
    QMap<QString, QStringList> reverse;
    for (const auto &entry : get_bindings_for(mode)) {
        const keyutils::KeySequence &key = entry.first;
        // Plain keys are prepended and therefore come out in reverse: a, Ctrl+x, b ends up as b,
        // a, Ctrl+x.
        const bool modified = std::any_of(key.begin(), key.end(), [](const keyutils::KeyInfo &info) {
            return info.modifiers() != Qt::NoModifier;
        });
        // A chained binding such as "one ;; two" lists its key under both commands.
        for (const QString &part : entry.second.split(QStringLiteral(";;"))) {
            const QString command = implied_command(part.trimmed());
            if (command.isEmpty())
                continue;
            QStringList &keys = reverse[command];
            if (modified)
                keys.append(key.to_string());
            else
                keys.prepend(key.to_string());
        }
    }
    return reverse;
}

std::optional<QString> KeyConfig::get_command(const keyutils::KeySequence &key,
                                              const QString &mode, bool default_only) const
{
    // An unknown mode throws, while an unbound key in a known mode gives no value.
    validate_mode(mode);
    const Bindings bindings = default_only ? default_bindings(mode) : get_bindings_for(mode);
    const auto it = bindings.find(key);
    if (it == bindings.end())
        return std::nullopt;
    return it->second;
}

void KeyConfig::edit_user_bindings(const QString &mode, bool save_yaml,
                                   const std::function<void(OrderedMap &)> &edit)
{
    QVariant &commands = m_config.get_mutable_obj(QStringLiteral("bindings.commands"));
    // Both maps are copies, so a callback that throws halfway leaves the stored value untouched.
    OrderedMap all = OrderedMap::from_variant(commands);
    OrderedMap bindings = OrderedMap::from_variant(all.value(mode));
    try {
        edit(bindings);
    } catch (...) {
        m_config.update_mutables(save_yaml);  // ends the registration unchanged
        throw;
    }
    all.insert(mode, QVariant::fromValue(bindings));
    commands = QVariant::fromValue(all);
    m_config.update_mutables(save_yaml);
}

void KeyConfig::bind(const keyutils::KeySequence &key, const QString &command, const QString &mode,
                     bool save_yaml)
{
    // Stored as it is, a blank command would act as an unbinding in get_bindings_for.
    if (command.trimmed().isEmpty())
        throw configexc::KeybindingError(
            QStringLiteral("Can't add binding '%1' with empty command in %2 mode")
                .arg(key.to_string(), mode));
    validate_mode(mode);
    TLOG_DEBUG(log::keyboard(), QStringLiteral("Adding binding %1 -> %2 in mode %3.")
                                    .arg(key.to_string(), command, mode));
    edit_user_bindings(mode, save_yaml,
                       [&](OrderedMap &bindings) { bindings.insert(key.to_string(), command); });
}

void KeyConfig::bind_default(const keyutils::KeySequence &key, const QString &mode, bool save_yaml)
{
    validate_mode(mode);
    edit_user_bindings(mode, save_yaml, [&](OrderedMap &bindings) {
        // Removes a null entry as well as a command, so this also brings back a default that
        // unbind has hidden.
        if (!bindings.remove(key.to_string()))
            throw not_found(key, mode);
    });
}

void KeyConfig::unbind(const keyutils::KeySequence &key, const QString &mode, bool save_yaml)
{
    validate_mode(mode);
    const bool has_default = default_bindings(mode).count(key) > 0;
    // For a key with both a default and a user command, the first call brings back the default and
    // the second hides it.
    edit_user_bindings(mode, save_yaml, [&](OrderedMap &bindings) {
        const QString text = key.to_string();
        if (bindings.contains(text) && bindings.value(text).isValid())
            bindings.remove(text);  // the default applies again
        else if (has_default)
            bindings.insert(text, QVariant());  // hides the default
        else
            throw not_found(key, mode);
    });
}

configexc::KeybindingError KeyConfig::not_found(const keyutils::KeySequence &key, const QString &mode)
{
    return configexc::KeybindingError(
        QStringLiteral("Can't find binding '%1' in %2 mode").arg(key.to_string(), mode));
}

void init_key_config()
{
    // The object keeps a reference to the config, which must outlive it. A second call destroys
    // the old object and any reference to it.
    keyconfig_detail::global() = std::make_unique<KeyConfig>(instance());
}

KeyConfig &key_instance()
{
    auto &key_config = keyconfig_detail::global();
    if (!key_config)
        throw ProgrammingError(QStringLiteral("The key configuration does not exist yet"));
    return *key_config;
}

}  // namespace tarn::config
