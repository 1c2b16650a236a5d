/*
 * Starts an Xvfb process, learns its display number and gives tests access to that screen: an
 * environment for child programs, xdotool runs, window lookup and screenshots. m_display ties the
 * parts together: the constructor fills it from the server's output and clears it again when no
 * client gets an answer, and environment() passes it on as DISPLAY. The server keeps its screen in
 * m_framebuffer_dir, from which screenshot() decodes the pixels without connecting to the server.
 */
#include "support/xsession.h"

#include "support/testenv.h"

#include <QDebug>
#include <QFile>
#include <QtEndian>

namespace tarn::test {

XSession::XSession()
{
    // -displayfd 1: the server picks a free display and writes its number
    // to standard output once it accepts connections. -noreset: a program
    // started right after the previous one ended must find the server
    // ready, not in the middle of a reset. -fbdir: the screen is kept in
    // a file (XWD format) that screenshot() reads.
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("-fbdir"),
                    m_framebuffer_dir.path()});
    // This covers only the launch of the process, not its readiness for clients. On failure
    // m_display stays empty, so started() is false.
    if (!m_server.waitForStarted(10000)) {
        qWarning() << "Xvfb did not start:" << m_server.errorString();
        return;
    }
    QByteArray output;
    // The number may arrive in pieces, so the output is gathered up to the newline that ends it. A
    // server that has died ends the wait as well, instead of using up the 20 seconds.
    wait_until(
        [&] {
            m_server.waitForReadyRead(100);
            output += m_server.readAllStandardOutput();
            return output.contains('\n') || m_server.state() != QProcess::Running;
        },
        20000);
    const QByteArray number = output.trimmed();
    if (number.isEmpty() || m_server.state() != QProcess::Running) {
        qWarning() << "Xvfb gave no display:" << m_server.readAllStandardError();
        return;
    }
    // The output "99\n" gives ":99". This has to be set before the probe below, whose
    // environment() reads it.
    m_display = QStringLiteral(":") + QString::fromLatin1(number);
    // Clients are served only once the server answers them.
    const bool answers = wait_until(
        [this] {
            QProcess probe;
            probe.setProcessEnvironment(environment());
            probe.start(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")});
            return probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit &&
                   probe.exitCode() == 0;
        },
        20000);
    if (!answers) {
        qWarning() << "Xvfb on" << m_display << "does not answer";
        // The process still runs here, but started() must report false; the destructor ends the
        // process.
        m_display.clear();
    }
}

XSession::~XSession()
{
    m_server.terminate();
    if (!m_server.waitForFinished(10000))
        m_server.kill();
    // After kill() this waits for the process to be gone, so that nothing writes to
    // m_framebuffer_dir while that member removes its directory.
    m_server.waitForFinished(10000);
}

QProcessEnvironment XSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    // An inherited XAUTHORITY would point at the credentials of another server; this one is
    // started without any.
    env.remove(QStringLiteral("XAUTHORITY"));
    return env;
}

QString XSession::xdotool(const QStringList &args, int timeout_ms) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
        qWarning() << "xdotool timed out:" << args;
        return QString();
    }
    if (process.exitCode() != 0)
        qWarning() << "xdotool" << args << "failed:" << process.readAllStandardError();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString XSession::wait_for_window(qint64 pid, int timeout_ms) const
{
    QString window;
    wait_until(
        [&] {
            // A new search in each round, because xdotool reports the windows that exist when it
            // runs.
            QProcess process;
            process.setProcessEnvironment(environment());
            process.start(QStringLiteral("xdotool"),
                          {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                           QStringLiteral("--pid"), QString::number(pid)});
            process.waitForFinished(10000);
            // One id is printed per line: "123\n456\n" gives "123". Without output the string
            // stays empty and the wait goes on.
            window = QString::fromUtf8(process.readAllStandardOutput()).section('\n', 0, 0).trimmed();
            return !window.isEmpty();
        },
        timeout_ms);
    return window;
}

QImage XSession::screenshot() const
{
    QFile file(m_framebuffer_dir.filePath(QStringLiteral("Xvfb_screen0")));
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    const QByteArray data = file.readAll();
    // The XWD header: 25 big-endian 32-bit fields, then the window name,
    // then one 12-byte entry per colour, then the pixels.
    if (data.size() < 100)
        return QImage();
    const auto field = [&data](int index) {
        return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(data.constData()) + 4 * index);
    };
    const quint32 header_size = field(0), width = field(4), height = field(5);
    const quint32 byte_order = field(7), bits_per_pixel = field(11), bytes_per_line = field(12);
    const quint32 colors = field(19);
    // For a 160-byte header and 256 colours the pixels start at 160 + 256 * 12 = 3232.
    const qint64 start = qint64(header_size) + qint64(colors) * 12;
    if (bits_per_pixel != 32 || start + qint64(bytes_per_line) * height > data.size() ||
        bytes_per_line < width * 4)
        return QImage();
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y) {
        // Rows are bytes_per_line apart, which may be more than width * 4 when they are padded.
        const auto *row = reinterpret_cast<const uchar *>(data.constData()) + start + y * bytes_per_line;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(int(y)));
        for (quint32 x = 0; x < width; ++x) {
            const uchar *p = row + 4 * x;
            // Byte order 0 stores the lowest byte first, so the bytes 10 20 30 00 are blue, green,
            // red and padding. In the other order the padding comes first, then red, green, blue.
            out[x] = byte_order == 0 ? qRgb(p[2], p[1], p[0]) : qRgb(p[1], p[2], p[3]);
        }
    }
    return image;
}

}  // namespace tarn::test
