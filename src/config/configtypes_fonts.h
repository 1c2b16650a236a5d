#pragma once

// Font value types: a font description for Qt's font and style-sheet
// parsers (Font), a bare family name (FontFamily), and the process-wide
// default family and size those values may refer to. See configtypes.h for
// the common interface.

#include "config/configtypes.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarn::configtypes {

// An ordered list of font family names.
class FontFamilies
{
public:
    FontFamilies() = default;
    explicit FontFamilies(QStringList families) : m_families(std::move(families)) {}

    // Parses a CSS-like family list: split at ",", blanks trimmed, one pair
    // of matching single or double quotes removed, empty names dropped.
    static FontFamilies from_str(const QString &text);

    // The family of the system's font of `kind` as a one-name list.
    // Needs a running QGuiApplication.
    static FontFamilies from_system_default(QFontDatabase::SystemFont kind = QFontDatabase::FixedFont);

    // The first name, or nothing for an empty list.
    std::optional<QString> family() const;
    const QStringList &families() const { return m_families; }
    bool is_empty() const { return m_families.isEmpty(); }

    // The names joined with ", "; with `quote`, a name holding a ".", a ","
    // or a blank is put in double quotes: "DejaVu Sans Mono", Monaco.
    QString to_str(bool quote = true) const;

    friend bool operator==(const FontFamilies &a, const FontFamilies &b) { return a.m_families == b.m_families; }
    friend bool operator!=(const FontFamilies &a, const FontFamilies &b) { return !(a == b); }

private:
    QStringList m_families;
};

// The base of Font and FontFamily: the grammar of font texts and the
// process-wide defaults that "default_family" and "default_size" in Font
// values stand for.
//
// A font text is zero or more tags, each followed by exactly one blank, then
// the family (at least one character: everything that remains). Tags are
// taken greedily from the left: a style (normal, italic, oblique), a weight
// (100 ... 900), a named weight (normal, bold), a size (digits with an
// optional fraction and "pt", digits and "px", units in any case, or the
// word default_size). So "bold 10pt Some Family" has the family "Some
// Family", while "10pt" alone is a family.
class FontBase : public BaseType
{
public:
    using BaseType::BaseType;

    // Sets the defaults from the values of fonts.default_family (a list of
    // family names; empty means the system's fixed-width font) and
    // fonts.default_size (a size text such as "10pt"). The family text is
    // the list rendered with quoting. Needs a running QGuiApplication.
    static void set_defaults(const QStringList &default_family, const QString &default_size);
    // Forgets the defaults again (both absent, as before the first
    // set_defaults()).
    static void clear_defaults();

    // The defaults, absent until set_defaults().
    static std::optional<QString> default_family();
    static std::optional<QString> default_size();

protected:
    // The tags found in a font text, in the order FontFamily reports them.
    struct Tags
    {
        bool style = false;
        bool weight = false;
        bool namedweight = false;
        bool size = false;
    };

    // The tags of a font text, or nothing when the text does not match the
    // grammar (empty, or holding a line break).
    static std::optional<Tags> parse_tags(const QString &text);
};

// A font description. Code value: the text, with "default_family" replaced
// by the default family text when the text ends with " default_family", and
// "default_size" by the default size text when the text contains
// "default_size " (each only once the defaults are set).
class Font : public FontBase
{
public:
    using FontBase::FontBase;

    QString get_name() const override { return QStringLiteral("Font"); }
    QVariant to_py(const QVariant &value) const override;
};

// A family name without any tags ("may not include a style!", "... a
// weight!", "... a namedweight!", "... a size!"). Code value: the text.
class FontFamily : public FontBase
{
public:
    using FontBase::FontBase;

    QString get_name() const override { return QStringLiteral("FontFamily"); }
    QVariant to_py(const QVariant &value) const override;
};

}  // namespace tarn::configtypes
