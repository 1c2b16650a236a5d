// config.py at start-up. The program is started with --version (it reads
// the configuration, makes the application object, prints the report and
// ends) in interleaved rounds, each round once without a config.py and
// once with a config.py of 100 settings, taking turns at going first; the
// clock runs from the process start to its end. Counters: the medians of
// both and the time the script adds (difference of the medians).
//
// BM_ConfigPyRerun runs the same script again in-process, as :config-source
// does once the interpreter runs.
#include "benchenv.h"
#include "benchpaths.h"
#include "config/config.h"
#include "config/configdata.h"
#include "config/configfiles.h"
#include "config/configpy.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace tarn::bench_configpy {

constexpr int script_settings = 100;

// A config.py as :config-write-py writes it, setting the first 100 options
// of the catalogue (bindings aside) to their defaults.
QByteArray script_text()
{
    bench::init_program_environment();
    QVector<configpy::ConfigPyWriter::Entry> entries;
    for (const configdata::Option &opt : configdata::data().options()) {
        if (opt.name.startsWith(QLatin1String("bindings.")))
            continue;
        entries.append({std::nullopt, &opt, opt.default_value});
        if (entries.size() == script_settings)
            break;
    }
    return configpy::ConfigPyWriter(entries, OrderedMap(), false).text().toUtf8();
}

QString program()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QStringLiteral(TARNWICK_BINARY_RELATIVE));
}

// A fresh home with the program's base directory in it, and a config.py
// when given.
class Home
{
public:
    explicit Home(const QByteArray &config_py = QByteArray())
    {
        QDir().mkpath(basedir() + QStringLiteral("/config"));
        if (!config_py.isEmpty()) {
            QFile file(basedir() + QStringLiteral("/config/config.py"));
            file.open(QIODevice::WriteOnly);
            file.write(config_py);
        }
        env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.insert(QLatin1String(name), m_dir.path());
    }

    QString basedir() const { return m_dir.filePath(QStringLiteral("base")); }

    QProcessEnvironment env;

private:
    QTemporaryDir m_dir;
};

// Milliseconds from the start of the program to its end, or nothing
// (after saying why) when it failed.
std::optional<double> run_once(const Home &home)
{
    QProcess process;
    process.setProcessEnvironment(home.env);
    QElapsedTimer timer;
    timer.start();
    process.start(program(), {QStringLiteral("--basedir"), home.basedir(), QStringLiteral("--no-err-windows"),
                              QStringLiteral("--debug-flag"), QStringLiteral("avoid-chromium-init"),
                              QStringLiteral("--version")});
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const QByteArray err = process.readAllStandardError();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || err.contains("ERROR")) {
        std::fprintf(stderr, "the program failed (exit code %d):\n%s\n", process.exitCode(), err.constData());
        return std::nullopt;
    }
    return ms;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.empty() ? 0 : values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void BM_StartupWithConfigPy(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs an X display");
        return;
    }
    if (!QFile::exists(program())) {
        state.SkipWithError(qPrintable(program() + QStringLiteral(" is missing")));
        return;
    }
    const Home plain;
    const Home scripted(script_text());
    // Once each, untimed: the libraries are read from disk once.
    if (!run_once(plain) || !run_once(scripted)) {
        state.SkipWithError("a warm-up start failed");
        return;
    }
    std::vector<double> without;
    std::vector<double> with;
    int round = 0;
    for (auto _ : state) {
        const bool script_first = round++ % 2 == 1;
        for (int i = 0; i < 2; ++i) {
            const bool script = (i == 0) == script_first;
            const std::optional<double> ms = run_once(script ? scripted : plain);
            if (!ms) {
                state.SkipWithError("a start failed");
                return;
            }
            (script ? with : without).push_back(*ms);
            if (script)
                state.SetIterationTime(*ms / 1000);
            std::printf("  round %2d %-14s %6.1f ms\n", round, script ? "with config.py" : "without", *ms);
        }
    }
    state.counters["without_ms"] = median(without);
    state.counters["with_config_py_ms"] = median(with);
    state.counters["added_ms"] = median(with) - median(without);
}
BENCHMARK(BM_StartupWithConfigPy)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// The 100 settings again in this process, the interpreter running.
void BM_ConfigPyRerun(benchmark::State &state)
{
    const QByteArray text = script_text();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.py"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    file.close();
    config::Config &store = config::instance();
    for (auto _ : state)
        configpy::read_config_py(path);
    store.clear();
}
BENCHMARK(BM_ConfigPyRerun)->Unit(benchmark::kMillisecond);

}  // namespace tarn::bench_configpy
