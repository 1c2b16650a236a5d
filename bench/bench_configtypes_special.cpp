/*
 * Times two operations on config values with Google Benchmark. One builds a config type from its
 * YAML description and converts a stored string with to_py() over and over, once for each sample
 * that input() supplies. The other fills a brace format from named arguments. Types, strings and
 * arguments are prepared before the timed loops, so parsing the YAML and building the samples cost
 * nothing in the results.
 */
#include "config/configtypes.h"
#include "config/configtypes_format.h"
#include "utils/yaml.h"

#include <QString>

#include <benchmark/benchmark.h>

namespace tarn::bench_configtypes_special {

// Stored values of the specialised types as options hold them; to_py runs
// on every read of such an option.
struct Input
{
    // YAML text for make_type(): a plain type name, or a flow mapping when the type takes options,
    // such as the flags of a Regex.
    const char *type;
    QString value;
};

Input input(int index)
{
    switch (index) {
    case 0: return {"QtColor", QStringLiteral("#ff00ff")};
    case 1: return {"QtColor", QStringLiteral("rgba(0, 0, 0, 80%)")};
    case 2: return {"QssColor", QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f7f, stop:1 #c5c)")};
    case 3: return {"Font", QStringLiteral("bold default_size default_family")};
    case 4: return {"{name: FormatString, fields: [perc, current_title, title_sep, id]}",
                    QStringLiteral("{perc}{current_title}{title_sep}tarnwick")};
    case 5: return {"{name: Regex, flags: IGNORECASE}", QStringLiteral("\\b(>>|next|more|newer)\\b")};
    case 6: return {"Key", QStringLiteral("<Ctrl-Shift-x>")};
    default: return {"Proxy", QStringLiteral("socks://localhost:9050/")};
    }
}

// Labels in the order of the cases in input(). A new sample needs a case there, a name here and a
// wider DenseRange.
const char *const input_names[] = {"QtColorName", "QtColorRgba", "QssGradient", "Font",
                                   "FormatString", "Regex", "Key", "Proxy"};

void BM_ConfigSpecialToPy(benchmark::State &state)
{
    const Input in = input(static_cast<int>(state.range(0)));
    const configtypes::TypePtr type = configtypes::make_type(yaml_load(in.type));
    for (auto _ : state)
        benchmark::DoNotOptimize(type->to_py(in.value));
    state.SetLabel(input_names[state.range(0)]);
}
// DenseRange includes both ends, so 0 to 7 gives eight runs, the last one reaching the default
// case.
BENCHMARK(BM_ConfigSpecialToPy)->DenseRange(0, 7);

// Filling a title format, as a tab title is on every change.
void BM_ConfigSpecialFormatBraces(benchmark::State &state)
{
    // The title passed below has 45 characters, more than the .40 precision here.
    const QString format = QStringLiteral("{audio}{index}: {current_title:.40}{title_sep}{host}");
    configtypes::FormatArgs args;
    args.named = {{QStringLiteral("audio"), QString()},
                  {QStringLiteral("index"), QStringLiteral("3")},
                  {QStringLiteral("current_title"), QStringLiteral("A page title that is rather long, as they are")},
                  {QStringLiteral("title_sep"), QStringLiteral(" - ")},
                  {QStringLiteral("host"), QStringLiteral("www.example.org")}};
    for (auto _ : state)
        benchmark::DoNotOptimize(configtypes::format_braces(format, args));
}
BENCHMARK(BM_ConfigSpecialFormatBraces);

}  // namespace tarn::bench_configtypes_special
