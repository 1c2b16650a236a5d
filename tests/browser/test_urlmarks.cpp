// Quickmarks and bookmarks: their line files, what the managers accept and
// refuse, the questions before overwriting, and the commands on a real
// window.
#include "browser/urlmarks.h"

#include "browser/browsertab.h"
#include "browser/commands.h"
#include "commands/cmdexc.h"
#include "commands/runners.h"
#include "completion/models/completionfuncs.h"
#include "config/config.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tabbedbrowser.h"
#include "misc/savemanager.h"
#include "support/httpserver.h"
#include "support/messages.h"
#include "support/programenv.h"
#include "support/testenv.h"
#include "utils/message.h"
#include "utils/standarddir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace tarn::test_urlmarks {

using urlmarks::BookmarkManager;
using urlmarks::QuickmarkManager;

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void write_file(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Answers the questions asked while it exists with `answer` (null: cancel)
// and records their titles.
class Answerer
{
public:
    explicit Answerer(QVariant answer) : m_answer(std::move(answer))
    {
        m_connection = QObject::connect(
            &message::global_bridge(), &message::GlobalMessageBridge::ask_question,
            [this](usertypes::Question *question, bool) {
                titles << question->title();
                texts << question->text();
                urls << question->url();
                defaults << question->default_value();
                if (m_answer.isNull()) {
                    question->cancel();
                } else {
                    question->set_answer(m_answer);
                    question->done();
                }
            });
    }
    ~Answerer() { QObject::disconnect(m_connection); }

    QStringList titles;
    QStringList texts;
    QStringList urls;
    QVariantList defaults;

private:
    QVariant m_answer;
    QMetaObject::Connection m_connection;
};

class UrlMarksTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::init_program_environment(); }

    QString path(const QString &name) const { return dir.filePath(name); }

    QStringList errors() const { return recorder.texts(usertypes::MessageLevel::error); }

    QTemporaryDir dir;
    test::MessageRecorder recorder;
};

// ---------------------------------------------------------------- files

TEST_F(UrlMarksTest, QuickmarkLinesSplitAtTheLastWhiteSpace)
{
    // The last line has no newline.
    write_file(path("quickmarks"), "two words http://a.example/\n"
                                   "# a comment http://c.example/\n"
                                   "\n"
                                   "   \t\n"
                                   "single\n"
                                   "dup http://old.example/\n"
                                   "tabbed\thttp://t.example/   \n"
                                   "dup http://new.example/");
    QuickmarkManager quickmarks(dir.path());
    message::global_bridge().flush();
    const QuickmarkManager::Marks expected = {{"two words", "http://a.example/"},
                                              {"dup", "http://new.example/"},
                                              {"tabbed", "http://t.example/"}};
    EXPECT_EQ(quickmarks.marks(), expected);
    EXPECT_EQ(errors(), QStringList{"Invalid quickmark 'single' (line 5 of " + path("quickmarks") + ")"});

    // The marks' lines are written in their own form; the others stay.
    quickmarks.save();
    EXPECT_EQ(read_file(path("quickmarks")), "two words http://a.example/\n"
                                             "# a comment http://c.example/\n"
                                             "\n"
                                             "   \t\n"
                                             "single\n"
                                             "dup http://old.example/\n"
                                             "tabbed http://t.example/\n"
                                             "dup http://new.example/\n");
    EXPECT_EQ(QuickmarkManager(dir.path()).marks(), expected) << "what was written reads back";
}

TEST_F(UrlMarksTest, BookmarkLinesSplitAtTheFirstWhiteSpace)
{
    write_file(path("urls"), "http://a.example/\n"
                             "  http://b.example/  Title  with  spaces\n"
                             "#http://c.example/ comment\n"
                             "http://d.example/ D");
    BookmarkManager bookmarks(dir.path());
    const BookmarkManager::Marks expected = {{"http://a.example/", ""},
                                             {"http://b.example/", "Title  with  spaces"},
                                             {"http://d.example/", "D"}};
    EXPECT_EQ(bookmarks.marks(), expected);
    bookmarks.save();
    EXPECT_EQ(read_file(path("urls")), "http://a.example/ \n"
                                       "http://b.example/ Title  with  spaces\n"
                                       "#http://c.example/ comment\n"
                                       "http://d.example/ D\n");
    EXPECT_EQ(BookmarkManager(dir.path()).marks(), expected);
}

// Lines ending in CR LF (a file edited elsewhere) are read without the CR,
// and written back without it.
TEST_F(UrlMarksTest, CarriageReturnsAtLineEndsAreDropped)
{
    write_file(path("quickmarks"), "two words http://a.example/\r\n"
                                   "single\r\r\n"
                                   "\r\n"
                                   "last http://b.example/\r");
    QuickmarkManager quickmarks(dir.path());
    message::global_bridge().flush();
    EXPECT_EQ(quickmarks.marks(),
              (QuickmarkManager::Marks{{"two words", "http://a.example/"}, {"last", "http://b.example/"}}));
    EXPECT_EQ(errors(), QStringList{"Invalid quickmark 'single' (line 2 of " + path("quickmarks") + ")"});
    quickmarks.save();
    EXPECT_EQ(read_file(path("quickmarks")), "two words http://a.example/\nsingle\n\nlast http://b.example/\n");

    write_file(path("urls"), "http://a.example/ Title A\r\n"
                             "http://b.example/\r\n"
                             "#http://d.example/ comment\r\n"
                             "http://e.example/ E\r");
    BookmarkManager bookmarks(dir.path());
    const BookmarkManager::Marks expected = {{"http://a.example/", "Title A"},
                                             {"http://b.example/", ""},
                                             {"http://e.example/", "E"}};
    EXPECT_EQ(bookmarks.marks(), expected);
    bookmarks.save();
    EXPECT_EQ(read_file(path("urls")), "http://a.example/ Title A\n"
                                       "http://b.example/ \n"
                                       "#http://d.example/ comment\n"
                                       "http://e.example/ E\n");
}

// Invalid lines make one message per file, however many there are; they
// stay in the file.
struct InvalidLinesCase
{
    const char *name;
    QByteArray content;
    int marks;
    QString message;  // "%1": the file's path
};

class UrlMarksInvalidLines : public UrlMarksTest, public ::testing::WithParamInterface<InvalidLinesCase>
{
};

TEST_P(UrlMarksInvalidLines, ReportedOncePerFile)
{
    const InvalidLinesCase &c = GetParam();
    write_file(path("quickmarks"), c.content);
    QuickmarkManager quickmarks(dir.path());
    message::global_bridge().flush();
    EXPECT_EQ(quickmarks.marks().size(), c.marks);
    EXPECT_EQ(errors(), QStringList{c.message.arg(path("quickmarks"))});
    quickmarks.save();
    EXPECT_EQ(read_file(path("quickmarks")), c.content);
}

QByteArray many_invalid_lines()
{
    QByteArray content;
    for (int i = 0; i < 100000; ++i)
        content += i % 4 == 3 ? "name" + QByteArray::number(i) + " http://example.com/" + QByteArray::number(i) + "\n"
                              : "word" + QByteArray::number(i) + "\n";
    return content;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlMarksInvalidLines,
    ::testing::Values(
        InvalidLinesCase{"One", "a http://a.example/\nsingle\n", 1, "Invalid quickmark 'single' (line 2 of %1)"},
        InvalidLinesCase{"Three", "x\na http://a.example/\ny\n# c\nz\n", 1,
                         "3 invalid quickmarks (lines 1, 3, 5 of %1), the first: 'x'"},
        InvalidLinesCase{"Six", "1\n2\n\n3\n4\n5\n6\n", 0,
                         "6 invalid quickmarks (lines 1, 2, 4, 5, 6, ... of %1), the first: '1'"},
        InvalidLinesCase{"Many", many_invalid_lines(), 25000,
                         "75000 invalid quickmarks (lines 1, 2, 3, 5, 6, ... of %1), the first: 'word0'"},
        InvalidLinesCase{"LongLineIsCut", QByteArray(5000, 'x') + "\n", 0,
                         "Invalid quickmark '" + QString(99, 'x') + QChar(0x2026) + "' (line 1 of %1)"}),
    [](const ::testing::TestParamInfo<InvalidLinesCase> &info) { return std::string(info.param.name); });

// Large files: every line is read, the last value of a name wins, the
// order is that of the file, and what is written reads back the same.
TEST_F(UrlMarksTest, LargeFilesAreReadWhole)
{
    constexpr int count = 100000;
    QByteArray quickmark_lines;
    QByteArray bookmark_lines;
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Every tenth line gives an earlier name (and URL) again.
        const QByteArray key = i % 10 == 9 ? QByteArray::number(i - 5) : n;
        quickmark_lines += "mark " + key + " http://example.com/" + n + "\n";
        bookmark_lines += "http://example.com/" + key + " Title " + n + "\n";
    }
    write_file(path("quickmarks"), quickmark_lines);
    write_file(path("urls"), bookmark_lines);
    QuickmarkManager quickmarks(dir.path());
    BookmarkManager bookmarks(dir.path());
    message::global_bridge().flush();
    EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
    ASSERT_EQ(quickmarks.marks().size(), count / 10 * 9);
    ASSERT_EQ(bookmarks.marks().size(), count / 10 * 9);
    EXPECT_EQ(quickmarks.marks().at(4), qMakePair(QString("mark 4"), QString("http://example.com/9")));
    EXPECT_EQ(quickmarks.value("mark 99994"), "http://example.com/99999");
    EXPECT_EQ(quickmarks.marks().last(), qMakePair(QString("mark 99998"), QString("http://example.com/99998")));
    EXPECT_EQ(bookmarks.value("http://example.com/99994"), "Title 99999");
    EXPECT_TRUE(bookmarks.contains("http://example.com/0"));
    EXPECT_FALSE(bookmarks.contains("http://example.com/9"));

    quickmarks.save();
    bookmarks.save();
    EXPECT_EQ(read_file(path("quickmarks")), quickmark_lines);
    EXPECT_EQ(read_file(path("urls")), bookmark_lines);
}

// Lines the user wrote by hand stay where they are when the marks are
// written: comments, blank and invalid lines, and the earlier lines of a
// name that a later line gives again. A deleted mark's earlier lines are
// kept as comments, so that the mark does not come back.
TEST_F(UrlMarksTest, HandEditedQuickmarkLinesStayInPlace)
{
    const QByteArray content = "# my quickmarks\r\n"
                               "\r\n"
                               "two words http://a.example/\r\n"
                               "dup http://old.example/\n"
                               "single\n"
                               "tabbed\thttp://t.example/   \n"
                               "   \t\n"
                               "dup http://new.example/\n"
                               "#dup http://x.example/\n"
                               "last http://l.example/";
    write_file(path("quickmarks"), content);
    QuickmarkManager quickmarks(dir.path());
    // Saved unchanged: only the line ends and the marks' own form change.
    QByteArray expected = "# my quickmarks\n"
                          "\n"
                          "two words http://a.example/\n"
                          "dup http://old.example/\n"
                          "single\n"
                          "tabbed http://t.example/\n"
                          "   \t\n"
                          "dup http://new.example/\n"
                          "#dup http://x.example/\n"
                          "last http://l.example/\n";
    quickmarks.save();
    EXPECT_EQ(read_file(path("quickmarks")), expected);

    quickmarks.quickmark_add("http://n.example/", "new");
    {
        Answerer yes(true);
        quickmarks.quickmark_add("http://b.example/", "two words");
        quickmarks.quickmark_add("http://newer.example/", "dup");
    }
    quickmarks.save();
    expected.replace("two words http://a.example/", "two words http://b.example/");
    expected.replace("dup http://new.example/", "dup http://newer.example/");
    expected += "new http://n.example/\n";
    EXPECT_EQ(read_file(path("quickmarks")), expected);

    quickmarks.remove("dup");
    quickmarks.save();
    expected.replace("dup http://newer.example/\n", "");
    expected.replace("\ndup http://old.example/", "\n#dup http://old.example/");
    EXPECT_EQ(read_file(path("quickmarks")), expected);
    const QuickmarkManager::Marks marks = {{"two words", "http://b.example/"},
                                           {"tabbed", "http://t.example/"},
                                           {"last", "http://l.example/"},
                                           {"new", "http://n.example/"}};
    EXPECT_EQ(quickmarks.marks(), marks);
    EXPECT_EQ(QuickmarkManager(dir.path()).marks(), marks);

    // Given again, the name gets a line at the end; the old ones stay
    // comments.
    quickmarks.quickmark_add("http://again.example/", "dup");
    quickmarks.save();
    EXPECT_EQ(read_file(path("quickmarks")), expected + "dup http://again.example/\n");
}

TEST_F(UrlMarksTest, HandEditedBookmarkLinesStayInPlace)
{
    const QByteArray content = "# bookmarks\r\n"
                               "http://a.example/ A\r\n"
                               "\n"
                               "  http://b.example/   Title  B  \n"
                               "http://dup.example/ old title\n"
                               "http://c.example/\n"
                               "http://dup.example/ new title\n"
                               "  #http://hash.example/ leading space";
    write_file(path("urls"), content);
    BookmarkManager bookmarks(dir.path());
    EXPECT_EQ(bookmarks.value("#http://hash.example/"), "leading space");
    QByteArray expected = "# bookmarks\n"
                          "http://a.example/ A\n"
                          "\n"
                          "http://b.example/ Title  B  \n"
                          "http://dup.example/ old title\n"
                          "http://c.example/ \n"
                          "http://dup.example/ new title\n"
                          " #http://hash.example/ leading space\n";
    bookmarks.save();
    EXPECT_EQ(read_file(path("urls")), expected);

    EXPECT_TRUE(bookmarks.add(QUrl("http://n.example/"), " \t N title"));
    EXPECT_FALSE(bookmarks.add(QUrl("http://a.example/"), "", /*toggle=*/true));
    bookmarks.remove("http://dup.example/");
    bookmarks.save();
    expected.replace("http://a.example/ A\n", "");
    expected.replace("http://dup.example/ new title\n", "");
    expected.replace("http://dup.example/ old title", "#http://dup.example/ old title");
    expected += "http://n.example/ N title\n";
    EXPECT_EQ(read_file(path("urls")), expected);
    const BookmarkManager::Marks marks = {{"http://b.example/", "Title  B  "},
                                          {"http://c.example/", ""},
                                          {"#http://hash.example/", "leading space"},
                                          {"http://n.example/", "N title"}};
    EXPECT_EQ(bookmarks.marks(), marks);
    EXPECT_EQ(BookmarkManager(dir.path()).marks(), marks);
}

// A file that cannot be read is reported and never written: the marks of
// the run stay in memory only.
TEST_F(UrlMarksTest, FilesThatCannotBeReadAreLeftAlone)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath("quickmarks/kept"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("urls/kept"));
    QuickmarkManager quickmarks(dir.path());
    BookmarkManager bookmarks(dir.path());
    message::global_bridge().flush();
    ASSERT_EQ(errors().size(), 2);
    EXPECT_TRUE(errors().at(0).startsWith("Failed to read the quickmarks, changes to them are not saved: "))
        << errors().at(0).toStdString();
    EXPECT_TRUE(errors().at(0).contains(path("quickmarks"))) << errors().at(0).toStdString();
    EXPECT_TRUE(errors().at(1).startsWith("Failed to read the bookmarks, changes to them are not saved: "))
        << errors().at(1).toStdString();
    EXPECT_FALSE(quickmarks.is_saving());
    EXPECT_FALSE(bookmarks.is_saving());

    quickmarks.quickmark_add("http://a.example/", "a");
    EXPECT_TRUE(bookmarks.add(QUrl("http://b.example/"), "B"));
    EXPECT_EQ(quickmarks.value("a"), "http://a.example/");
    EXPECT_EQ(bookmarks.value("http://b.example/"), "B");
    quickmarks.save();
    bookmarks.save();
    for (const char *name : {"quickmarks", "urls"}) {
        EXPECT_TRUE(QFileInfo(path(name)).isDir()) << name;
        EXPECT_EQ(QDir(path(name)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"kept"})
            << name;
    }
}

TEST_F(UrlMarksTest, MissingFilesGiveNoMarks)
{
    EXPECT_TRUE(QuickmarkManager(dir.path()).marks().isEmpty());
    EXPECT_TRUE(BookmarkManager(path("bookmarks")).marks().isEmpty());
    EXPECT_FALSE(QFile::exists(path("quickmarks")));
}

// ---------------------------------------------------------------- quickmarks

TEST_F(UrlMarksTest, QuickmarksThatCannotBeWrittenAreRefused)
{
    QuickmarkManager quickmarks(dir.path());
    QSignalSpy changed(&quickmarks, &QuickmarkManager::changed);
    quickmarks.quickmark_add("http://a.example/", "");
    quickmarks.quickmark_add("http://a.example/", " \n ");
    quickmarks.quickmark_add("", "name");
    quickmarks.quickmark_add("http://a.example/x y", "name");
    quickmarks.quickmark_add("http://a.example/", "#tag");
    message::global_bridge().flush();
    EXPECT_EQ(errors(), QStringList({"Can't set mark with empty name!", "Can't set mark with empty name!",
                                     "Can't set mark with empty URL!",
                                     "Can't set mark with white space in the URL: "
                                     "'http://a.example/x y'",
                                     "Can't set mark with a name starting with '#': '#tag'"}));
    EXPECT_EQ(changed.count(), 0);

    // Line breaks become spaces; spaces at the end of a name would get lost.
    quickmarks.quickmark_add("http://a.example/", "first\r\nsecond  ");
    EXPECT_EQ(quickmarks.marks(), (QuickmarkManager::Marks{{"first  second", "http://a.example/"}}));
    EXPECT_EQ(changed.count(), 1);
    quickmarks.save();
    EXPECT_EQ(QuickmarkManager(dir.path()).marks(), quickmarks.marks());
}

TEST_F(UrlMarksTest, OverwritingAQuickmarkAsksFirst)
{
    QuickmarkManager quickmarks(dir.path());
    quickmarks.quickmark_add("http://a.example/", "a");
    quickmarks.quickmark_add("http://b.example/", "b");
    {
        Answerer no(false);
        quickmarks.quickmark_add("http://new.example/", "a");
        EXPECT_EQ(no.titles, QStringList{"Override existing quickmark?"});
        EXPECT_EQ(no.defaults, QVariantList{true});
        EXPECT_EQ(no.urls, QStringList{"http://new.example/"});
    }
    EXPECT_EQ(quickmarks.value("a"), "http://a.example/");
    {
        Answerer yes(true);
        quickmarks.quickmark_add("http://new.example/", "a");
        EXPECT_EQ(yes.titles.size(), 1);
    }
    // The replaced mark keeps its place.
    EXPECT_EQ(quickmarks.marks(), (QuickmarkManager::Marks{{"a", "http://new.example/"},
                                                          {"b", "http://b.example/"}}));
}

TEST_F(UrlMarksTest, SavingAPageAsksForTheName)
{
    QuickmarkManager quickmarks(dir.path());
    Answerer answer(QStringLiteral("home"));
    quickmarks.prompt_save(QUrl("http://user:secret@example.com/?a=1&b=<2>"));
    ASSERT_EQ(answer.titles, QStringList{"Add quickmark:"});
    EXPECT_EQ(answer.texts.value(0),
              "Please enter a quickmark name for<br/><b>http://user@example.com/?a=1&amp;b=%3C2%3E</b>");
    EXPECT_EQ(quickmarks.value("home"), "http://user@example.com/?a=1&b=%3C2%3E");
    EXPECT_EQ(answer.urls, QStringList{"http://user@example.com/?a=1&b=%3C2%3E"});

    quickmarks.prompt_save(QUrl());
    message::global_bridge().flush();
    EXPECT_EQ(errors(), QStringList{"Trying to save quickmark with invalid URL"});
}

template <typename E, typename F>
QString error_of(F function)
{
    try {
        function();
    } catch (const E &e) {
        return e.text();
    }
    return QStringLiteral("<no error>");
}

TEST_F(UrlMarksTest, QuickmarkLookups)
{
    write_file(path("quickmarks"), "ok http://example.com/path\n"
                                   "bad [::1\n"
                                   "other http://example.com/path\n");
    QuickmarkManager quickmarks(dir.path());
    EXPECT_EQ(quickmarks.get("ok"), QUrl("http://example.com/path"));
    EXPECT_EQ(error_of<urlmarks::DoesNotExistError>([&] { quickmarks.get("nope"); }),
              "Quickmark 'nope' does not exist!");
    EXPECT_TRUE(error_of<urlmarks::InvalidUrlError>([&] { quickmarks.get("bad"); })
                    .startsWith("Invalid URL for quickmark bad: "))
        << error_of<urlmarks::InvalidUrlError>([&] { quickmarks.get("bad"); }).toStdString();

    EXPECT_EQ(quickmarks.get_by_qurl(QUrl("http://example.com/path")), "ok") << "the first one";
    EXPECT_EQ(error_of<urlmarks::DoesNotExistError>(
                  [&] { quickmarks.get_by_qurl(QUrl("http://user:pw@example.com/path")); }),
              "Quickmark for 'http://user@example.com/path' not found!");

    QSignalSpy changed(&quickmarks, &QuickmarkManager::changed);
    quickmarks.remove("ok");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(error_of<urlmarks::DoesNotExistError>([&] { quickmarks.remove("ok"); }),
              "Quickmark 'ok' not found!");
    EXPECT_EQ(changed.count(), 1);
}

// ---------------------------------------------------------------- bookmarks

TEST_F(UrlMarksTest, BookmarksAreStoredWithoutPassword)
{
    BookmarkManager bookmarks(dir.path());
    QSignalSpy changed(&bookmarks, &BookmarkManager::changed);
    EXPECT_TRUE(bookmarks.add(QUrl("http://user:secret@example.com/\u00e4"), "Title\r\nnext"));
    EXPECT_EQ(bookmarks.marks(),
              (BookmarkManager::Marks{{"http://user@example.com/%C3%A4", "Title  next"}}));
    EXPECT_EQ(error_of<urlmarks::AlreadyExistsError>(
                  [&] { bookmarks.add(QUrl("http://user:other@example.com/\u00e4"), "again"); }),
              "Bookmark already exists!");
    EXPECT_FALSE(bookmarks.add(QUrl("http://user@example.com/%C3%A4"), "x", /*toggle=*/true));
    EXPECT_TRUE(bookmarks.marks().isEmpty());
    EXPECT_EQ(changed.count(), 2);

    EXPECT_EQ(error_of<urlmarks::InvalidUrlError>([&] { bookmarks.add(QUrl(), "t"); }),
              "Invalid URL");
    EXPECT_TRUE(error_of<urlmarks::InvalidUrlError>([&] { bookmarks.add(QUrl("http://[::1"), "t"); })
                    .startsWith("Invalid URL - "));
    EXPECT_EQ(error_of<urlmarks::DoesNotExistError>([&] { bookmarks.remove("http://x.example/"); }),
              "Bookmark 'http://x.example/' not found!");

    bookmarks.add(QUrl("http://example.com/"), "Two\nlines");
    bookmarks.save();
    EXPECT_EQ(read_file(path("urls")), "http://example.com/ Two lines\n");
}

// ---------------------------------------------------------------- in the program

// The managers of the program (made once: they register themselves) and
// a window with real tabs.
class UrlMarkCommandsTest : public UrlMarksTest
{
protected:
    static void SetUpTestSuite()
    {
        UrlMarksTest::SetUpTestSuite();
        static savemanager::SaveManager save_manager;
        static const bool done = [] {
            urlmarks::init(qApp);
            return true;
        }();
        (void)done;
        server = new test::HttpServer(test::source_path(QStringLiteral("tests/browser/data")));
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        for (urlmarks::UrlMarkManager *manager :
             std::initializer_list<urlmarks::UrlMarkManager *>{urlmarks::quickmark_manager(),
                                                              urlmarks::bookmark_manager()}) {
            QStringList keys;
            for (const auto &mark : manager->marks())
                keys << mark.first;
            for (const QString &key : keys) {
                if (auto *quickmarks = qobject_cast<QuickmarkManager *>(manager))
                    quickmarks->remove(key);
                else
                    qobject_cast<BookmarkManager *>(manager)->remove(key);
            }
        }
        window = new MainWindow();
        window->show();
        browser = window->tabbed_browser();
        tab = browser->tabopen(std::nullopt, false);
    }

    void TearDown() override
    {
        delete window;
        config::instance().clear();
    }

    QUrl page(const QString &name) const { return server->url(QStringLiteral("/data/") + name); }

    bool load(const QUrl &url, browsertab::AbstractTab *into = nullptr)
    {
        browsertab::AbstractTab *target = into ? into : tab;
        QSignalSpy finished(target, &browsertab::AbstractTab::load_finished);
        target->load_url(url);
        return test::wait_until([&] { return !finished.isEmpty(); }, 15000);
    }

    // The error text of a command, or empty when it ran.
    QString run(const QString &command)
    {
        try {
            commands::CommandRunner(window->win_id()).run(command);
        } catch (const commands::CommandBaseError &e) {
            return e.text();
        }
        return QString();
    }

    QStringList infos() const { return recorder.texts(usertypes::MessageLevel::info); }

    static test::HttpServer *server;
    QPointer<MainWindow> window;
    TabbedBrowser *browser = nullptr;
    browsertab::AbstractTab *tab = nullptr;
};

test::HttpServer *UrlMarkCommandsTest::server = nullptr;

TEST_F(UrlMarkCommandsTest, FilesAreMadeAtStartAndRegistered)
{
    const QString config = standarddir::config();
    EXPECT_TRUE(QFile::exists(QDir(config).filePath("quickmarks")));
    EXPECT_TRUE(QFile::exists(QDir(config).filePath("bookmarks/urls")));
    savemanager::SaveManager *manager = savemanager::instance();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->contains("quickmark-manager"));
    EXPECT_TRUE(manager->contains("bookmark-manager"));

    urlmarks::quickmark_manager()->quickmark_add("http://example.com/", "ex");
    EXPECT_TRUE(manager->is_dirty("quickmark-manager"));
    manager->save("quickmark-manager");
    EXPECT_EQ(read_file(QDir(config).filePath("quickmarks")), "ex http://example.com/\n");
}

TEST_F(UrlMarkCommandsTest, QuickmarkCommands)
{
    ASSERT_TRUE(load(page("one.html")));
    EXPECT_EQ(run(":quickmark-add " + page("two.html").toString() + " 'second page'"), "");
    EXPECT_EQ(urlmarks::quickmark_manager()->value("second page"), page("two.html").toString());
    EXPECT_EQ(completion::sources().quickmarks(),
              (QVector<QPair<QString, QUrl>>{{"second page", page("two.html")}}));

    // :open looks names up first.
    QSignalSpy loaded(tab, &browsertab::AbstractTab::load_finished);
    EXPECT_EQ(run(":open second page"), "");
    ASSERT_TRUE(test::wait_until([&] { return !loaded.isEmpty(); }, 15000));
    EXPECT_EQ(tab->url(), page("two.html"));

    EXPECT_EQ(run(":quickmark-load --tab nope"), "Quickmark 'nope' does not exist!");
    EXPECT_EQ(run(":quickmark-load --tab second page"), "");
    ASSERT_EQ(browser->tab_count(), 2);
    EXPECT_TRUE(test::wait_until([&] { return browser->current_widget()->url() == page("two.html"); }));

    // Without a name the quickmark of the current page goes.
    EXPECT_EQ(run(":quickmark-del"), "");
    EXPECT_FALSE(urlmarks::quickmark_manager()->contains("second page"));
    EXPECT_EQ(run(":quickmark-del"),
              "Quickmark for '" + page("two.html").toString() + "' not found!");
    EXPECT_EQ(run(":quickmark-del nope"), "Quickmark 'nope' not found!");

    Answerer answer(QStringLiteral("saved"));
    EXPECT_EQ(run(":quickmark-save"), "");
    EXPECT_EQ(urlmarks::quickmark_manager()->value("saved"), page("two.html").toString());
}

TEST_F(UrlMarkCommandsTest, BookmarkCommands)
{
    ASSERT_TRUE(load(page("one.html")));
    EXPECT_EQ(run(":bookmark-add"), "");
    EXPECT_EQ(urlmarks::bookmark_manager()->value(page("one.html").toString()), "Page one");
    EXPECT_EQ(run(":bookmark-add"), "Bookmark already exists!");
    EXPECT_EQ(run(":bookmark-add --toggle"), "");
    EXPECT_FALSE(urlmarks::bookmark_manager()->contains(page("one.html").toString()));
    EXPECT_EQ(run(":bookmark-add " + page("two.html").toString()),
              "Title must be provided if url has been provided");
    EXPECT_EQ(run(":bookmark-add " + page("two.html").toString() + " 'The second'"), "");
    message::global_bridge().flush();
    EXPECT_EQ(infos(), QStringList({"Bookmarked " + page("one.html").toString(),
                                    "Removed bookmark " + page("one.html").toString(),
                                    "Bookmarked " + page("two.html").toString()}));

    EXPECT_EQ(run(":bookmark-load --delete " + page("two.html").toString()), "");
    EXPECT_TRUE(test::wait_until([&] { return tab->url() == page("two.html"); }, 15000));
    EXPECT_TRUE(urlmarks::bookmark_manager()->marks().isEmpty());
    EXPECT_EQ(run(":bookmark-del"), "Bookmark '" + page("two.html").toString() + "' not found!");

    // The completion lists them in the manager's order and deletes them.
    urlmarks::bookmark_manager()->add(QUrl("http://b.example/"), "B");
    urlmarks::bookmark_manager()->add(QUrl("http://a.example/"), "A");
    const auto rows = completion::sources().bookmarks();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0), qMakePair(QUrl("http://b.example/"), QString("B")));
    completion::sources().delete_bookmark("http://b.example/");
    EXPECT_EQ(urlmarks::bookmark_manager()->marks().size(), 1);
    EXPECT_THROW(completion::sources().delete_bookmark("http://b.example/"), commands::CommandError);
}

}  // namespace tarn::test_urlmarks
