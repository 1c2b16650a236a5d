#include "utils/log.h"
#include "utils/loghandlers.h"

#include <benchmark/benchmark.h>

namespace tarn::bench_log {

// Logging without a console, so only the ring buffer takes records.
void init_without_console(int loglines)
{
    log::LogOptions options;
    options.loglines = loglines;
    log::init_log(options);
    log::console_handler()->set_level(log::Level::Critical);
    log::shutdown_log();
}

// A debug call below every sink's level: one comparison, no message built.
void BM_LogDisabledDebug(benchmark::State &state)
{
    init_without_console(0);
    int value = 0;
    for (auto _ : state) {
        TLOG_DEBUG(log::misc(), QStringLiteral("value %1").arg(value));
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(BM_LogDisabledDebug);

// The same call with a ring buffer at DEBUG: the record is built and kept.
void BM_LogDebugIntoRingBuffer(benchmark::State &state)
{
    init_without_console(2000);
    int value = 0;
    for (auto _ : state) {
        TLOG_DEBUG(log::misc(), QStringLiteral("value %1").arg(value));
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(BM_LogDebugIntoRingBuffer);

}  // namespace tarn::bench_log
