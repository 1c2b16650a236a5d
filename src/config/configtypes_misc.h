#pragma once

// Value types for regular expressions, character encodings, session names
// and keys. See configtypes.h for the common interface.

#include "config/configtypes.h"

#include <QRegularExpression>
#include <QString>

namespace tarn::configtypes {

// A regular expression in QRegularExpression's (Perl-compatible) dialect.
// Parameter `flags`: option names joined by "|" (blanks around each name
// ignored), each one of IGNORECASE, MULTILINE, DOTALL, VERBOSE, UNICODE or
// QRegularExpression's own option names (CaseInsensitiveOption, ...); an
// unknown name is a TypeParameterError.
//
// A pattern is invalid exactly when QRegularExpression reports it invalid;
// the reason is "must be a valid regex - " followed by its error text, with
// "recursion depth exceeded" as the text for parentheses nested too deeply.
// (The engine has no warnings, so no valid pattern is refused.)
//
// Code value: the compiled QRegularExpression. to_py() also takes a
// compiled expression and returns it as it is (after the same validity
// check); to_str() gives its pattern.
class Regex : public BaseType
{
public:
    explicit Regex(TypeOptions options = {}, QRegularExpression::PatternOptions flags = {});

    // The options named by a `flags` parameter text; throws
    // TypeParameterError for an unknown name.
    static QRegularExpression::PatternOptions parse_flags(const QString &text);

    QString get_name() const override { return QStringLiteral("Regex"); }
    QVariant to_py(const QVariant &value) const override;
    QString to_str(const QVariant &value) const override;

    QRegularExpression::PatternOptions flags() const { return m_flags; }

private:
    QRegularExpression::PatternOptions m_flags;
};

// The name of a character encoding the system knows (QTextCodec, any case:
// utf-8, latin1, iso-8859-1, cp1252, ...). Code value: the name.
class Encoding : public BaseType
{
public:
    using BaseType::BaseType;

    QString get_name() const override { return QStringLiteral("Encoding"); }
    QVariant to_py(const QVariant &value) const override;
};

// A session name; names starting with "_" are reserved for the program's
// own sessions. Code value: the name.
class SessionName : public BaseType
{
public:
    using BaseType::BaseType;

    QString get_name() const override { return QStringLiteral("SessionName"); }
    QVariant to_py(const QVariant &value) const override;
};

// A key or key sequence in key notation ("<Ctrl-x>", "gg"). from_obj()
// stores it in canonical spelling ("<Ctrl+x>"). Code value:
// keyutils::KeySequence.
class Key : public BaseType
{
public:
    using BaseType::BaseType;

    QString get_name() const override { return QStringLiteral("Key"); }
    QVariant from_obj(const QVariant &value) const override;
    QVariant to_py(const QVariant &value) const override;
};

}  // namespace tarn::configtypes
