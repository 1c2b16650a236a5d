#pragma once

// Seeded random input for fuzz-style tests of readers and writers: bytes,
// text with the characters parsers trip over, invalid UTF-8, edits of valid
// input, deeply nested YAML and plain data values. The same seed gives the
// same inputs on every run, so a failure names its round and repeats.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <random>
#include <string>

namespace tarn::test {

class Fuzzer
{
public:
    explicit Fuzzer(quint32 seed) : m_random(seed) {}

    // A number from `low` to `high`, both included.
    int number(int low, int high);
    // True once in `n` times.
    bool one_in(int n) { return number(1, n) == 1; }
    template <typename T, std::size_t N>
    const T &pick(const T (&items)[N])
    {
        return items[std::size_t(number(0, int(N) - 1))];
    }

    // Up to `max_size` bytes of any value.
    QByteArray bytes(int max_size);

    // Up to `max_length` characters, mostly ones that readers and writers
    // treat specially: YAML and INI syntax, quotes and escapes, blanks,
    // line breaks of every kind, control characters and NUL, byte order
    // marks, non-ASCII text, characters beyond the Basic Multilingual Plane,
    // non-characters and, with `lone_surrogates`, surrogates that are not
    // part of a pair (which UTF-8 cannot hold).
    QString text(int max_length, bool lone_surrogates = true);

    // Text that readers take for something other than text: "yes", "~",
    // "0x1F", "1.5", ".inf", "2001-12-14", "<<", "- x", "key: value", ...
    QString tricky_word();

    // `utf8` with a few sequences spliced in that are no UTF-8: stray
    // continuation bytes, cut and overlong sequences, encoded surrogates,
    // code points beyond U+10FFFF, the bytes 0xfe and 0xff.
    QByteArray invalid_utf8(QByteArray utf8);

    // `data` with a few random edits: bytes replaced, inserted or removed,
    // a span repeated, the end cut off.
    QByteArray mutated(QByteArray data);

    // Plain data as the YAML layer reads and writes it (see utils/yaml.h):
    // null, booleans, integers, floats (also infinities, NaN and -0.0),
    // text, bytes, dates, date-times in local time, UTC and with an offset,
    // lists and OrderedMaps, with collections nested at most `max_depth`
    // deep and at most about `max_items` items in all. Text holds no lone
    // surrogates unless `lone_surrogates` is set.
    QVariant value(int max_depth, int max_items = 40, bool lone_surrogates = false);

private:
    QVariant scalar(bool lone_surrogates);
    QVariant value(int max_depth, int *budget, bool lone_surrogates);

    std::mt19937 m_random;
};

// The ways collections can nest in YAML text.
enum class YamlNesting {
    flow_sequences,  // [[[x]]]
    flow_mappings,   // {k: {k: {k: x}}}
    block_sequences, // - - - x
    block_mappings,  // k:\n  k:\n    k: x (indentation grows: keep these shallow)
    mixed,           // a: [{b: [- x ...
};

// A YAML document of `depth` collections nested in each other, the way
// `how` says, with a scalar innermost.
QByteArray nested_yaml(int depth, YamlNesting how);

// Lists `depth` deep: [[[...[1]...]]]. Destroying a value nests its
// destructors as deep as the value: keep `depth` in the hundreds.
QVariant nested_lists(int depth);

// Whether two plain data values are the same: same types and values all the
// way down (QVariant's own == converts between types), NaN equal to NaN,
// -0.0 different from 0.0, date-times with the same time spec.
bool same_data(const QVariant &a, const QVariant &b);

// Where two plain data values first differ, the way same_data() compares
// them: "value[2]{key}: QVariant(...) vs QVariant(...)"; empty when they
// are the same.
std::string data_difference(const QVariant &a, const QVariant &b);

// The value as QDebug writes it, for failure messages.
std::string show_data(const QVariant &value);

// The UTF-16 code units of a text, those outside printable ASCII (and
// backslashes) as \uXXXX, for failure messages.
std::string printable(const QString &text);

// The bytes, those outside printable ASCII as \xXX.
std::string printable(const QByteArray &bytes);

}  // namespace tarn::test
