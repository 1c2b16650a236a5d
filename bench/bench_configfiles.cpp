// autoconfig.yml: reading a large file into a store, and :set with the save
// that follows it.
#include "benchenv.h"
#include "commands/runners.h"
#include "config/config.h"
#include "config/configcommands.h"
#include "config/configdata.h"
#include "config/configfiles.h"
#include "utils/urlmatch.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace tarn::bench_configfiles {

constexpr int global_options = 300;
constexpr int pattern_values = 1000;

// A file with 300 options set globally (to their defaults, which every
// type accepts) and 1000 values for URL patterns.
class LargeAutoconfig
{
public:
    LargeAutoconfig()
    {
        bench::init_program_environment();
        configfiles::YamlConfig yaml(path());
        config::Config store(&yaml);
        int globals = 0;
        for (const configdata::Option &opt : configdata::data().options()) {
            if (globals == global_options)
                break;
            if (opt.no_autoconfig)
                continue;
            store.set_obj(opt.name, opt.default_value, std::nullopt, true);
            ++globals;
        }
        const char *per_site[] = {"content.images", "content.javascript.enabled", "content.autoplay",
                                  "content.cookies.accept"};
        for (int i = 0; i < pattern_values; ++i) {
            const QString name = QString::fromLatin1(per_site[i % 4]);
            const urlmatch::UrlPattern pattern(QStringLiteral("*://host%1.example.com/*").arg(i));
            store.set_obj(name, configdata::data().find(name)->default_value, pattern, true);
        }
        yaml.save();
    }

    QString path() const { return m_dir.filePath(QStringLiteral("autoconfig.yml")); }

private:
    QTemporaryDir m_dir;
};

LargeAutoconfig &large_file()
{
    static LargeAutoconfig file;
    return file;
}

void BM_AutoconfigRead(benchmark::State &state)
{
    const QString path = large_file().path();
    for (auto _ : state) {
        configfiles::YamlConfig yaml(path);
        config::Config store(&yaml);
        configfiles::read_autoconfig(store, yaml);
        benchmark::DoNotOptimize(store.yaml_loaded);
    }
}
BENCHMARK(BM_AutoconfigRead)->Unit(benchmark::kMillisecond);

// Building the file's text (the part of a save that is not file I/O).
void BM_AutoconfigText(benchmark::State &state)
{
    configfiles::YamlConfig yaml(large_file().path());
    yaml.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(yaml.to_text());
}
BENCHMARK(BM_AutoconfigText)->Unit(benchmark::kMicrosecond);

// :set through the command runner on a store holding the large file, as
// the GUI thread sees it. Arg 0: the :set alone. Arg 1: followed by the
// periodic save, which takes the document and writes it in a thread of its
// own (the wait for that thread is not timed). Arg 2: followed by a save
// that writes at once (as at exit), for comparison.
void BM_SetCommand(benchmark::State &state)
{
    const int save = int(state.range(0));
    const QString path = large_file().path();
    bench::init_program_environment();
    config::init_config_commands();
    if (!commands::find(QStringLiteral("set")))
        commands::init_registry();
    config::Config &store = config::instance();
    store.clear();
    auto yaml = std::make_unique<configfiles::YamlConfig>(path);
    store.set_yaml_config(yaml.get());
    configfiles::read_autoconfig(store, *yaml);
    commands::CommandRunner runner(0);
    const QString lines[] = {QStringLiteral("set zoom.default 90%"), QStringLiteral("set zoom.default 110%")};
    int i = 0;
    for (auto _ : state) {
        runner.run(lines[i++ % 2]);
        if (save == 1) {
            yaml->save_in_background();
            state.PauseTiming();
            yaml->save();  // waits for the thread
            state.ResumeTiming();
        } else if (save == 2) {
            yaml->save();
        }
    }
    store.set_yaml_config(nullptr);
    store.clear();
}
BENCHMARK(BM_SetCommand)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace tarn::bench_configfiles
