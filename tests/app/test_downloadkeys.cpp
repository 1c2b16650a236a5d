// A download with the real program and real key presses: a link followed
// through a hint, the file name question answered with Return, the file in
// the configured directory and the finished download shown in the bar.
#include "support/programkeys.h"
#include "support/testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarn::test_downloadkeys {

// Pixels of exactly this colour in the image.
int count_pixels(const QImage &image, QRgb color)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += (row[x] & 0xffffff) == (color & 0xffffff);
    }
    return count;
}

using DownloadKeys = test::ProgramKeys;

TEST_F(DownloadKeys, HintedLinkLandsInTheDirectoryAndTheBar)
{
    QTemporaryDir downloads;
    ASSERT_TRUE(downloads.isValid());
    QByteArray body(3 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(5).fillRange(reinterpret_cast<quint32 *>(body.data()), body.size() / 4);

    server.route(QStringLiteral("/page"), [](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.body = "<html><head><title>Files</title></head>"
                        "<body><a href=\"/report.bin\">The report</a></body></html>";
        return response;
    });
    server.route(QStringLiteral("/report.bin"), [body](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.content_type = "application/octet-stream";
        response.headers.insert("Content-Disposition", "attachment; filename=\"report.bin\"");
        response.body = body;
        return response;
    });

    ASSERT_NO_FATAL_FAILURE(start_program({"--set", "downloads.location.directory", downloads.path(),
                                           "--set", "colors.downloads.stop.bg", "#ff00ff", "--set",
                                           "downloads.remove_finished", "-1",
                                           server.url("/page").toString()}));
    const auto output = [this] { return log().toStdString(); };
    ASSERT_TRUE(wait_for_title("Files")) << output();
    // No magenta anywhere before the download.
    EXPECT_EQ(count_pixels(x.screenshot(), qRgb(255, 0, 255)), 0);

    type("fa", 50);
    // The question for the file name comes up filled with the configured
    // directory and the server's name; Return takes it.
    const QString target = QDir(downloads.path()).filePath("report.bin");
    const auto complete = [&] { return QFileInfo(target).size() == body.size(); };
    bool saved = false;
    for (int attempt = 0; attempt < 10 && !saved; ++attempt) {
        // The question may not be up yet when the first Return arrives.
        key("Return");
        saved = test::wait_until(complete, 3000);
    }
    ASSERT_TRUE(saved) << output();
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256),
              QCryptographicHash::hash(body, QCryptographicHash::Sha256));
    EXPECT_EQ(QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"report.bin"});

    // The finished download's entry in the bar, in its "done" colour.
    EXPECT_TRUE(test::wait_until([&] { return count_pixels(x.screenshot(), qRgb(255, 0, 255)) > 200; },
                                 15000))
        << output();

    program.terminate();
    program.waitForFinished(30000);
}

}  // namespace tarn::test_downloadkeys
