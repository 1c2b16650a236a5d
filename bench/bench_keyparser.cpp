// Key presses in normal mode with the default bindings of the catalogue:
// what happens between the key event and the command.
#include "commands/command.h"
#include "commands/runners.h"
#include "config/config.h"
#include "config/configdata.h"
#include "config/keyconfig.h"
#include "keyinput/basekeyparser.h"
#include "keyinput/modeparsers.h"

#include <QKeyEvent>

#include <benchmark/benchmark.h>

#include <memory>

namespace tarn::bench_keyparser {

// A normal-mode parser over the real catalogue's bindings.
struct Setup
{
    Setup()
    {
        if (!config::is_initialized()) {
            configdata::init();
            config::init();
        }
        config::init_key_config();
        commands::init_registry();
        runner = std::make_unique<commands::CommandRunner>(0);
        parser = std::make_unique<keyinput::NormalKeyParser>(0, runner.get());
    }

    std::unique_ptr<commands::CommandRunner> runner;
    std::unique_ptr<keyinput::NormalKeyParser> parser;
};

Setup &setup()
{
    static Setup instance;
    return instance;
}

QKeyEvent press(Qt::Key key, const char *text, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return QKeyEvent(QEvent::KeyPress, key, modifiers, QString::fromLatin1(text));
}

// The first key of a two-key binding ("g" of "gg"): a partial match that
// reports the key string and starts the partial timer; cleared again.
void BM_NormalPressPartial(benchmark::State &state)
{
    keyinput::NormalKeyParser &parser = *setup().parser;
    const QKeyEvent g = press(Qt::Key_G, "g");
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser.handle(g));
        parser.clear_keystring();
    }
}
BENCHMARK(BM_NormalPressPartial);

// An unbound key: no match as typed, without keypad modifier, and with the
// key mappings applied.
void BM_NormalPressUnbound(benchmark::State &state)
{
    keyinput::NormalKeyParser &parser = *setup().parser;
    const QKeyEvent key = press(Qt::Key_F12, "", Qt::ControlModifier | Qt::AltModifier);
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.handle(key));
}
BENCHMARK(BM_NormalPressUnbound);

// A count digit.
void BM_NormalPressCount(benchmark::State &state)
{
    keyinput::NormalKeyParser &parser = *setup().parser;
    const QKeyEvent five = press(Qt::Key_5, "5");
    const QKeyEvent g = press(Qt::Key_G, "g");
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser.handle(five));
        parser.handle(g);
        parser.clear_keystring();
    }
}
BENCHMARK(BM_NormalPressCount);

// What a shortcut override asks: the dry run of a bound key.
void BM_NormalPressDryRunExact(benchmark::State &state)
{
    keyinput::NormalKeyParser &parser = *setup().parser;
    const QKeyEvent d = press(Qt::Key_D, "d");
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.handle(d, true));
}
BENCHMARK(BM_NormalPressDryRunExact);

// A bound key that runs its command (":nop").
void BM_NormalPressRunsCommand(benchmark::State &state)
{
    keyinput::NormalKeyParser &parser = *setup().parser;
    config::Config &store = config::instance();
    store.set_obj(QStringLiteral("bindings.commands"),
                  QVariantMap{{QStringLiteral("normal"),
                               QVariantMap{{QStringLiteral("<F11>"), QStringLiteral("nop")}}}});
    const QKeyEvent f11 = press(Qt::Key_F11, "");
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.handle(f11));
    store.unset(QStringLiteral("bindings.commands"));
}
BENCHMARK(BM_NormalPressRunsCommand);

// Rebuilding the trie after a bindings option changed.
void BM_NormalBindingsRebuild(benchmark::State &state)
{
    setup();
    const config::KeyConfig &keys = config::key_instance();
    for (auto _ : state) {
        keyinput::BindingTrie trie;
        trie.update(keys.get_bindings_for(QStringLiteral("normal")));
        benchmark::DoNotOptimize(trie);
    }
}
BENCHMARK(BM_NormalBindingsRebuild)->Unit(benchmark::kMicrosecond);

}  // namespace tarn::bench_keyparser
