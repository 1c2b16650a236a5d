// :download in a real window: a URL, the current page under a name made from
// its title, and the page with its resources as MHTML.

#include "browser/downloads.h"
#include "browser/qtnetworkdownloads.h"
#include "browser/webengine/webenginedownloads.h"
#include "mainwindow/tabbedbrowser_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarn::test_downloadcommands {

class DownloadCommandTest : public tabbedbrowser_fixture::TabbedBrowserTest
{
protected:
    void SetUp() override
    {
        TabbedBrowserTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        set("downloads.location.directory", dir.path());
        set("downloads.location.prompt", false);
        // Forget the directory the last test saved into.
        downloads::init_last_used_directory();
    }

    QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }

    // The file's content once a download finished writing it.
    static QByteArray wait_for_file(const QString &file_path, const QByteArray &must_contain)
    {
        QByteArray content;
        test::wait_until(
            [&] {
                QFile file(file_path);
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                content = file.readAll();
                return content.contains(must_contain);
            },
            20000);
        return content;
    }

    static QByteArray fixture(const QString &name)
    {
        QFile file(test::source_path(QStringLiteral("tests/browser/data/") + name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};

TEST_F(DownloadCommandTest, GivenUrlToGivenPath)
{
    open("hints.html");
    run(QStringLiteral("download %1 --dest %2").arg(page("two.html").toString(), path("saved.html")));
    EXPECT_EQ(wait_for_file(path("saved.html"), "</html>"), fixture("two.html"));
}

TEST_F(DownloadCommandTest, CurrentPageNamedAfterItsTitle)
{
    open("hints.html");
    run("download");
    EXPECT_EQ(wait_for_file(path("Hints.html"), "</html>"), fixture("hints.html"))
        << QDir(dir.path()).entryList(QDir::Files).join(' ').toStdString();
}

TEST_F(DownloadCommandTest, CurrentPageAsMhtml)
{
    open("hints.html");
    run(QStringLiteral("download --mhtml --dest %1").arg(path("page.mhtml")));
    const QByteArray saved = wait_for_file(path("page.mhtml"), "Third page");
    EXPECT_TRUE(saved.contains("multipart/related")) << saved.left(400).toStdString();
    EXPECT_TRUE(saved.contains("Third page"));

    // Without a destination the page's title names the file.
    run("download --mhtml");
    EXPECT_TRUE(wait_for_file(path("Hints.mhtml"), "Third page").contains("multipart/related"))
        << QDir(dir.path()).entryList(QDir::Files).join(' ').toStdString();
}

TEST_F(DownloadCommandTest, MhtmlOnlyOfTheCurrentPage)
{
    open("hints.html");
    EXPECT_EQ(run_error(QStringLiteral("download --mhtml %1").arg(page("two.html").toString())),
              "Can only download the current page as mhtml.");
}

}  // namespace tarn::test_downloadcommands
