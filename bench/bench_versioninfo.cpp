// Finding out the engine's versions before the engine starts (from the
// QtWebEngine library on disk).
#include "utils/elf.h"
#include "utils/versioninfo.h"

#include <benchmark/benchmark.h>

namespace tarn::bench_versioninfo {

void BM_QtWebEngineVersionsBeforeStart(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(versioninfo::qtwebengine_versions(true));
    state.SetLabel(versioninfo::qtwebengine_versions(true).to_string().toStdString());
}
BENCHMARK(BM_QtWebEngineVersionsBeforeStart)->Unit(benchmark::kMillisecond);

}  // namespace tarn::bench_versioninfo
