#pragma once

#include <QString>

namespace tarn::test {

// Points XDG_* and the engine's variables at a private temporary folder.
// Called by the test main() before the QApplication exists, so child
// processes (the engine, the program under test) inherit it.
void prepare_environment();

// The private folder made by prepare_environment().
QString temp_root();

// The tarnwick executable of this build.
QString program_path();

// A path in the source tree, e.g. source_path("tests/browser/data").
QString source_path(const QString &relative);

// Whether process `pid` exists and has not ended (a zombie has ended).
bool process_running(qint64 pid);

// Runs the event loop until `condition` is true or `timeout_ms` passed.
template <typename F>
bool wait_until(F condition, int timeout_ms = 5000);

}  // namespace tarn::test

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

template <typename F>
bool tarn::test::wait_until(F condition, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}
