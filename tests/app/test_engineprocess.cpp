// The real program hands its engine arguments to the engine: the switches
// show up on the command lines of the engine's processes, and dark mode set
// in the configuration darkens a page on the screen.
#include "support/testenv.h"
#include "support/x11windows.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QColor>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

namespace tarn::test_engineprocess {

// The command lines of every process below `root`.
QVector<QStringList> descendant_command_lines(qint64 root)
{
    QHash<qint64, qint64> parents;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parents.insert(pid, fields.at(1).toLongLong());
    }
    QVector<QStringList> result;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        qint64 ancestor = it.value();
        while (ancestor > 1 && ancestor != root)
            ancestor = parents.value(ancestor, 0);
        if (ancestor != root)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(it.key()));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // The engine's processes rewrite their title into one blank-separated
        // text.
        QByteArray text = cmdline.readAll();
        text.replace('\0', ' ');
        result.append(QString::fromLocal8Bit(text).split(' ', Qt::SkipEmptyParts));
    }
    return result;
}

// The value of `--name=` in `args`, or a null string.
QString switch_value(const QStringList &args, const QString &name)
{
    for (const QString &arg : args) {
        if (arg.startsWith("--" + name + "="))
            return arg.mid(name.size() + 3);
    }
    return QString();
}

// The mean colour of a square of the window around `point` (a fraction of
// its size), or nothing before the window can be grabbed.
std::optional<QColor> mean_colour(quint64 window, QPointF point)
{
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
    if (image.isNull())
        return std::nullopt;
    const QPoint centre(int(image.width() * point.x()), int(image.height() * point.y()));
    qint64 red = 0, green = 0, blue = 0, count = 0;
    for (int y = centre.y() - 10; y <= centre.y() + 10; ++y) {
        for (int x = centre.x() - 10; x <= centre.x() + 10; ++x) {
            const QRgb pixel = image.pixel(x, y);
            red += qRed(pixel);
            green += qGreen(pixel);
            blue += qBlue(pixel);
            ++count;
        }
    }
    return QColor(int(red / count), int(green / count), int(blue / count));
}

// Waits until the page shows its red box in the middle (so it is painted)
// and returns the colour beside the box.
std::optional<QColor> page_background(quint64 window)
{
    std::optional<QColor> background;
    test::wait_until(
        [&] {
            const std::optional<QColor> box = mean_colour(window, {0.5, 0.5});
            if (!box || box->red() < box->green() + 60)
                return false;
            background = mean_colour(window, {0.06, 0.5});
            return true;
        },
        30000);
    return background;
}

class EngineProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFile file(dir.filePath("white.html"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<!DOCTYPE html><html><head><title>white</title></head>"
                   "<body style=\"background: #ffffff; color: #000000; margin: 0\">"
                   "<div style=\"position: fixed; left: 30%; top: 25%; width: 40%; height: 50%; "
                   "background: #ff0000\"></div></body></html>");
    }

    void TearDown() override
    {
        if (process.state() == QProcess::NotRunning)
            return;
        test::x11_close_windows_of(process.processId());
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
        }
    }

    void start(const QStringList &args)
    {
        // The engine ignores the application's arguments while this
        // variable is set: the GPU is switched off through them instead.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QTWEBENGINE_CHROMIUM_FLAGS");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(test::program_path(),
                      QStringList{"--temp-basedir", "--no-err-windows", "--qt-flag", "disable-gpu", "--set",
                                  "url.start_pages", "[\"about:blank\"]"} +
                          args + QStringList{QUrl::fromLocalFile(dir.filePath("white.html")).toString()});
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_TRUE(test::wait_until([&] { return test::x11_window_of(process.processId()) != 0; }, 30000));
    }

    QStringList renderer_args()
    {
        QStringList found;
        test::wait_until(
            [&] {
                for (const QStringList &args : descendant_command_lines(process.processId())) {
                    if (args.contains("--type=renderer"))
                        found = args;
                }
                return !found.isEmpty();
            },
            30000);
        if (found.isEmpty()) {
            for (const QStringList &args : descendant_command_lines(process.processId()))
                ADD_FAILURE() << "process without renderer: " << args.join(' ').toStdString();
        }
        return found;
    }

    QTemporaryDir dir;
    QProcess process;
};

TEST_F(EngineProcessTest, ArgumentsAndDarkModeReachTheEngine)
{
    start({"--qt-flag", "enable-features=TarnwickFlagCheck", "--set", "qt.args",
           "[disable-features=TarnwickArgsCheck]", "--set", "colors.webpage.darkmode.enabled", "true"});
    const QStringList args = renderer_args();
    ASSERT_FALSE(args.isEmpty()) << "no renderer process";
    const QString joined = args.join(' ');
    EXPECT_TRUE(switch_value(args, "enable-features").split(',').contains("TarnwickFlagCheck"))
        << joined.toStdString();
    EXPECT_TRUE(switch_value(args, "disable-features").split(',').contains("TarnwickArgsCheck"))
        << joined.toStdString();
    EXPECT_TRUE(switch_value(args, "blink-settings").split(',').contains("forceDarkModeEnabled=true"))
        << joined.toStdString();

    // The white page shows dark.
    const std::optional<QColor> background = page_background(test::x11_window_of(process.processId()));
    ASSERT_TRUE(background) << "the page was not shown";
    EXPECT_LT(qGray(background->rgb()), 80) << background->name().toStdString();
}

TEST_F(EngineProcessTest, WithoutDarkModeThePageStaysWhite)
{
    start({});
    const QStringList args = renderer_args();
    ASSERT_FALSE(args.isEmpty()) << "no renderer process";
    EXPECT_FALSE(switch_value(args, "blink-settings").contains("forceDarkModeEnabled")) << args.join(' ').toStdString();
    EXPECT_FALSE(switch_value(args, "enable-features").contains("TarnwickFlagCheck"));
    const std::optional<QColor> background = page_background(test::x11_window_of(process.processId()));
    ASSERT_TRUE(background) << "the page was not shown";
    EXPECT_GT(qGray(background->rgb()), 200) << background->name().toStdString();
}

}  // namespace tarn::test_engineprocess
