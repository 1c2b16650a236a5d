#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QVariantList>

#include <functional>
#include <optional>

class QTimer;

namespace tarn {

// Limits how often a function runs: at most once per `delay_ms`, and always
// ending with the latest arguments.
//
// The first call runs at once. A call within the delay of the last run
// becomes the pending call and runs when the rest of the delay has passed;
// further calls before that only replace the pending call's arguments.
class Throttle : public QObject
{
public:
    using Function = std::function<void(const QVariantList &args)>;

    Throttle(Function func, int delay_ms, QObject *parent = nullptr);

    // Runs the function with `args` now or later, as described above.
    void call(const QVariantList &args = {});
    void operator()(const QVariantList &args = {}) { call(args); }

    // The delay for later calls (a pending call keeps its time).
    void set_delay(int delay_ms);
    int delay() const { return m_delay_ms; }

    // Drops the pending call; the next call is treated like any call after
    // the last run.
    void cancel();

    bool has_pending_call() const { return m_pending.has_value(); }

private:
    void run(const QVariantList &args);
    void run_pending();

    Function m_func;
    int m_delay_ms;
    QTimer *m_timer;
    QElapsedTimer m_clock;
    std::optional<qint64> m_last_run_ms;
    std::optional<QVariantList> m_pending;
};

}  // namespace tarn
