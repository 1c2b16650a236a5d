/*
 * Makes random and deliberately awkward input for tests, and compares and prints the data that
 * comes back. The Fuzzer methods build on each other: value() nests lists and maps around
 * scalar(), which draws on text(), bytes() and tricky_word(). Their randomness comes from
 * m_random, so adding or reordering a draw changes everything generated after it. nested_yaml()
 * and nested_lists() are not random and give input of an exact depth. same_data() and
 * data_difference() share one recursive comparison, whose messages are made readable by
 * show_data() and printable().
 */
#include "support/fuzz.h"

#include "utils/orderedmap.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QTime>
#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace tarn::test {

// Both ends are included, and `low` must not exceed `high`. The standard leaves the distribution's
// algorithm open, so one seed can give different numbers with another standard library.
int Fuzzer::number(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(m_random);
}

QByteArray Fuzzer::bytes(int max_size)
{
    QByteArray result(number(0, max_size), Qt::Uninitialized);
    for (char &byte : result)
        byte = char(number(0, 255));
    return result;
}

// The length is a target in UTF-16 units, not a limit: the last piece may be a surrogate pair, a
// whole word or a run of up to 8 equal characters, and goes in uncut. Without `lone_surrogates`
// the result is well-formed UTF-16, since the other pieces hold no unpaired surrogate.
QString Fuzzer::text(int max_length, bool lone_surrogates)
{
    // The space is listed twice, which doubles its chance.
    static const QChar chars[] = {
        'a', 'Z', 'k', '0', '1', '.', ' ', ' ', '\t', '\n', '\r', QChar(0), '=', ':', '#', ';', '[', ']',
        '{', '}', ',', '-', '?', '&', '*', '!', '|', '>', '\'', '"', '\\', '%', '@', '`', '~', 'u',
        QChar(0x1b), QChar(0x7f), QChar(0x85), QChar(0xa0), QChar(0xfc), QChar(0xdc), QChar(0x130),
        QChar(0x20ac), QChar(0x2028), QChar(0x2029), QChar(0xfeff), QChar(0xfffd), QChar(0xfdd0),
        QChar(0xfffe), QChar(0xffff)};
    static const QChar surrogates[] = {QChar(0xd800), QChar(0xdbff), QChar(0xdc80), QChar(0xdfff)};
    QString result;
    const int length = number(0, max_length);
    while (result.size() < length) {
        // Each special piece has a chance of 1 in 40. When lone surrogates are off, kind 1 falls
        // through to a plain character.
        const int kind = number(0, 39);
        if (kind == 0)
            result += QString::fromUtf8("\xf0\x9f\x98\x80");  // beyond the BMP
        else if (kind == 1 && lone_surrogates)
            result += pick(surrogates);
        else if (kind == 2)
            result += tricky_word();
        else if (kind == 3)
            result += QString(number(1, 8), pick(chars));
        else
            result += pick(chars);
    }
    return result;
}

// Words that a YAML or INI reader may take for something other than a plain string, such as
// booleans, nulls, numbers in several notations, dates, or syntax. The empty word is among them,
// so callers must cope with getting no text.
QString Fuzzer::tricky_word()
{
    static const char *const words[] = {
        "yes", "No", "ON", "off", "true", "False", "y", "n", "~", "null", "NULL", "", "0", "-0", "+1",
        "017", "08", "0x1F", "0o17", "0b101", "1_000", "1:30", "190:20:30.5", "1.5", "-.5", "1.", ".",
        "1e5", "1.0e+20", ".inf", "-.Inf", ".nan", "2001-12-14", "2001-12-14t21:59:43.10-05:00",
        "2002-12-14 10:00:00", "2001-02-30", "<<", "=", "-", "- x", "? x", ": x", "a: b", "a:b",
        "#comment", " #", "!tag", "!!str", "!!python/object:x", "&a", "*a", "%YAML", "@", "`", "---",
        "...", "|", ">", "[a, b]", "{a: b}", "'", "''", "\"", "\\n", "\\u00e9", "[general]", "key = v",
        "\"quoted\"", "é", "ünïcödé ✓"};
    return QString::fromUtf8(pick(words));
}

// Works on its own copy and inserts one to three fragments. Positions are byte offsets, so a
// fragment can also split a multi-byte character of the input.
QByteArray Fuzzer::invalid_utf8(QByteArray utf8)
{
    static const QByteArray bad[] = {
        "\x80", "\xbf", "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xc0\xaf", "\xe0\x80\xaf",
        "\xed\xa0\x80", "\xed\xbf\xbf", "\xf4\x90\x80\x80", "\xfe", "\xff", "\xf8\x88\x80\x80\x80"};
    const int count = number(1, 3);
    for (int i = 0; i < count; ++i)
        utf8.insert(number(0, utf8.size()), pick(bad));
    return utf8;
}

QByteArray Fuzzer::mutated(QByteArray data)
{
    const int edits = number(1, 4);
    for (int i = 0; i < edits; ++i) {
        // May equal the size, which means the end: insertions then append, while overwriting,
        // removing and truncating change nothing. The size is read anew for each edit because the
        // previous one may have changed it.
        const int at = number(0, data.size());
        switch (number(0, 5)) {
        case 0:
            if (at < data.size())
                data[at] = char(number(0, 255));
            break;
        case 1:
            data.insert(at, char(number(0, 255)));
            break;
        case 2:
            data.remove(at, number(1, 8));
            break;
        case 3: {
            // mid() stops at the end of the data. With "abc", at 1 and two repeats, the span "bc"
            // gives "abcbcbc".
            const QByteArray span = data.mid(at, number(1, 16));
            data.insert(at, span.repeated(number(1, 4)));
            break;
        }
        case 4:
            data.truncate(at);
            break;
        default:
            data.insert(at, tricky_word().toUtf8());
        }
    }
    return data;
}

// Draws one of 13 cases. The numbers 9 to 12 have no case of their own, so plain text comes up in
// 4 of 13 draws, and the other kinds in 1 each.
QVariant Fuzzer::scalar(bool lone_surrogates)
{
    switch (number(0, 12)) {
    case 0:
        return QVariant();
    case 1:
        return QVariant(one_in(2));
    case 2: {
        static const qlonglong edges[] = {0, 1, -1, std::numeric_limits<qlonglong>::max(),
                                          std::numeric_limits<qlonglong>::min(), 60, 0x7fffffff};
        return QVariant(pick(edges));
    }
    case 3:
        return QVariant(qlonglong(quint64(m_random()) << 32 | quint64(m_random())));
    case 4: {
        static const double edges[] = {0.0, -0.0, 1.0, 0.1, 1e20, -2.5, 1e300,
                                       std::numeric_limits<double>::denorm_min(),
                                       std::numeric_limits<double>::max(),
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::quiet_NaN()};
        return QVariant(pick(edges));
    }
    case 5: {
        // Random bits reach doubles that a range of numbers would hardly give, such as denormals,
        // huge exponents and NaNs. memcpy() reinterprets them without breaking the aliasing rules.
        const quint64 bits = quint64(m_random()) << 32 | quint64(m_random());
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return QVariant(value);
    }
    case 6:
        return QVariant(bytes(number(0, 1) ? 8 : 300));
    case 7: {
        // Days stop at 28 so that the date exists in every month.
        const QDate date(number(1000, 9999), number(1, 12), number(1, 28));
        if (one_in(2))
            return QVariant(date);
        const QTime time(number(0, 23), number(0, 59), number(0, 59), one_in(2) ? 0 : number(0, 999));
        QDateTime datetime;
        switch (number(0, 2)) {
        case 0:
            datetime = QDateTime(date, time, Qt::UTC);
            break;
        case 1:
            // The offset is drawn in minutes, from -840 to 840, and multiplied by 60 because Qt
            // expects seconds.
            datetime = QDateTime(date, time, Qt::OffsetFromUTC, number(-14 * 60, 14 * 60) * 60);
            break;
        default:
            datetime = QDateTime(date, time, Qt::LocalTime);
        }
        // A local time that the time zone skips does not exist.
        return datetime.isValid() && datetime.time() == time ? QVariant(datetime) : QVariant(date);
    }
    case 8:
        return QVariant(tricky_word());
    default:
        return QVariant(text(one_in(20) ? 2000 : 30, lone_surrogates));
    }
}

// `max_items` limits the whole tree, not each list: the nested calls all count down this one
// budget.
QVariant Fuzzer::value(int max_depth, int max_items, bool lone_surrogates)
{
    int budget = max_items;
    return value(max_depth, &budget, lone_surrogates);
}

// Each node, scalar or container, costs one from the shared budget. With a budget of 3, the root
// takes 1 and can hold at most 2 items. Depth bounds the recursion, and a third of the nodes that
// could still nest become scalars anyway.
QVariant Fuzzer::value(int max_depth, int *budget, bool lone_surrogates)
{
    --*budget;
    if (max_depth <= 0 || *budget <= 0 || number(0, 2) == 0)
        return scalar(lone_surrogates);
    const int items = number(0, std::min(*budget, 8));
    if (one_in(2)) {
        QVariantList list;
        // The budget is checked again for each item because a nested child may have used up what
        // was left when `items` was drawn.
        for (int i = 0; i < items && *budget > 0; ++i)
            list.append(value(max_depth - 1, budget, lone_surrogates));
        return list;
    }
    OrderedMap map;
    for (int i = 0; i < items && *budget > 0; ++i) {
        const QString key = one_in(3) ? tricky_word() : text(one_in(10) ? 200 : 12, lone_surrogates);
        map.insert(key, value(max_depth - 1, budget, lone_surrogates));
    }
    return QVariant::fromValue(map);
}

// Writes a document whose single scalar x lies `depth` collections deep. Depth 2 gives "[[x]]",
// "{k: {k: x}}" or "- - x", each with a newline.
QByteArray nested_yaml(int depth, YamlNesting how)
{
    QByteArray text;
    switch (how) {
    case YamlNesting::flow_sequences:
        return QByteArray(depth, '[') + "x" + QByteArray(depth, ']') + "\n";
    case YamlNesting::flow_mappings:
        return QByteArray("{k: ").repeated(depth) + "x" + QByteArray(depth, '}') + "\n";
    case YamlNesting::block_sequences:
        return QByteArray("- ").repeated(depth) + "x\n";
    case YamlNesting::block_mappings:
        // Each level needs its own line with two more spaces, so the size grows with the square of
        // the depth. Depth 2 gives "k:" and then "  k: x".
        for (int level = 0; level < depth; ++level)
            text += QByteArray(2 * level, ' ') + "k:" + (level + 1 < depth ? "\n" : " x\n");
        return text;
    case YamlNesting::mixed: {
        // Block sequences outside, flow sequences and mappings in turn
        // inside (block collections cannot be inside flow ones).
        const int block = depth / 2;
        text = QByteArray("- ").repeated(block);
        QByteArray closing;
        // The closing brackets are prepended so that they mirror the opening ones. Depth 5 has 2
        // block levels and gives "- - [{k: [x]}]".
        for (int level = block; level < depth; ++level) {
            const bool sequence = level % 2 == 0;
            text += sequence ? "[" : "{k: ";
            closing.prepend(sequence ? ']' : '}');
        }
        return text + "x" + closing + "\n";
    }
    }
    return text;
}

QVariant nested_lists(int depth)
{
    // A qlonglong, the integer type scalar() makes too. The comparison below tells integer types
    // apart, so an int would not match it.
    QVariant value(1LL);
    for (int level = 0; level < depth; ++level)
        value = QVariantList{value};
    return value;
}

namespace fuzz_detail {

// Where `a` and `b` first differ below `path`, or nothing.
std::optional<std::string> first_difference(const QVariant &a, const QVariant &b, const std::string &path)
{
    const auto differ = [&] { return path + ": " + show_data(a) + " vs " + show_data(b); };
    // Types must match exactly: an int 1 and a qlonglong 1 differ, even though they convert to
    // each other.
    if (a.isValid() != b.isValid() || a.userType() != b.userType())
        return differ();
    if (!a.isValid())
        return std::nullopt;
    if (a.userType() == QMetaType::Double) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        // NaN never equals itself under ==, so two NaNs are matched explicitly. The sign check
        // separates 0.0 from -0.0, which == treats as equal.
        const bool same = std::isnan(x) ? std::isnan(y) : x == y && std::signbit(x) == std::signbit(y);
        return same ? std::nullopt : std::optional<std::string>(differ());
    }
    if (a.userType() == QMetaType::QDateTime) {
        // == compares moments in time, so 12:00 UTC equals 13:00 at +01:00. Comparing the time
        // spec as well tells such a pair apart.
        const bool same = a == b && a.toDateTime().timeSpec() == b.toDateTime().timeSpec();
        return same ? std::nullopt : std::optional<std::string>(differ());
    }
    if (a.userType() == QMetaType::QVariantList) {
        const QVariantList la = a.toList();
        const QVariantList lb = b.toList();
        if (la.size() != lb.size())
            return path + ": " + std::to_string(la.size()) + " items vs " + std::to_string(lb.size());
        // The sizes are equal here, so lb.at(i) stays in range. The path grows with each step, as
        // in "value[2]{k}", and points to the exact place.
        for (int i = 0; i < la.size(); ++i) {
            if (auto found = first_difference(la.at(i), lb.at(i), path + "[" + std::to_string(i) + "]"))
                return found;
        }
        return std::nullopt;
    }
    if (a.userType() == qMetaTypeId<OrderedMap>()) {
        const OrderedMap ma = a.value<OrderedMap>();
        const OrderedMap mb = b.value<OrderedMap>();
        // Compares the key lists in order, so the same keys in another order count as a
        // difference. The message then reads like "value: keys <a><b> vs <b><a>".
        if (ma.keys() != mb.keys()) {
            std::string keys;
            for (const QStringList &list : {ma.keys(), mb.keys()}) {
                keys += keys.empty() ? " keys " : " vs ";
                for (const QString &key : list)
                    keys += "<" + printable(key) + ">";
            }
            return path + ":" + keys;
        }
        for (const auto &[key, value] : ma) {
            if (auto found = first_difference(value, mb.value(key), path + "{" + printable(key) + "}"))
                return found;
        }
        return std::nullopt;
    }
    return a == b ? std::nullopt : std::optional<std::string>(differ());
}

}  // namespace fuzz_detail

bool same_data(const QVariant &a, const QVariant &b)
{
    return !fuzz_detail::first_difference(a, b, std::string());
}

// Returns an empty string when the data is the same. Otherwise the text starts with "value", so it
// is never empty.
std::string data_difference(const QVariant &a, const QVariant &b)
{
    return fuzz_detail::first_difference(a, b, "value").value_or(std::string());
}

std::string show_data(const QVariant &value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return printable(text);
}

std::string printable(const QString &text)
{
    std::string result;
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f && c != '\\')
            result += char(c.unicode());
        else
            result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toStdString();
    }
    return result;
}

std::string printable(const QByteArray &bytes)
{
    std::string result;
    for (const char byte : bytes) {
        // char may be signed, and a byte such as 0xff would then be formatted as a negative number
        // instead of \xff.
        const auto u = uchar(byte);
        if (u >= 0x20 && u < 0x7f && u != '\\')
            result += char(u);
        else
            result += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0')).toStdString();
    }
    return result;
}

}  // namespace tarn::test
