#pragma once

// A private X server (Xvfb) for tests that drive a real program with real
// key events: other tests running at the same time cannot take the
// keyboard focus away from it.

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tarn::test {

class XSession
{
public:
    // Starts Xvfb on a free display; started() tells whether it runs.
    XSession();
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    bool started() const { return !m_display.isEmpty(); }
    // ":N"
    const QString &display() const { return m_display; }
    // The test's environment with DISPLAY pointing at this server.
    QProcessEnvironment environment() const;

    // Runs xdotool with the arguments on this display; its standard output,
    // trimmed (empty on failure, which the test's log shows).
    QString xdotool(const QStringList &args, int timeout_ms = 30000) const;

    // The first visible window of process `pid`, as xdotool's window id,
    // waiting up to `timeout_ms` for it; empty when none appeared.
    QString wait_for_window(qint64 pid, int timeout_ms = 30000) const;

    // What the screen shows now (1280x1024); a null image when the
    // server's frame buffer cannot be read.
    QImage screenshot() const;

private:
    QTemporaryDir m_framebuffer_dir;
    QProcess m_server;
    QString m_display;
};

}  // namespace tarn::test
