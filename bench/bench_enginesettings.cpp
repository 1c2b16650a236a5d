// The per-navigation update of a tab's engine settings with 200 per-URL
// values: most for other sites, some for the visited site's domain and
// some without a host (tried for every URL). Alternates between a URL that
// several patterns match and one that none does. Goal: at most 0.5 ms.
#include "benchenv.h"
#include "browser/webengine/webenginesettings.h"
#include "config/config.h"
#include "utils/urlmatch.h"

#include <QApplication>
#include <QWebEnginePage>

#include <benchmark/benchmark.h>

#include <memory>

namespace tarn::bench_enginesettings {

void BM_EngineSettingsUpdateForUrl(benchmark::State &state)
{
    if (!bench::has_widgets(state))
        return;
    bench::init_program_environment();
    config::Config &store = config::instance();
    store.clear();
    struct Option
    {
        const char *name;
        QVariant value;
    };
    const Option options[] = {
        {"content.javascript.enabled", false},  {"content.images", false},
        {"content.autoplay", false},            {"content.local_storage", false},
        {"content.webgl", false},               {"fonts.web.size.minimum", 12},
        {"fonts.web.family.standard", "Serif"}, {"content.unknown_url_scheme_policy", "disallow"},
        {"content.dns_prefetch", false},        {"content.xss_auditing", true},
    };
    const int option_count = int(sizeof options / sizeof *options);
    for (int i = 0; i < 200; ++i) {
        const Option &option = options[i % option_count];
        QString pattern;
        if (i % 20 == 0)
            pattern = QStringLiteral("*://*/docs%1/*").arg(i);  // no host
        else if (i % 20 == 1)
            pattern = QStringLiteral("*://*.example.com/*");
        else
            pattern = QStringLiteral("https://site%1.example.org/*").arg(i);
        store.set_obj(QString::fromLatin1(option.name), option.value, urlmatch::UrlPattern(pattern));
    }

    QWebEnginePage page;
    webenginesettings::WebEngineSettings settings({page.settings()});
    const QUrl urls[] = {QUrl(QStringLiteral("https://www.example.com/articles/page.html")),
                         QUrl(QStringLiteral("https://unrelated.net/index.html"))};
    int index = 0;
    for (auto _ : state)
        settings.update_for_url(urls[index++ % 2]);
    store.clear();
}
BENCHMARK(BM_EngineSettingsUpdateForUrl)->Unit(benchmark::kMicrosecond);

}  // namespace tarn::bench_enginesettings
