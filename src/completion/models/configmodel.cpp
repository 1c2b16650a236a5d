// Completion functions over the configuration: option names, option
// values and key bindings.

#include "commands/command.h"
#include "completion/models/completionfuncs.h"
#include "completion/models/listcategory.h"
#include "config/config.h"
#include "config/configdata.h"
#include "config/keyconfig.h"
#include "keyinput/keyutils.h"
#include "utils/orderedmap.h"

namespace tarn::completion {

namespace configmodel_detail {

// (name, description, current value) of the options `wanted` accepts.
CompletionModel *options_model(const CompletionInfo &info, const QString &category,
                               const std::function<bool(const configdata::Option &)> &wanted)
{
    QVector<QStringList> rows;
    for (const configdata::Option &option : configdata::data().options()) {
        // The flag is tested first, so `wanted` never sees an option marked no_autoconfig.
        if (option.no_autoconfig || !wanted(option))
            continue;
        rows << QStringList{option.name, option.description, info.config->get_str(option.name)};
    }
    auto *model = new CompletionModel({20, 70, 10});
    model->add_category(new ListCategory(category, rows));
    return model;
}

// The first command of a command line, or null.
const commands::Command *first_command(const QString &command_line)
{
    // Trimming comes first, as a leading space would otherwise make the first section empty. "
    // open -t x" looks up "open".
    return commands::find(command_line.trimmed().section(QLatin1Char(' '), 0, 0));
}

// Only the first line of the description fits into a row. Null is accepted, so the result of
// first_command can be passed straight in.
QString summary(const commands::Command *cmd)
{
    return cmd ? cmd->desc().section(QLatin1Char('\n'), 0, 0) : QString();
}

const FunctionRegistration option_function("option", [](const QStringList &, const CompletionInfo &info) {
    return options_model(info, QStringLiteral("Options"), [](const configdata::Option &) { return true; });
});

const FunctionRegistration customized_option_function(
    "customized_option", [](const QStringList &, const CompletionInfo &info) {
        return options_model(info, QStringLiteral("Customized options"),
                             [&info](const configdata::Option &option) {
                                 return info.config->values(option.name).is_customized();
                             });
    });

// Goes by the type of the current value, not the declared type of the option, so an option whose
// value is not a list at the moment is left out.
const FunctionRegistration list_option_function("list_option", [](const QStringList &, const CompletionInfo &info) {
    return options_model(info, QStringLiteral("List options"), [&info](const configdata::Option &option) {
        return info.config->get_obj(option.name).userType() == QMetaType::QVariantList;
    });
});

// Two types count as a dictionary, since a value may be held as a plain QVariantMap or as an
// OrderedMap that keeps its key order.
const FunctionRegistration dict_option_function("dict_option", [](const QStringList &, const CompletionInfo &info) {
    return options_model(info, QStringLiteral("Dict options"), [&info](const configdata::Option &option) {
        const int type = info.config->get_obj(option.name).userType();
        return type == QMetaType::QVariantMap || type == qMetaTypeId<OrderedMap>();
    });
});

// The first argument names the option and the rest are values already typed. An unknown option
// gives a null model, which the view shows as no list; the explicit return type is needed because
// the lambda returns both nullptr and a model pointer.
const FunctionRegistration value_function("value", [](const QStringList &args, const CompletionInfo &info)
                                                       -> CompletionModel * {
    const QString name = args.value(0);
    const configdata::Option *found = configdata::data().find(name);
    if (!found)
        return nullptr;
    const configdata::Option &option = *found;
    const QStringList typed = args.mid(1);
    auto *model = new CompletionModel({30, 70, 0});

    QVector<QStringList> current_default;
    const QString current = info.config->get_str(name);
    const QString default_text = option.typ->to_str(option.default_value);
    // Values already on the command line are not offered a second time. When the current value
    // equals the default and was not typed, both rows appear with the same text.
    if (!typed.contains(current))
        current_default << QStringList{current, QStringLiteral("Current value")};
    if (!typed.contains(default_text))
        current_default << QStringList{default_text, QStringLiteral("Default value")};
    if (!current_default.isEmpty())
        model->add_category(new ListCategory(QStringLiteral("Current/Default"), current_default, false));

    QVector<QStringList> completions;
    // A type without completions of its own returns an empty optional, and the list then ends with
    // the current and default values.
    if (const auto own = option.typ->complete()) {
        for (const configtypes::Completion &completion : *own) {
            if (!typed.contains(completion.value))
                completions << QStringList{completion.value, completion.description};
        }
    }
    if (!completions.isEmpty())
        model->add_category(new ListCategory(QStringLiteral("Completions"), completions, false));
    return model;
});

// Shows what the key does now, what it does by default, and then every command it could be bound
// to.
const FunctionRegistration bind_function("bind", [](const QStringList &args, const CompletionInfo &info) {
    const QString key = args.value(0);
    auto *model = new CompletionModel({20, 60, 20});
    QVector<QStringList> current_default;
    try {
        // Parsing comes before any row is added, so for a key that does not parse the error row is
        // the only one in the first category.
        const keyutils::KeySequence sequence = keyutils::KeySequence::parse(key);
        const std::optional<QString> current =
            info.keyconf->get_command(sequence, QStringLiteral("normal"));
        if (current) {
            // The bound text may name a command that does not exist, for example after a typing
            // mistake in the configuration; the row then says so instead of showing a description.
            const commands::Command *cmd = first_command(*current);
            current_default << QStringList{*current,
                                           cmd ? QStringLiteral("(Current) %1").arg(summary(cmd))
                                               : QStringLiteral("(Current) Invalid command!"),
                                           key};
        }
        // Asked again for the defaults alone, so the default command stays on offer after the key
        // was rebound.
        const std::optional<QString> fallback =
            info.keyconf->get_command(sequence, QStringLiteral("normal"), /*default_only=*/true);
        if (fallback) {
            current_default << QStringList{
                *fallback, QStringLiteral("(Default) %1").arg(summary(first_command(*fallback))), key};
        }
    } catch (const keyutils::KeyParseError &e) {
        // The first column is the text a selection inserts, so it stays empty and the message goes
        // into the description column.
        current_default << QStringList{QString(), e.text(), key};
    }
    if (!current_default.isEmpty())
        model->add_category(new ListCategory(QStringLiteral("Current/Default"), current_default, false));
    // Added whatever came of the key, so commands can be chosen even when it is unbound or does
    // not parse.
    model->add_category(
        new ListCategory(QStringLiteral("Commands"), get_cmd_completions(info, true, true)));
    return model;
});

}  // namespace configmodel_detail

}  // namespace tarn::completion
