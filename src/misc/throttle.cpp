/*
 * Spaces out calls to a function by comparing a running clock with the time of the last run; an
 * early call is parked in m_pending until the single-shot timer delivers it.
 */
#include "misc/throttle.h"

#include <QTimer>

namespace tarn {

Throttle::Throttle(Function func, int delay_ms, QObject *parent)
    : QObject(parent), m_func(std::move(func)), m_delay_ms(delay_ms), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &Throttle::run_pending);
    m_clock.start();
}

void Throttle::call(const QVariantList &args)
{
    if (m_pending) {
        m_pending = args;
        return;
    }
    const qint64 now = m_clock.elapsed();
    if (!m_last_run_ms || now - *m_last_run_ms > m_delay_ms) {
        run(args);
        return;
    }
    m_pending = args;
    // With a delay of 100 ms and a last run 30 ms ago, the timer gets 70.
    m_timer->start(static_cast<int>(m_delay_ms - (now - *m_last_run_ms)));
}

void Throttle::set_delay(int delay_ms)
{
    m_delay_ms = delay_ms;
}

void Throttle::cancel()
{
    m_timer->stop();
    m_pending.reset();
}

void Throttle::run(const QVariantList &args)
{
    m_last_run_ms = m_clock.elapsed();
    m_func(args);
}

void Throttle::run_pending()
{
    if (!m_pending)
        return;
    const QVariantList args = std::move(*m_pending);
    // Cleared before the run, so a call made from inside m_func can become the next pending one.
    m_pending.reset();
    run(args);
}

}  // namespace tarn
