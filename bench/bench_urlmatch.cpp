#include "config/configutils.h"
#include "utils/urlmatch.h"

#include <QUrl>

#include <benchmark/benchmark.h>

namespace tarn::bench_urlmatch {

void BM_UrlPatternParse(benchmark::State &state)
{
    const QString text = QStringLiteral("*://*.example.com/articles/*");
    for (auto _ : state)
        benchmark::DoNotOptimize(urlmatch::UrlPattern(text));
}
BENCHMARK(BM_UrlPatternParse);

// One match of a typical URL against patterns of several shapes: host only,
// subdomains, a path wildcard and a non-matching scheme.
void BM_UrlPatternMatch(benchmark::State &state)
{
    static const char *const patterns[] = {
        "www.example.com",
        "*.example.com",
        "https://*.example.com/articles/*.html",
        "ftp://*/*",
    };
    const urlmatch::UrlPattern pattern(QString::fromLatin1(patterns[state.range(0)]));
    const QUrl url(QStringLiteral("https://www.example.com/articles/2024/page.html?ref=1"));
    for (auto _ : state)
        benchmark::DoNotOptimize(pattern.matches(url));
    state.SetLabel(patterns[state.range(0)]);
}
BENCHMARK(BM_UrlPatternMatch)->DenseRange(0, 3);

// A lookup among 1,000 values: patterns for 1,000 different sites (half of
// them with subdomains) plus a global value; state.range(0) more patterns
// without a host, which every lookup has to try.
void BM_ValuesGetForUrl(benchmark::State &state)
{
    configutils::Values values(configutils::ValuesOption{QStringLiteral("content.images"), true, true, {}});
    values.add(true);
    const int hostless = int(state.range(0));
    for (int i = 0; i < 1000 - hostless; ++i) {
        const QString text = (i % 2 ? QStringLiteral("*.site%1.com") : QStringLiteral("https://site%1.com/*"))
                                 .arg(i);
        values.add(i % 3 == 0, urlmatch::UrlPattern(text));
    }
    for (int i = 0; i < hostless; ++i)
        values.add(false, urlmatch::UrlPattern(QStringLiteral("*://*/path%1/*").arg(i)));
    const QUrl url(QStringLiteral("https://www.site501.com/index.html"));
    for (auto _ : state)
        benchmark::DoNotOptimize(values.get_for_url(url));
}
BENCHMARK(BM_ValuesGetForUrl)->Arg(0)->Arg(10)->Arg(100);

}  // namespace tarn::bench_urlmatch
