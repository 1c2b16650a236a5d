/*
 * Turns a list of command-line words into a QVariantMap keyed by dest, and builds the usage, help
 * and error texts from the same argument table. The add functions fill m_arguments, whose order
 * decides how positional words are shared out. parse() first writes the defaults, then walks the
 * words, storing options as they come and collecting positional words, which it hands to the
 * positional arguments at the end. Problems are thrown as ArgumentError, and format_error() puts
 * such a message under the usage text.
 */
#include "utils/argparse.h"

#include <QRegularExpression>

#include <optional>

namespace tarn {

namespace argparse_detail {

QString quoted(const QString &text)
{
    return QStringLiteral("'%1'").arg(text);
}

QString nargs_text(int nargs)
{
    return nargs == 1 ? QStringLiteral("expected one argument")
                      : QStringLiteral("expected %1 arguments").arg(nargs);
}

bool is_long(const QString &word)
{
    return word.startsWith(QLatin1String("--")) && word.size() > 2;
}

// Gives one placeholder per value: an option with dest "size" and nargs 2 yields SIZE SIZE. The
// special nargs values are negative and count as one, so the list has an element for the callers
// that take first().
QStringList metavars_of(const ArgumentParser::Argument &argument)
{
    if (!argument.metavars.isEmpty())
        return argument.metavars;
    const int count = argument.nargs > 0 ? argument.nargs : 1;
    const QString name = argument.is_positional() ? argument.dest : argument.dest.toUpper();
    return QStringList(QVector<QString>(count, name).toList());
}

// The value an argument has when it is not given.
QVariant default_of(const ArgumentParser::Argument &argument)
{
    using Action = ArgumentParser::Action;
    // An invalid QVariant means that no default was set. A valid one wins, even false or an empty
    // string.
    if (argument.default_value.isValid())
        return argument.default_value;
    switch (argument.action) {
    case Action::StoreTrue:
        return false;
    case Action::StoreFalse:
        return true;
    case Action::Append:
        return QVariantList();
    case Action::Remainder:
        return QVariant();  // tells "not given" from "given without words"
    case Action::Store:
        break;
    }
    // Same type as parse() stores for a variadic positional, so readers of the result need to
    // handle only QStringList.
    if (argument.is_positional() && (argument.nargs == ArgumentParser::ZeroOrMore ||
                                     argument.nargs == ArgumentParser::OneOrMore))
        return QStringList();
    return QVariant();
}

bool is_switch(const ArgumentParser::Argument &argument)
{
    return argument.action == ArgumentParser::Action::StoreTrue ||
           argument.action == ArgumentParser::Action::StoreFalse;
}

}  // namespace argparse_detail

ArgumentParser::ArgumentParser(QString prog, QString description)
    : m_prog(std::move(prog)), m_description(std::move(description))
{
    // Added first, so it leads the options in usage and help. parse() merely records it as true
    // under "help"; showing the text is left to the caller.
    add_switch({QStringLiteral("-h"), QStringLiteral("--help")}, QStringLiteral("help"),
               QStringLiteral("show this help message and exit"));
}

// The reference points into m_arguments and stays usable only until the next add, since appending
// may move the elements. Finish the settings of one argument before adding another.
ArgumentParser::Argument &ArgumentParser::add(Argument argument)
{
    m_arguments.append(std::move(argument));
    return m_arguments.last();
}

ArgumentParser::Argument &ArgumentParser::add_switch(const QStringList &flags,
                                                     const QString &dest, const QString &help)
{
    Argument argument;
    argument.flags = flags;
    argument.dest = dest;
    argument.action = Action::StoreTrue;
    argument.help = help;
    return add(argument);
}

ArgumentParser::Argument &ArgumentParser::add_option(const QStringList &flags,
                                                     const QString &dest, const QString &help)
{
    Argument argument;
    argument.flags = flags;
    argument.dest = dest;
    argument.help = help;
    return add(argument);
}

// With flags left empty the argument counts as positional, and the order of these calls is the
// order in which parse() hands out the words.
ArgumentParser::Argument &ArgumentParser::add_positional(const QString &dest, int nargs,
                                                         const QString &help)
{
    Argument argument;
    argument.dest = dest;
    argument.nargs = nargs;
    argument.help = help;
    return add(argument);
}

QString ArgumentParser::display_name(const Argument &argument)
{
    return argument.is_positional() ? argument.dest : argument.flags.join('/');
}

const ArgumentParser::Argument *ArgumentParser::find_exact(const QString &flag) const
{
    for (const Argument &argument : m_arguments) {
        if (argument.flags.contains(flag))
            return &argument;
    }
    return nullptr;
}

// An exact match is tried first, so that "--log" works next to "--loglines" instead of counting as
// ambiguous. Candidates are flags, not arguments: a prefix fitting two long flags of one argument
// is ambiguous too. Returns null when nothing fits.
const ArgumentParser::Argument *ArgumentParser::find_long_prefix(const QString &prefix) const
{
    if (const Argument *exact = find_exact(prefix))
        return exact;
    const Argument *found = nullptr;
    QStringList candidates;
    for (const Argument &argument : m_arguments) {
        for (const QString &flag : argument.flags) {
            if (argparse_detail::is_long(flag) && flag.startsWith(prefix)) {
                candidates << flag;
                found = &argument;
            }
        }
    }
    if (candidates.size() > 1) {
        throw ArgumentError(QStringLiteral("ambiguous option: %1 could match %2")
                                .arg(prefix, candidates.join(QStringLiteral(", "))));
    }
    return found;
}

// Accepts "-5", "-1.5" and "-.5" but not "-1." or "-5x". parse() uses it to keep such words as
// values instead of reading them as short flags.
bool ArgumentParser::looks_like_negative_number(const QString &word) const
{
    static const QRegularExpression re(QStringLiteral("^-\\d+$|^-\\d*\\.\\d+$"));
    return re.match(word).hasMatch();
}

QVariant ArgumentParser::convert(const Argument &argument, const QString &value) const
{
    const QString name = display_name(argument);
    QVariant converted = value;
    // Blanks around the number are accepted, but it must be decimal and fit an int: " 7 " gives 7,
    // while "7x" and "99999999999" throw.
    if (argument.type == ValueType::Int) {
        bool ok = false;
        const int number = value.trimmed().toInt(&ok);
        if (!ok) {
            throw ArgumentError(QStringLiteral("argument %1: invalid int value: %2")
                                    .arg(name, argparse_detail::quoted(value)));
        }
        converted = number;
    }
    // Compares the text as given, not the converted number: with the choices "1" and "2", the word
    // "01" is refused even for an Int argument.
    if (!argument.choices.isEmpty() && !argument.choices.contains(value)) {
        QStringList choices;
        for (const QString &choice : argument.choices)
            choices << argparse_detail::quoted(choice);
        throw ArgumentError(QStringLiteral("argument %1: invalid choice: %2 (choose from %3)")
                                .arg(name, argparse_detail::quoted(value),
                                     choices.join(QStringLiteral(", "))));
    }
    return converted;
}

QVariantMap ArgumentParser::parse(const QStringList &args) const
{
    QVariantMap result;
    // Writing the defaults first puts each dest into the result, so options that are not given
    // need no later step. When arguments share a dest, the default of the one added last stays.
    for (const Argument &argument : m_arguments)
        result.insert(argument.dest, argparse_detail::default_of(argument));

    QStringList positional_words;
    QStringList unrecognized;
    bool only_positional = false;

    // A lone "-" has size 1 and stays an ordinary word, as do negative numbers.
    auto is_option_word = [this](const QString &word) {
        return word.startsWith('-') && word.size() > 1 && !looks_like_negative_number(word);
    };

    // Stores the values of an option; `explicit_value` is set when the value
    // was attached to the flag. Returns how many following words were used.
    auto consume = [&](const Argument &argument, const std::optional<QString> &explicit_value,
                       int next) -> int {
        const QString name = display_name(argument);
        switch (argument.action) {
        case Action::StoreTrue:
        case Action::StoreFalse:
            if (explicit_value) {
                throw ArgumentError(QStringLiteral("argument %1: ignored explicit argument %2")
                                        .arg(name, argparse_detail::quoted(*explicit_value)));
            }
            result.insert(argument.dest, argument.action == Action::StoreTrue);
            return 0;
        case Action::Remainder: {
            // Takes the rest as it stands, flags and "--" included. With no words left it stores
            // an empty list, which is still valid and so differs from the unset default.
            QStringList rest = args.mid(next);
            if (explicit_value)
                rest.prepend(*explicit_value);
            result.insert(argument.dest, rest);
            return args.size() - next;
        }
        case Action::Store:
        case Action::Append:
            break;
        }
        QStringList values;
        int used = 0;
        if (explicit_value) {
            // An attached text is exactly one value: with nargs 2, "--size=3" throws "expected 2
            // arguments" even if another word follows.
            if (argument.nargs != 1)
                throw ArgumentError(QStringLiteral("argument %1: %2")
                                        .arg(name, argparse_detail::nargs_text(argument.nargs)));
            values << *explicit_value;
        } else {
            // Stops at nargs values, at the end or at the first option word. With nargs 2, "--size
            // 3 -4 x" takes 3 and -4 and leaves x to the main loop, while "--size 3 -v" falls
            // short and throws below.
            while (values.size() < argument.nargs && next + used < args.size() &&
                   !is_option_word(args.at(next + used)) && args.at(next + used) != "--") {
                values << args.at(next + used);
                ++used;
            }
            if (values.size() < argument.nargs)
                throw ArgumentError(QStringLiteral("argument %1: %2")
                                        .arg(name, argparse_detail::nargs_text(argument.nargs)));
        }
        QVariantList converted;
        for (const QString &value : values)
            converted << convert(argument, value);
        // Held as one QVariant so that the append below adds a single element: with nargs 2, two
        // occurrences give a list of two lists, not a flat list of four values.
        const QVariant stored = argument.nargs == 1 ? converted.first() : QVariant(converted);
        if (argument.action == Action::Append) {
            // Starts from what the result holds already, so given values follow those of a default
            // list.
            QVariantList list = result.value(argument.dest).toList();
            list << stored;
            result.insert(argument.dest, list);
        } else {
            result.insert(argument.dest, stored);
        }
        return used;
    };

    for (int i = 0; i < args.size(); ++i) {
        const QString &word = args.at(i);
        if (only_positional || !is_option_word(word)) {
            positional_words << word;
            continue;
        }
        // The first "--" is dropped; later words, a second "--" included, become positional words.
        if (word == QLatin1String("--")) {
            only_positional = true;
            continue;
        }
        if (argparse_detail::is_long(word)) {
            // Splits at the first '=', so "--file=a=b" has the value "a=b". "--file=" sets an
            // empty value, which is not the same as none: consume() then leaves the next word
            // alone.
            const int eq = word.indexOf('=');
            const QString flag = eq < 0 ? word : word.left(eq);
            std::optional<QString> value;
            if (eq >= 0)
                value = word.mid(eq + 1);
            const Argument *argument = find_long_prefix(flag);
            if (!argument) {
                unrecognized << word;
                continue;
            }
            const bool remainder = argument->action == Action::Remainder;
            // Skips the words consume() used, which would otherwise be read again as options or
            // positional words.
            i += consume(*argument, value, i + 1);
            if (remainder)
                break;
            continue;
        }
        // One or more short flags: "-x", "-xy", "-fVALUE".
        bool stop = false;
        // Reads the letters from left to right. In "-vfout", with a switch v and an option f, v is
        // stored and f takes "out"; in "-vf out" the word has nothing left, so f takes the next
        // one. An unknown letter reports the whole word, though switches before it are stored
        // already.
        for (int j = 1; j < word.size(); ++j) {
            const Argument *argument = find_exact(QStringLiteral("-") + word.at(j));
            if (!argument) {
                unrecognized << word;
                break;
            }
            if (argparse_detail::is_switch(*argument)) {
                consume(*argument, std::nullopt, i + 1);
                continue;
            }
            std::optional<QString> value;
            if (j + 1 < word.size())
                value = word.mid(j + 1);
            // The break below leaves only the letter loop, so this flag carries the end of option
            // parsing to the word loop.
            stop = argument->action == Action::Remainder;
            i += consume(*argument, value, i + 1);
            break;
        }
        if (stop)
            break;
    }

    // Hand the positional words to the positional arguments in order; a
    // variadic one takes what the later ones leave.
    QVector<const Argument *> positionals;
    for (const Argument &argument : m_arguments) {
        if (argument.is_positional())
            positionals << &argument;
    }
    auto minimum = [](const Argument *argument) {
        if (argument->nargs == ZeroOrMore || argument->nargs == Optional)
            return 0;
        return argument->nargs == OneOrMore ? 1 : argument->nargs;
    };
    QStringList missing;
    int pos = 0;
    for (int k = 0; k < positionals.size(); ++k) {
        const Argument *argument = positionals.at(k);
        // Holds back the words that later arguments need. For the words a, b, c and a OneOrMore
        // argument followed by a single one, the first has 3 - 0 - 1 = 2 available and takes a and
        // b, leaving c for the second.
        int later_minimum = 0;
        for (int m = k + 1; m < positionals.size(); ++m)
            later_minimum += minimum(positionals.at(m));
        const int available = std::max(0, int(positional_words.size()) - pos - later_minimum);
        int take = 0;
        switch (argument->nargs) {
        case ZeroOrMore:
        case OneOrMore:
            take = available;
            break;
        case Optional:
            take = std::min(1, available);
            break;
        default:
            take = std::min(argument->nargs, available);
            break;
        }
        // pos stays where it is and later arguments are still tried, so the error can name several
        // missing ones at once.
        if (take < minimum(argument)) {
            missing << argument->dest;
            continue;
        }
        const QStringList taken = positional_words.mid(pos, take);
        pos += take;
        if (argument->nargs == ZeroOrMore || argument->nargs == OneOrMore) {
            result.insert(argument->dest, taken);
        } else if (take > 0) {
            // Reached only with words to store, so an Optional argument without a word keeps its
            // default, and first() below has an element.
            QVariantList converted;
            for (const QString &value : taken)
                converted << convert(*argument, value);
            result.insert(argument->dest,
                          argument->nargs == 1 || argument->nargs == Optional
                              ? converted.first()
                              : QVariant(converted));
        }
    }
    if (!missing.isEmpty()) {
        throw ArgumentError(QStringLiteral("the following arguments are required: %1")
                                .arg(missing.join(QStringLiteral(", "))));
    }
    // Positional words that no argument took are listed behind the unknown options, whatever their
    // place on the command line.
    unrecognized << positional_words.mid(pos);
    if (!unrecognized.isEmpty()) {
        throw ArgumentError(
            QStringLiteral("unrecognized arguments: %1").arg(unrecognized.join(' ')));
    }
    return result;
}

QString ArgumentParser::format_option_usage(const Argument &argument) const
{
    const QStringList metavars = argparse_detail::metavars_of(argument);
    if (argument.is_positional()) {
        const QString name = metavars.first();
        switch (argument.nargs) {
        case ZeroOrMore:
            return QStringLiteral("[%1 ...]").arg(name);
        case OneOrMore:
            return QStringLiteral("%1 [%1 ...]").arg(name);
        case Optional:
            return QStringLiteral("[%1]").arg(name);
        default:
            return metavars.join(' ');
        }
    }
    // Prefer the short flag in the usage line, as is customary.
    QString flag = argument.flags.first();
    // Runs to the end without a break: of several short flags the last one wins, and without any
    // the first flag stays.
    for (const QString &candidate : argument.flags) {
        if (!argparse_detail::is_long(candidate))
            flag = candidate;
    }
    if (argparse_detail::is_switch(argument))
        return flag;
    if (argument.action == Action::Remainder)
        return flag + QStringLiteral(" ...");
    return flag + ' ' + metavars.join(' ');
}

QString ArgumentParser::format_usage() const
{
    QStringList parts;
    for (const Argument &argument : m_arguments) {
        if (argument.hidden || argument.is_positional())
            continue;
        parts << QStringLiteral("[%1]").arg(format_option_usage(argument));
    }
    for (const Argument &argument : m_arguments) {
        if (!argument.hidden && argument.is_positional())
            parts << format_option_usage(argument);
    }
    // Wrap like a terminal-friendly usage text.
    const QString head = QStringLiteral("usage: %1 ").arg(m_prog);
    const QString indent(head.size(), ' ');
    QString text = head;
    int column = head.size();
    for (int i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        // Counts the blank before the part: at column 70 a part of 8 characters still fits (79),
        // one of 9 starts a new line. Parts are not split, so a very long one may run over.
        if (i > 0 && column + 1 + part.size() > 79) {
            text += '\n' + indent;
            column = indent.size();
        } else if (i > 0) {
            text += ' ';
            ++column;
        }
        text += part;
        column += part.size();
    }
    return text + '\n';
}

QString ArgumentParser::format_help() const
{
    QString text = format_usage();
    if (!m_description.isEmpty())
        text += '\n' + m_description + '\n';
    auto section = [&](const QString &title, bool positional) {
        QString body;
        for (const Argument &argument : m_arguments) {
            if (argument.hidden || argument.is_positional() != positional)
                continue;
            QString head;
            if (positional) {
                head = argparse_detail::metavars_of(argument).first();
            } else {
                QStringList forms;
                for (const QString &flag : argument.flags) {
                    forms << (argparse_detail::is_switch(argument) ? flag
                                                  : flag + ' ' +
                                                        argparse_detail::metavars_of(argument)
                                                            .join(' '));
                }
                head = forms.join(QStringLiteral(", "));
            }
            body += QStringLiteral("  ") + head;
            // Help text starts at column 24, after two blanks and the head. A head of 21
            // characters leaves 1 blank; from 22 on there would be none, so the text moves to the
            // next line.
            if (head.size() + 2 >= 24)
                body += '\n' + QString(24, ' ');
            else
                body += QString(24 - head.size() - 2, ' ');
            body += argument.help + '\n';
        }
        if (!body.isEmpty())
            text += '\n' + title + ":\n" + body;
    };
    section(QStringLiteral("positional arguments"), true);
    section(QStringLiteral("options"), false);
    return text;
}

// One arg() call fills in both texts, so a "%1" inside the message, perhaps from a quoted user
// value, is left as it is.
QString ArgumentParser::format_error(const QString &message) const
{
    return format_usage() + QStringLiteral("%1: error: %2\n").arg(m_prog, message);
}

}  // namespace tarn
