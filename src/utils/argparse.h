#pragma once

#include "utils/error.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QVector>

namespace tarn {

// A command-line parse failure; the text is the parser's message, e.g.
// "argument --loglines: invalid int value: 'x'".
class ArgumentError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("ArgumentError"); }
};

// A GNU-style argument parser: options and positional words in any order,
// grouped short switches, attached values ("-fVALUE", "--file=VALUE"), long
// options abbreviated to an unambiguous prefix, "--" ending the options, and
// words that look like negative numbers taken as values.
class ArgumentParser
{
public:
    enum class Action {
        Store,       // keep the (last) value
        StoreTrue,   // a switch: true when given
        StoreFalse,  // a switch: false when given
        Append,      // every occurrence appends its value (or value list)
        Remainder,   // takes every following word unparsed
    };
    enum class ValueType { Text, Int };
    // Special `nargs` values for positionals.
    static constexpr int ZeroOrMore = -1;
    static constexpr int OneOrMore = -2;
    static constexpr int Optional = -3;

    struct Argument
    {
        QStringList flags;  // empty for a positional argument
        QString dest;
        Action action = Action::Store;
        int nargs = 1;
        ValueType type = ValueType::Text;
        QStringList choices;
        QStringList metavars;  // one per value; default: dest upper-cased
        QString help;
        QVariant default_value;
        bool hidden = false;  // left out of usage and help

        bool is_positional() const { return flags.isEmpty(); }
        bool takes_value() const
        {
            return action == Action::Store || action == Action::Append;
        }
    };

    explicit ArgumentParser(QString prog, QString description = QString());

    // Adds an argument; returns it for further settings.
    Argument &add(Argument argument);
    Argument &add_switch(const QStringList &flags, const QString &dest, const QString &help);
    Argument &add_option(const QStringList &flags, const QString &dest, const QString &help);
    Argument &add_positional(const QString &dest, int nargs, const QString &help);

    // Parses `args` (without the program name). Every dest appears in the
    // result: the value given or the default. Throws ArgumentError.
    QVariantMap parse(const QStringList &args) const;

    QString format_usage() const;
    QString format_help() const;
    // "usage: ...\n{prog}: error: {message}\n"
    QString format_error(const QString &message) const;

    const QString &prog() const { return m_prog; }
    const QVector<Argument> &arguments() const { return m_arguments; }

    // "--long/-s": how an option is named in messages.
    static QString display_name(const Argument &argument);

private:
    const Argument *find_exact(const QString &flag) const;
    const Argument *find_long_prefix(const QString &prefix) const;
    bool looks_like_negative_number(const QString &word) const;
    QVariant convert(const Argument &argument, const QString &value) const;
    QString format_option_usage(const Argument &argument) const;

    QString m_prog;
    QString m_description;
    QVector<Argument> m_arguments;
};

}  // namespace tarn
