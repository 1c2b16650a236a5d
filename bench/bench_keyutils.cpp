/*
 * Times turning binding text into a key sequence, writing a sequence back as text, and matching a
 * pressed key against a binding, with the fixed inputs built ahead of each timed loop.
 */
#include "keyinput/keyutils.h"

#include <QKeyEvent>

#include <benchmark/benchmark.h>

namespace tarn::bench_keyutils {

// Parsing binding texts as the configuration does for every binding.
void BM_KeySequenceParse(benchmark::State &state)
{
    static const char *const texts[] = {"gg", "<Ctrl-x>", "<Escape>", "<Ctrl-Shift-Tab>a<Alt-F4>"};
    const QString text = QString::fromLatin1(texts[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(keyutils::KeySequence::parse(text));
    state.SetLabel(texts[state.range(0)]);
}
// The range is inclusive and indexes `texts`, so its end has to stay at the last entry: 3 for four
// texts.
BENCHMARK(BM_KeySequenceParse)->DenseRange(0, 3);

void BM_KeySequenceToString(benchmark::State &state)
{
    // Parsed once outside the loop, so only the conversion back is timed.
    const keyutils::KeySequence sequence = keyutils::KeySequence::parse(QStringLiteral("<Ctrl-Shift-Tab>a<Alt-F4>"));
    for (auto _ : state)
        benchmark::DoNotOptimize(sequence.to_string());
}
BENCHMARK(BM_KeySequenceToString);

// What the key parsers do for every key press: append it and match.
void BM_KeySequenceAppendAndMatch(benchmark::State &state)
{
    const keyutils::KeySequence configured = keyutils::KeySequence::parse(QStringLiteral("gt"));
    const QKeyEvent event(QEvent::KeyPress, Qt::Key_G, Qt::NoModifier, QStringLiteral("g"));
    for (auto _ : state) {
        // Starts from an empty sequence on every pass, so "g" is always compared with "gt" as a
        // single key.
        const keyutils::KeySequence entered = keyutils::KeySequence().append_event(event);
        benchmark::DoNotOptimize(entered.matches(configured));
    }
}
BENCHMARK(BM_KeySequenceAppendAndMatch);

}  // namespace tarn::bench_keyutils
