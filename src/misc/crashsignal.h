#pragma once

// Termination signals (SIGINT, SIGTERM) handled on the event loop: the
// first one starts the normal shutdown, the second ends the main loop at
// once, the third ends the process without any clean-up. The handlers
// themselves only write to a pipe that a socket notifier watches.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace tarn::crashsignal {

class SignalHandler : public QObject
{
    Q_OBJECT

public:
    struct Actions
    {
        // The normal shutdown with an exit status.
        std::function<void(int status)> shutdown;
        // Ends the main loop with an exit status, skipping the shutdown.
        std::function<void(int status)> force_quit;
    };

    explicit SignalHandler(Actions actions, QObject *parent = nullptr);
    ~SignalHandler() override;

    // Installs the handlers; false (with a logged error) when that failed.
    // Only one handler can be active in a process.
    bool activate();
    // Restores the handlers that were installed before and closes the pipe.
    void deactivate();
    bool is_active() const { return m_active; }

private:
    void on_wakeup();
    void handle(int signal);

    Actions m_actions;
    QSocketNotifier *m_notifier = nullptr;
    bool m_active = false;
    int m_handled = 0;
};

namespace crashsignal_detail {
// How the third signal ends the process (_exit); tests replace it.
extern void (*hard_exit)(int status);
}  // namespace crashsignal_detail

}  // namespace tarn::crashsignal
