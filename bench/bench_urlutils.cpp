// Turning typed text into a URL, as :open does it for every entered text.
#include "config/config.h"
#include "config/configdata.h"
#include "utils/urlutils.h"

#include <QUrl>

#include <benchmark/benchmark.h>

namespace tarn::bench_urlutils {

// The store with the catalogue's search engine and the naive URL check.
void ensure_naive_search()
{
    if (!config::is_initialized()) {
        configdata::init();
        config::init();
    }
    config::instance().set_obj(QStringLiteral("url.auto_search"), QStringLiteral("naive"));
}

// state.range(0): 0 a typical address (opened), 1 a search term (searched).
void BM_FuzzyUrl(benchmark::State &state)
{
    ensure_naive_search();
    static const char *const texts[] = {
        "www.example.com/articles/2024/page.html?ref=1",
        "how to fold a paper plane",
    };
    const QString text = QString::fromLatin1(texts[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(urlutils::fuzzy_url(text));
    state.SetLabel(texts[state.range(0)]);
}
BENCHMARK(BM_FuzzyUrl)->DenseRange(0, 1);

}  // namespace tarn::bench_urlutils
