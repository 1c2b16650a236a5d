#pragma once

#include "app/args.h"

#include <QApplication>
#include <QDateTime>
#include <QPointer>

namespace tarn {

class MainWindow;

namespace app {

// The program's QApplication: keeps the launch time, follows the focused
// main window and opens URLs from file-open events.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int &argc, char **argv, const Args &args);
    ~Application() override;

    const QDateTime &launch_time() const { return m_launch_time; }
    const Args &args() const { return m_args; }

    // Called by a main window at the end of its construction.
    void announce_window(MainWindow *window);

    bool event(QEvent *event) override;
    // An exception that escapes an event handler goes to the handling of
    // unexpected errors, which ends the program in order with the
    // "exception" exit status (or aborts with the abort-on-exception debug
    // flag).
    bool notify(QObject *receiver, QEvent *event) override;

public Q_SLOTS:
    // Opens a URL handed over by the desktop (registered URL handler).
    void open_desktop_url(const QUrl &url);

Q_SIGNALS:
    void new_window(tarn::MainWindow *window);
    void window_closing(tarn::MainWindow *window);

private:
    void on_focus_changed(QWidget *old, QWidget *now);
    void on_focus_object_changed(QObject *object);

    QDateTime m_launch_time;
    Args m_args;
    QString m_last_focus_object;
};

// The running Application, or null.
Application *application();

}  // namespace app
}  // namespace tarn
