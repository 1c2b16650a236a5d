#include "support/xsession.h"

#include "support/testenv.h"

#include <QDebug>

namespace tarn::test {

XSession::XSession()
{
    // -displayfd 1: the server picks a free display and writes its number
    // to standard output once it accepts connections. -noreset: a program
    // started right after the previous one ended must find the server
    // ready, not in the middle of a reset.
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!m_server.waitForStarted(10000)) {
        qWarning() << "Xvfb did not start:" << m_server.errorString();
        return;
    }
    QByteArray output;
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
        m_display.clear();
    }
}

XSession::~XSession()
{
    m_server.terminate();
    if (!m_server.waitForFinished(10000))
        m_server.kill();
    m_server.waitForFinished(10000);
}

QProcessEnvironment XSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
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
            QProcess process;
            process.setProcessEnvironment(environment());
            process.start(QStringLiteral("xdotool"),
                          {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                           QStringLiteral("--pid"), QString::number(pid)});
            process.waitForFinished(10000);
            window = QString::fromUtf8(process.readAllStandardOutput()).section('\n', 0, 0).trimmed();
            return !window.isEmpty();
        },
        timeout_ms);
    return window;
}

}  // namespace tarn::test
