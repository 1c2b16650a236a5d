// The YAML reader and writer under generated input: whatever the bytes,
// reading gives data or a YamlError and never crashes, and whatever plain
// data is written reads back as the same data.

#include "utils/yaml.h"

#include "support/fuzz.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace tarn::test_yamlfuzz {

using test::Fuzzer;
using test::printable;
using test::show_data;

// Loads `data`: the data, or an invalid QVariant after a YamlError. Any
// other exception fails the test.
QVariant load_or_refuse(const QByteArray &data, int round, bool *refused)
{
    *refused = false;
    try {
        return yaml_load(data);
    } catch (const YamlError &) {
        *refused = true;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "round " << round << ": " << e.what() << "\n" << printable(data.left(300));
    }
    return QVariant();
}

// What was read is written, and what is written reads back the same.
void expect_round_trip(const QVariant &value, int round)
{
    QString dumped;
    try {
        dumped = yaml_dump(value);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "round " << round << ": writing failed: " << e.what() << "\n" << show_data(value);
        return;
    }
    QVariant again;
    try {
        again = yaml_load(dumped);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "round " << round << ": reading back failed: " << e.what() << "\n"
                      << printable(dumped);
        return;
    }
    EXPECT_EQ(test::data_difference(value, again), "") << "round " << round << "\nas text: " << printable(dumped.left(2000));
}

// A document for the reader: random bytes, text pieces, a written value
// with bytes that are no UTF-8 or random edits, nested collections of any
// depth, or a large document.
QByteArray reader_input(Fuzzer &fuzzer)
{
    static const test::YamlNesting nestings[] = {
        test::YamlNesting::flow_sequences, test::YamlNesting::flow_mappings, test::YamlNesting::block_sequences,
        test::YamlNesting::mixed};
    switch (fuzzer.number(0, 9)) {
    case 0:
        return fuzzer.bytes(200);
    case 1:
    case 2:
        return fuzzer.text(120).toUtf8();
    case 3:
        return fuzzer.invalid_utf8(yaml_dump(fuzzer.value(4)).toUtf8());
    case 4:
    case 5:
    case 6:
        return fuzzer.mutated(yaml_dump(fuzzer.value(5)).toUtf8());
    case 7: {
        const int depth = fuzzer.one_in(10) ? fuzzer.number(1000, 100000) : fuzzer.number(150, 260);
        const QByteArray nested = test::nested_yaml(depth, fuzzer.pick(nestings));
        return fuzzer.one_in(2) ? nested : fuzzer.mutated(nested);
    }
    case 8:
        // Block mappings grow with the square of their depth.
        return fuzzer.mutated(test::nested_yaml(fuzzer.number(150, 230), test::YamlNesting::block_mappings));
    default:
        if (fuzzer.one_in(20)) {
            // Large: a long text, or many items.
            QVariantList items;
            for (int i = fuzzer.number(1000, 20000); i > 0; --i)
                items.append(fuzzer.value(1, 3));
            return fuzzer.one_in(2) ? yaml_dump(QString(fuzzer.number(100000, 2000000), QChar('x'))).toUtf8()
                                    : yaml_dump(items).toUtf8();
        }
        return yaml_dump(fuzzer.value(8, 60)).toUtf8();
    }
}

TEST(UtilsYamlFuzz, AnyInputIsReadOrRefusedAndWhatIsReadIsWrittenBack)
{
    Fuzzer fuzzer(20240611);
    int read = 0;
    int refused_count = 0;
    for (int round = 0; round < 2000 && !HasFailure(); ++round) {
        const QByteArray input = reader_input(fuzzer);
        bool refused = false;
        const QVariant value = load_or_refuse(input, round, &refused);
        if (refused) {
            ++refused_count;
            continue;
        }
        ++read;
        expect_round_trip(value, round);
    }
    // Both outcomes are common, or the inputs say little.
    EXPECT_GT(read, 400);
    EXPECT_GT(refused_count, 400);
}

TEST(UtilsYamlFuzz, WrittenDataReadsBackTheSame)
{
    Fuzzer fuzzer(20240612);
    for (int round = 0; round < 3000 && !HasFailure(); ++round) {
        const int depth = fuzzer.one_in(50) ? fuzzer.number(100, yaml_max_depth) : fuzzer.number(0, 8);
        expect_round_trip(fuzzer.value(depth, depth > 8 ? 2 * depth : fuzzer.number(1, 80)), round);
    }
}

// Text that UTF-8 cannot hold is written with U+FFFD in place of each lone
// surrogate; otherwise it reads back as it was.
TEST(UtilsYamlFuzz, LoneSurrogatesBecomeReplacementCharacters)
{
    Fuzzer fuzzer(20240613);
    for (int round = 0; round < 500 && !HasFailure(); ++round) {
        const QString text = fuzzer.text(40, true);
        QString expected = text;
        for (int i = 0; i < expected.size(); ++i) {
            if (expected.at(i).isHighSurrogate() && i + 1 < expected.size() && expected.at(i + 1).isLowSurrogate())
                ++i;
            else if (expected.at(i).isSurrogate())
                expected[i] = QChar(0xfffd);
        }
        const QVariant again = yaml_load(yaml_dump(QVariantList{text}));
        EXPECT_EQ(test::data_difference(QVariantList{expected}, again), "")
            << "round " << round << ": " << printable(text);
    }
}

// Data nested deeper than documents may be is refused whole: nothing is
// written.
TEST(UtilsYamlFuzz, TooDeepDataIsNeverWritten)
{
    Fuzzer fuzzer(20240614);
    for (int round = 0; round < 200 && !HasFailure(); ++round) {
        // A random value with a chain of collections around a random place.
        QVariant value = fuzzer.value(3, 10);
        const int depth = fuzzer.number(yaml_max_depth + 1, yaml_max_depth + 60);
        for (int level = 0; level < depth; ++level) {
            if (fuzzer.one_in(2))
                value = QVariantList{fuzzer.value(2, 4), value};
            else
                value = QVariant::fromValue(OrderedMap{{fuzzer.text(5), value}});
        }
        QBuffer buffer;
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        EXPECT_THROW(yaml_dump(value, buffer), YamlNestingError) << "round " << round;
        EXPECT_TRUE(buffer.data().isEmpty()) << "round " << round;
    }
}

}  // namespace tarn::test_yamlfuzz
