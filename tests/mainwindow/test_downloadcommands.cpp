// :download in a real window: a URL, the current page under a name made from
// its title, and the page with its resources as MHTML.

#include "browser/downloads.h"
#include "browser/qtnetworkdownloads.h"
#include "browser/webengine/webenginedownloads.h"
#include "mainwindow/tabbedbrowser_fixture.h"
#include "support/messages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarn::test_downloadcommands {

using browsertab::AbstractTab;
using tabbedbrowser_fixture::TestWindow;

// Runs :download in real windows and compares the saved files with the fixture pages or with what
// the local server answered. The setup directs downloads into a temporary directory without a
// prompt, so a file's name is decided by --dest or by the page's title. Downloads run
// asynchronously: tests wait either for content to appear in the file or for the download item to
// report that it is done. The derived fixture adds server routes that depend on cookies and runs
// commands in a chosen window, to check which cookies a download carries.
class DownloadCommandTest : public tabbedbrowser_fixture::TabbedBrowserTest
{
protected:
    void SetUp() override
    {
        TabbedBrowserTest::SetUp();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
        // without a usable directory.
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
        // The result of the wait is ignored on purpose: after a timeout the caller gets what was
        // read last, and its comparison fails with that content on show.
        test::wait_until(
            [&] {
                QFile file(file_path);
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                content = file.readAll();
                // The file can be read while it is still being written. To get the whole of it,
                // pass text from its end, such as "</html>"; text from the middle proves just that
                // much has arrived.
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

    // QTemporaryDir deletes the directory when it is destroyed, so saved files last as long as the
    // test object, and each test starts with an empty directory.
    QTemporaryDir dir;
};

TEST_F(DownloadCommandTest, GivenUrlToGivenPath)
{
    open("hints.html");
    // The open page is a different one, which shows that a given URL takes precedence over the
    // current page.
    run(QStringLiteral("download %1 --dest %2").arg(page("two.html").toString(), path("saved.html")));
    EXPECT_EQ(wait_for_file(path("saved.html"), "</html>"), fixture("two.html"));
}

TEST_F(DownloadCommandTest, CurrentPageNamedAfterItsTitle)
{
    open("hints.html");
    run("download");
    // The page's title supplies the base name, here "Hints", and .html is added. On failure the
    // names of the files that were saved instead are printed.
    EXPECT_EQ(wait_for_file(path("Hints.html"), "</html>"), fixture("hints.html"))
        << QDir(dir.path()).entryList(QDir::Files).join(' ').toStdString();
}

TEST_F(DownloadCommandTest, CurrentPageAsMhtml)
{
    open("hints.html");
    run(QStringLiteral("download --mhtml --dest %1").arg(path("page.mhtml")));
    const QByteArray saved = wait_for_file(path("page.mhtml"), "Third page");
    // multipart/related is the MIME type of an MHTML archive. It stands in the header, ahead of
    // the page text that the wait looked for.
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
    // The command is refused even though the URL names a page that exists: MHTML is made from the
    // page in the tab, not from an address.
    EXPECT_EQ(run_error(QStringLiteral("download --mhtml %1").arg(page("two.html").toString())),
              "Can only download the current page as mhtml.");
}

TEST_F(DownloadCommandTest, WriteErrorFailsTheDownload)
{
    tabbedbrowser_fixture::QuestionRecorder asked;
    test::MessageRecorder messages;
    downloads::QtNetworkDownloadManager *manager = downloads::qtnetwork_download_manager();
    // The download manager is shared, so the new download is counted relative to what is already
    // there, not from zero.
    const int before = manager->downloads().size();
    // On Linux, /dev/full can be opened, but writing to it fails with "No space left on device".
    // That gives a write error in the middle of a download without filling a disk.
    run(QStringLiteral("download %1 --dest /dev/full").arg(page("two.html").toString()));
    ASSERT_EQ(asked.questions.size(), 1);
    EXPECT_EQ(asked.questions[0]->title(), "Overwrite special file?");
    // The download waits for this answer; accepting it lets the write go ahead and fail.
    tabbedbrowser_fixture::QuestionRecorder::answer(asked.questions[0], true);
    ASSERT_EQ(manager->downloads().size(), before + 1);
    downloads::AbstractDownloadItem *item = manager->downloads().last();
    ASSERT_TRUE(test::wait_until([item] { return item->done; }, 20000));
    EXPECT_FALSE(item->successful);
    EXPECT_EQ(item->error_msg.value_or(QString()), "No space left on device");
    EXPECT_TRUE(messages.texts(usertypes::MessageLevel::error).contains("Download error: No space left on device"))
        << messages.texts().join('\n').toStdString();
    // The device is written to, never replaced or removed.
    EXPECT_FALSE(QFileInfo("/dev/full").isFile());
    EXPECT_TRUE(QFileInfo::exists("/dev/full"));
}

// Keeps the directory and settings of the base fixture and adds routes that check, set or echo
// cookies. Tests put a cookie into a window's profile with load_cookie(), then download from that
// window or from another one.
class DownloadCookieTest : public DownloadCommandTest
{
protected:
    void SetUp() override
    {
        DownloadCommandTest::SetUp();
        add_cookie_routes();
        // The download manager exists before the pages set their cookies,
        // as it does in the program.
        downloads::qtnetwork_download_manager();
    }

    // Runs `command` in `in` and waits until the download it started ended.
    downloads::AbstractDownloadItem *download_in(TestWindow *in, const QString &command)
    {
        downloads::QtNetworkDownloadManager *manager = downloads::qtnetwork_download_manager();
        const int before = manager->downloads().size();
        // The window id decides where the command runs, and with it whether the normal or the
        // private cookies apply.
        commands::CommandRunner(in->win_id()).run(command);
        EXPECT_EQ(manager->downloads().size(), before + 1);
        // A fatal assertion cannot be used in a function that returns a value, so the helper
        // records the failure and returns null. Callers assert the item before they use it.
        if (manager->downloads().size() != before + 1)
            return nullptr;
        downloads::AbstractDownloadItem *item = manager->downloads().last();
        EXPECT_TRUE(test::wait_until([item] { return item->done; }, 20000));
        return item;
    }

    QString fetch(const QString &route, const QString &name) const
    {
        return QStringLiteral("download %1 --dest %2").arg(server->url(route).toString(), path(name));
    }

    static QByteArray content(const QString &file_path)
    {
        QFile file(file_path);
        // The marker tells a file that was not written from one that is empty. A single read is
        // enough because callers wait for the download to end first.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

TEST_F(DownloadCookieTest, FileBehindALogin)
{
    load_cookie(browser, QStringLiteral("member=yes"));
    downloads::AbstractDownloadItem *item = download_in(window, fetch("/members/file.bin", "file.bin"));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->successful) << item->error_msg.value_or(QString()).toStdString();
    EXPECT_EQ(content(path("file.bin")), QByteArray("<html><head><title>Members</title></head><body>members only: "
                                                    "/members/file.bin</body></html>"));

    // The current page (gd), behind the same login.
    AbstractTab *tab = browser->tabopen(server->url("/members/page.html"), std::optional<bool>(false));
    // The page has to be loaded before the bare :download, since both the address and the file
    // name "Members.html" come from it.
    ASSERT_TRUE(wait_loaded(tab));
    item = download_in(window, QStringLiteral("download"));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->successful) << item->error_msg.value_or(QString()).toStdString();
    EXPECT_TRUE(content(path("Members.html")).contains("members only: /members/page.html"))
        << QDir(dir.path()).entryList(QDir::Files).join(' ').toStdString();
}

TEST_F(DownloadCookieTest, PrivateAndNormalWindowsKeepTheirCookiesApart)
{
    TestWindow *private_window = make_window(true);
    load_cookie(browser, QStringLiteral("normal-cookie=n1"));
    load_cookie(private_window->browser, QStringLiteral("private-cookie=p1"));
    // The /headers route answers with the request's headers, so the saved file shows which cookies
    // were sent. Each window must send its own cookie and not the other window's.
    const struct
    {
        TestWindow *from;
        const char *file;
        const char *carried;
        const char *kept_out;
    } cases[] = {
        {window, "normal.txt", "normal-cookie=n1", "private-cookie"},
        {private_window, "private.txt", "private-cookie=p1", "normal-cookie"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        downloads::AbstractDownloadItem *item = download_in(c.from, fetch("/headers", c.file));
        ASSERT_TRUE(item);
        ASSERT_TRUE(item->successful) << item->error_msg.value_or(QString()).toStdString();
        const QByteArray headers = content(path(c.file));
        EXPECT_TRUE(headers.contains(c.carried)) << headers.toStdString();
        EXPECT_FALSE(headers.contains(c.kept_out)) << headers.toStdString();
    }

    // A login in the private window does not open the door for the normal one.
    load_cookie(private_window->browser, QStringLiteral("private-login=yes"));
    // %3D is an escaped equals sign, which keeps private-login=yes together as the value of
    // `needs`.
    downloads::AbstractDownloadItem *item =
        download_in(window, fetch("/members/file.bin?needs=private-login%3Dyes", "denied.bin"));
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->successful);
    // The same address succeeds from the private window, so the refusal above was due to the
    // missing cookie and not to the route.
    item = download_in(private_window, fetch("/members/file.bin?needs=private-login%3Dyes", "allowed.bin"));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->successful) << item->error_msg.value_or(QString()).toStdString();
}

TEST_F(DownloadCookieTest, AcceptSettingApplies)
{
    // Stored while cookies are still accepted, so that there is one to hold back once the setting
    // is "never".
    load_cookie(browser, QStringLiteral("before-never=b1"));
    set("content.cookies.accept", "never");
    // Neither sent, nor taken from the download's response.
    downloads::AbstractDownloadItem *item =
        download_in(window, fetch("/set-cookie?c=from-download%3Dd1", "set.html"));
    ASSERT_TRUE(item);
    // The setting affects the cookies, not the transfer: the download itself still succeeds.
    EXPECT_TRUE(item->successful) << item->error_msg.value_or(QString()).toStdString();
    item = download_in(window, fetch("/headers", "never.txt"));
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->successful) << item->error_msg.value_or(QString()).toStdString();
    // No cookie header may be present at all, which covers both the older cookie and the one
    // offered by the previous download.
    EXPECT_FALSE(content(path("never.txt")).contains("cookie:")) << content(path("never.txt")).toStdString();

    // Accepted, a download's cookie joins the profile's (so pages get it
    // too) and goes with the next request.
    set("content.cookies.accept", "all");
    bool stored = false;
    // Connected before the download starts so that the signal cannot be missed. The lambda refers
    // to the local `stored`, so the connection is cut again before the test ends.
    const QMetaObject::Connection connection = QObject::connect(
        webengine::default_profile()->cookieStore(), &QWebEngineCookieStore::cookieAdded,
        [&stored](const QNetworkCookie &cookie) {
            stored = stored || (cookie.name() == "from-download" && cookie.value() == "d2");
        });
    item = download_in(window, fetch("/set-cookie?c=from-download%3Dd2", "set2.html"));
    ASSERT_TRUE(item);
    // The cookie reaches the profile's store asynchronously; the next request has to wait for it.
    EXPECT_TRUE(test::wait_until([&stored] { return stored; }));
    QObject::disconnect(connection);
    item = download_in(window, fetch("/headers", "all.txt"));
    ASSERT_TRUE(item);
    const QByteArray headers = content(path("all.txt"));
    EXPECT_TRUE(headers.contains("before-never=b1")) << headers.toStdString();
    EXPECT_TRUE(headers.contains("from-download=d2")) << headers.toStdString();
    // The two responses use the values d1 and d2 so that a cookie wrongly taken while the setting
    // was "never" can be told from the accepted one.
    EXPECT_FALSE(headers.contains("from-download=d1")) << headers.toStdString();
}

}  // namespace tarn::test_downloadcommands
