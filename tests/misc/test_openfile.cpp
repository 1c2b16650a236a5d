/*
 * Checks whether a file goes to a program or to the desktop's default application, and with which
 * arguments. A command line passed in comes first, then the configured dispatcher, then the
 * default application. A recording starter and a URL handler stand in for the real targets, so
 * tests compare what would have been launched; the last two tests keep the real starter and deal
 * with actual processes. The hooks are global, and the fixture resets them after each test.
 */
#include "misc/openfile.h"

#include "support/testenv.h"
#include "utils/error.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>

namespace tarn::test_openfile {

// Receives what would go to the desktop's default application.
class UrlReceiver : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};

class MiscOpenFile : public ::testing::Test
{
protected:
    struct Started
    {
        QString program;
        QStringList args;
        QString label;
    };

    void SetUp() override
    {
        // The slot is looked up by name at run time, which is why the receiver needs Q_OBJECT and
        // the moc file is included at the end.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_receiver, "open");
    }

    void TearDown() override
    {
        // The URL handler and the recording lambda both point into this fixture, which is
        // destroyed after the test.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        set_detached_process_starter(nullptr);
        set_open_dispatcher_reader(nullptr);
    }

    void record_starts()
    {
        set_detached_process_starter([this](const QString &program, const QStringList &args, const QString &label) {
            m_started.push_back({program, args, label});
        });
    }

    std::string error_of(const QString &file, const std::optional<QString> &cmdline, bool sandboxed)
    {
        try {
            open_file(file, cmdline, sandboxed);
        } catch (const Error &e) {
            return e.text().toStdString();
        }
        // The marker equals no expected message, so a call that does not throw shows up as a
        // mismatch.
        return "<no error>";
    }

    UrlReceiver m_receiver;
    std::vector<Started> m_started;
    // The space in the path shows that the file is inserted as one argument and not split again.
    const QString m_file = QStringLiteral("/tmp/some dir/file.pdf");
};

TEST_F(MiscOpenFile, CommandLines)
{
    struct Case
    {
        QString cmdline;
        QString program;
        QStringList args;
    };
    // Each "{}" is replaced by the file, also inside a longer word; without one the file becomes
    // the last argument. Quotes group words as in a shell, but no shell is involved unless named:
    // in the last case "sh" is $0 and the file $1.
    const Case cases[] = {
        {"viewer", "viewer", {m_file}},
        {"viewer --page 1", "viewer", {"--page", "1", m_file}},
        {"viewer --file={} --again {}", "viewer", {"--file=" + m_file, "--again", m_file}},
        {"'my viewer' \"a b\" 'x{}y'", "my viewer", {"a b", "x" + m_file + "y"}},
        {"sh -c 'exec viewer \"$1\"' sh", "sh", {"-c", "exec viewer \"$1\"", "sh", m_file}},
    };
    record_starts();
    for (const Case &c : cases) {
        m_started.clear();
        open_file(m_file, c.cmdline, false);
        ASSERT_EQ(m_started.size(), 1u) << c.cmdline.toStdString();
        EXPECT_EQ(m_started[0].program, c.program);
        EXPECT_EQ(m_started[0].args, c.args) << c.cmdline.toStdString();
        EXPECT_EQ(m_started[0].label, "open-file");
    }
    EXPECT_TRUE(m_receiver.urls.isEmpty());
}

TEST_F(MiscOpenFile, ConfiguredDispatcher)
{
    record_starts();
    set_open_dispatcher_reader([] { return QStringLiteral("dispatcher {}"); });
    open_file(m_file);
    ASSERT_EQ(m_started.size(), 1u);
    EXPECT_EQ(m_started[0].program, "dispatcher");
    EXPECT_EQ(m_started[0].args, QStringList{m_file});

    // A given command line wins over the dispatcher.
    open_file(m_file, QStringLiteral("given"), false);
    ASSERT_EQ(m_started.size(), 2u);
    EXPECT_EQ(m_started[1].program, "given");
}

TEST_F(MiscOpenFile, DefaultApplicationWithoutCommandLine)
{
    record_starts();
    // Absent, empty and blank command lines all count as none given. These three calls and the one
    // with the dispatcher below make the four URLs.
    for (const std::optional<QString> &cmdline : {std::optional<QString>(), std::optional<QString>(""),
                                                  std::optional<QString>("  ")}) {
        open_file(m_file, cmdline, false);
    }
    set_open_dispatcher_reader([] { return QString(); });
    open_file(m_file, std::nullopt, false);
    EXPECT_TRUE(m_started.empty());
    ASSERT_EQ(m_receiver.urls.size(), 4);
    EXPECT_EQ(m_receiver.urls[0], QUrl::fromLocalFile(m_file));
}

TEST_F(MiscOpenFile, Sandbox)
{
    record_starts();
    set_open_dispatcher_reader([] { return QStringLiteral("dispatcher"); });
    // A command line from the caller is an error in the sandbox, whereas a configured dispatcher
    // is merely passed over.
    EXPECT_EQ(error_of(m_file, QStringLiteral("viewer"), true), "Cannot spawn download dispatcher from sandbox");
    // The configured dispatcher is ignored (with a warning): the default
    // application opens the file.
    open_file(m_file, std::nullopt, true);
    EXPECT_TRUE(m_started.empty());
    ASSERT_EQ(m_receiver.urls.size(), 1);
    EXPECT_EQ(m_receiver.urls[0], QUrl::fromLocalFile(m_file));
}

TEST_F(MiscOpenFile, BadCommandLines)
{
    record_starts();
    EXPECT_EQ(error_of(m_file, QStringLiteral("viewer 'unclosed"), false), "No closing quotation");
    // Backslash and newline are not blank, but splitting leaves no program name. Unlike a blank
    // command line this is an error and does not fall back to the default application.
    EXPECT_EQ(error_of(m_file, QStringLiteral("\\\n"), false),
              "No program given in command line \\\n");
    EXPECT_TRUE(m_started.empty());
}

TEST_F(MiscOpenFile, StartsRealDetachedProcess)
{
    QTemporaryDir dir(tarn::test::temp_root() + "/openfile-XXXXXX");
    const QString file = dir.filePath("down loaded.txt");
    {
        // The inner block closes the file, so its content is written out before the shell copies
        // it.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("content");
    }
    // The file name is appended and becomes $0 of the shell.
    open_file(file, QStringLiteral("sh -c 'cp \"$0\" \"$0.copy\"'"), false);
    // A detached process cannot be waited for, so its result is polled. "content" has 7 bytes; a
    // missing or partly written copy has another size and keeps the wait going.
    ASSERT_TRUE(tarn::test::wait_until([&] { return QFileInfo(file + ".copy").size() == 7; }, 10000));
}

TEST_F(MiscOpenFile, ProgramThatCannotStart)
{
    // Nothing is recorded here: the real starter fails, and the failure reaches the caller as an
    // Error from open_file() itself.
    EXPECT_EQ(error_of(m_file, QStringLiteral("/nonexistent/program --flag"), false),
              "Error while spawning open-file process: /nonexistent/program could not be started.");
}

}  // namespace tarn::test_openfile

#include "test_openfile.moc"
