/*
 * Checks downloads from their progress text and file names up to whole transfers from local HTTP
 * servers. The network tests share a fixture that builds a manager, a model on top of it and a
 * server. A test registers routes, starts a download through the manager and runs the event loop
 * until the item is done, then compares the file on disk, the item's state and the model's rows.
 * Where the manager has to ask about a path, the test catches the Question on the global message
 * bridge and answers it with set_answer() followed by done(). The configuration is shared by the
 * whole process, so the fixtures clear it after each test.
 */
#include "browser/downloadmodel.h"
#include "browser/downloads.h"
#include "browser/qtnetworkdownloads.h"
#include "commands/cmdexc.h"
#include "downloads_testutil.h"
#include "config/config.h"
#include "support/httpserver.h"
#include "support/messages.h"
#include "support/programenv.h"
#include "support/testenv.h"
#include "utils/message.h"
#include "utils/objreg.h"
#include "utils/urlutils.h"
#include "utils/utils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::test_downloads {

using namespace tarn::downloads;
using downloads_testutil::file_hash;
using downloads_testutil::random_bytes;
using downloads_testutil::sha256;
using usertypes::MessageLevel;
using usertypes::Question;

// ---------------------------------------------------------------- display text

struct TextCase
{
    // Also becomes the last part of the test's name, once its spaces are replaced.
    const char *name;
    std::optional<qint64> done;
    // Size of the download. Empty is passed on as -1, the way the network stack reports an unknown
    // size, and the text then has no remaining time.
    std::optional<qint64> total;
    // Speed to display, in bytes per second. It is set apart from the samples, so a case can show
    // a speed and still have nothing to estimate a remaining time from.
    double speed;
    QVector<double> samples;  // fed as successive speeds
    bool item_done;
    std::optional<QString> error;
    const char *expected;
};

class DownloadTextTest : public ::testing::TestWithParam<TextCase>
{
};

// Feeds the samples first, then overrides the byte counts and the speed with the case's own
// values. The order matters: feeding a sample moves the byte count, so values set before the loop
// would be lost.
TEST_P(DownloadTextTest, Text)
{
    const TextCase &c = GetParam();
    DownloadItemStats stats;
    // Every refresh turns the bytes received since the last one into a
    // speed sample.
    qint64 done = 0;
    // The byte count is cumulative, so each sample adds what would arrive in one interval at that
    // speed. With an interval of 500 ms, a sample of 1024 would add 512 bytes.
    for (double sample : c.samples) {
        done += static_cast<qint64>(sample * refresh_interval_ms / 1000);
        stats.on_download_progress(done, -1);
        stats.update_speed();
    }
    // Replaces the running count from the loop, which served the samples alone.
    stats.on_download_progress(c.done.value_or(0), c.total.value_or(-1));
    // Progress is reported as plain numbers, so an unknown byte count can only be produced by
    // emptying the field afterwards.
    if (!c.done)
        stats.done.reset();
    // Set last, so that the text shows the case's speed whatever update_speed() worked out from
    // the samples.
    stats.speed = c.speed;
    EXPECT_EQ(download_text(1, QStringLiteral("file.bin"), stats, c.item_done, c.error),
              QString::fromUtf8(c.expected));
}

constexpr qint64 MB = 1024 * 1024;

// In "running", 9MB are left at 1MB/s, which gives 0:09, and 1 of 10MB gives 10%. In "hours", 3600
// * 1024 bytes at 1024 bytes per second take 3600 seconds, shown as 1:00:00, and the same size
// divided by 1024 * 1024 is 3.52MB. 125 of 1000 is 12.5%, which becomes 12 and not 13. With a
// known size but no samples the remaining time is "?". A failed item drops speed and remaining
// time when its size is known, and keeps the speed when it is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadTextTest,
    ::testing::Values(
        TextCase{"running", MB, 10 * MB, double(MB), {double(MB)}, false, std::nullopt,
                 "1: file.bin [  1.00MB/s| 0:09|10%|1.00MB/10.00MB]"},
        TextCase{"done", 10 * MB, 10 * MB, 0, {}, true, std::nullopt, "1: file.bin [100%|10.00MB]"},
        TextCase{"unknown size", 3 * MB, std::nullopt, double(MB), {}, false, std::nullopt,
                 "1: file.bin [  1.00MB/s|3.00MB]"},
        TextCase{"no samples yet", 0, 1000, 0, {}, false, std::nullopt,
                 "1: file.bin [   0.00B/s|    ?| 0%|0.00B/1000.00B]"},
        TextCase{"half rounds to even", 125, 1000, 0, {}, false, std::nullopt,
                 "1: file.bin [   0.00B/s|    ?|12%|125.00B/1000.00B]"},
        TextCase{"failed", 5, 10, 0, {}, true, QStringLiteral("Connection refused"),
                 "1: file.bin [50%|10.00B] - Connection refused"},
        TextCase{"failed without size", 7, std::nullopt, 0, {}, true, QStringLiteral("boom"),
                 "1: file.bin [   0.00B/s|7.00B] - boom"},
        TextCase{"nothing known", std::nullopt, std::nullopt, 0, {}, false, std::nullopt,
                 "1: file.bin [   0.00B/s|?.??B]"},
        TextCase{"size known nothing arrived", std::nullopt, 1000, 0, {}, false, std::nullopt,
                 "1: file.bin [   0.00B/s|    ?| 0%|?.??B/1000.00B]"},
        TextCase{"hours", 0, 3600 * 1024, 1024, {1024}, false, std::nullopt,
                 "1: file.bin [  1.00kB/s|1:00:00| 0%|0.00B/3.52MB]"}),
    [](const ::testing::TestParamInfo<TextCase> &info) {
        // GoogleTest accepts letters, digits and underscores in a parameter name, so "no samples
        // yet" becomes "no_samples_yet". Two cases with the same name would be rejected.
        QString name = QString::fromUtf8(info.param.name);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        return name.toStdString();
    });

// Old speed samples have to drop out, otherwise the list would grow for as long as a download runs
// and early speeds would weigh on the estimate.
TEST(DownloadStats, SampleWindowKeepsThirtySeconds)
{
    DownloadItemStats stats;
    // Five samples more than the window holds, so the size check below fails if the oldest ones
    // are kept.
    for (int i = 1; i <= speed_samples + 5; ++i) {
        stats.on_download_progress(i * 1000, 1000000);
        stats.update_speed();
    }
    EXPECT_EQ(stats.samples().size(), speed_samples);
    // The last report was (speed_samples + 5) * 1000 of 1000000 bytes. finish() has to give 100%
    // without a further report that reaches the total.
    stats.finish();
    EXPECT_EQ(stats.percentage(), 100.0);
}

TEST(DownloadStats, FinishedDownloadOfUnknownSize)
{
    // Until it ends nobody knows how much of it arrived; then all of it did.
    DownloadItemStats stats;
    EXPECT_EQ(stats.percentage(), std::nullopt);
    // Bytes without a total still give no percentage, so callers have to handle an empty value
    // during the whole transfer.
    stats.on_download_progress(3 * 1024, -1);
    EXPECT_EQ(stats.percentage(), std::nullopt);
    stats.finish();
    EXPECT_EQ(stats.percentage(), 100.0);
    // With no size ever announced, the size shown is the number of bytes received: 3 * 1024 gives
    // 3.00kB.
    EXPECT_EQ(download_text(1, QStringLiteral("file.bin"), stats, true, std::nullopt),
              QStringLiteral("1: file.bin [100%|3.00kB]"));
    // Zero bytes received of an unknown size is the edge case of a percentage: 0 divided by 0 has
    // to come out as 100% here.
    DownloadItemStats empty;
    empty.finish();
    EXPECT_EQ(download_text(1, QStringLiteral("file.bin"), empty, true, std::nullopt),
              QStringLiteral("1: file.bin [100%|0.00B]"));
}

// ---------------------------------------------------------------- file names

class DownloadPathTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, since the tests use the global configuration.
    static void SetUpTestSuite() { test::init_program_environment(); }
    // Drops the settings a test made, which would otherwise carry over into the next test in the
    // same process.
    void TearDown() override { config::instance().clear(); }
};

// Covers the ways a name is made: joined to a directory, cut to length, and derived from a page
// title or a URL.
TEST_F(DownloadPathTest, FileNames)
{
    const QString long_stem(300, QLatin1Char('x'));
    const struct
    {
        QString given;
        QString expected;
    } names[] = {
        {QStringLiteral("a/b"), QStringLiteral("a_b")},
        {QStringLiteral("../../.bashrc"), QStringLiteral(".._.._.bashrc")},
    };
    // A name supplied from outside has to end up as one visible path component. With its slashes
    // kept, "../../.bashrc" would lead out of the target directory, and with a leading dot the
    // file would be hidden.
    for (const auto &c : names) {
        const QString name = QFileInfo(*create_full_filename(c.given, QStringLiteral("/tmp/"))).fileName();
        EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
        EXPECT_FALSE(name.contains(QLatin1Char('/')));
    }
    // The second argument decides the result. A directory gets the cleaned name appended, a full
    // file path is taken as it is and the name is ignored, and a relative path gives no result.
    EXPECT_EQ(*create_full_filename(QStringLiteral("a/b"), QStringLiteral("/tmp/")), QStringLiteral("/tmp/a_b"));
    EXPECT_EQ(*create_full_filename(QStringLiteral("x"), QStringLiteral("/tmp/y.bin")), QStringLiteral("/tmp/y.bin"));
    EXPECT_EQ(create_full_filename(QStringLiteral("x"), QStringLiteral("relative")), std::nullopt);

    // The name is 307 characters long before shortening. The cut has to come out of the stem, so
    // that the last extension survives.
    const QString shortened = sanitize_filename(long_stem + QStringLiteral(".tar.gz"), QStringLiteral("_"), true);
    EXPECT_LE(shortened.toUtf8().size(), max_filename_bytes);
    EXPECT_TRUE(shortened.endsWith(QStringLiteral(".gz")));
    // 200 characters of two bytes each plus ".pdf" make 404 bytes. The limit counts bytes, so a
    // check on the number of characters would let a name through that is twice as long as it
    // looks.
    const QString multibyte = sanitize_filename(QString(200, QChar(0x00e9)) + QStringLiteral(".pdf"),
                                                QStringLiteral("_"), true);
    EXPECT_LE(multibyte.toUtf8().size(), max_filename_bytes);
    EXPECT_TRUE(multibyte.endsWith(QStringLiteral(".pdf")));

    // A title is used for URLs that look like web pages, such as "/view.php", and gets ".html"
    // appended. The colon stays under the Posix rules and becomes "_" under the Windows rules.
    EXPECT_EQ(suggested_fn_from_title(QStringLiteral("/view.php"), QStringLiteral("Report: Q3"), FilenameRules::Posix),
              QStringLiteral("Report: Q3.html"));
    EXPECT_EQ(suggested_fn_from_title(QStringLiteral("/view.php"), QStringLiteral("Report: Q3"), FilenameRules::Windows),
              QStringLiteral("Report_ Q3.html"));
    // A title that already ends in a page extension gets no second one, and the comparison ignores
    // case.
    EXPECT_EQ(suggested_fn_from_title(QStringLiteral("/a.htm"), QStringLiteral("page.HTM"), FilenameRules::Posix),
              QStringLiteral("page.HTM"));
    // There is no suggestion when the URL names another kind of file, here a PDF, or when the
    // title is empty. The caller then has to find a name elsewhere.
    EXPECT_EQ(suggested_fn_from_title(QStringLiteral("/file.pdf"), QStringLiteral("t"), FilenameRules::Posix), std::nullopt);
    EXPECT_EQ(suggested_fn_from_title(QStringLiteral("/"), QString(), FilenameRules::Posix), std::nullopt);

    // Neither URL has a file name in it, yet the fallback name stays unused: the first takes its
    // name from the host, the second takes its extension from the media type in the data URL.
    EXPECT_EQ(urlutils::filename_from_url(QUrl(QStringLiteral("https://example.com/")), QStringLiteral("tarnwick-download")),
              QStringLiteral("example.com.html"));
    EXPECT_EQ(urlutils::filename_from_url(QUrl(QStringLiteral("data:text/plain,hello")), QStringLiteral("tarnwick-download")),
              QStringLiteral("download.txt"));
}

// Three outcomes have to be told apart: a name, no name in a well-formed header, and a malformed
// header, which throws.
TEST_F(DownloadPathTest, ContentDisposition)
{
    // The encoded filename* wins over a plain filename even when the plain one comes first.
    // Numbered pieces are joined in order, so "long" and "name.txt" give "longname.txt", and
    // encoded and plain pieces can be mixed. Of two equal parameters the first counts. %C3%A9 is
    // decoded as UTF-8 into one character.
    const struct
    {
        QByteArray header;
        std::optional<QString> expected;
    } cases[] = {
        {"attachment; filename*=UTF-8''na%C3%AFve.txt", QStringLiteral("na\u00efve.txt")},
        {"attachment; filename=\"plain.txt\"", QStringLiteral("plain.txt")},
        {"attachment; filename=\"a.txt\"; filename*=UTF-8''b%20c.txt", QStringLiteral("b c.txt")},
        {"attachment; filename*0=\"long\"; filename*1=\"name.txt\"", QStringLiteral("longname.txt")},
        {"attachment; filename*0*=UTF-8''%C3%A9; filename*1=\".txt\"", QStringLiteral("\u00e9.txt")},
        {"attachment; filename=\"first.txt\"; filename=\"second.txt\"", QStringLiteral("first.txt")},
        {"inline", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(filename_from_content_disposition(c.header), c.expected) << c.header.constData();
    // A quoted value that is not closed is an error and does not yield the part read so far. The
    // same goes for a byte outside ASCII in a parameter name. Callers that read headers from a
    // server therefore have to catch ValueError.
    EXPECT_THROW(filename_from_content_disposition("attachment; filename=\"open.txt"), ValueError);
    EXPECT_THROW(filename_from_content_disposition("attachment; filename*\xb2=x"), ValueError);
}

TEST_F(DownloadPathTest, TemporaryFileNames)
{
    // The letters, digits and extension add up to 60 characters, which the next line verifies
    // because the expected split below depends on it.
    const QString name = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRST.pdf");
    ASSERT_EQ(name.size(), 60);
    std::unique_ptr<QFile> file = temp_download_manager().get_tmpfile(name);
    const QString base = QFileInfo(file->fileName()).fileName();
    // The long name is cut in the middle: 23 characters from the front, three dots and 24 from the
    // end make 50, and the extension survives. The check looks at the end because what stands
    // before the underscore differs from run to run.
    EXPECT_TRUE(base.endsWith(QStringLiteral("_") + name.left(23) + QStringLiteral("...") + name.right(24)))
        << base.toStdString();
    EXPECT_TRUE(QFileInfo(file->fileName()).dir().dirName().startsWith(QStringLiteral("tarnwick-downloads-")));
    EXPECT_FALSE(QFileInfo(file->fileName()).permissions() & QFileDevice::WriteOther);
    // Taken before the cleanup, because the check after it needs the path of the directory that
    // was in use.
    const QString directory = temp_download_manager().directory();
    // The temporary file is still open at this point. On POSIX systems an open file can be
    // unlinked, so the directory can go regardless.
    temp_download_manager().cleanup();
    EXPECT_FALSE(QFileInfo::exists(directory));
}

// A remembered directory takes precedence over the configured one until the setting is changed, at
// which point it is forgotten.
TEST_F(DownloadPathTest, RememberedDirectory)
{
    QTemporaryDir dir;
    config::instance().set_obj(QStringLiteral("downloads.location.directory"), dir.path());
    config::instance().set_obj(QStringLiteral("downloads.location.remember"), true);
    init_last_used_directory();
    set_last_used_directory(QStringLiteral("/tmp"));
    EXPECT_EQ(download_dir(), QStringLiteral("/tmp"));
    // Creates the new directory first, so that the setting below names one that exists.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    // Changing the setting is what discards "/tmp". If the remembered directory stayed, the user's
    // new setting would have no visible effect.
    config::instance().set_obj(QStringLiteral("downloads.location.directory"), dir.path() + QStringLiteral("/sub"));
    EXPECT_EQ(last_used_directory(), std::nullopt);
    EXPECT_EQ(download_dir(), dir.path() + QStringLiteral("/sub"));
}

// ---------------------------------------------------------------- QtNetwork downloads

class NetworkDownloadTest : public downloads_testutil::DownloadDirectoryTest
{
protected:
    // The base class goes first, because it points the download settings at the temporary
    // directory and turns the prompt off before the manager is built.
    void SetUp() override
    {
        DownloadDirectoryTest::SetUp();
        manager = new QtNetworkDownloadManager();
        model = new DownloadModel(manager);
        // Counts down through redirects: "/chain?n=2" leads to n=1, then to n=0, which answers
        // with the body. A value of n thus means n redirects and n + 1 requests.
        server.route(QStringLiteral("/chain"), [this](const test::HttpServer::Request &request) {
            // A missing or unreadable n is read as 0 and leads straight to the final body.
            const int left = QUrlQuery(request.url).queryItemValue(QStringLiteral("n")).toInt();
            test::HttpServer::Response response;
            if (left > 0) {
                response.status = 302;
                response.headers.insert("Location", server.url(QStringLiteral("/chain?n=%1").arg(left - 1)).toEncoded());
                // A redirect normally has no body worth keeping. This one has some, so that a test
                // can notice it ending up in the file.
                response.body = "redirect body";
            } else {
                response.content_type = "application/octet-stream";
                response.body = "final body";
            }
            return response;
        });
    }

    void TearDown() override
    {
        // The model was built on the manager and goes first, so that it does not outlive the
        // object it refers to.
        delete model;
        delete manager;
        DownloadDirectoryTest::TearDown();
    }

    // Runs the download to its end.
    QtNetworkDownloadItem *download(const QUrl &url, const QString &name, int timeout_ms = 20000)
    {
        // With the path given there is no question to answer. The function returns a value, so
        // GoogleTest's ASSERT macros cannot be used here: on failure it goes on, and may return
        // null or an item that is still running after the timeout.
        QtNetworkDownloadItem *item = manager->get(url, DownloadTarget(FileDownloadTarget{path(name)}));
        EXPECT_NE(item, nullptr);
        if (item)
            EXPECT_TRUE(test::wait_until([item] { return item->done; }, timeout_ms));
        return item;
    }

    test::HttpServer server;
    // Both are created in SetUp() and deleted in TearDown(), so download numbers start at 1 in
    // every test.
    QtNetworkDownloadManager *manager = nullptr;
    DownloadModel *model = nullptr;
};

// The body is large enough to arrive in many pieces, so lost, repeated or swapped pieces would
// change the hash.
TEST_F(NetworkDownloadTest, LargeFileArrivesByteForByte)
{
    const QByteArray body = random_bytes(50 * 1024 * 1024);
    // The handler refers to the local body instead of copying it. That works because the body
    // lives until the test ends and requests are served while the test waits.
    server.route(QStringLiteral("/big.bin"), [&body](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.content_type = "application/octet-stream";
        response.body = body;
        return response;
    });
    // Allows two minutes instead of the default 20 seconds because of the 50MB.
    QtNetworkDownloadItem *item = download(server.url(QStringLiteral("/big.bin")), QStringLiteral("big.bin"), 120000);
    ASSERT_TRUE(item->successful) << item->error_msg.value_or(QString()).toStdString();
    EXPECT_EQ(file_hash(path(QStringLiteral("big.bin"))), sha256(body));
    EXPECT_EQ(item->text(), QStringLiteral("1: big.bin [100%|50.00MB]"));
    EXPECT_EQ(model->rowCount(), 1);
    // A successful download has no tooltip. The role carries the error message of a failed one.
    EXPECT_EQ(model->data(model->index(0), Qt::ToolTipRole), QVariant());
}

// A write error has to end the download with the system's own message instead of being dropped.
TEST_F(NetworkDownloadTest, FullDiskFailsTheDownload)
{
    server.route(QStringLiteral("/some.bin"), [](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.content_type = "application/octet-stream";
        response.body = random_bytes(3 * 1024 * 1024);
        return response;
    });
    // On Linux this device can be opened for writing, but writes to it fail with "no space left",
    // which imitates a full disk without filling one.
    QFile full(QStringLiteral("/dev/full"));
    // With buffering, QFile could accept the data and meet the error later, at a flush.
    // Unbuffered, the write itself fails.
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QtNetworkDownloadItem *item = manager->get(server.url(QStringLiteral("/some.bin")),
                                               DownloadTarget(FileObjDownloadTarget{&full}));
    ASSERT_TRUE(item);
    ASSERT_TRUE(test::wait_until([item] { return item->done; }, 20000));
    EXPECT_FALSE(item->successful);
    EXPECT_EQ(item->error_msg.value_or(QString()), QStringLiteral("No space left on device"));
}

// Tests both sides of the limit: 11 redirects are followed, the twelfth ends the download.
TEST_F(NetworkDownloadTest, RedirectLimit)
{
    QtNetworkDownloadItem *eleven = download(server.url(QStringLiteral("/chain?n=11")), QStringLiteral("eleven"));
    EXPECT_TRUE(eleven->successful) << eleven->error_msg.value_or(QString()).toStdString();
    EXPECT_EQ(eleven->redirects(), 11);
    QFile file(path(QStringLiteral("eleven")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bodies of the redirect replies never reach the file.
    EXPECT_EQ(file.readAll(), QByteArray("final body"));

    // Created after the first download, so the messages searched below come from the second one.
    test::MessageRecorder messages;
    QtNetworkDownloadItem *twelve = download(server.url(QStringLiteral("/chain?n=12")), QStringLiteral("twelve"));
    EXPECT_FALSE(twelve->successful);
    EXPECT_EQ(twelve->error_msg, QStringLiteral("Maximum redirection count reached!"));
    EXPECT_TRUE(messages.texts(MessageLevel::error).contains(QStringLiteral("Download error: Maximum redirection count reached!")));
    // A failed download leaves no file behind, not even an empty one.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("twelve"))));
    // Row 1 is the second download. Rows count from 0 while the number in the display text counts
    // from 1.
    EXPECT_EQ(model->data(model->index(1), Qt::ToolTipRole).toString(), QStringLiteral("Maximum redirection count reached!"));
    EXPECT_EQ(model->data(model->index(1), Qt::BackgroundRole).value<QColor>(), QColor(QStringLiteral("#d01010")));
}

TEST_F(NetworkDownloadTest, RedirectToItselfHitsTheLimit)
{
    // However the server names the same URL again, each answer is a
    // redirect like any other.
    const struct
    {
        // Three ways to name the same URL: in full, as an absolute path, and as an empty query,
        // which is resolved against the current path. A loop check that compared the text of the
        // header would treat them differently.
        const char *route;
        QByteArray location;
    } cases[] = {
        {"/loop", server.url(QStringLiteral("/loop")).toEncoded()},
        {"/relative-loop", "/relative-loop"},
        {"/query-loop", "?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.route);
        const QString route = QString::fromUtf8(c.route);
        // The handler keeps its own copy of the header value, as the server holds on to it after
        // this round.
        server.route(route, [location = c.location](const test::HttpServer::Request &) {
            test::HttpServer::Response response;
            response.status = 302;
            response.headers.insert("Location", location);
            return response;
        });
        test::MessageRecorder messages;
        QtNetworkDownloadItem *item = download(server.url(route), route.mid(1));
        EXPECT_FALSE(item->successful);
        EXPECT_EQ(item->error_msg, QStringLiteral("Maximum redirection count reached!"));
        // The first request and the max_redirects + 1 redirects that are followed each reach the
        // server; the answer to the last one is refused. With 11 redirects followed that makes 12
        // requests.
        EXPECT_EQ(server.hits(route), QtNetworkDownloadItem::max_redirects + 2);
        EXPECT_TRUE(messages.texts(MessageLevel::error).contains(QStringLiteral("Download error: Maximum redirection count reached!")));
        // Hidden and system entries are listed too, so a partial file under a temporary name would
        // show up.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
        model->download_clear();
    }
}

// Redirects may lead to http and https, but not to local files, other protocols or the program's
// own pages, and not from https down to http. Each refusal leaves no file behind.
TEST_F(NetworkDownloadTest, UnsafeRedirectsAreRefused)
{
    const QByteArray locations[] = {"file:///etc/passwd", "ftp://127.0.0.1:1/file.txt", "tarn://version"};
    for (const QByteArray &location : locations) {
        SCOPED_TRACE(location.constData());
        // The same route is registered again in each round with that round's target.
        server.route(QStringLiteral("/unsafe"), [location](const test::HttpServer::Request &) {
            test::HttpServer::Response response;
            response.status = 302;
            response.headers.insert("Location", location);
            response.body = "redirect body";
            return response;
        });
        // The message shows the target as a URL made for display, so the expected text is built by
        // the same conversion.
        const QString refused = QStringLiteral("Refusing to follow redirect to %1: only http and https are allowed")
                                    .arg(QUrl::fromEncoded(location).toDisplayString());
        QtNetworkDownloadItem *item = download(server.url(QStringLiteral("/unsafe")), QStringLiteral("unsafe"));
        EXPECT_FALSE(item->successful);
        EXPECT_EQ(item->error_msg, refused);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());

        // A download to be opened or shown gets a temporary file at once;
        // that goes too.
        const DownloadTarget temporary[] = {OpenFileDownloadTarget{QStringLiteral("true")}, PDFJSDownloadTarget{}};
        for (const DownloadTarget &target : temporary) {
            SCOPED_TRACE(target_text(target).toStdString());
            // These targets have no path chosen by the user, so the manager picks a temporary file
            // before any data arrives.
            QtNetworkDownloadItem *opened = manager->get(server.url(QStringLiteral("/unsafe")), target);
            ASSERT_TRUE(opened);
            // Stops here if there is no file name, since the lines below dereference it.
            ASSERT_TRUE(opened->filename());
            EXPECT_TRUE(QFileInfo::exists(*opened->filename()));
            ASSERT_TRUE(test::wait_until([opened] { return opened->done; }, 10000));
            EXPECT_EQ(opened->error_msg, refused);
            EXPECT_FALSE(QFileInfo::exists(*opened->filename()));
        }
        // Empties the list before the next round, so the pointers taken in this one must not be
        // used afterwards.
        model->download_clear();
    }

    // https -> http
    test::HttpServer secure;
    const auto [certificate, key] = test::HttpServer::self_signed_certificate(dir.path());
    secure.use_tls(certificate, key);
    // This address would deliver a complete file if the redirect were followed, so a failure can
    // only come from the refusal.
    const QByteArray plain = server.url(QStringLiteral("/chain?n=0")).toEncoded();
    secure.route(QStringLiteral("/down"), [plain](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.status = 301;
        response.headers.insert("Location", plain);
        return response;
    });
    // A self-signed certificate is an error for Qt. Without ignoring it in this test, the download
    // would end at the TLS handshake and the redirect would not be reached.
    QObject::connect(manager->network_manager(), &QNetworkAccessManager::sslErrors,
                     [](QNetworkReply *reply, const QList<QSslError> &) { reply->ignoreSslErrors(); });
    QtNetworkDownloadItem *downgraded = download(secure.url(QStringLiteral("/down")), QStringLiteral("down"));
    EXPECT_FALSE(downgraded->successful);
    EXPECT_EQ(downgraded->error_msg,
              QStringLiteral("Refusing to follow redirect from https to http: ") + QString::fromUtf8(plain));
    // Shows that the refusal comes before the connection: the plain server did not receive a
    // single request.
    EXPECT_EQ(server.hits(QStringLiteral("/chain")), 0);
}

// Sends the first half of a body at once and the rest when asked to.
class HalfServer : public QObject
{
public:
    explicit HalfServer(QByteArray body) : m_body(std::move(body))
    {
        // No port is given, so the system picks a free one, which url() then reads back.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_socket = m_server.nextPendingConnection();
            connect(m_socket, &QTcpSocket::readyRead, this, [this] {
                // Waits for the blank line that ends the request's head. The flag keeps later data
                // on the same connection from triggering a second answer.
                if (!m_socket->readAll().contains("\r\n\r\n") || m_sent_head)
                    return;
                m_sent_head = true;
                // Announces the length of the whole body, so after the first half the client knows
                // that more is to come and keeps the download open.
                m_socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                "Content-Length: " + QByteArray::number(m_body.size()) +
                                "\r\nConnection: close\r\n\r\n");
                // Both halves split at size / 2, rounded down. For 5 bytes, 2 go out now and
                // send_rest() sends the remaining 3.
                m_socket->write(m_body.left(m_body.size() / 2));
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/half.bin").arg(m_server.serverPort())); }
    void send_rest()
    {
        // Needs a client that is already connected, because the socket pointer is null until then.
        m_socket->write(m_body.mid(m_body.size() / 2));
        // Qt closes the connection once the data still waiting has been written, so the second
        // half is not cut off.
        m_socket->disconnectFromHost();
    }

private:
    QByteArray m_body;
    QTcpServer m_server;
    // The socket belongs to the server object. This pointer turns null when the socket is deleted.
    QPointer<QTcpSocket> m_socket;
    bool m_sent_head = false;
};

// A long name has to be shortened wherever it comes from: the URL, a header, or the suggestion
// offered in the question.
TEST_F(NetworkDownloadTest, LongFileNamesAreShortened)
{
    // 300 bytes, too long for any file system; the second one in two-byte
    // characters.
    const QString from_url = QString(296, QLatin1Char('u')) + QStringLiteral(".txt");
    // 148 characters of two bytes plus the 4 of ".pdf" make 300 bytes, though only 152 characters.
    const QString from_header = QString(148, QChar(0x00e9)) + QStringLiteral(".pdf");
    const QByteArray body = "content";
    const QString long_path = QLatin1Char('/') + from_url;
    server.route(long_path, [&body](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.content_type = "text/plain";
        response.body = body;
        return response;
    });
    server.route(QStringLiteral("/disposition"), [&](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.content_type = "application/pdf";
        response.headers.insert("Content-Disposition",
                                "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(from_header));
        response.body = body;
        return response;
    });
    // The pointers turn null when a question is deleted, so the list can be kept without owning
    // the questions.
    QVector<QPointer<Question>> asked;
    // The lambda refers to a local variable and has no context object that would end the
    // connection. It is therefore disconnected by hand at the end of the test.
    auto connection = QObject::connect(&message::global_bridge(), &message::GlobalMessageBridge::ask_question,
                                       [&asked](Question *question, bool) { asked.append(question); });
    const struct
    {
        const char *name;
        QString given;
        std::function<QtNetworkDownloadItem *()> start;
    } cases[] = {
        {"from the URL", from_url, [&] { return manager->get(server.url(long_path)); }},
        {"from Content-Disposition", from_header,
         [&] {
             // A reply handed over once its headers are in.
             QNetworkReply *reply =
                 manager->network_manager()->get(QNetworkRequest(server.url(QStringLiteral("/disposition"))));
             // The file name is in the headers, so fetch() must not be called before they have
             // arrived.
             EXPECT_TRUE(test::wait_until([reply] { return reply->hasRawHeader("Content-Disposition"); }, 10000));
             return manager->fetch(reply);
         }},
        {"suggested in the question", from_url,
         [&] {
             // The prompt stays on from here on. That has no effect on the other cases, because
             // this one runs last.
             config::instance().set_obj(QStringLiteral("downloads.location.prompt"), true);
             config::instance().set_obj(QStringLiteral("downloads.location.suggestion"), QStringLiteral("both"));
             QtNetworkDownloadItem *item = manager->get(server.url(long_path));
             EXPECT_EQ(asked.size(), 1);
             // Reading asked[0] from an empty list would end the program, and an ASSERT cannot be
             // used in a lambda that returns a value.
             if (asked.size() != 1)
                 return item;
             // The name offered is the shortened one, and taking it works.
             const QString suggested = asked[0]->default_value().toString();
             // With the suggestion set to "both", the default answer contains the directory as
             // well as the name.
             EXPECT_EQ(QFileInfo(suggested).absolutePath(), dir.path());
             EXPECT_LE(QFile::encodeName(QFileInfo(suggested).fileName()).size(), max_filename_bytes);
             asked[0]->set_answer(QVariant::fromValue(DownloadTarget(FileDownloadTarget{suggested})));
             asked[0]->done();
             return item;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        QtNetworkDownloadItem *item = c.start();
        ASSERT_TRUE(item);
        ASSERT_TRUE(test::wait_until([item] { return item->done; }, 20000));
        EXPECT_TRUE(item->successful) << item->error_msg.value_or(QString()).toStdString();
        const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        // Requires a single file, since the name that was chosen is read back from the directory
        // and not predicted.
        ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
        const QString name = files.first();
        EXPECT_EQ(item->basename, name);
        EXPECT_LE(QFile::encodeName(name).size(), max_filename_bytes);
        // It keeps its extension and as much of the rest as fits.
        EXPECT_EQ(QFileInfo(name).suffix(), QFileInfo(c.given).suffix());
        EXPECT_TRUE(c.given.startsWith(QFileInfo(name).completeBaseName())) << name.toStdString();
        // The name may not be cut by much more than needed. A few bytes of slack are allowed,
        // because a two-byte character that does not fit leaves a byte unused.
        EXPECT_GT(QFile::encodeName(name).size(), max_filename_bytes - 8);
        EXPECT_EQ(file_hash(path(name)), sha256(body));
        // The next round counts the files in this directory again and expects one.
        QFile::remove(path(name));
        model->download_clear();
    }
    QObject::disconnect(connection);
}

// The transfer begins while the user is still thinking. What has arrived by then is held in memory
// and must come before the rest in the file.
TEST_F(NetworkDownloadTest, DataArrivingWhileAskedIsWrittenFirst)
{
    config::instance().set_obj(QStringLiteral("downloads.location.prompt"), true);
    const QByteArray body = random_bytes(64 * 1024);
    HalfServer half(body);
    QPointer<Question> asked;
    auto connection = QObject::connect(&message::global_bridge(), &message::GlobalMessageBridge::ask_question,
                                       [&asked](Question *question, bool) { asked = question; });
    QtNetworkDownloadItem *item = manager->get(half.url());
    // The question is asked during get() itself, so no waiting is needed.
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->title(), QStringLiteral("Save file to:"));
    EXPECT_EQ(asked->text(), QStringLiteral("Please enter a location for <b>%1</b>").arg(half.url().toDisplayString()));
    // The default answer here is the directory alone, without a file name.
    EXPECT_EQ(asked->default_value().toString(), dir.path() + QStringLiteral("/"));
    // Meanwhile the data trickles into memory.
    ASSERT_TRUE(test::wait_until([item] { return item->buffer().size() >= 2048 || item->done; }, 5000));
    ASSERT_FALSE(item->done) << item->error_msg.value_or(QString()).toStdString();
    asked->set_answer(QVariant::fromValue(DownloadTarget(FileDownloadTarget{path(QStringLiteral("chosen.bin"))})));
    asked->done();
    // Answering moves the held data to the file before done() returns. Without that, the second
    // half could be written ahead of the first.
    EXPECT_TRUE(item->buffer().isEmpty());
    half.send_rest();
    ASSERT_TRUE(test::wait_until([item] { return item->done; }, 10000));
    EXPECT_TRUE(item->successful);
    // The hash covers the order of the two halves, not just their size.
    EXPECT_EQ(file_hash(path(QStringLiteral("chosen.bin"))), sha256(body));
    QObject::disconnect(connection);
}

// Goes through three questions in a row. The list of questions is not cleared in between, so the
// expected count rises by one each time.
TEST_F(NetworkDownloadTest, QuestionsAboutThePath)
{
    QVector<QPointer<Question>> asked;
    auto connection = QObject::connect(&message::global_bridge(), &message::GlobalMessageBridge::ask_question,
                                       [&asked](Question *question, bool) { asked.append(question); });
    // A missing directory: "no" cancels and leaves nothing behind.
    const QString missing = path(QStringLiteral("missing/file.bin"));
    // Declining deletes the download later on, so the pointer has to be one that notices.
    QPointer<QtNetworkDownloadItem> item =
        manager->get(server.url(QStringLiteral("/chain?n=0")), DownloadTarget(FileDownloadTarget{missing}));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0]->title(), QStringLiteral("Create directory?"));
    EXPECT_EQ(asked[0]->text(), QStringLiteral("<b>%1/</b> does not exist. Create it?").arg(path(QStringLiteral("missing"))));
    asked[0]->set_answer(false);
    asked[0]->done();
    // The row goes away through the event loop and not during done(), hence the wait.
    EXPECT_TRUE(test::wait_until([this] { return model->rowCount() == 0; }));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("missing"))));

    // An existing file: "Overwrite existing file?".
    QFile existing(path(QStringLiteral("exists.bin")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();
    manager->get(server.url(QStringLiteral("/chain?n=0")), DownloadTarget(FileDownloadTarget{existing.fileName()}));
    ASSERT_EQ(asked.size(), 2);
    ASSERT_TRUE(asked[1]);
    EXPECT_EQ(asked[1]->title(), QStringLiteral("Overwrite existing file?"));
    asked[1]->set_answer(false);
    asked[1]->done();
    // Declining must leave the old content untouched, so the file is read back and not merely
    // checked for existence.
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("old"));
    existing.close();

    // Two downloads to one path.
    server.route(QStringLiteral("/slow"), [](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        // The delay keeps the first download running while the second asks for the same path.
        response.delay_ms = 3000;
        response.body = "slow";
        return response;
    });
    QtNetworkDownloadItem *first = manager->get(server.url(QStringLiteral("/slow")), DownloadTarget(FileDownloadTarget{path(QStringLiteral("same"))}));
    manager->get(server.url(QStringLiteral("/slow")), DownloadTarget(FileDownloadTarget{path(QStringLiteral("same"))}));
    ASSERT_EQ(asked.size(), 3);
    ASSERT_TRUE(asked[2]);
    EXPECT_EQ(asked[2]->title(), QStringLiteral("Cancel other download?"));
    EXPECT_EQ(asked[2]->text(), QStringLiteral("<b>%1</b> is already downloading. Cancel and re-download?").arg(path(QStringLiteral("same"))));
    asked[2]->set_answer(true);
    asked[2]->done();
    // The first download is ended while the answer is handled. It is checked right away, without
    // running the event loop in between.
    EXPECT_TRUE(first->done);
    QObject::disconnect(connection);
}

// What the user's existing file becomes when a download to it does not end
// well: it stays as it was, however the download ends.
class ExistingFileTest : public NetworkDownloadTest
{
protected:
    // Prepares the file to protect, a route that succeeds, a route that breaks off, and the list
    // of questions. A test adds further routes as it needs them.
    void SetUp() override
    {
        NetworkDownloadTest::SetUp();
        QFile file(existing());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious");
        file.close();
        server.route(QStringLiteral("/new.txt"), [](const test::HttpServer::Request &) {
            test::HttpServer::Response response;
            response.content_type = "text/plain";
            response.body = QByteArray(100 * 1024, 'n');
            return response;
        });
        server.route(QStringLiteral("/cut.txt"), [](const test::HttpServer::Request &) {
            test::HttpServer::Response response;
            response.content_type = "text/plain";
            response.body = QByteArray(100 * 1024, 'c');
            // The connection breaks after 1000 of 102400 bytes, so the file would be left
            // incomplete.
            response.cut_after = 1000;
            return response;
        });
        m_connection = QObject::connect(&message::global_bridge(), &message::GlobalMessageBridge::ask_question,
                                        [this](Question *question, bool) { asked.append(question); });
    }
    void TearDown() override
    {
        // The connection's lambda uses this object, so it is cut before the base class tears down
        // the manager, which may still hold open questions.
        QObject::disconnect(m_connection);
        NetworkDownloadTest::TearDown();
    }

    QString existing() const { return path(QStringLiteral("keep.txt")); }
    QByteArray content() const
    {
        QFile file(existing());
        // A marker in place of an empty result keeps a deleted file apart from an emptied one.
        // Both are losses, but they point to different mistakes.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Includes hidden and system entries, so a temporary file next to the real one is found.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden); }

    // Starts a download onto the existing file; its overwrite question is
    // the last one asked.
    QtNetworkDownloadItem *overwrite(const QString &route)
    {
        const int before = asked.size();
        QtNetworkDownloadItem *item = manager->get(server.url(route), DownloadTarget(FileDownloadTarget{existing()}));
        EXPECT_TRUE(item);
        // Counts from the number before the call, so the helper can be used several times in one
        // test.
        EXPECT_EQ(asked.size(), before + 1);
        // The check above does not stop the helper, and last() on an empty list would end the
        // program.
        if (asked.size() == before + 1) {
            EXPECT_EQ(asked.last()->title(), QStringLiteral("Overwrite existing file?"));
        }
        return item;
    }

    static void answer(Question *question, bool yes)
    {
        // The answer has to be stored first, because done() is what makes the question hand it on.
        question->set_answer(yes);
        question->done();
    }

    QVector<QPointer<Question>> asked;

private:
    QMetaObject::Connection m_connection;
};

// Cancelling while the overwrite question is open must close the question too. A question left
// open could later be answered for a download that no longer exists.
TEST_F(ExistingFileTest, CancelledWhileAskedToOverwrite)
{
    const struct
    {
        const char *name;
        // The second case cancels by number. Number 1 is right in each round because the list is
        // empty again before the next download starts.
        std::function<void(DownloadModel *)> cancel;
    } cases[] = {
        {"download-cancel", [](DownloadModel *model) { model->download_cancel(false, std::nullopt); }},
        {"download-cancel with count", [](DownloadModel *model) { model->download_cancel(false, 1); }},
        {"download-cancel --all", [](DownloadModel *model) { model->download_cancel(true, std::nullopt); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<QtNetworkDownloadItem> item = overwrite(QStringLiteral("/new.txt"));
        QPointer<Question> question = asked.last();
        c.cancel(model);
        EXPECT_TRUE(test::wait_until([this] { return model->rowCount() == 0; }));
        // The question may already be deleted or merely completed; both mean that it no longer
        // waits for an answer.
        EXPECT_TRUE(!question || question->is_completed());
        EXPECT_EQ(content(), QByteArray("precious"));
    }
}

// The server's 404 arrives while the overwrite question is still open, so the download fails
// before anyone agreed to replace the file.
TEST_F(ExistingFileTest, RetriedAfterFailingWhileAskedToOverwrite)
{
    server.route(QStringLiteral("/gone.txt"), [](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.status = 404;
        return response;
    });
    QtNetworkDownloadItem *failed = overwrite(QStringLiteral("/gone.txt"));
    ASSERT_TRUE(test::wait_until([failed] { return failed->done; }, 10000));
    ASSERT_TRUE(failed->error_msg.has_value());
    EXPECT_EQ(content(), QByteArray("precious"));
    // Without a number the retry picks a failed download, and the one in the list is the only
    // candidate.
    model->download_retry(std::nullopt);
    // The new attempt asks again about the file, which is still there.
    ASSERT_TRUE(test::wait_until([this] { return asked.size() == 2; }));
    EXPECT_EQ(asked.last()->title(), QStringLiteral("Overwrite existing file?"));
    EXPECT_EQ(content(), QByteArray("precious"));
    // Declining cancels the new attempt, which removes it from the list.
    answer(asked.last(), false);
    EXPECT_TRUE(test::wait_until([this] { return model->rowCount() == 0; }));
    EXPECT_EQ(content(), QByteArray("precious"));
}

// Agreeing to overwrite is not enough to lose the old file: it is replaced when the new content is
// complete.
TEST_F(ExistingFileTest, ReplacedOnlyByASuccessfulDownload)
{
    server.route(QStringLiteral("/missing.txt"), [](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.status = 404;
        response.body = "not here";
        return response;
    });
    server.route(QStringLiteral("/to-ftp.txt"), [](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.status = 302;
        response.headers.insert("Location", "ftp://127.0.0.1:1/file.txt");
        return response;
    });
    // An error status, a refused redirect, a broken connection and a refused connection come
    // first. The success comes last, since it replaces the content that the other cases compare
    // with.
    const struct
    {
        const char *route;
        bool successful;
    } cases[] = {
        {"/missing.txt", false},
        {"/to-ftp.txt", false},
        {"/cut.txt", false},
        {"http://127.0.0.1:1/refused.txt", false},
        {"/new.txt", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.route);
        const QString route = QString::fromUtf8(c.route);
        QtNetworkDownloadItem *item = nullptr;
        // overwrite() adds the test server's address to a route, so a complete URL to another port
        // has to be started here.
        if (route.startsWith(QLatin1String("http:"))) {
            item = manager->get(QUrl(route), DownloadTarget(FileDownloadTarget{existing()}));
            ASSERT_FALSE(asked.isEmpty());
        } else {
            item = overwrite(route);
        }
        ASSERT_TRUE(item);
        // The user says yes in each case, so what protects the file is the outcome of the download
        // and not the answer.
        answer(asked.last(), true);
        ASSERT_TRUE(test::wait_until([item] { return item->done; }, 20000));
        EXPECT_EQ(item->successful, c.successful) << item->error_msg.value_or(QString()).toStdString();
        // An error message is present exactly when the download failed.
        EXPECT_EQ(item->error_msg.has_value(), !c.successful);
        EXPECT_EQ(content(), c.successful ? QByteArray(100 * 1024, 'n') : QByteArray("precious"));
        // Nothing half-written is left beside it.
        EXPECT_EQ(files(), QStringList{QStringLiteral("keep.txt")});
        model->download_clear();
    }
}

// Replacing a finished file works by putting a new one in its place. A pipe must be written to
// directly, or its reader would wait on an object that no longer has a name.
TEST_F(ExistingFileTest, SpecialFileIsWrittenInPlace)
{
    const QString fifo = path(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A reader keeps the pipe open, so that writing to it does not block.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Less than the pipe holds: the download writes while the test reads.
    const QByteArray body = random_bytes(16 * 1024);
    server.route(QStringLiteral("/small.bin"), [&body](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.content_type = "application/octet-stream";
        response.body = body;
        return response;
    });
    QtNetworkDownloadItem *item = manager->get(server.url(QStringLiteral("/small.bin")),
                                               DownloadTarget(FileDownloadTarget{fifo}));
    ASSERT_TRUE(item);
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.last()->title(), QStringLiteral("Overwrite special file?"));
    answer(asked.last(), true);
    QByteArray received;
    // The pipe is emptied inside the wait condition, since the test and the download take turns on
    // one event loop.
    const bool complete = test::wait_until(
        [&] {
            char chunk[4096];
            ssize_t got;
            // Ends on 0, when no writer has the pipe open, as well as on -1, when there is nothing
            // to read yet. In both cases the next round tries again.
            while ((got = ::read(reader, chunk, sizeof chunk)) > 0)
                received.append(chunk, int(got));
            // Needs both conditions: the data may be read before the item is marked as done.
            return received.size() >= body.size() && item->done;
        },
        20000);
    ::close(reader);
    // The descriptor is closed before this check, because a failed ASSERT leaves the function at
    // once.
    ASSERT_TRUE(complete) << received.size();
    EXPECT_TRUE(item->successful) << item->error_msg.value_or(QString()).toStdString();
    EXPECT_EQ(received, body);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &info), 0);
    // The path still names a pipe, so it was written to and not replaced by a regular file.
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(NetworkDownloadTest, OpenedDownloadGoesThroughATemporaryFile)
{
    const QByteArray body = random_bytes(256 * 1024, 5);
    server.route(QStringLiteral("/open.bin"), [&body](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.content_type = "application/octet-stream";
        response.body = body;
        return response;
    });
    // The opening program copies the file it is given.
    const QString copy = path(QStringLiteral("opened.bin"));
    // The placeholder {} stands for the downloaded file, so the command becomes a copy from the
    // temporary file to a path the test can inspect.
    QtNetworkDownloadItem *item = manager->get(server.url(QStringLiteral("/open.bin")),
                                               DownloadTarget(OpenFileDownloadTarget{QStringLiteral("cp {} ") + copy}));
    ASSERT_TRUE(item);
    ASSERT_TRUE(test::wait_until([item] { return item->done; }, 20000));
    ASSERT_TRUE(item->successful) << item->error_msg.value_or(QString()).toStdString();
    ASSERT_TRUE(item->filename());
    EXPECT_EQ(QFileInfo(*item->filename()).absolutePath(), temp_download_manager().directory());
    EXPECT_EQ(file_hash(*item->filename()), sha256(body));
    // The program runs as a separate process and may still be copying when the download is done,
    // so the hashes are compared until they match.
    EXPECT_TRUE(test::wait_until([&] { return file_hash(copy) == sha256(body); }, 20000));
}

TEST_F(NetworkDownloadTest, Commands)
{
    using commands::CommandError;
    // Turns the error of a command into text that can be compared. The fallback equals none of the
    // expected messages, so a missing error fails the check.
    auto error_of = [](auto &&action) -> QString {
        try {
            action();
        } catch (const CommandError &e) {
            return e.text();
        }
        return QStringLiteral("<no error>");
    };
    // Without any download, cancel and retry have different messages, and both are errors rather
    // than silent no-ops.
    EXPECT_EQ(error_of([&] { model->download_cancel(false, std::nullopt); }), QStringLiteral("There's no download!"));
    EXPECT_EQ(error_of([&] { model->download_retry(std::nullopt); }), QStringLiteral("No failed downloads!"));
    download(server.url(QStringLiteral("/chain?n=0")), QStringLiteral("one"));
    download(server.url(QStringLiteral("/chain?n=0")), QStringLiteral("two"));
    // Two downloads exist, so number 3 is out of range. Without a number, cancel refers to the
    // last download, which is why the next message names number 2.
    EXPECT_EQ(error_of([&] { model->download_cancel(false, 3); }), QStringLiteral("There's no download 3!"));
    EXPECT_EQ(error_of([&] { model->download_cancel(false, std::nullopt); }), QStringLiteral("Download 2 is already done!"));
    EXPECT_EQ(error_of([&] { model->download_cancel(false, 1); }), QStringLiteral("Download 1 is already done!"));
    EXPECT_EQ(error_of([&] { model->download_retry(1); }), QStringLiteral("Download 1 did not fail!"));
    EXPECT_TRUE(model->can_clear());

    // Deleting the first renumbers the second.
    model->download_delete(1);
    ASSERT_TRUE(test::wait_until([this] { return model->rowCount() == 1; }));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("one"))));
    // The numbers shown to the user have to stay without gaps, as commands refer to downloads by
    // them.
    EXPECT_EQ(manager->downloads().first()->index, 1);
    model->download_remove(false, std::nullopt);
    EXPECT_TRUE(test::wait_until([this] { return model->rowCount() == 0; }));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("two"))));

    // A failed download is retried in a new item.
    QtNetworkDownloadItem *failed = download(QUrl(QStringLiteral("http://127.0.0.1:1/nothing")), QStringLiteral("failed"));
    EXPECT_FALSE(failed->successful);
    model->download_retry(std::nullopt);
    EXPECT_TRUE(test::wait_until([this, failed] {
        // The old item may be deleted by now, so its address is compared but not dereferenced.
        return manager->downloads().size() == 1 && manager->downloads().first() != failed &&
               manager->downloads().first()->done;
    }));

    // :download-cancel of a running download removes it and its file.
    server.route(QStringLiteral("/slow"), [](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        // Long enough that the download is certain to be running when it is cancelled.
        response.delay_ms = 5000;
        response.body = "slow";
        return response;
    });
    model->download_clear();
    ASSERT_TRUE(test::wait_until([this] { return model->rowCount() == 0; }));
    QtNetworkDownloadItem *slow = manager->get(server.url(QStringLiteral("/slow")),
                                               DownloadTarget(FileDownloadTarget{path(QStringLiteral("slow"))}));
    ASSERT_TRUE(slow);
    ASSERT_FALSE(slow->done);
    model->download_cancel(false, std::nullopt);
    EXPECT_TRUE(test::wait_until([this] { return model->rowCount() == 0; }));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("slow"))));
    // The file of the removed download is still there, and neither the failed nor the cancelled
    // one left anything.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("two")});
}

// An open download without progress must not look finished. Each case stops at a known point,
// waits for the display to refresh, then checks text and colours.
TEST_F(NetworkDownloadTest, StalledDownloadShowsAsRunning)
{
    // Two clearly different text colours, so a download shown as finished cannot be mistaken for
    // one that has just started.
    config::instance().set_obj(QStringLiteral("colors.downloads.start.fg"), QStringLiteral("#000000"));
    config::instance().set_obj(QStringLiteral("colors.downloads.stop.fg"), QStringLiteral("#ffffff"));
    const QColor start_fg(QStringLiteral("#000000"));
    const QColor start_bg(QStringLiteral("#0000aa"));
    const QColor stop_fg(QStringLiteral("#ffffff"));
    const QColor stop_bg(QStringLiteral("#00aa00"));
    // The server sends the headers and `sent` bytes of 1000, then stalls;
    // with `announced` it told the size.
    auto stall = [this](const QString &route, int sent, bool announced) {
        server.route(route, [sent, announced](const test::HttpServer::Request &) {
            test::HttpServer::Response response;
            response.content_type = "application/octet-stream";
            response.body = QByteArray(1000, 's');
            // With 0 just the headers go out. The connection then stays open, so the client sees
            // neither an end nor an error.
            response.cut_after = sent;
            response.hold_open = true;
            response.announce_length = announced;
            return response;
        });
    };
    stall(QStringLiteral("/stall-empty"), 0, false);
    stall(QStringLiteral("/stall-empty-sized"), 0, true);
    stall(QStringLiteral("/stall-half"), 500, false);
    stall(QStringLiteral("/stall-half-sized"), 500, true);
    server.route(QStringLiteral("/stall-redirect"), [this](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.status = 302;
        response.headers.insert("Location", server.url(QStringLiteral("/stall-empty")).toEncoded());
        response.body = "redirect body";
        return response;
    });
    server.route(QStringLiteral("/whole"), [](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.content_type = "application/octet-stream";
        response.body = QByteArray(1000, 'w');
        return response;
    });
    // The speed falls while nothing arrives, so the patterns accept any number here and are strict
    // about the fields after it.
    const QString speed = QStringLiteral(" *[0-9.]+[kM]?B/s");
    // The received bytes, when the network stack reported them already.
    const QString half_unknown = speed + QStringLiteral("\\|(\\?\\.\\?\\?|500\\.00)B");
    // Two forms are accepted: nothing reported yet, or 500 of 1000 bytes as 50% with some
    // remaining time or "?".
    const QString half_known =
        speed + QStringLiteral("(\\|\\?\\.\\?\\?B|\\|( *[0-9:]+| *\\?)\\|50%\\|500\\.00B/1000\\.00B)");
    const QString nothing = speed + QStringLiteral("\\|(\\?\\.\\?\\?|0\\.00)B");
    const QString nothing_known =
        speed + QStringLiteral("(\\|\\?\\.\\?\\?B|\\|    \\?\\| 0%\\|(\\?\\.\\?\\?|0\\.00)B/1000\\.00B)");
    // How far the server must have got before the display is checked: the request came in, some
    // data reached the client, or the whole reply did.
    enum class Sent { request, data, everything };
    const struct
    {
        const char *route;
        bool prompt;
        // Reached once the server sent what it sends.
        Sent sent;
        QString text;
        bool started;  // anything arrived yet
    } cases[] = {
        {"/stall-empty", false, Sent::request, nothing, false},
        {"/stall-empty-sized", false, Sent::request, nothing_known, false},
        {"/stall-half", false, Sent::data, half_unknown, true},
        {"/stall-half-sized", false, Sent::data, half_known, true},
        {"/stall-redirect", false, Sent::request, nothing, false},
        // Still asking where to save it: all of it arrived, none is saved.
        {"/whole", true, Sent::everything,
         speed + QStringLiteral("\\|( *[0-9:]+| *\\?)\\|100%\\|1000\\.00B/1000\\.00B"), true},
        {"/stall-empty", true, Sent::request, nothing, false},
    };
    // The path questions stay open.
    QVector<QPointer<Question>> asked;
    auto connection = QObject::connect(&message::global_bridge(), &message::GlobalMessageBridge::ask_question,
                                       [&asked](Question *question, bool) { asked.append(question); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.route);
        SCOPED_TRACE(c.prompt ? "asked for the path" : "path known");
        const QString route = QString::fromUtf8(c.route);
        config::instance().set_obj(QStringLiteral("downloads.location.prompt"), c.prompt);
        // For the redirect, the request that stalls is the one to the target, so the hits are
        // counted there.
        const QString stalled = route == QLatin1String("/stall-redirect") ? QStringLiteral("/stall-empty") : route;
        // "/stall-empty" is requested in several cases, so a new hit shows as an increase and not
        // as a fixed number.
        const int before = server.hits(stalled);
        // Without a target and with the prompt on, the manager asks for a path, and the question
        // stays unanswered.
        QtNetworkDownloadItem *item = c.prompt ? manager->get(server.url(route))
                                               : manager->get(server.url(route), DownloadTarget(FileDownloadTarget{path(QStringLiteral("stalled"))}));
        ASSERT_TRUE(item);
        QSignalSpy data(item->reply(), &QNetworkReply::readyRead);
        ASSERT_TRUE(test::wait_until(
            [&] {
                switch (c.sent) {
                case Sent::request: return server.hits(stalled) > before;
                case Sent::data: return data.count() > 0;
                // The reply may be gone, so it is tested before use.
                case Sent::everything: return item->reply() && item->reply()->isFinished();
                }
                return false;
            },
            10000));
        // Two refreshes of the bar later it still shows what it has.
        QSignalSpy refreshed(manager, &AbstractDownloadManager::data_changed);
        // The periodic refresh emits -1. Waiting for two of them makes sure that the text was
        // recomputed after the data stopped.
        ASSERT_TRUE(test::wait_until([&] { return refreshed.count(QVariantList{-1}) >= 2; }, 10000));
        ASSERT_FALSE(item->done) << item->error_msg.value_or(QString()).toStdString();
        const QModelIndex index = model->index(model->rowCount() - 1);
        const QString text = model->data(index, Qt::DisplayRole).toString();
        // The pattern is anchored at both ends, so extra fields fail too. The file name is escaped
        // because characters such as a dot have a meaning in a pattern.
        const QRegularExpression expected(QStringLiteral("^%1: %2 \\[%3\\]$")
                                              .arg(model->rowCount())
                                              .arg(QRegularExpression::escape(item->basename), c.text));
        EXPECT_TRUE(expected.match(text).hasMatch()) << text.toStdString();
        const QColor fg = model->data(index, Qt::ForegroundRole).value<QColor>();
        const QColor bg = model->data(index, Qt::BackgroundRole).value<QColor>();
        EXPECT_NE(fg, stop_fg);
        EXPECT_NE(bg, stop_bg);
        // The background moves away from the start colour as data arrives, so the exact colours
        // are checked when nothing has arrived.
        if (!c.started) {
            EXPECT_EQ(fg, start_fg);
            EXPECT_EQ(bg, start_bg);
        }
        // Ends the stalled connection and any open question, so the next case starts with an empty
        // list.
        model->download_cancel(true, std::nullopt);
        ASSERT_TRUE(test::wait_until([this] { return model->rowCount() == 0; }));
    }
    // Two cases have the prompt on, and each asks once.
    EXPECT_EQ(asked.size(), 2);
    QObject::disconnect(connection);
}

// The refresh timer should cost nothing once no download is running.
TEST_F(NetworkDownloadTest, OnlyRunningDownloadsAreRefreshed)
{
    server.route(QStringLiteral("/slow"), [](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.delay_ms = 1500;
        response.body = "slow";
        return response;
    });
    QSignalSpy refreshed(manager, &AbstractDownloadManager::data_changed);
    QtNetworkDownloadItem *item = manager->get(server.url(QStringLiteral("/slow")),
                                               DownloadTarget(FileDownloadTarget{path(QStringLiteral("slow"))}));
    ASSERT_TRUE(item);
    // The limit of 1400 ms lies below the server's delay of 1500 ms, so the refresh must come
    // while the download is still waiting.
    EXPECT_TRUE(test::wait_until([&] { return refreshed.contains(QVariantList{-1}); }, 1400));
    ASSERT_TRUE(test::wait_until([item] { return item->done; }, 10000));
    // A finished download is not redrawn every refresh interval.
    refreshed.clear();
    // Waits for three intervals of 500 ms, so one late refresh alone cannot explain a pass.
    QTest::qWait(3 * 500);
    EXPECT_FALSE(refreshed.contains(QVariantList{-1})) << refreshed.size();
}

TEST_F(NetworkDownloadTest, RemoveFinished)
{
    // With 0 a finished download leaves the list without waiting. The item may be deleted from
    // then on, so the test looks at the model and the file instead.
    config::instance().set_obj(QStringLiteral("downloads.remove_finished"), 0);
    QtNetworkDownloadItem *item = manager->get(server.url(QStringLiteral("/chain?n=0")), DownloadTarget(FileDownloadTarget{path(QStringLiteral("gone"))}));
    ASSERT_TRUE(item);
    EXPECT_TRUE(test::wait_until([this] { return model->rowCount() == 0; }));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("gone"))));
}

TEST_F(NetworkDownloadTest, InMemoryDownload)
{
    // download_temp() receives no manager, so one has to be registered under this name first.
    objreg::register_object(QStringLiteral("qtnetwork-download-manager"), manager);
    std::unique_ptr<TempDownload> temp(download_temp(server.url(QStringLiteral("/chain?n=2"))));
    // Set up before the event loop runs, because the signal comes once and would otherwise be
    // missed.
    QSignalSpy finished(temp.get(), &TempDownload::finished);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(temp->successful);
    // Two redirects come before this body. Reading starts at the beginning of the data, and the
    // redirect bodies are not in it.
    EXPECT_EQ(temp->fileobj.readAll(), QByteArray("final body"));
    EXPECT_EQ(temp->fileobj.objectName(), QStringLiteral("temporary: 127.0.0.1"));
    // An in-memory download leaves the list by itself when it is done, while the caller keeps the
    // data.
    EXPECT_TRUE(test::wait_until([this] { return model->rowCount() == 0; }));
    // TearDown() deletes the manager, so the entry has to go first or the registry would hold a
    // dangling pointer.
    objreg::global_registry().remove(QStringLiteral("qtnetwork-download-manager"));
}

}  // namespace tarn::test_downloads
