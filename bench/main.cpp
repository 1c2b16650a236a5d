#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace tarn::bench_main {

// Points the XDG folders at a private temporary folder, so that the
// benchmarks neither read nor leave profiles, caches or state files in the
// user's.
std::unique_ptr<QTemporaryDir> private_xdg_dirs()
{
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/tarnwick-bench-XXXXXX");
    const std::pair<const char *, const char *> dirs[] = {
        {"XDG_RUNTIME_DIR", "/runtime"},
        {"XDG_DATA_HOME", "/data"},
        {"XDG_CACHE_HOME", "/cache"},
        {"XDG_CONFIG_HOME", "/config"},
    };
    for (const auto &[name, sub] : dirs) {
        const QString path = dir->path() + sub;
        QDir().mkpath(path);
        ::setenv(name, path.toLocal8Bit().constData(), 1);
    }
    QFile::setPermissions(dir->path() + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

}  // namespace tarn::bench_main

int main(int argc, char **argv)
{
    const std::unique_ptr<QTemporaryDir> xdg = tarn::bench_main::private_xdg_dirs();
    // Lines in order with the messages on stderr when both go to one pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Benchmarks of pages need widgets and the web engine: with a display
    // the application is a QApplication. As root the engine's renderer
    // processes only start without their sandbox, and the GPU process is
    // of no use under Xvfb.
    const bool has_display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (has_display && ::geteuid() == 0) {
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    }
    std::unique_ptr<QCoreApplication> app;
    if (has_display)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
