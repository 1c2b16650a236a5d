// Line files fed with generated content: awkward bytes (invalid UTF-8,
// NUL bytes, CR and LF in every mix, huge lines) and random marks. Nothing
// may crash, and whatever is written reads back as it was. The generator
// has a fixed seed, so every run sees the same inputs.
#include "browser/urlmarks.h"

#include "config/config.h"
#include "misc/lineparser.h"
#include "support/messages.h"
#include "support/programenv.h"
#include "utils/message.h"
#include "utils/usertypes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace tarn::test_linefiles_fuzz {

using urlmarks::BookmarkManager;
using urlmarks::QuickmarkManager;

class Generator
{
public:
    explicit Generator(uint seed) : m_random(seed) {}

    int number(int below) { return int(m_random() % uint(below)); }
    bool chance(int percent) { return number(100) < percent; }

    // File content: lines of pieces, now and then a huge one.
    QByteArray content()
    {
        QByteArray result;
        const int lines = number(12);
        for (int i = 0; i < lines; ++i) {
            result += line_bytes();
            if (chance(90))
                result += chance(20) ? "\r\n" : "\n";
        }
        return result;
    }

    // One line's bytes (which may hold "\r" but no "\n").
    QByteArray line_bytes()
    {
        static const QByteArray pieces[] = {
            "http://example.com/", "https://a.example/p?q=1#f", "name", "two words", " ", "  ", "\t",
            "#", "# ", "\r", QByteArray(1, '\0'), "\xc3\xbc", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
            "\xef\xbb\xbf", "\xe2\x80\xa8", "\xc2\xa0", "\xc2\x85", "\xc3", "\xe2\x82", "\x80", "\xbf",
            "\xc0\xaf", "\xed\xa0\x80", "\xed\xb2\x80", "\xf4\x90\x80\x80", "\xfe", "\xff", "x"};
        if (chance(2))
            return huge_line(8192 + number(1 << 16));
        QByteArray result;
        const int count = number(10);
        for (int i = 0; i < count; ++i) {
            if (chance(15))
                result += char(number(256));
            else
                result += pieces[number(int(std::size(pieces)))];
        }
        result.replace('\n', ' ');
        return result;
    }

    // `size` bytes: one byte repeated, or words with spaces, or random
    // bytes.
    QByteArray huge_line(int size)
    {
        QByteArray result;
        switch (number(3)) {
        case 0:
            result = QByteArray(size, "x \xff"[number(3)]);
            break;
        case 1:
            result.reserve(size);
            while (result.size() < size)
                result += "word\xc3\xbc ";
            break;
        default:
            result.resize(size);
            for (char &c : result)
                c = char(m_random());
            break;
        }
        result.replace('\n', '\r');
        return result;
    }

    // Text as the program may be handed it: line breaks, white space of
    // all kinds, "#", lone surrogates, characters from undecodable bytes.
    QString text()
    {
        static const QString pieces[] = {
            "a", "Name", "http://example.com/", " ", "\t", "\r", "\n", "\r\n", "#", QString(QChar(0)),
            QString(QChar(0x00a0)), QString(QChar(0x2028)), QString(QChar(0x0085)), QString(QChar(0xfeff)),
            QString(QChar(0xd800)), QString(QChar(0xdc00)), QString(QChar(0xdc80)), QString(QChar(0xdcff)),
            QString::fromUtf8("\xf0\x9f\x98\x80"), QString::fromUtf8("\xc3\xbc")};
        QString result;
        const int count = number(6);
        for (int i = 0; i < count; ++i)
            result += pieces[number(int(std::size(pieces)))];
        return result;
    }

private:
    std::mt19937 m_random;
};

// The marks as text for messages: every character beyond printable ASCII
// as \uXXXX, long texts cut.
QStringList shown(const urlmarks::UrlMarkManager::Marks &marks)
{
    const auto escaped = [](const QString &text) {
        QString result;
        for (const QChar c : text.left(200)) {
            if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
                result += c;
            else
                result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
        return text.size() > 200 ? result + QStringLiteral("...") : result;
    };
    QStringList result;
    for (const auto &[key, value] : marks)
        result << escaped(key) + QStringLiteral(" => ") + escaped(value);
    return result;
}

int line_count(const QByteArray &content)
{
    return LineParser::split_lines(content, true).size();
}

// Answers every question with yes while it exists.
class AlwaysYes
{
public:
    AlwaysYes()
    {
        m_connection = QObject::connect(&message::global_bridge(), &message::GlobalMessageBridge::ask_question,
                                        [](usertypes::Question *question, bool) {
                                            question->set_answer(true);
                                            question->done();
                                        });
    }
    ~AlwaysYes() { QObject::disconnect(m_connection); }

private:
    QMetaObject::Connection m_connection;
};

class LineFilesFuzz : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::init_program_environment(); }
    void TearDown() override { config::instance().unset(limit_option); }

    QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }

    void write_file(const QString &name, const QByteArray &content) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QByteArray read_file(const QString &name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    const QString limit_option = QStringLiteral("completion.cmd_history_max_items");
    QTemporaryDir dir;
};

// Any content is written back byte for byte (with a newline after the
// last line); a limited file writes the newest lines and reads back as
// them.
TEST_F(LineFilesFuzz, LineParserWritesBackWhatItRead)
{
    Generator generate(20240611);
    for (int round = 0; round < 150 && !HasFailure(); ++round) {
        QByteArray content = generate.content();
        if (round % 50 == 0)
            content += generate.huge_line(1 << 19);
        QByteArray expected = content;
        if (!expected.isEmpty() && !expected.endsWith('\n'))
            expected += '\n';
        for (const bool binary : {false, true}) {
            SCOPED_TRACE(testing::Message() << "round " << round << (binary ? " binary" : " text"));
            write_file("lines", content);
            LineParser parser(dir.path(), "lines", binary);
            const QStringList lines = parser.data();
            ASSERT_EQ(lines.size(), line_count(expected));
            parser.save();
            ASSERT_EQ(read_file("lines"), expected);
            ASSERT_EQ(LineParser(dir.path(), "lines", binary).data(), lines);

            const int limit = generate.number(lines.size() + 3);
            config::instance().set_obj(limit_option, limit);
            LimitLineParser limited(dir.path(), "lines", limit_option, binary);
            ASSERT_EQ(limited.data(), lines);
            limited.save();
            if (limit == 0) {
                ASSERT_EQ(read_file("lines"), expected) << "nothing is written";
                continue;
            }
            const QStringList newest = LimitLineParser::limited(lines, limit);
            ASSERT_EQ(LineParser(dir.path(), "lines", binary).data(), newest);
            ASSERT_EQ(limited.data(), lines) << "the list in memory is not trimmed";
        }
    }
}

// Files of any content: every line is read (at most one message about
// them), saving keeps every line, and what is saved reads back as the
// same marks and saves to the same bytes. Then random marks are added,
// replaced and deleted, and what is saved reads back as the marks.
TEST_F(LineFilesFuzz, MarkFilesReadBackWhatWasWritten)
{
    Generator generate(19700101);
    const AlwaysYes yes;
    for (int round = 0; round < 150 && !HasFailure(); ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        QByteArray quickmark_content = generate.content();
        QByteArray bookmark_content = generate.content();
        if (round % 50 == 0) {
            quickmark_content += generate.huge_line(1 << 19) + "\n";
            bookmark_content += "http://example.com/ " + generate.huge_line(1 << 19);
        }
        write_file("quickmarks", quickmark_content);
        write_file("urls", bookmark_content);
        test::MessageRecorder recorder;
        QuickmarkManager quickmarks(dir.path());
        BookmarkManager bookmarks(dir.path());
        message::global_bridge().flush();
        ASSERT_LE(recorder.texts().size(), 1) << recorder.texts().join('\n').left(500).toStdString();

        quickmarks.save();
        bookmarks.save();
        const QByteArray quickmark_file = read_file("quickmarks");
        const QByteArray bookmark_file = read_file("urls");
        ASSERT_EQ(line_count(quickmark_file), line_count(quickmark_content)) << "no line is dropped";
        ASSERT_EQ(line_count(bookmark_file), line_count(bookmark_content)) << "no line is dropped";
        {
            QuickmarkManager reread_quickmarks(dir.path());
            BookmarkManager reread_bookmarks(dir.path());
            ASSERT_EQ(shown(reread_quickmarks.marks()), shown(quickmarks.marks()));
            ASSERT_EQ(shown(reread_bookmarks.marks()), shown(bookmarks.marks()));
            reread_quickmarks.save();
            reread_bookmarks.save();
            ASSERT_EQ(read_file("quickmarks"), quickmark_file);
            ASSERT_EQ(read_file("urls"), bookmark_file);
        }

        for (int change = generate.number(12); change > 0; --change) {
            switch (generate.number(5)) {
            case 0: {
                const QString url = generate.text();
                quickmarks.quickmark_add(url, generate.text());
                break;
            }
            case 1:
                if (!quickmarks.marks().isEmpty()) {
                    const QString name = quickmarks.marks().at(generate.number(quickmarks.marks().size())).first;
                    quickmarks.quickmark_add(generate.text() + "x", name);
                }
                break;
            case 2:
                if (!quickmarks.marks().isEmpty())
                    quickmarks.remove(quickmarks.marks().at(generate.number(quickmarks.marks().size())).first);
                break;
            case 3: {
                const QUrl url(generate.text());
                const QString title = generate.text();
                try {
                    bookmarks.add(url, title, generate.chance(50));
                } catch (const urlmarks::Error &) {
                }
                break;
            }
            default:
                if (!bookmarks.marks().isEmpty())
                    bookmarks.remove(bookmarks.marks().at(generate.number(bookmarks.marks().size())).first);
                break;
            }
        }
        quickmarks.save();
        bookmarks.save();
        ASSERT_EQ(shown(QuickmarkManager(dir.path()).marks()), shown(quickmarks.marks()));
        ASSERT_EQ(shown(BookmarkManager(dir.path()).marks()), shown(bookmarks.marks()));
        message::global_bridge().flush();
    }
}

}  // namespace tarn::test_linefiles_fuzz
