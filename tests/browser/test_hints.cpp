#include "browser/hints.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::test_hints {

struct LabelCase
{
    std::string name;
    bool scatter;
    QString chars;
    int min_chars;
    int count;
    QStringList expected;
};

class HintStrings : public ::testing::TestWithParam<LabelCase>
{};

TEST_P(HintStrings, Labels)
{
    const LabelCase &c = GetParam();
    const QStringList strings = c.scatter
                                    ? hints::hint_strings_scattered(c.count, c.chars, c.min_chars)
                                    : hints::hint_strings_linear(c.count, c.chars, c.min_chars);
    EXPECT_EQ(strings, c.expected);
}

QStringList numbers(int from, int to)
{
    QStringList result;
    for (int i = from; i <= to; ++i)
        result << QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
    return result;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HintStrings,
    ::testing::Values(
        LabelCase{"ThreeFitOneChar", true, "abc", 1, 3, {"a", "b", "c"}},
        LabelCase{"FiveScattered", true, "abc", 1, 5, {"a", "cb", "b", "cc", "ca"}},
        LabelCase{"MinCharsNoShort", true, "abc", 2, 4, {"aa", "ba", "ab", "ac"}},
        LabelCase{"HomeRowTen", true, "asdfghjkl", 1, 10,
                  {"a", "ls", "s", "d", "f", "g", "h", "j", "k", "la"}},
        LabelCase{"SingleElement", true, "abc", 1, 1, {"a"}},
        LabelCase{"NoElements", true, "abc", 1, 0, {}},
        LabelCase{"LinearLetters", false, "abc", 1, 5, {"aa", "ab", "ac", "ba", "bb"}},
        LabelCase{"NumberTwelve", false, "0123456789", 1, 12, numbers(0, 11)},
        LabelCase{"NumberTen", false, "0123456789", 1, 10,
                  {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        LabelCase{"NumberMinChars", false, "0123456789", 3, 2, {"000", "001"}}),
    [](const ::testing::TestParamInfo<LabelCase> &info) { return info.param.name; });

// Scattered strings never have one string as a prefix of another, whatever
// the count, and there are as many as asked for, all different.
TEST(HintStringsProperty, ScatteredArePrefixFree)
{
    for (const QString chars : {QStringLiteral("ab"), QStringLiteral("abc"),
                                QStringLiteral("asdfghjkl")}) {
        for (int min_chars : {1, 2}) {
            for (int count = 1; count <= 200; ++count) {
                const QStringList strings = hints::hint_strings_scattered(count, chars, min_chars);
                ASSERT_EQ(strings.size(), count);
                for (int i = 0; i < count; ++i) {
                    ASSERT_GE(strings.at(i).size(), min_chars);
                    for (int j = 0; j < count; ++j) {
                        if (i != j)
                            ASSERT_FALSE(strings.at(j).startsWith(strings.at(i)))
                                << chars.toStdString() << " " << count << ": "
                                << strings.at(i).toStdString() << " / "
                                << strings.at(j).toStdString();
                    }
                }
            }
        }
    }
}

TEST(WordHints, TagWords)
{
    const struct
    {
        QString text;
        std::optional<QString> word;
    } cases[] = {
        {"Hello world", QString("hello")},
        {"Hey there", std::nullopt},  // the first run of three letters is too short
        {"Hi there", QString("there")},
        {"ab Example", QString("example")},
        {"Informational", std::nullopt},
        {"12 Forest 34", QString("forest")},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hints::WordHinter::extract_tag_word(c.text), c.word) << c.text.toStdString();

    EXPECT_EQ(hints::WordHinter::tag_words_to_hints(
                  "a", {{"href", "https://example.com/dir/garden"}, {"title", "Flowers"}}, "Spring"),
              (QStringList{"flowers", "garden", "spring"}));
    EXPECT_EQ(hints::WordHinter::tag_words_to_hints("img", {{"src", "/x/photo.png"}}, "ignored"),
              (QStringList{"photo"}));
    EXPECT_EQ(hints::WordHinter::tag_words_to_hints("input", {{"name", "search"}}, "Button"),
              (QStringList{"search"}));
    EXPECT_EQ(hints::WordHinter::tag_words_to_hints("div", {{"title", "Flowers"}}, "Garden"),
              QStringList());
}

TEST(WordHints, DictionaryKeepsShortLetterWordsWithoutTheirPrefixes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("words");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a\nab\nabc  \nHELP\nlonger\nx-y\n\nzz\nz\n");
    file.close();
    hints::WordHinter hinter;
    hinter.ensure_initialized(path);
    EXPECT_EQ(hinter.words(), (QSet<QString>{"abc", "help", "zz", "z"}));

    const QString bad = dir.filePath("latin1");
    QFile latin1(bad);
    ASSERT_TRUE(latin1.open(QIODevice::WriteOnly));
    latin1.write("caf\xe9\n");
    latin1.close();
    hints::WordHinter other;
    try {
        other.ensure_initialized(bad);
        ADD_FAILURE() << "no error";
    } catch (const hints::HintingError &error) {
        EXPECT_TRUE(error.text().startsWith("Word hints expects the file at " + bad +
                                            " to be encoded as UTF-8: "))
            << error.text().toStdString();
    }
    try {
        other.ensure_initialized(dir.filePath("missing"));
        ADD_FAILURE() << "no error";
    } catch (const hints::HintingError &error) {
        EXPECT_TRUE(error.text().startsWith("Word hints requires reading the file at " +
                                            dir.filePath("missing") + ": "))
            << error.text().toStdString();
    }
}

}  // namespace tarn::test_hints
