#pragma once

// Fixtures for tests that run the real program as a child process: its
// standard error read into a log (also as the JSON records of
// --json-logging), a local HTTP server for its pages, and, for the tests
// that drive it with real key presses, a private X server with the
// program's window focused there.

#include "support/httpserver.h"
#include "support/xsession.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace tarn::test {

class ProgramTest : public ::testing::Test
{
protected:
    // Kills the program if it still runs.
    void TearDown() override;

    // Everything the program wrote to standard error so far (read on every
    // call so that the pipe never fills up).
    QString log();

    // The JSON records logged so far by `logger`, in order.
    QList<QJsonObject> records(const QString &logger);

    // The messages of those records that start with `prefix`, without it.
    QStringList messages(const QString &logger, const QString &prefix = QString());

    HttpServer server;
    QProcess program;

private:
    QString m_log;
};

class ProgramKeys : public ProgramTest
{
protected:
    // Fails the test when the private X server did not start.
    void SetUp() override;

    // Starts the program on the private display with "--temp-basedir" (or
    // "--basedir" `basedir`), "--no-err-windows", with a non-empty
    // `logfilter` also "--debug --json-logging --logfilter" and those
    // loggers, then `arguments`.
    void launch_program(const QStringList &arguments, const QStringList &logfilter = {},
                        const QString &basedir = QString());
    // The same, then waits for its window and focuses it.
    void start_program(const QStringList &arguments, const QStringList &logfilter = {},
                       const QString &basedir = QString());

    QString title() const;
    // Whether the window's title comes to contain `part`.
    bool wait_for_title(const QString &part);

    void type(const QString &text, int delay_ms = 20);
    void key(const QString &name);

    XSession x;
    QString window;
};

}  // namespace tarn::test
