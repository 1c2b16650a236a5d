/*
 * Checks how lists of lines are read from and written to files, byte for byte, and how a limit
 * option restricts what is saved. A parser reads its file when constructed, tests change the list
 * through data(), and save() writes it back with a newline after each line. Text mode keeps
 * undecodable bytes as special characters so that they survive the trip, while binary mode maps
 * bytes straight to characters. The limited parser also reacts to changes of its option while it
 * exists. Tables of cases come first, then seeded random input runs through the same conversions.
 */
#include "misc/lineparser.h"

#include "config/config.h"
#include "support/programenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include <sys/stat.h>

namespace tarn::test_lineparser {

const QString limit_option = QStringLiteral("completion.cmd_history_max_items");

// A fresh folder per test, with helpers to write and read its files.
class MiscLineParser : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::init_program_environment(); }

    // The limit lives in the global configuration and would otherwise carry over to the next test.
    void TearDown() override { config::instance().unset(limit_option); }

    QString dir() const { return m_dir.path(); }
    QString path(const QString &name = QStringLiteral("lines")) const
    {
        return QDir(dir()).filePath(name);
    }

    void write_file(const QByteArray &content, const QString &name = QStringLiteral("lines")) const
    {
        QFile file(path(name));
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QByteArray read_file(const QString &name = QStringLiteral("lines")) const
    {
        QFile file(path(name));
        // The marker tells a missing file from an empty one, which gives an empty array.
        if (!file.open(QIODevice::ReadOnly))
            return "<missing>";
        return file.readAll();
    }

    static void set_limit(int limit) { config::instance().set_obj(limit_option, limit); }

private:
    QTemporaryDir m_dir;
};

// Reads a file with this content into these lines.
struct ReadCase
{
    const char *name;
    QByteArray content;
    bool binary;
    QStringList lines;
};

class MiscLineParserRead : public MiscLineParser, public ::testing::WithParamInterface<ReadCase>
{
};

TEST_P(MiscLineParserRead, Lines)
{
    // Has to come before the parser, whose constructor does the reading.
    write_file(GetParam().content);
    const LineParser parser(dir(), QStringLiteral("lines"), GetParam().binary);
    EXPECT_EQ(parser.data(), GetParam().lines);
}

// A newline ends a line and does not open another: "one\ntwo\n" and "one\ntwo" both give two
// lines, "\n" gives one empty line and an empty file none. Carriage returns never split. In text
// mode the byte 0xe9, which is not UTF-8 here, becomes the lone surrogate 0xdce9, a value that
// valid UTF-8 cannot produce, so it can be told apart when writing. Contents with a NUL need an
// explicit length, or the array would end at that byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, MiscLineParserRead,
    ::testing::Values(
        ReadCase{"WithFinalNewline", "one\ntwo\n", false, {"one", "two"}},
        ReadCase{"WithoutFinalNewline", "one\ntwo", false, {"one", "two"}},
        ReadCase{"Empty", "", false, {}},
        ReadCase{"OnlyNewline", "\n", false, {""}},
        ReadCase{"BlankLineInside", "one\n\ntwo\n", false, {"one", "", "two"}},
        ReadCase{"CarriageReturnsStayInTheLine", "one\r\ntwo\rthree\n", false, {"one\r", "two\rthree"}},
        ReadCase{"Utf8", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac\n", false, {QString::fromUtf8("grüß €")}},
        ReadCase{"NulByteKeepsTheRest", QByteArray("a\0b\nc\n", 6), false,
                 {QString("a") + QChar(0) + "b", "c"}},
        ReadCase{"UndecodableBytesKeptApart", "caf\xe9!\nok\n", false,
                 {QString("caf") + QChar(0xdce9) + "!", "ok"}},
        ReadCase{"BinaryNulByte", QByteArray("\0x\n", 3), true, {QString(QChar(0)) + "x"}},
        ReadCase{"BinaryKeepsCarriageReturn", "one\r\ntwo", true, {"one\r", "two"}},
        ReadCase{"BinaryBytesAsTheyAre", "\xff\xfe\n", true, {QString::fromLatin1("\xff\xfe")}}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

TEST_F(MiscLineParser, MissingFileGivesEmptyListAndStaysMissing)
{
    const LineParser parser(dir(), QStringLiteral("lines"));
    EXPECT_TRUE(parser.data().isEmpty());
    EXPECT_EQ(parser.path(), path());
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(MiscLineParser, SaveWritesEveryLineWithNewline)
{
    LineParser parser(dir(), QStringLiteral("lines"));
    // data() gives access to the parser's own list, so whatever is added here is what save()
    // writes. The empty string in the middle becomes a bare newline.
    parser.data() << QString::fromUtf8("grüß") << "" << "last";
    parser.save();
    EXPECT_EQ(read_file(), QByteArray("gr\xc3\xbc\xc3\x9f\n\nlast\n"));

    const LineParser reread(dir(), QStringLiteral("lines"));
    EXPECT_EQ(reread.data(), parser.data());
}

TEST_F(MiscLineParser, EmptyListGivesEmptyFile)
{
    write_file("old\n");
    LineParser parser(dir(), QStringLiteral("lines"));
    // No lines must give zero bytes; a single newline would be read back as one empty line.
    parser.data().clear();
    parser.save();
    EXPECT_EQ(read_file(), QByteArray());
}

TEST_F(MiscLineParser, ClearEmptiesAndSaves)
{
    write_file("a\nb\n");
    LineParser parser(dir(), QStringLiteral("lines"));
    // No save() follows: clear() rewrites the file itself.
    parser.clear();
    EXPECT_TRUE(parser.data().isEmpty());
    EXPECT_EQ(read_file(), QByteArray());
}

TEST_F(MiscLineParser, BinaryRoundTrip)
{
    // The space after \x01 ends the hex escape; an "a" directly behind it would be read as another
    // digit.
    const QByteArray content("\xff\x01 a\r\n\x80\n");
    write_file(content);
    LineParser parser(dir(), QStringLiteral("lines"), true);
    parser.save();
    EXPECT_EQ(read_file(), content);
}

// Files the program did not write itself come back byte for byte when
// their lines are saved again.
struct RoundTripCase
{
    const char *name;
    QByteArray content;
};

class MiscLineParserRoundTrip : public MiscLineParser,
                                public ::testing::WithParamInterface<RoundTripCase>
{
};

TEST_P(MiscLineParserRoundTrip, SaveWritesTheSameBytes)
{
    for (const bool binary : {false, true}) {
        // Written anew for each mode, so that binary mode does not start from what text mode
        // saved.
        write_file(GetParam().content);
        LineParser parser(dir(), QStringLiteral("lines"), binary);
        parser.save();
        EXPECT_EQ(read_file(), GetParam().content) << (binary ? "binary" : "text");
    }
}

// Each content ends in a newline, because save() puts one after every line and would otherwise add
// a byte. The sequences are ones a plain UTF-8 decoder rejects or replaces: \xe2\x82 lacks its
// third byte, \xc0\xaf is an overlong "/", \xed\xa0\x80 encodes a surrogate and \xf4\x90\x80\x80
// would be U+110000, one past the last code point.
INSTANTIATE_TEST_SUITE_P(
    Cases, MiscLineParserRoundTrip,
    ::testing::Values(
        RoundTripCase{"NulBytes", QByteArray(":open a\0b\n\0\n:last\n", 18)},
        RoundTripCase{"CarriageReturns", "one\r\ntwo\rthree\n\r\n"},
        RoundTripCase{"Latin1Text", ":open caf\xe9\n:open ok\n"},
        RoundTripCase{"TruncatedSequences", "\xc3\n\xe2\x82\n\xf0\x9f\x98\n"},
        RoundTripCase{"StrayContinuationBytes", "\x80\xbf a \xbf\n"},
        RoundTripCase{"OverlongAndSurrogateForms", "\xc0\xaf \xe0\x80\xaf \xed\xa0\x80\xed\xb2\x80\n"},
        RoundTripCase{"BeyondUnicode", "\xf4\x90\x80\x80 \xf5\x80 \xff\xfe\n"},
        RoundTripCase{"MixedOnOneLine", "gr\xc3\xbc\xc3\x9f \xfc \xf0\x9f\x98\x80 \xe2\x82\xac\xe2\n"},
        RoundTripCase{"ByteOrderMark", "\xef\xbb\xbf:first\n"}),
    [](const ::testing::TestParamInfo<RoundTripCase> &info) { return std::string(info.param.name); });

TEST_F(MiscLineParser, DecodableLinesStayTextBesideUndecodableOnes)
{
    write_file("gr\xc3\xbc\xc3\x9f\n\xff\xfe\n\xf0\x9f\x98\x80\n");
    LineParser parser(dir(), QStringLiteral("lines"));
    // Each line is decoded by itself: the undecodable one in the middle must not change how its
    // neighbours are read, nor how a line added later is written.
    ASSERT_EQ(parser.data().size(), 3);
    EXPECT_EQ(parser.data().at(0), QString::fromUtf8("grüß"));
    EXPECT_EQ(parser.data().at(2), QString::fromUtf8("\xf0\x9f\x98\x80"));
    parser.data() << QString::fromUtf8("neu ✓");
    parser.save();
    EXPECT_EQ(read_file(), QByteArray("gr\xc3\xbc\xc3\x9f\n\xff\xfe\n\xf0\x9f\x98\x80\nneu \xe2\x9c\x93\n"));
}

TEST_F(MiscLineParser, SaveCreatesMissingDirectoryWith0755)
{
    // The mode of a new directory is reduced by the umask, so it is pinned here: 0777 without 022
    // is 0755, while a umask of 077 would give 0700. It belongs to the whole process and is put
    // back right after the save.
    const mode_t old_umask = ::umask(022);
    const QString nested = QDir(dir()).filePath(QStringLiteral("a/b"));
    LineParser parser(nested, QStringLiteral("lines"));
    parser.data() << "x";
    parser.save();
    ::umask(old_umask);

    QFile file(QDir(nested).filePath(QStringLiteral("lines")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("x\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(nested).constData(), &st), 0);
    // st_mode also holds the file type; the mask leaves the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Opens the file and, while it is open, tries again.
class ReentrantLineParser : public LineParser
{
public:
    using LineParser::LineParser;

    void save_while_open()
    {
        // The guard marks the parser as open until the end of the scope, also when save() throws.
        // Without that release the later plain save() would be refused as well.
        const OpenGuard guard(*this);
        save();
    }
};

TEST_F(MiscLineParser, DoubleOpenIsRefused)
{
    write_file("kept\n");
    ReentrantLineParser parser(dir(), QStringLiteral("lines"));
    parser.data() << "new";
    try {
        parser.save_while_open();
        FAIL() << "no error";
    } catch (const FileError &e) {
        EXPECT_EQ(e.text(), "Refusing to double-open LineParser.");
    }
    // The refusal has to come before the file is opened for writing, which would already have
    // emptied it.
    EXPECT_EQ(read_file(), QByteArray("kept\n"));

    parser.save();  // closed again
    EXPECT_EQ(read_file(), QByteArray("kept\nnew\n"));
}

// ---------------------------------------------------------------- LimitLineParser

// Of the lines "1".."5", a save with this limit writes these.
struct LimitCase
{
    const char *name;
    // A positive limit keeps that many lines from the end, a negative one drops that many from the
    // front. 3 and -2 agree here only because there are five lines; with six, 3 would leave three
    // and -2 four.
    int limit;
    QStringList written;
};

class MiscLimitLineParserLimited : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P(MiscLimitLineParserLimited, NewestLines)
{
    EXPECT_EQ(LimitLineParser::limited({"1", "2", "3", "4", "5"}, GetParam().limit),
              GetParam().written);
}

// The option catalogue admits no negative limit; the rule for one is kept
// in limited() all the same.
INSTANTIATE_TEST_SUITE_P(
    Cases, MiscLimitLineParserLimited,
    ::testing::Values(LimitCase{"Three", 3, {"3", "4", "5"}}, LimitCase{"One", 1, {"5"}},
                      LimitCase{"MoreThanLines", 10, {"1", "2", "3", "4", "5"}},
                      LimitCase{"MinusOneSkipsFirst", -1, {"2", "3", "4", "5"}},
                      LimitCase{"MinusTwoSkipsTwo", -2, {"3", "4", "5"}}),
    [](const ::testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.name); });

TEST_F(MiscLineParser, LimitedSaveWritesNewestLinesOnly)
{
    set_limit(3);
    LimitLineParser parser(dir(), QStringLiteral("lines"), limit_option);
    const QStringList lines{"1", "2", "3", "4", "5"};
    parser.data() = lines;
    parser.save();
    EXPECT_EQ(read_file(), QByteArray("3\n4\n5\n"));
    EXPECT_EQ(parser.data(), lines) << "the list in memory is not trimmed";

    // The file from the first save goes away with this change, and the save() after it must not
    // create it again.
    set_limit(0);
    parser.save();
    EXPECT_FALSE(QFile::exists(path())) << "nothing is written with 0";
}

TEST_F(MiscLineParser, LimitZeroLeavesFileAloneOnSave)
{
    // Set before the parser exists, so there is no change for it to react to: the file stays, and
    // save() merely writes nothing. The next test covers a change to 0 during the parser's life.
    set_limit(0);
    write_file("old\n");
    LimitLineParser parser(dir(), QStringLiteral("lines"), limit_option);
    parser.data() << "new";
    parser.save();
    EXPECT_EQ(read_file(), QByteArray("old\n"));
}

TEST_F(MiscLineParser, SettingLimitToZeroDeletesFileAtOnce)
{
    write_file("a\nb\n");
    LimitLineParser parser(dir(), QStringLiteral("lines"), limit_option);
    EXPECT_EQ(parser.data(), QStringList({"a", "b"}));

    set_limit(5);
    EXPECT_TRUE(QFile::exists(path())) << "other values keep the file";
    set_limit(0);
    EXPECT_FALSE(QFile::exists(path()));
    // Only the file is deleted. The lines stay in memory, which is why a save after the limit has
    // gone up to 1 can still write "b".
    EXPECT_EQ(parser.data(), QStringList({"a", "b"}));

    parser.save();
    EXPECT_FALSE(QFile::exists(path())) << "later saves write nothing";
    set_limit(1);
    parser.save();
    EXPECT_EQ(read_file(), QByteArray("b\n"));
}

// ---------------------------------------------------------------- fuzzing

// Awkward bytes from a generator with a fixed seed: the same inputs on
// every run.
class LineBytesFuzzer
{
public:
    // Up to `max_pieces` pieces; without `newlines` no "\n" in it.
    QByteArray bytes(int max_pieces, bool newlines)
    {
        // Whole characters are mixed with cut and invalid sequences, so neighbouring pieces can
        // also combine: "\xc3" followed by "\xbf" makes a valid character out of two broken
        // pieces. The NUL is built by length, as a literal would give an empty array.
        static const QByteArray pieces[] = {
            QByteArray(1, '\0'), "\r", "\r\n", " ", "\t", "a", "Z", ":open x", "#", "[", "=",
            "\xc3\xbc", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbb\xbf", "\xef\xbf\xbd",
            "\xc3", "\xe2\x82", "\x80", "\xbf", "\xc0\xaf", "\xed\xa0\x80", "\xed\xb2\x80",
            "\xf4\x90\x80\x80", "\xf5", "\xfe", "\xff", "\xee\x80\x80", "\xef\xbf\xbe"};
        QByteArray result;
        // The + 1 makes `max_pieces` itself possible; 0 gives an empty result.
        const int count = int(m_random() % uint(max_pieces + 1));
        for (int i = 0; i < count; ++i) {
            // There are 29 pieces, so draws 0 to 28 take one, 29 to 34 add a random byte and 35 to
            // 39 a newline. Without `newlines` those last five add nothing.
            const uint pick = m_random() % 40;
            if (pick < std::size(pieces))
                result += pieces[pick];
            else if (pick < 35)
                result += char(m_random() % 256);
            else if (newlines)
                result += '\n';
        }
        // The random byte can be a newline too, so leaving out the branch above is not enough.
        if (!newlines)
            result.replace('\n', 'n');
        return result;
    }

private:
    std::mt19937 m_random{20240611};
};

// Whether `line` is UTF-8 that decodes without loss.
bool is_utf8(const QByteArray &line)
{
    // An invalid byte decodes to U+FFFD, which encodes as "\xef\xbf\xbd" and so differs from the
    // input.
    return QString::fromUtf8(line.constData(), line.size()).toUtf8() == line;
}

TEST(MiscLineParserFuzz, AnyContentIsWrittenBackAsItWasRead)
{
    LineBytesFuzzer fuzzer;
    for (int round = 0; round < 4000; ++round) {
        const QByteArray content = fuzzer.bytes(60, true);
        // Joining ends the last line even if the content did not: "a" becomes "a\n", while empty
        // content has no lines and stays empty.
        QByteArray expected = content;
        if (!expected.isEmpty() && !expected.endsWith('\n'))
            expected += '\n';
        for (const bool binary : {false, true}) {
            const QStringList lines = LineParser::split_lines(content, binary);
            ASSERT_EQ(LineParser::join_lines(lines, binary), expected)
                << "round " << round << (binary ? " binary" : " text");
            if (binary)
                continue;
            // Lines that are UTF-8 are their text.
            const QList<QByteArray> raw = expected.isEmpty() ? QList<QByteArray>()
                                                             : expected.chopped(1).split('\n');
            // The final newline was chopped off before splitting, as split() would report an empty
            // item after it: "a\n\n" is two lines, "a" and "". Empty content is handled apart
            // because splitting it still gives one item.
            ASSERT_EQ(lines.size(), raw.size()) << "round " << round;
            for (int i = 0; i < raw.size(); ++i) {
                if (!is_utf8(raw.at(i)))
                    continue;
                ASSERT_EQ(lines.at(i), QString::fromUtf8(raw.at(i).constData(), raw.at(i).size()))
                    << "round " << round << " line " << i;
            }
        }
    }
}

TEST_F(MiscLineParser, FuzzedLinesSurviveTheFile)
{
    LineBytesFuzzer fuzzer;
    for (int round = 0; round < 100; ++round) {
        QByteArray content;
        // 0 to 7 lines. Each fuzzed line is free of newlines and gets exactly one, so the number
        // of lines to expect is known even when some are empty.
        const int count = round % 8;
        for (int i = 0; i < count; ++i)
            content += fuzzer.bytes(12, false) + '\n';
        write_file(content);
        // The second mode reads what the first one saved, which the last assertion has shown to
        // equal `content`.
        for (const bool binary : {false, true}) {
            LineParser parser(dir(), QStringLiteral("lines"), binary);
            ASSERT_EQ(parser.data().size(), count) << "round " << round;
            parser.save();
            ASSERT_EQ(read_file(), content) << "round " << round << (binary ? " binary" : " text");
        }
    }
}

}  // namespace tarn::test_lineparser
