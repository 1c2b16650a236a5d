#pragma once

// Brace format strings and the value types built on them.
//
// The format syntax: literal text with replacement fields in braces.
//   {name}        the named argument
//   {} {0} {1}    positional arguments (automatic or manual numbering,
//                 which may not be mixed)
//   {name!r}      a conversion: !s the text, !r its quoted form, !a the
//                 quoted form with non-ASCII characters escaped
//   {name:>10}    a format specification: [[fill]align][0][width][.precision][s]
//                 with align one of < > ^ (a width above 1000000 is
//                 refused); a specification may itself hold replacement
//                 fields ({name:>{width}}), one level deep
//   {{ and }}     literal braces
//   {name.attr}, {name[0]}: attribute and index access; values are plain
//                 texts without attributes, an index picks one character
// A malformed text, an unknown name, an index out of range and the like are
// a FormatError.
//
// See configtypes.h for the common interface of the value types.

#include "config/configtypes.h"
#include "utils/error.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace tarn::configtypes {

// Why a format string could not be filled.
class FormatError : public ValueError
{
public:
    enum class Kind {
        // The text is malformed ("Single '}' encountered in format string",
        // "expected '}' before end of string", a bad specification, ...).
        Syntax,
        // A named field without a value; field() names it.
        UnknownField,
        // A positional field without a value, an attribute access or an
        // index that does not apply ("Replacement index 0 out of range for
        // positional args tuple", "'str' object has no attribute 'x'",
        // "string index out of range", "string indices must be integers").
        BadLookup,
    };

    FormatError(Kind kind, const QString &text, const QString &field = QString())
        : ValueError(text), m_kind(kind), m_field(field)
    {
    }

    QString type_name() const override { return QStringLiteral("FormatError"); }
    Kind kind() const { return m_kind; }
    const QString &field() const { return m_field; }

private:
    Kind m_kind;
    QString m_field;
};

// The values a format string is filled with.
struct FormatArgs
{
    QStringList positional;
    QHash<QString, QString> named;
};

// `format` with its replacement fields filled from `args`. Throws
// FormatError.
QString format_braces(const QString &format, const FormatArgs &args);

// Checks `format` exactly as format_braces() would fill it, without
// building the result (so huge widths cost nothing). Throws FormatError.
void check_braces(const QString &format, const FormatArgs &args);

// `text` in single quotes (double quotes when it holds a single quote and
// no double quote), with backslashes, the quote and unprintable characters
// escaped; with `ascii_only` every non-ASCII character is escaped as well.
// This is the !r (and !a) conversion.
QString quoted_text(const QString &text, bool ascii_only = false);

// A text with placeholders from a fixed set of field names, filled in by
// its consumer (a window or tab title, the user agent, ...). Parameters:
// `fields` (the allowed names) and `encoding` (checked when given). Refuses
// unknown names ("Invalid placeholder 'foo'"), positional fields and
// attribute or index access ("Invalid placeholder " and the reason) and
// malformed texts (the formatter's message). Code value: the text.
class FormatString : public BaseType
{
public:
    // An unknown `encoding`: TypeParameterError.
    FormatString(QStringList fields, TypeOptions options = {}, QString encoding = QString());

    QString get_name() const override { return QStringLiteral("FormatString"); }
    QVariant to_py(const QVariant &value) const override;

    const QStringList &fields() const { return m_fields; }
    const QString &encoding() const { return m_encoding; }

private:
    QStringList m_fields;
    QString m_encoding;
    FormatArgs m_empty_args;  // every field set to ""
};

// The URL template of a search engine: must contain one of {}, {0},
// {semiquoted}, {unquoted} or {quoted} (where the search term goes), and no
// other placeholder. Code value: the text.
class SearchEngineUrl : public BaseType
{
public:
    using BaseType::BaseType;

    QString get_name() const override { return QStringLiteral("SearchEngineUrl"); }
    QVariant to_py(const QVariant &value) const override;
};

}  // namespace tarn::configtypes
