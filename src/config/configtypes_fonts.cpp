/*
 * Checks font texts, fills in the default family and size, and reads and writes family lists. Font
 * and FontFamily share the grammar in parse_tags(): Font needs the text to match, while FontFamily
 * also refuses every tag found. set_defaults() stores its texts in one process-wide object without
 * a lock, and Font::to_py() reads them at the moment of conversion. A Font value converted before
 * set_defaults() thus keeps the placeholder words, and has to be converted again to pick up the
 * defaults or a later change.
 */
#include "config/configtypes_fonts.h"

#include <QFont>
#include <QRegularExpression>

#include <algorithm>

namespace tarn::configtypes_fonts {

// Both members are set together by set_defaults() and emptied together by clear_defaults().
struct Defaults
{
    std::optional<QString> family;
    std::optional<QString> size;
};

Defaults &defaults()
{
    static Defaults values;
    return values;
}

enum class TagKind { Style, Weight, NamedWeight, Size };

// The kind of a tag word, or nothing for a word that is no tag.
std::optional<TagKind> tag_kind(const QString &word)
{
    static const QRegularExpression weight(QStringLiteral("\\A[1-9]00\\z"));
    // A fraction is allowed with pt but not with px: "10.5pt" is a size, while "10.5px" is no tag
    // and so starts the family.
    static const QRegularExpression size(
        QStringLiteral("\\A(?:[0-9]+(?:(?:\\.[0-9]+)?[pP][tT]|[pP][xX])|default_size)\\z"));
    // "normal" is caught here and so counts as a style; "bold" is the one word that gives
    // NamedWeight.
    if (word == QLatin1String("normal") || word == QLatin1String("italic") || word == QLatin1String("oblique"))
        return TagKind::Style;
    if (weight.match(word).hasMatch())
        return TagKind::Weight;
    if (word == QLatin1String("bold"))
        return TagKind::NamedWeight;
    if (size.match(word).hasMatch())
        return TagKind::Size;
    return std::nullopt;
}

// Whether a family name needs quotes in a family list.
bool needs_quotes(const QString &family)
{
    return std::any_of(family.cbegin(), family.cend(), [](QChar c) {
        return c == QLatin1Char('.') || c == QLatin1Char(',') || c.isSpace();
    });
}

}  // namespace tarn::configtypes_fonts

namespace tarn::configtypes {

using configexc::ValidationError;

// ---- FontFamilies -------------------------------------------------------------------

FontFamilies FontFamilies::from_str(const QString &text)
{
    QStringList families;
    for (const QString &part : text.split(QLatin1Char(','))) {
        QString family = part.trimmed();
        // The length test comes first because front() and back() need a character, and because a
        // lone quote would otherwise match itself as a pair.
        const bool quoted = family.size() >= 2
            && (family.front() == QLatin1Char('"') || family.front() == QLatin1Char('\''))
            && family.back() == family.front();
        if (quoted)
            family = family.mid(1, family.size() - 2);
        // Tested after the quotes are removed, so that a quoted empty name is dropped too.
        if (!family.isEmpty())
            families.append(family);
    }
    return FontFamilies(families);
}

FontFamilies FontFamilies::from_system_default(QFontDatabase::SystemFont kind)
{
    return FontFamilies({QFontDatabase::systemFont(kind).family()});
}

std::optional<QString> FontFamilies::family() const
{
    if (m_families.isEmpty())
        return std::nullopt;
    return m_families.constFirst();
}

QString FontFamilies::to_str(bool quote) const
{
    QStringList names;
    for (const QString &family : m_families) {
        const bool with_quotes = quote && configtypes_fonts::needs_quotes(family);
        names.append(with_quotes ? QStringLiteral("\"%1\"").arg(family) : family);
    }
    return names.join(QStringLiteral(", "));
}

// ---- FontBase -----------------------------------------------------------------------

void FontBase::set_defaults(const QStringList &default_family, const QString &default_size)
{
    // The system font is looked up just when the list is empty.
    const FontFamilies families =
        default_family.isEmpty() ? FontFamilies::from_system_default() : FontFamilies(default_family);
    configtypes_fonts::defaults() = {families.to_str(), default_size};
}

void FontBase::clear_defaults()
{
    configtypes_fonts::defaults() = {};
}

std::optional<QString> FontBase::default_family()
{
    return configtypes_fonts::defaults().family;
}

std::optional<QString> FontBase::default_size()
{
    return configtypes_fonts::defaults().size;
}

std::optional<FontBase::Tags> FontBase::parse_tags(const QString &text)
{
    // The family is everything after the last tag and must not be empty, so
    // a last tag that would leave nothing is part of the family instead.
    Tags tags;
    std::optional<configtypes_fonts::TagKind> last;
    // The tags as they were before the latest one, so that one step can be undone when no family
    // is left.
    Tags before_last;
    int pos = 0;
    while (true) {
        const int blank = text.indexOf(QLatin1Char(' '), pos);
        if (blank == -1)
            break;
        // A second blank in a row makes an empty word, which is no tag. In "bold  Arial" the
        // family therefore starts with a blank.
        const std::optional<configtypes_fonts::TagKind> kind = configtypes_fonts::tag_kind(text.mid(pos, blank - pos));
        if (!kind)
            break;
        before_last = tags;
        last = kind;
        switch (*kind) {
        case configtypes_fonts::TagKind::Style: tags.style = true; break;
        case configtypes_fonts::TagKind::Weight: tags.weight = true; break;
        case configtypes_fonts::TagKind::NamedWeight: tags.namedweight = true; break;
        case configtypes_fonts::TagKind::Size: tags.size = true; break;
        }
        pos = blank + 1;
    }
    // True for empty text or when the text ends right after a tag's blank. In "bold 10pt " both
    // words are read as tags, nothing remains, and before_last restores bold alone, with "10pt "
    // as the family. In "bold 10pt" the last word has no blank after it, so the loop never reads
    // it as a tag.
    if (pos == text.size()) {
        if (!last)
            return std::nullopt;  // empty text
        tags = before_last;
    }
    if (text.contains(QLatin1Char('\n')))
        return std::nullopt;
    return tags;
}

// ---- Font and FontFamily ----------------------------------------------------------

QVariant Font::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    QString text = value.toString();
    if (!parse_tags(text))
        throw ValidationError(value, QStringLiteral("must be a valid font"));
    const configtypes_fonts::Defaults &defaults = configtypes_fonts::defaults();
    // The leading blank means that a tag or other text has to come before the word; a bare
    // "default_family" stays as it is.
    if (defaults.family && text.endsWith(QLatin1String(" default_family")))
        text.replace(QLatin1String("default_family"), *defaults.family);
    // Runs on the text after the family was filled in. With the defaults "10pt" and Monaco,
    // "default_size default_family" first becomes "default_size Monaco" and then "10pt Monaco".
    if (defaults.size && text.contains(QLatin1String("default_size ")))
        text.replace(QLatin1String("default_size"), *defaults.size);
    return text;
}

QVariant FontFamily::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    const std::optional<Tags> tags = parse_tags(value.toString());
    if (!tags)
        throw ValidationError(value, QStringLiteral("must be a valid font"));
    // The order decides which tag is reported when there are several: "bold 10pt Arial" fails for
    // its namedweight, not its size.
    const std::pair<bool, const char *> checks[] = {
        {tags->style, "style"}, {tags->weight, "weight"}, {tags->namedweight, "namedweight"}, {tags->size, "size"}};
    for (const auto &[present, name] : checks) {
        if (present)
            throw ValidationError(value, QStringLiteral("may not include a %1!").arg(QLatin1String(name)));
    }
    // The defaults are not filled in here, so the word "default_family" comes back unchanged.
    return value.toString();
}

}  // namespace tarn::configtypes

namespace tarn::configtypes_fonts {

const configtypes::TypeRegistration registrations[] = {
    {QStringLiteral("Font"), configtypes::options_only<configtypes::Font>()},
    {QStringLiteral("FontFamily"), configtypes::options_only<configtypes::FontFamily>()},
};

}  // namespace tarn::configtypes_fonts
