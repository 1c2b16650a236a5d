/*
 * Drives the process-wide signal handler with real raise() calls and checks its stages: the first
 * signal asks for a shutdown, the second forces an exit, the third ends the process from the
 * handler itself. A raised signal only wakes the event loop, so processEvents() has to run before
 * the callbacks add their entries to the shared list. SIGINT and SIGTERM get a counting handler
 * beforehand, which shows what deactivate() puts back.
 */
#include "misc/crashsignal.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>

namespace tarn::test_crashsignal {

int earlier_handler_calls = 0;

void earlier_handler(int)
{
    ++earlier_handler_calls;
}

TEST(CrashSignal, StagesAndRestoredHandlers)
{
    struct sigaction earlier {};
    earlier.sa_handler = &earlier_handler;
    sigemptyset(&earlier.sa_mask);
    struct sigaction saved_int {}, saved_term {};
    ::sigaction(SIGINT, &earlier, &saved_int);
    ::sigaction(SIGTERM, &earlier, &saved_term);

    QStringList calls;
    crashsignal::SignalHandler handler(
        {[&calls](int status) { calls << QStringLiteral("shutdown %1").arg(status); },
         [&calls](int status) { calls << QStringLiteral("force %1").arg(status); }});
    ASSERT_TRUE(handler.activate());
    crashsignal::SignalHandler second({});
    EXPECT_FALSE(second.activate()) << "only one handler per process";

    ::raise(SIGTERM);
    EXPECT_TRUE(calls.isEmpty()) << "the handler itself does nothing but wake the loop";
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // The status is 128 plus the signal number: 128 + 15 = 143 for SIGTERM, 128 + 2 = 130 for
    // SIGINT.
    EXPECT_EQ(calls, QStringList{"shutdown 143"});
    ::raise(SIGINT);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, QStringList({"shutdown 143", "force 130"}));

    handler.deactivate();
    EXPECT_FALSE(handler.is_active());
    ::raise(SIGTERM);
    EXPECT_EQ(earlier_handler_calls, 1);
    EXPECT_EQ(calls.size(), 2);

    // Activating again starts the count anew; a third signal ends the
    // process from the handler itself, whatever the event loop does.
    ASSERT_TRUE(handler.activate());
    // Static because hard_exit is a plain function pointer: the lambda stored there may not
    // capture anything.
    static int hard_exit_status = 0;
    auto *const saved_exit = crashsignal::crashsignal_detail::hard_exit;
    crashsignal::crashsignal_detail::hard_exit = [](int status) { hard_exit_status = status; };
    ::raise(SIGINT);
    ::raise(SIGTERM);
    EXPECT_EQ(hard_exit_status, 0);
    ::raise(SIGINT);
    EXPECT_EQ(hard_exit_status, 130);
    crashsignal::crashsignal_detail::hard_exit = saved_exit;
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Skips the two entries of the first activation; the third signal added none.
    EXPECT_EQ(calls.mid(2), QStringList({"shutdown 130", "force 143"}));
    handler.deactivate();

    ::sigaction(SIGINT, &saved_int, nullptr);
    ::sigaction(SIGTERM, &saved_term, nullptr);
}

}  // namespace tarn::test_crashsignal
