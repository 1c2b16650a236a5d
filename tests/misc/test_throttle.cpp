/*
 * Checks, through recorded runs, that a throttle runs its first call at once, holds calls made
 * within the delay, and then runs the newest of them a single time. make() builds a throttle whose
 * function appends to m_runs, and tests that expect a delayed run, or its absence, wait through
 * wait_for_runs() or spin().
 */
#include "misc/throttle.h"

#include "support/testenv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace tarn::test_throttle {

// Records every run of a throttled function with its arguments and time.
class MiscThrottle : public ::testing::Test
{
protected:
    struct Run
    {
        QVariantList args;
        qint64 at_ms;
    };

    // Starts the clock before the throttle exists, so at_ms counts from here. The function
    // captures the fixture, so the throttle must not outlive it.
    std::unique_ptr<Throttle> make(int delay_ms)
    {
        m_clock.start();
        return std::make_unique<Throttle>(
            [this](const QVariantList &args) { m_runs.push_back({args, m_clock.elapsed()}); }, delay_ms);
    }

    // Lets timers fire for `ms` milliseconds.
    static void spin(int ms)
    {
        // The condition never holds, so the wait lasts for the whole timeout.
        tarn::test::wait_until([] { return false; }, ms);
    }

    bool wait_for_runs(int count, int timeout_ms = 5000)
    {
        return tarn::test::wait_until([&] { return int(m_runs.size()) >= count; }, timeout_ms);
    }

    QElapsedTimer m_clock;
    std::vector<Run> m_runs;
};

TEST_F(MiscThrottle, FirstCallRunsAtOnce)
{
    auto throttle = make(1000);
    throttle->call({1, "a"});
    ASSERT_EQ(m_runs.size(), 1u);
    EXPECT_EQ(m_runs[0].args, (QVariantList{1, "a"}));
    EXPECT_FALSE(throttle->has_pending_call());
}

TEST_F(MiscThrottle, CallsAt0And10And50Within100ms)
{
    auto throttle = make(100);
    throttle->call({0});
    // msleep() blocks without running the event loop, so no timer of this thread fires between the
    // calls.
    QThread::msleep(10);
    throttle->call({10});
    QThread::msleep(40);
    throttle->call({50});
    // The clock started before the first call, so a reading under 100 proves that all three calls
    // fell within one delay.
    if (m_clock.elapsed() >= 100)
        GTEST_SKIP() << "the machine was too busy to make the calls within 100 ms";
    ASSERT_EQ(m_runs.size(), 1u);  // only the first call ran so far
    ASSERT_TRUE(wait_for_runs(2));
    spin(300);  // no further run follows
    ASSERT_EQ(m_runs.size(), 2u);
    EXPECT_EQ(m_runs[0].args, QVariantList{0});
    EXPECT_EQ(m_runs[1].args, QVariantList{50});
    // Leaves 5 ms of slack for timer and rounding error.
    EXPECT_GE(m_runs[1].at_ms - m_runs[0].at_ms, 95);
    EXPECT_LT(m_runs[1].at_ms, 100 + 3000);
}

TEST_F(MiscThrottle, PendingCallTakesLatestArguments)
{
    auto throttle = make(300);
    throttle->call({"a"});
    throttle->call({"b"});
    throttle->call({"c"});
    EXPECT_TRUE(throttle->has_pending_call());
    ASSERT_TRUE(wait_for_runs(2));
    EXPECT_EQ(m_runs[1].args, QVariantList{"c"});
    EXPECT_FALSE(throttle->has_pending_call());
}

TEST_F(MiscThrottle, PendingRunCountsAsLastRun)
{
    auto throttle = make(300);
    throttle->call({"a"});
    throttle->call({"b"});
    ASSERT_TRUE(wait_for_runs(2));
    throttle->call({"c"});  // right after the pending run: throttled again
    // If only direct runs counted, "c" would run at once here, as 300 ms have passed since "a".
    EXPECT_EQ(m_runs.size(), 2u);
    EXPECT_TRUE(throttle->has_pending_call());
    ASSERT_TRUE(wait_for_runs(3));
    EXPECT_EQ(m_runs[2].args, QVariantList{"c"});
    EXPECT_GE(m_runs[2].at_ms - m_runs[1].at_ms, 290);
}

TEST_F(MiscThrottle, CancelDropsPendingCall)
{
    auto throttle = make(300);
    throttle->call({"a"});
    throttle->call({"b"});
    throttle->cancel();
    EXPECT_FALSE(throttle->has_pending_call());
    // Outlasts the delay of 300 ms, so a timer that survived cancel() would show up as a second
    // run.
    spin(500);
    EXPECT_EQ(m_runs.size(), 1u);
    // The delay since the last run has passed: the next call runs at once.
    throttle->call({"c"});
    ASSERT_EQ(m_runs.size(), 2u);
    EXPECT_EQ(m_runs[1].args, QVariantList{"c"});
}

TEST_F(MiscThrottle, CancelledCallWithinDelayIsThrottledAgain)
{
    auto throttle = make(60000);
    throttle->call({"a"});
    throttle->call({"b"});
    throttle->cancel();
    throttle->call({"c"});
    // cancel() drops "b" but keeps the time of the run of "a", so "c" has to wait too.
    EXPECT_EQ(m_runs.size(), 1u);
    EXPECT_TRUE(throttle->has_pending_call());
}

TEST_F(MiscThrottle, SetDelayAppliesToLaterCalls)
{
    auto throttle = make(60000);
    throttle->call({"a"});
    throttle->set_delay(50);
    EXPECT_EQ(throttle->delay(), 50);
    // Longer than the new delay but far below the old one, under which "b" would stay pending.
    QThread::msleep(60);
    throttle->call({"b"});
    ASSERT_EQ(m_runs.size(), 2u);
    EXPECT_EQ(m_runs[1].args, QVariantList{"b"});
}

TEST_F(MiscThrottle, DestroyedWithPendingCall)
{
    auto throttle = make(100);
    throttle->call({"a"});
    throttle->call({"b"});
    throttle.reset();
    // A timer that outlived the throttle would fire in this time and add a second run.
    spin(300);
    EXPECT_EQ(m_runs.size(), 1u);
}

}  // namespace tarn::test_throttle
