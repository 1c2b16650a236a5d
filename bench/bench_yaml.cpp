/*
 * Measures yaml_load and yaml_dump on one synthetic document, with libyaml's bare event parser as
 * a baseline. make_document builds the value tree. Both parsing benchmarks dump it to UTF-8 text
 * before their timed loop, so they read the same bytes and what they parse is yaml_dump's own
 * output. All three report throughput in UTF-8 bytes, which keeps their rates comparable.
 */
#include "utils/yaml.h"

#include <QString>

#include <benchmark/benchmark.h>
#include <yaml.h>

namespace tarn::bench_yaml {

// A session-like document (windows, tabs and their histories) plus a
// config-like part (options with per-pattern values), about 100 KB as YAML.
QVariant make_document()
{
    QVariantList windows;
    for (int w = 0; w < 3; ++w) {
        QVariantList tabs;
        for (int t = 0; t < 22; ++t) {
            QVariantList history;
            for (int h = 0; h < 5; ++h) {
                const QString url = QStringLiteral("https://www.example%1.org/articles/%2/page-%3?ref=tab%4")
                                        .arg(w).arg(t).arg(h).arg(t);
                // The loops make 3 * 22 * 5 = 330 of these entries. For t = 7 and h = 4 the time
                // is 2024-03-05T12:07:00; t serves as the minute, so it has to stay below 60.
                history << QVariant::fromValue(OrderedMap{
                    {"url", url},
                    {"title", QStringLiteral("Article %1 – Ünïcödé title of page %2").arg(t).arg(h)},
                    {"active", h == 4},
                    {"last_visited", QStringLiteral("2024-03-%1T12:%2:00").arg(1 + h, 2, 10, QLatin1Char('0'))
                                         .arg(t, 2, 10, QLatin1Char('0'))},
                    {"zoom", 1.0 + h * 0.25},
                    {"scroll-pos", QVariant::fromValue(OrderedMap{{"x", 0}, {"y", h * 120}})},
                    {"pinned", false},
                });
            }
            tabs << QVariant::fromValue(OrderedMap{{"active", t == 0}, {"history", history}});
        }
        // The geometry bytes contain zeros, so the length 8 is passed explicitly; without it the
        // array would end at the first zero.
        windows << QVariant::fromValue(OrderedMap{
            {"active", w == 0},
            {"geometry", QByteArray("\x01\xd9\xd0\xcb\x00\x03\x00\x00", 8)},
            {"tabs", tabs},
        });
    }

    OrderedMap settings;
    // The value types alternate with i: 37 gives section7.option_37 with the string "value-37" and
    // the number 37 for its pattern. An even i stores the string "no", which YAML 1.1 reads as a
    // boolean when unquoted.
    for (int i = 0; i < 120; ++i) {
        OrderedMap values;
        values.insert("global", i % 3 == 0 ? QVariant(true) : QVariant(QStringLiteral("value-%1").arg(i)));
        values.insert(QStringLiteral("*://*.site%1.com/*").arg(i), i % 2 == 0 ? QVariant("no") : QVariant(i));
        settings.insert(QStringLiteral("section%1.option_%2").arg(i % 10).arg(i), QVariant::fromValue(values));
    }

    return QVariant::fromValue(OrderedMap{
        {"config_version", 2},
        {"settings", QVariant::fromValue(settings)},
        {"windows", windows},
    });
}

void BM_YamlLoad(benchmark::State &state)
{
    const QByteArray text = yaml_dump(make_document()).toUtf8();
    for (auto _ : state)
        benchmark::DoNotOptimize(yaml_load(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
    state.counters["doc_bytes"] = double(text.size());
}
BENCHMARK(BM_YamlLoad)->Unit(benchmark::kMillisecond);

// The floor for BM_YamlLoad: libyaml's parser alone, walking the same
// document's events without building any values.
void BM_YamlParseEventsOnly(benchmark::State &state)
{
    const QByteArray text = yaml_dump(make_document()).toUtf8();
    for (auto _ : state) {
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        // The parser keeps a pointer into text instead of a copy, so text must outlive it. Input
        // is consumed once, hence a new parser in each iteration.
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(text.constData()),
                                     size_t(text.size()));
        bool done = false;
        while (!done) {
            yaml_event_t event;
            // A failed parse leaves no event to delete. The break ends only the inner loop, so the
            // parser is still freed below.
            if (!yaml_parser_parse(&parser, &event)) {
                state.SkipWithError("parse error");
                break;
            }
            // Read the type first: yaml_event_delete clears the event.
            done = event.type == YAML_STREAM_END_EVENT;
            yaml_event_delete(&event);
        }
        yaml_parser_delete(&parser);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(BM_YamlParseEventsOnly)->Unit(benchmark::kMillisecond);

void BM_YamlDump(benchmark::State &state)
{
    const QVariant document = make_document();
    qint64 size = 0;
    for (auto _ : state) {
        const QString text = yaml_dump(document);
        // The conversion to UTF-8 is inside the timed loop and counts towards the dump time.
        size = text.toUtf8().size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_YamlDump)->Unit(benchmark::kMillisecond);

}  // namespace tarn::bench_yaml
