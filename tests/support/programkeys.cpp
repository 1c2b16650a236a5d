/*
 * Starts the program, collects its standard error and sends it input through xdotool. log() is the
 * one place that reads the pipe; records() and messages() filter what it has gathered, so they can
 * be called again and again. The window id found by start_program() is what title() asks about,
 * while type() and key() go to whichever window has the focus.
 */
#include "support/programkeys.h"

#include "support/testenv.h"

#include <QJsonDocument>

namespace tarn::test {

void ProgramTest::TearDown()
{
    // Waits after the kill, so the child is normally gone before the next test starts its own.
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished();
    }
}

QString ProgramTest::log()
{
    // Each read returns only what is new, hence the running total in `m_log`.
    m_log += QString::fromUtf8(program.readAllStandardError());
    return m_log;
}

QList<QJsonObject> ProgramTest::records(const QString &logger)
{
    QList<QJsonObject> found;
    for (const QString &line : log().split('\n', Qt::SkipEmptyParts)) {
        // A line that is not JSON becomes an empty object, whose missing name matches no logger.
        const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
        if (record.value("name") == logger)
            found << record;
    }
    return found;
}

QStringList ProgramTest::messages(const QString &logger, const QString &prefix)
{
    QStringList found;
    for (const QJsonObject &record : records(logger)) {
        const QString message = record.value("message").toString();
        if (message.startsWith(prefix))
            found << message.mid(prefix.size());
    }
    return found;
}

void ProgramKeys::SetUp()
{
    ASSERT_TRUE(x.started()) << "no private X server";
}

void ProgramKeys::launch_program(const QStringList &arguments, const QStringList &logfilter,
                                 const QString &basedir)
{
    QStringList all = basedir.isEmpty() ? QStringList{"--temp-basedir"}
                                        : QStringList{"--basedir", basedir};
    all << "--no-err-windows";
    // records() needs JSON lines, so tests that use it pass loggers here; {"a", "b"} becomes
    // "a,b".
    if (!logfilter.isEmpty())
        all << "--debug"
            << "--json-logging"
            << "--logfilter" << logfilter.join(',');
    program.setProcessEnvironment(x.environment());
    program.start(program_path(), all + arguments);
}

void ProgramKeys::start_program(const QStringList &arguments, const QStringList &logfilter,
                                const QString &basedir)
{
    launch_program(arguments, logfilter, basedir);
    // A failed ASSERT only returns from this function; the calling test goes on unless it checks
    // HasFatalFailure().
    ASSERT_TRUE(program.waitForStarted());
    window = x.wait_for_window(program.processId());
    ASSERT_FALSE(window.isEmpty()) << log().toStdString();
    x.xdotool({"windowfocus", "--sync", window});
}

QString ProgramKeys::title() const
{
    return x.xdotool({"getwindowname", window});
}

bool ProgramKeys::wait_for_title(const QString &part)
{
    return wait_until([&] { return title().contains(part); }, 30000);
}

void ProgramKeys::type(const QString &text, int delay_ms)
{
    x.xdotool({"type", "--delay", QString::number(delay_ms), text});
}

void ProgramKeys::key(const QString &name)
{
    x.xdotool({"key", name});
}

}  // namespace tarn::test
