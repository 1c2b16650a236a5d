/*
 * Serves files from a local HTTP server to real Qt WebEngine pages and checks what reaches the
 * disk, the download list and its bar. A page load or a click makes the engine manager add an
 * item, which the model lists beside the Qt network manager's rows and the view draws. The
 * managers come from accessor functions and are not built by the tests, so several tests compare
 * the list with its size before the load. Questions arrive over the global message bridge, and the
 * handlers connected to it settle them before they return, because the engine's request waits for
 * the answer.
 */
#include "browser/downloadmodel.h"
#include "browser/downloads.h"
#include "browser/downloadview.h"
#include "browser/qtnetworkdownloads.h"
#include "browser/webengine/webenginedownloads.h"
#include "browser/webengine/webview.h"
#include "downloads_testutil.h"
#include "config/config.h"
#include "support/httpserver.h"
#include "support/programenv.h"
#include "support/testenv.h"
#include "utils/loghandlers.h"
#include "utils/message.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

namespace tarn::test_enginedownloads {

using namespace tarn::downloads;
using downloads_testutil::file_hash;
using downloads_testutil::random_bytes;
using downloads_testutil::sha256;

TEST(EngineSuffix, Stripped)
{
    // Only a counter or a time stamp right before the extension, or at the end of the name, is
    // taken off. Words in brackets stay, and so does "(1).txt", which would be left without a
    // stem.
    const struct
    {
        const char *proposed;
        const char *expected;
    } cases[] = {
        {"file (1).pdf", "file.pdf"},
        {"file(12).txt", "file.txt"},
        {"file - 2021-01-01T10:00:00.000Z.pdf", "file.pdf"},
        {"file (1)", "file"},
        {"file.pdf", "file.pdf"},
        {"(1).txt", "(1).txt"},
        {"report (draft).pdf", "report (draft).pdf"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(strip_engine_suffix(QString::fromUtf8(c.proposed)), QString::fromUtf8(c.expected)) << c.proposed;
}

// GoogleTest builds a new fixture for each test, so the routes one test sets are gone in the next.
// The base class supplies the download directory and path().
class EngineDownloadTest : public downloads_testutil::DownloadDirectoryTest
{
protected:
    test::HttpServer server;
};

TEST_F(EngineDownloadTest, ClickedLinkArrivesByteForByte)
{
    // 50 MiB, that is 52428800 bytes, cannot arrive in one piece, so a lost or swapped chunk would
    // show in the hash.
    const QByteArray body = random_bytes(50 * 1024 * 1024, 7);
    // The handler reads body by reference, so body has to outlive the requests served here.
    server.route(QStringLiteral("/dl.bin"), [&body](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.content_type = "application/octet-stream";
        response.headers.insert("Content-Disposition", "attachment; filename=\"file.bin\"");
        response.body = body;
        return response;
    });
    server.route(QStringLiteral("/page"), [](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.body = "<a id='link' href='/dl.bin'>file</a>";
        return response;
    });
    WebEngineDownloadManager *manager = webengine_download_manager();
    DownloadModel model(qtnetwork_download_manager(), manager);
    DownloadView view(&model);
    QWebEnginePage page(webengine::default_profile());
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    page.load(server.url(QStringLiteral("/page")));
    // The script below looks up the link element, so the page has to be complete before the click.
    ASSERT_TRUE(loaded.wait(20000));
    page.runJavaScript(QStringLiteral("document.getElementById('link').click();"));
    // runJavaScript returns at once and the click takes effect later, so the new item is polled
    // for.
    ASSERT_TRUE(test::wait_until([manager] { return !manager->downloads().isEmpty(); }, 20000));
    AbstractDownloadItem *item = manager->downloads().last();
    // The model shows the rows of both managers, and the engine's manager must add exactly the one
    // started here.
    EXPECT_EQ(model.rowCount(), qtnetwork_download_manager()->downloads().size() + 1);
    EXPECT_GT(view.sizeHint().height(), 0);
    ASSERT_TRUE(test::wait_until([item] { return item->done; }, 120000));
    ASSERT_TRUE(item->successful) << item->error_msg.value_or(QString()).toStdString();
    // The name comes from the Content-Disposition header, not from the "dl.bin" in the URL.
    EXPECT_EQ(item->basename, QStringLiteral("file.bin"));
    EXPECT_EQ(file_hash(path(QStringLiteral("file.bin"))), sha256(body));

    // The bar's menu for a finished download.
    const QModelIndex index = model.index(model.rowCount() - 1);
    // The menu is chosen by position, so the centre of the last row's rectangle selects this
    // download. The unique_ptr takes over the menu and deletes it.
    std::unique_ptr<QMenu> menu(view.make_context_menu(view.visualRect(index).center()));
    ASSERT_TRUE(menu);
    QStringList entries;
    // Separators are written as "-" so that the comparison covers their place among the entries as
    // well.
    for (QAction *action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(entries, (QStringList{"Open", "Open directory", "Remove", "Copy URL", "-", "Remove all finished"}));
    model.download_clear();
    EXPECT_TRUE(test::wait_until([&model] { return model.rowCount() == 0; }));
    EXPECT_EQ(view.sizeHint().height(), 0);
}

TEST_F(EngineDownloadTest, RetryResumesAnInterruptedDownload)
{
    const QByteArray body = random_bytes(4 * 1024 * 1024, 11);
    // Half of 4194304 bytes: the first reply stops after 2097152.
    const int cut = body.size() / 2;
    bool broken = true;
    QList<QByteArray> ranges;
    // The lambda holds broken and ranges by reference, so clearing broken later changes the
    // replies of this installed route, and the test can read the Range header of each request
    // afterwards.
    server.route(QStringLiteral("/part.bin"), [&](const test::HttpServer::Request &request) {
        test::HttpServer::Response response;
        response.content_type = "application/octet-stream";
        response.headers.insert("Content-Disposition", "attachment; filename=\"part.bin\"");
        // The constant ETag tells the client that the rest still belongs to the same file, and
        // Accept-Ranges that it may ask for only that rest. Without them a retry could start again
        // from zero.
        response.headers.insert("ETag", "\"part-1\"");
        response.headers.insert("Accept-Ranges", "bytes");
        const QByteArray range = request.headers.value("range");
        ranges << range;
        if (broken) {
            // The first reply breaks off halfway; attempts to resume on
            // their own fail until the server is back.
            if (range.isEmpty()) {
                response.body = body;
                response.cut_after = cut;
            } else {
                response.status = 503;
            }
            return response;
        }
        // For "bytes=2097152-" the dash is at index 13, so mid(6, 7) gives "2097152". A request
        // without a range counts as starting at 0 and gets the whole body.
        const qsizetype from = range.startsWith("bytes=")
                                   ? range.mid(6, range.indexOf('-') - 6).toLongLong()
                                   : 0;
        // A partial reply names the last byte, not the length: starting at 2097152 it says "bytes
        // 2097152-4194303/4194304".
        if (from > 0) {
            response.status = 206;
            response.headers.insert("Content-Range", "bytes " + QByteArray::number(from) + '-' +
                                                         QByteArray::number(body.size() - 1) + '/' +
                                                         QByteArray::number(body.size()));
        }
        response.body = body.mid(from);
        return response;
    });
    WebEngineDownloadManager *manager = webengine_download_manager();
    DownloadModel model(qtnetwork_download_manager(), manager);
    QWebEnginePage page(webengine::default_profile());
    page.load(server.url(QStringLiteral("/part.bin")));
    // The URL is a download and not a page, so the test waits for the item instead of for
    // loadFinished.
    ASSERT_TRUE(test::wait_until([manager] { return !manager->downloads().isEmpty(); }, 20000));
    AbstractDownloadItem *item = manager->downloads().last();
    ASSERT_TRUE(test::wait_until([item] { return item->done; }, 60000));
    ASSERT_FALSE(item->successful);
    EXPECT_TRUE(item->error_msg.has_value());

    broken = false;
    model.download_retry(std::nullopt);
    // Checked before the event loop runs again: if the retry left done set, the wait below would
    // end at once on the old failure.
    EXPECT_FALSE(item->done);
    ASSERT_TRUE(test::wait_until([item] { return item->done; }, 60000));
    ASSERT_TRUE(item->successful) << item->error_msg.value_or(QString()).toStdString();
    // The same item carried on from where the data stopped.
    EXPECT_EQ(manager->downloads().last(), item);
    ASSERT_FALSE(ranges.isEmpty());
    EXPECT_TRUE(ranges.last().startsWith("bytes=")) << ranges.last().toStdString();
    // A restart from zero would produce the same hash, so only the Range header shows that the
    // first part was reused.
    EXPECT_NE(ranges.last(), QByteArray("bytes=0-"));
    EXPECT_EQ(file_hash(path(QStringLiteral("part.bin"))), sha256(body));

    // A finished download is not retried.
    const log::LogCapture capture(log::Level::Warning);
    item->retry();
    EXPECT_TRUE(capture.messages().contains(QStringLiteral("Refusing to retry download in state completed")))
        << capture.messages().join('|').toStdString();
}

TEST_F(EngineDownloadTest, CancelledWhileAskedToOverwrite)
{
    server.route(QStringLiteral("/keep.txt"), [](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.content_type = "application/octet-stream";
        response.headers.insert("Content-Disposition", "attachment; filename=\"keep.txt\"");
        response.body = "new content";
        return response;
    });
    const QString existing = path(QStringLiteral("keep.txt"));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("precious");
    // Closing writes the buffered text out, so the old file is complete before the download meets
    // it.
    file.close();
    WebEngineDownloadManager *manager = webengine_download_manager();
    DownloadModel model(qtnetwork_download_manager(), manager);
    // Both ways of cancelling have to settle the open question: the current download alone, and
    // all of them.
    const struct
    {
        const char *name;
        bool all;
    } cases[] = {{"download-cancel", false}, {"download-cancel --all", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The question blocks the engine's request; the download is
        // cancelled while it is open.
        QStringList titles;
        auto connection = QObject::connect(
            &message::global_bridge(), &message::GlobalMessageBridge::ask_question,
            [&](usertypes::Question *question, bool) {
                titles << question->title();
                // This runs inside the signal, while the request is still waiting. The cancel has
                // to complete the question before it returns, since nothing else here answers it.
                model.download_cancel(c.all, std::nullopt);
                EXPECT_TRUE(question->is_completed());
            });
        const int before = manager->downloads().size();
        QWebEnginePage page(webengine::default_profile());
        page.load(server.url(QStringLiteral("/keep.txt")));
        const bool asked = test::wait_until([&titles] { return !titles.isEmpty(); }, 20000);
        // The handler refers to locals of this round and a failed ASSERT leaves the function at
        // once, so the connection is cut before the result is checked.
        QObject::disconnect(connection);
        ASSERT_TRUE(asked);
        EXPECT_EQ(titles, QStringList{QStringLiteral("Overwrite existing file?")});
        // A cancelled item leaves the list instead of staying as a failed one, so the count
        // returns to its old value.
        EXPECT_TRUE(test::wait_until([manager, before] { return manager->downloads().size() == before; }));
        QFile kept(existing);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("precious"));
    }
}

TEST_F(EngineDownloadTest, LongFileNamesAreShortened)
{
    // 300 bytes, too long for any file system.
    const QString given = QString(296, QLatin1Char('e')) + QStringLiteral(".txt");
    server.route(QStringLiteral("/long"), [&given](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.content_type = "application/octet-stream";
        response.headers.insert("Content-Disposition", "attachment; filename=\"" + given.toUtf8() + '"');
        response.body = "content";
        return response;
    });
    WebEngineDownloadManager *manager = webengine_download_manager();
    DownloadModel model(qtnetwork_download_manager(), manager);
    // The first round must save without a question, the second must ask exactly once; both have to
    // end with the same shortened name.
    for (const bool prompt : {false, true}) {
        SCOPED_TRACE(prompt ? "suggested in the question" : "saved at once");
        config::instance().set_obj(QStringLiteral("downloads.location.prompt"), prompt);
        config::instance().set_obj(QStringLiteral("downloads.location.suggestion"), QStringLiteral("both"));
        // The question blocks the engine's request: it is answered with
        // what it suggests.
        QStringList suggested;
        auto connection = QObject::connect(&message::global_bridge(), &message::GlobalMessageBridge::ask_question,
                                           [&suggested](usertypes::Question *question, bool) {
                                               // The suggestion is recorded and handed back
                                               // unchanged, so the file must land at exactly the
                                               // path that was proposed.
                                               suggested << question->default_value().toString();
                                               question->set_answer(QVariant::fromValue(
                                                   DownloadTarget(FileDownloadTarget{suggested.last()})));
                                               question->done();
                                           });
        const int before = manager->downloads().size();
        QWebEnginePage page(webengine::default_profile());
        page.load(server.url(QStringLiteral("/long")));
        const bool started = test::wait_until([manager, before] { return manager->downloads().size() > before; }, 20000);
        QObject::disconnect(connection);
        ASSERT_TRUE(started);
        AbstractDownloadItem *item = manager->downloads().last();
        ASSERT_TRUE(test::wait_until([item] { return item->done; }, 20000));
        EXPECT_TRUE(item->successful) << item->error_msg.value_or(QString()).toStdString();
        EXPECT_EQ(suggested.size(), prompt ? 1 : 0);
        // Hidden files are listed too, so a temporary file left behind would also break the count
        // of one.
        const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
        const QString name = files.first();
        if (prompt) {
            EXPECT_EQ(suggested.value(0), path(name));
        }
        EXPECT_EQ(item->basename, name);
        // The limit is in bytes, so the name is measured in its encoded form and not in
        // characters.
        EXPECT_LE(QFile::encodeName(name).size(), max_filename_bytes);
        // The stem is cut and the extension kept. Each character here is one byte, so
        // max_filename_bytes - 4 letters and ".txt" fill the limit exactly.
        EXPECT_EQ(name, given.left(max_filename_bytes - 4) + QStringLiteral(".txt"));
        // The next round expects the same name and a single file in the directory, so this one has
        // to go first.
        QFile::remove(path(name));
        model.download_clear();
    }
}

TEST_F(EngineDownloadTest, StalledDownloadShowsAsRunning)
{
    // The server sends the headers of a download of unknown size and the
    // start of it (the engine looks at that before it decides), then
    // nothing more.
    server.route(QStringLiteral("/stall.bin"), [](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.content_type = "application/octet-stream";
        response.headers.insert("Content-Disposition", "attachment; filename=\"stall.bin\"");
        // Of these 4096 bytes only 1024 are sent before the connection goes quiet, and no length
        // is announced, so the client cannot work out a total.
        response.body = QByteArray(4096, 's');
        response.cut_after = 1024;
        response.hold_open = true;
        response.announce_length = false;
        return response;
    });
    config::instance().set_obj(QStringLiteral("downloads.location.prompt"), true);
    WebEngineDownloadManager *manager = webengine_download_manager();
    DownloadModel model(qtnetwork_download_manager(), manager);
    const QColor start_bg(QStringLiteral("#0000aa"));
    const QRegularExpression running(QStringLiteral("^\\d+: stall\\.bin \\[ *[0-9.]+[kM]?B/s\\|(\\?\\.\\?\\?|[0-9.]+k?)B\\]$"));
    // Nothing is known while the question is open; the answer starts it.
    QStringList asked_texts;
    QList<QColor> asked_colors;
    auto connection = QObject::connect(
        &message::global_bridge(), &message::GlobalMessageBridge::ask_question,
        [&](usertypes::Question *question, bool) {
            // The download is already the last row of the model while its question is open, so its
            // text and colour can be read before it has a target.
            const QModelIndex row = model.index(model.rowCount() - 1);
            asked_texts << model.data(row, Qt::DisplayRole).toString();
            asked_colors << model.data(row, Qt::BackgroundRole).value<QColor>();
            question->set_answer(QVariant::fromValue(DownloadTarget(FileDownloadTarget{path(QStringLiteral("stall.bin"))})));
            question->done();
        });
    const int before = manager->downloads().size();
    QWebEnginePage page(webengine::default_profile());
    page.load(server.url(QStringLiteral("/stall.bin")));
    const bool started = test::wait_until([manager, before] { return manager->downloads().size() > before; }, 20000);
    QObject::disconnect(connection);
    ASSERT_TRUE(started);
    ASSERT_EQ(asked_texts.size(), 1);
    EXPECT_TRUE(running.match(asked_texts[0]).hasMatch()) << asked_texts[0].toStdString();
    EXPECT_EQ(asked_colors.value(0), start_bg);

    // Two refreshes of the bar later it still shows what it has.
    AbstractDownloadItem *item = manager->downloads().last();
    QSignalSpy refreshed(manager, &AbstractDownloadManager::data_changed);
    // The spy is a list of argument lists, so this counts only the signals that carried -1 and
    // leaves out those with other arguments.
    ASSERT_TRUE(test::wait_until([&] { return refreshed.count(QVariantList{-1}) >= 2; }, 10000));
    ASSERT_FALSE(item->done) << item->error_msg.value_or(QString()).toStdString();
    const QModelIndex row = model.index(model.rowCount() - 1);
    const QString text = model.data(row, Qt::DisplayRole).toString();
    EXPECT_TRUE(running.match(text).hasMatch()) << text.toStdString();
    // Without a total there is no share to show, so the colour has to stay at its start value even
    // though data has arrived.
    EXPECT_EQ(model.data(row, Qt::BackgroundRole).value<QColor>(), start_bg);
    // The count starts at one, so the row count itself means the last row: with three rows, 3
    // selects row 2.
    model.download_cancel(false, model.rowCount());
    EXPECT_TRUE(test::wait_until([manager, before] { return manager->downloads().size() == before; }));
    // The engine removes what it wrote on its own time.
    EXPECT_TRUE(test::wait_until([this] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty(); }))
        << QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
}

}  // namespace tarn::test_enginedownloads
