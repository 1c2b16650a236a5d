/*
 * Brings SIGINT and SIGTERM to the Qt event loop through a non-blocking pipe. The signal handler
 * counts the signal and writes its number to the pipe; a socket notifier then wakes on_wakeup(),
 * which queues one handle() call per number read. The pipe ends, the count and the earlier
 * handlers are process-wide, so one object at a time may use them between activate() and
 * deactivate().
 */
#include "misc/crashsignal.h"

#include "utils/log.h"

#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarn::crashsignal {

namespace crashsignal_detail {

// Shared with the asynchronous signal handler: only lock-free atomics and
// plain file descriptors.
std::atomic<int> write_fd{-1};
std::atomic<int> received{0};
int read_fd = -1;
struct sigaction previous_int {};
struct sigaction previous_term {};

constexpr int force_exit_after = 3;

void (*hard_exit)(int status) = &::_exit;

// Runs in signal context, where only async-signal-safe calls are allowed: no Qt, no allocation, no
// logging.
void on_signal(int signal)
{
    const int saved_errno = errno;
    // fetch_add() gives the count before this signal, so the third one sees 2 + 1 >= 3. Both
    // signals share the count.
    if (received.fetch_add(1) + 1 >= force_exit_after) {
        // The event loop may be what hangs: leave without it.
        static const char text[] = "WHY ARE YOU DOING THIS TO ME? :(\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, sizeof text - 1);
        // SIGINT (2) gives status 130, SIGTERM (15) gives 143. The lines after this call run only
        // when hard_exit was replaced by a function that returns.
        hard_exit(128 + signal);
        errno = saved_errno;
        return;
    }
    const int fd = write_fd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

}  // namespace crashsignal_detail

SignalHandler::SignalHandler(Actions actions, QObject *parent)
    : QObject(parent), m_actions(std::move(actions))
{
}

SignalHandler::~SignalHandler()
{
    deactivate();
}

bool SignalHandler::activate()
{
    namespace d = crashsignal_detail;
    if (m_active)
        return true;
    if (d::write_fd.load() >= 0) {
        TLOG_ERROR(log::signals(), QStringLiteral("Another signal handler is active"));
        return false;
    }
    int fds[2];
    // O_NONBLOCK keeps on_signal() from hanging on a full pipe and lets on_wakeup() read until it
    // is empty; O_CLOEXEC keeps both ends out of executed programs.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        TLOG_ERROR(log::signals(), QStringLiteral("Failed to create the signal wake-up pipe: %1")
                                       .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    // All of this has to be in place before sigaction(), since a signal may arrive right after it.
    d::read_fd = fds[0];
    d::write_fd = fds[1];
    d::received = 0;
    m_handled = 0;
    m_notifier = new QSocketNotifier(d::read_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalHandler::on_wakeup);

    struct sigaction action {};
    action.sa_handler = &d::on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &d::previous_int);
    ::sigaction(SIGTERM, &action, &d::previous_term);
    m_active = true;
    TLOG_DEBUG(log::signals(), QStringLiteral("Signal handlers installed"));
    return true;
}

void SignalHandler::deactivate()
{
    namespace d = crashsignal_detail;
    if (!m_active)
        return;
    ::sigaction(SIGINT, &d::previous_int, nullptr);
    ::sigaction(SIGTERM, &d::previous_term, nullptr);
    // The notifier goes before the descriptor it watches is closed.
    delete m_notifier;
    m_notifier = nullptr;
    ::close(d::write_fd.exchange(-1));
    ::close(d::read_fd);
    d::read_fd = -1;
    m_active = false;
    TLOG_DEBUG(log::signals(), QStringLiteral("Signal handlers restored"));
}

void SignalHandler::on_wakeup()
{
    unsigned char signals[16];
    ssize_t count = 0;
    // Several signals may be waiting behind one wake-up; the loop ends when the empty pipe makes
    // read() return -1.
    while ((count = ::read(crashsignal_detail::read_fd, signals, sizeof signals)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            const int signal = signals[i];
            // Each signal is handled on its own turn of the event loop.
            QTimer::singleShot(0, this, [this, signal] { handle(signal); });
        }
    }
}

void SignalHandler::handle(int signal)
{
    const int status = 128 + signal;
    ++m_handled;
    if (m_handled == 1) {
        TLOG_WARNING(log::signals(), QStringLiteral("SIGINT/SIGTERM received, shutting down!"));
        TLOG_WARNING(log::signals(), QStringLiteral("Do the same again to forcefully quit."));
        if (m_actions.shutdown)
            m_actions.shutdown(status);
    } else {
        TLOG_WARNING(log::signals(), QStringLiteral("Forceful quit requested, goodbye cruel world!"));
        TLOG_WARNING(log::signals(), QStringLiteral("Do the same again to quit with even more force."));
        if (m_actions.force_quit)
            m_actions.force_quit(status);
    }
}

}  // namespace tarn::crashsignal
