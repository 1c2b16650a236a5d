// The configuration store on its hot paths, and reading the catalogue.
#include "config/config.h"
#include "config/configdata.h"
#include "utils/resources.h"

#include <benchmark/benchmark.h>

namespace tarn::bench_config {

// Times parsing the option catalogue, reading one option through the cache, and looking up an
// option for a URL among many patterns. The last two share the process-wide store, which this
// function sets up on first use, catalogue before store, and leaves alone afterwards.
void ensure_store()
{
    if (!config::is_initialized()) {
        configdata::init();
        config::init();
    }
}

void BM_CatalogueParse(benchmark::State &state)
{
    // Read once outside the loop, so file access is not part of the result.
    const QByteArray yaml = resources::read_file_binary(QStringLiteral("config/configdata.yml"));
    for (auto _ : state)
        benchmark::DoNotOptimize(configdata::Catalogue::parse(yaml));
}
BENCHMARK(BM_CatalogueParse)->Unit(benchmark::kMillisecond);

void BM_ConfigCacheRead(benchmark::State &state)
{
    ensure_store();
    config::ConfigCache &cache = config::cache();
    const QString name = QStringLiteral("tabs.title.format");
    for (auto _ : state)
        benchmark::DoNotOptimize(cache[name]);
}
BENCHMARK(BM_ConfigCacheRead);

void BM_ConfigGetForUrl(benchmark::State &state)
{
    ensure_store();
    config::Config &store = config::instance();
    const QString name = QStringLiteral("content.javascript.enabled");
    // Starts from no values, as the function can be entered several times on the same store.
    store.unset(name);
    for (int i = 0; i < state.range(0); ++i) {
        store.set_obj(name, i % 2 == 0,
                      urlmatch::UrlPattern(QStringLiteral("*://host%1.example.com/*").arg(i)));
    }
    // Matches only the pattern added at i = 500, halfway through the 1000, whose value is true
    // because 500 is even.
    const QUrl url(QStringLiteral("https://host500.example.com/page"));
    for (auto _ : state)
        benchmark::DoNotOptimize(store.get(name, url));
    // Leaves no patterns behind for other benchmarks using this store.
    store.clear();
}
BENCHMARK(BM_ConfigGetForUrl)->Arg(1000);

}  // namespace tarn::bench_config
