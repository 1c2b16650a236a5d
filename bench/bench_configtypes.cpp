/*
 * Times how option types convert values: from typed text with a warm and with an emptied
 * validation cache, from strings that keep changing, and from a stored nested dictionary. Each
 * benchmark builds its type from a YAML description before the loop, so only the conversion and,
 * in the cold case, the clearing of the cache are timed. That cache is shared by the whole
 * process, so what ran earlier can affect a benchmark that does not clear it.
 */
#include "config/configcontainers.h"
#include "config/configtypes.h"
#include "utils/yaml.h"

#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace tarn::bench_configtypes {

// Texts typed for a few common option types.
struct Input
{
    // YAML text for make_type: a bare type name or a mapping with its parameters. It points to a
    // string literal, so copies of the struct stay valid.
    const char *type;
    QString text;
};

Input input(int index)
{
    switch (index) {
    case 0: return {"Bool", QStringLiteral("true")};
    case 1: return {"{name: Int, minval: 0, maxval: maxint}", QStringLiteral("2000")};
    case 2: return {"{name: String, none_ok: true}", QStringLiteral("https://www.example.org/search?q={}")};
    case 3: return {"Position", QStringLiteral("top")};
    case 4: return {"{name: List, valtype: String}", QStringLiteral("[\"one\", \"two\", \"three\"]")};
    // Index 5, and any other number not listed above.
    default:
        return {"{name: Dict, keytype: String, valtype: String}",
                QStringLiteral("{\"DEFAULT\": \"https://duckduckgo.com/?q={}\", \"wiki\": \"https://en.wikipedia.org/{}\"}")};
    }
}

// Labels in the order of the cases in input(); a new case needs a name here and a wider DenseRange
// in both benchmarks.
const char *const input_names[] = {"Bool", "Int", "String", "Position", "ListOfString", "Dict"};

// Warm: the same text again and again, so the str validation cache hits.
void BM_ConfigTypesFromStrWarm(benchmark::State &state)
{
    const Input in = input(static_cast<int>(state.range(0)));
    const configtypes::TypePtr type = configtypes::make_type(yaml_load(in.type));
    // Drops what earlier benchmarks left, so the first pass fills the cache and later ones find
    // the text there.
    configtypes::str_validation_cache_clear();
    for (auto _ : state)
        benchmark::DoNotOptimize(type->from_str(in.text));
    state.SetLabel(input_names[state.range(0)]);
}
BENCHMARK(BM_ConfigTypesFromStrWarm)->DenseRange(0, 5);

// Cold: the cache is emptied before every conversion.
void BM_ConfigTypesFromStrCold(benchmark::State &state)
{
    const Input in = input(static_cast<int>(state.range(0)));
    const configtypes::TypePtr type = configtypes::make_type(yaml_load(in.type));
    for (auto _ : state) {
        // Inside the timed loop, so the cost of clearing counts towards the cold figure.
        configtypes::str_validation_cache_clear();
        benchmark::DoNotOptimize(type->from_str(in.text));
    }
    state.SetLabel(input_names[state.range(0)]);
}
BENCHMARK(BM_ConfigTypesFromStrCold)->DenseRange(0, 5);

// Distinct strings beyond the cache size: every check misses and evicts.
void BM_ConfigTypesToPyStringMisses(benchmark::State &state)
{
    const configtypes::TypePtr type = configtypes::make_type(yaml_load("String"));
    QStringList texts;
    for (int i = 0; i < 4096; ++i)
        texts << QStringLiteral("some option value number %1").arg(i);
    int i = 0;
    // The mask wraps the index without a division, which works because 4096 is a power of two:
    // 4095 stays 4095 and 4096 becomes 0. A text comes round again only after 4095 others.
    for (auto _ : state)
        benchmark::DoNotOptimize(type->to_py(texts.at(i++ & 4095)));
}
BENCHMARK(BM_ConfigTypesToPyStringMisses);

// The hot path of an option read: to_py of a stored value.
void BM_ConfigTypesToPyDictWarm(benchmark::State &state)
{
    const configtypes::TypePtr type = configtypes::make_type(
        yaml_load("{name: Dict, keytype: String, valtype: {name: Dict, keytype: String, valtype: Command}}"));
    // Shaped like key bindings, mode to key to command, and parsed once up front so that the loop
    // times to_py alone.
    const QVariant value = yaml_load(
        "{normal: {'<Ctrl-T>': open -t, 'd': tab-close, 'gg': scroll-to-perc 0, 'G': scroll-to-perc}, "
        "insert: {'<Ctrl-E>': edit-text}}");
    for (auto _ : state)
        benchmark::DoNotOptimize(type->to_py(value));
}
BENCHMARK(BM_ConfigTypesToPyDictWarm);

}  // namespace tarn::bench_configtypes
