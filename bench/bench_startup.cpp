// Start-up of the whole program against the engine alone: tarnwick and the
// bare QWebEngineView program (bare/bare_view.cpp) are started in turn, in
// interleaved rounds whose first program alternates, each time with a fresh
// profile in a fresh HOME and XDG folders and an 800x600 first window. The
// pages come from a local server, and each page's load event fetches
// /done?id=N from it, so the clock stops when the page itself reports.
//
// The counters are medians over the rounds and the ratios tarnwick / bare
// of those medians (1.0 = as fast or as small as the engine alone):
//   first_req   process start until the server sees the first page request
//   load        process start until the page's (all pages') load event
//   rss         resident set of the main process, one second after loading
//   rss_all / pss_all / anon_all   the same summed over the main process
//               and all its descendants (the engine's zygote, renderer and
//               utility processes); PSS and the anonymous memory (heaps,
//               not files) from /proc/<pid>/smaps_rollup. PSS shares the
//               libraries' pages out among all processes that map them, so
//               it also moves with whatever else runs on the machine (one
//               run's rounds compare, runs at other times less so); RSS and
//               anonymous memory do not.
//   cpu         user + system time of the main process until then
// Each run is printed as a line of its own as well.
//
// BM_StartupLargeMarks starts tarnwick alone, in rounds as above: with a
// quickmarks file and a bookmarks file of 100,000 lines each, and with both
// files empty. Its ratios are large / empty.
#include "benchpaths.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace tarn::bench_startup {

// Serves /page?id=N, a small page whose load event fetches /done?id=N, and
// notes on a clock restarted with every run when the first page was asked
// for and when each page reported its load event.
class PageServer : public QObject
{
public:
    PageServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    QString url(int id) const
    {
        return QStringLiteral("http://127.0.0.1:%1/page?id=%2").arg(m_server.serverPort()).arg(id);
    }

    void start_run(int pages)
    {
        m_pages = pages;
        m_first_request.reset();
        m_loaded.clear();
        m_clock.start();
    }

    double elapsed_ms() const { return double(m_clock.nsecsElapsed()) / 1e6; }
    bool all_loaded() const { return int(m_loaded.size()) >= m_pages; }
    std::optional<double> first_request_ms() const { return m_first_request; }
    // When the last of the pages reported its load event.
    std::optional<double> all_loaded_ms() const
    {
        return all_loaded() ? std::optional<double>(m_last_loaded) : std::nullopt;
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    // Answers once the request's head is complete (closing a socket with
    // unread data would reset the connection before the answer is read).
    void read(QTcpSocket *socket)
    {
        const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        if (!request.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
        const QUrl url(QString::fromLatin1(words.value(1)));
        const int id = QUrlQuery(url).queryItemValue(QStringLiteral("id")).toInt();
        QByteArray status = "200 OK";
        QByteArray body;
        if (url.path() == QLatin1String("/page")) {
            if (!m_first_request)
                m_first_request = elapsed_ms();
            body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Page " +
                   QByteArray::number(id) + "</title></head><body><h1>Page " + QByteArray::number(id) +
                   "</h1><p>Start</p><script>addEventListener('load', () => fetch('/done?id=" +
                   QByteArray::number(id) + "'));</script></body></html>";
        } else if (url.path() == QLatin1String("/done")) {
            m_last_loaded = elapsed_ms();
            m_loaded.insert(id);
        } else {
            status = "404 Not Found";
        }
        socket->write("HTTP/1.1 " + status +
                      "\r\nContent-Type: text/html\r\nCache-Control: no-store\r\nConnection: close\r\n"
                      "Content-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QElapsedTimer m_clock;
    int m_pages = 1;
    std::optional<double> m_first_request;
    double m_last_loaded = 0;
    std::set<int> m_loaded;
};

// ---------------------------------------------------------------- /proc

// The numbers after `key` in a /proc file of lines "Key:   123 kB", in MB.
double proc_kb_field_mb(const QString &path, const QByteArray &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// The fields of /proc/<pid>/stat after the command name (which may hold
// spaces and parentheses): [0] is the state, [1] the parent, [11] utime,
// [12] stime.
QList<QByteArray> proc_stat(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = file.readAll();
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

// `root` and all its descendants.
QList<qint64> process_tree(qint64 root)
{
    QHash<qint64, QList<qint64>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool is_pid = false;
        const qint64 pid = entry.toLongLong(&is_pid);
        if (!is_pid)
            continue;
        const QList<QByteArray> stat = proc_stat(pid);
        if (stat.size() > 1)
            children[stat.at(1).toLongLong()] << pid;
    }
    QList<qint64> tree{root};
    for (int i = 0; i < tree.size(); ++i)
        tree += children.value(tree.at(i));
    return tree;
}

struct Usage
{
    double rss_mb = 0;      // main process
    double rss_all_mb = 0;  // main process and descendants
    double pss_all_mb = 0;
    double anon_all_mb = 0;
    double cpu_ms = 0;  // main process, user + system
    int processes = 0;
};

Usage usage_of(qint64 root)
{
    Usage usage;
    const QList<qint64> tree = process_tree(root);
    usage.processes = tree.size();
    for (qint64 pid : tree) {
        const double rss = proc_kb_field_mb(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:");
        if (pid == root)
            usage.rss_mb = rss;
        usage.rss_all_mb += rss;
        const QString smaps = QStringLiteral("/proc/%1/smaps_rollup").arg(pid);
        usage.pss_all_mb += proc_kb_field_mb(smaps, "Pss:");
        usage.anon_all_mb += proc_kb_field_mb(smaps, "Anonymous:");
    }
    const QList<QByteArray> stat = proc_stat(root);
    if (stat.size() > 12) {
        const double ticks = stat.at(11).toDouble() + stat.at(12).toDouble();
        usage.cpu_ms = ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
    }
    return usage;
}

// ---------------------------------------------------------------- runs

enum class Program { tarnwick, bare };

const char *program_name(Program program)
{
    return program == Program::tarnwick ? "tarnwick" : "bare";
}

// The executables sit in the build folder at places fixed relative to the
// benchmark's own.
QString executable(Program program)
{
    const QString relative = program == Program::tarnwick ? QStringLiteral(TARNWICK_BINARY_RELATIVE)
                                                          : QStringLiteral(BARE_VIEW_BINARY_RELATIVE);
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') + relative);
}

struct Sample
{
    double first_request_ms = 0;
    double loaded_ms = 0;
    Usage usage;
};

// How long a started program is given to load everything, and how long
// it runs on after that before its memory and CPU time are read.
constexpr int load_timeout_ms = 90000;
constexpr int settle_ms = 1000;

// Runs the event loop for `ms` or until `done` is true.
void run_events(int ms, const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
}

// Ends `root` and every process below it, and waits until they are gone,
// so that no engine process of this run takes CPU time from the next one.
void kill_tree(QProcess &process)
{
    const QList<qint64> tree = process_tree(process.processId());
    for (qint64 pid : tree)
        ::kill(pid_t(pid), SIGKILL);
    process.waitForFinished(10000);
    QElapsedTimer timer;
    timer.start();
    for (qint64 pid : tree) {
        while (::kill(pid_t(pid), 0) == 0 && timer.elapsed() < 10000) {
            const QList<QByteArray> stat = proc_stat(pid);
            if (stat.isEmpty() || stat.at(0) == "Z")
                break;  // gone, or a zombie its own parent has yet to reap
            QThread::msleep(5);
        }
    }
}

// Starts `program` with the pages 1..`pages` in a fresh home and waits for
// all of them to load; nullopt (after printing why) when they did not.
// `prepare` is given tarnwick's configuration folder before the start.
std::optional<Sample> run_once(PageServer &server, Program program, int pages,
                               const std::function<void(const QString &)> &prepare = {})
{
    QTemporaryDir home;
    const QString root = home.path();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const std::pair<const char *, const char *> dirs[] = {
        {"HOME", ""},
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_DATA_HOME", "/.local/share"},
        {"XDG_CACHE_HOME", "/.cache"},
        {"XDG_RUNTIME_DIR", "/runtime"},
    };
    for (const auto &[name, sub] : dirs) {
        QDir().mkpath(root + QLatin1String(sub));
        env.insert(QLatin1String(name), root + QLatin1String(sub));
    }
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The display this benchmark runs on, handed over explicitly.
    env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
    if (qEnvironmentVariableIsSet("XAUTHORITY"))
        env.insert(QStringLiteral("XAUTHORITY"), qEnvironmentVariable("XAUTHORITY"));

    QStringList urls;
    for (int id = 1; id <= pages; ++id)
        urls << server.url(id);
    QStringList args;
    if (program == Program::tarnwick) {
        args << QStringLiteral("--basedir") << root + QStringLiteral("/basedir")
             << QStringLiteral("--no-err-windows") << QStringLiteral("--set")
             << QStringLiteral("url.start_pages") << QStringLiteral("[\"about:blank\"]");
    }
    args += urls;

    if (prepare)
        prepare(root + QStringLiteral("/basedir/config"));

    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    server.start_run(pages);
    process.start(executable(program), args);
    run_events(load_timeout_ms,
               [&] { return server.all_loaded() || process.state() == QProcess::NotRunning; });

    std::optional<Sample> sample;
    if (server.all_loaded() && process.state() == QProcess::Running) {
        Sample s;
        s.first_request_ms = server.first_request_ms().value_or(0);
        s.loaded_ms = *server.all_loaded_ms();
        run_events(settle_ms, [] { return false; });
        s.usage = usage_of(process.processId());
        sample = s;
    }
    const bool ended = process.state() == QProcess::NotRunning;
    if (!ended)
        kill_tree(process);
    if (!sample) {
        std::fprintf(stderr, "%s %s with %d pages: %s; its output:\n%s\n", program_name(program),
                     ended ? "ended" : "timed out", pages,
                     ended ? qPrintable(QStringLiteral("exit code %1").arg(process.exitCode()))
                           : "the pages did not all load",
                     process.readAll().right(4000).constData());
    }
    return sample;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The samples of one program, field by field.
struct Series
{
    std::vector<double> first_request, loaded, rss, rss_all, pss_all, anon_all, cpu;

    void add(const Sample &s)
    {
        first_request.push_back(s.first_request_ms);
        loaded.push_back(s.loaded_ms);
        rss.push_back(s.usage.rss_mb);
        rss_all.push_back(s.usage.rss_all_mb);
        pss_all.push_back(s.usage.pss_all_mb);
        anon_all.push_back(s.usage.anon_all_mb);
        cpu.push_back(s.usage.cpu_ms);
    }
};

// Sets the counters "{name}_ratio" (the medians' ratio a / b), "{a_label}_{name}"
// and "{b_label}_{name}" (the medians).
void report_medians(benchmark::State &state, const char *name, const char *a_label,
                    const std::vector<double> &a, const char *b_label, const std::vector<double> &b)
{
    const double a_median = median(a);
    const double b_median = median(b);
    state.counters[std::string(name) + "_ratio"] = b_median > 0 ? a_median / b_median : 0;
    state.counters[std::string(a_label) + "_" + name] = a_median;
    state.counters[std::string(b_label) + "_" + name] = b_median;
}

// Runs the rounds (one iteration: tarnwick and bare once each, taking
// turns at going first) with `pages` pages and sets the counters.
void run_rounds(benchmark::State &state, int pages)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs an X display");
        return;
    }
    for (Program program : {Program::tarnwick, Program::bare}) {
        if (!QFile::exists(executable(program))) {
            state.SkipWithError(qPrintable(executable(program) + QStringLiteral(" is missing")));
            return;
        }
    }
    PageServer server;
    // One start of each first, untimed: the libraries and data files are
    // read from disk once, for whichever would start first.
    for (Program program : {Program::tarnwick, Program::bare}) {
        if (!run_once(server, program, pages)) {
            state.SkipWithError("a warm-up start failed");
            return;
        }
    }

    Series own;
    Series bare;
    int round = 0;
    for (auto _ : state) {
        const bool own_first = round % 2 == 0;
        ++round;
        const std::array<Program, 2> order =
            own_first ? std::array<Program, 2>{Program::tarnwick, Program::bare}
                      : std::array<Program, 2>{Program::bare, Program::tarnwick};
        for (Program program : order) {
            const std::optional<Sample> sample = run_once(server, program, pages);
            if (!sample) {
                state.SkipWithError("a start failed");
                return;
            }
            (program == Program::tarnwick ? own : bare).add(*sample);
            if (program == Program::tarnwick)
                state.SetIterationTime(sample->loaded_ms / 1000);
            const Usage &u = sample->usage;
            std::printf("  round %d %-8s %2d page(s): first request %5.0f ms, loaded %5.0f ms, "
                        "RSS main %4.0f MB, all %5.0f MB, PSS all %4.0f MB, anon all %4.0f MB, "
                        "CPU main %5.0f ms, %d processes\n",
                        round, program_name(program), pages, sample->first_request_ms,
                        sample->loaded_ms, u.rss_mb, u.rss_all_mb, u.pss_all_mb, u.anon_all_mb,
                        u.cpu_ms, u.processes);
            std::fflush(stdout);
        }
    }

    const auto report = [&](const char *name, const std::vector<double> &mine,
                            const std::vector<double> &theirs) {
        report_medians(state, name, "tarnwick", mine, "bare", theirs);
    };
    if (pages == 1) {
        report("first_req_ms", own.first_request, bare.first_request);
        report("load_ms", own.loaded, bare.loaded);
        report("rss_MB", own.rss, bare.rss);
    } else {
        report("load_ms", own.loaded, bare.loaded);
        report("rss_all_MB", own.rss_all, bare.rss_all);
        report("pss_all_MB", own.pss_all, bare.pss_all);
        report("anon_all_MB", own.anon_all, bare.anon_all);
        report("cpu_ms", own.cpu, bare.cpu);
    }
}

// One page in the first window.
void BM_StartupOnePage(benchmark::State &state)
{
    run_rounds(state, 1);
}
BENCHMARK(BM_StartupOnePage)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

// Ten pages, each in a tab of its own, loading at once.
void BM_StartupTenTabs(benchmark::State &state)
{
    run_rounds(state, 10);
}
BENCHMARK(BM_StartupTenTabs)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- large marks

constexpr int mark_lines = 100000;

// A quickmarks file and a bookmarks file of `mark_lines` lines each: mostly
// marks, with a comment every 20 lines, and in the quickmarks an invalid
// line every 20 lines and a name given again every 10.
std::pair<QByteArray, QByteArray> large_mark_files()
{
    QByteArray quickmarks;
    QByteArray bookmarks;
    for (int i = 0; i < mark_lines; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray url = "https://www.example.com/section/" + n + "/page.html?ref=bookmark";
        if (i % 20 == 0) {
            quickmarks += "# quickmarks from the old machine, part " + n + "\n";
            bookmarks += "# bookmarks from the old machine, part " + n + "\n";
            continue;
        }
        if (i % 20 == 10)
            quickmarks += "invalid-line-" + n + "\n";
        else if (i % 10 == 5)
            quickmarks += "mark " + QByteArray::number(i - 4) + " " + url + "\n";
        else
            quickmarks += "mark " + n + " " + url + "\n";
        bookmarks += url + " Page " + n + " of the example site, with a longer title\n";
    }
    return {quickmarks, bookmarks};
}

void write_marks(const QString &config, const QByteArray &quickmarks, const QByteArray &bookmarks)
{
    QDir().mkpath(config + QStringLiteral("/bookmarks"));
    for (const auto &[name, content] : {std::pair(QStringLiteral("/quickmarks"), quickmarks),
                                        std::pair(QStringLiteral("/bookmarks/urls"), bookmarks)}) {
        QFile file(config + name);
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
    }
}

// One page, with the large files and with empty ones, taking turns at going
// first.
void BM_StartupLargeMarks(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs an X display");
        return;
    }
    if (!QFile::exists(executable(Program::tarnwick))) {
        state.SkipWithError(qPrintable(executable(Program::tarnwick) + QStringLiteral(" is missing")));
        return;
    }
    const std::pair<QByteArray, QByteArray> files = large_mark_files();
    const std::array<std::pair<const char *, std::function<void(const QString &)>>, 2> variants = {{
        {"large", [&files](const QString &config) { write_marks(config, files.first, files.second); }},
        {"empty", [](const QString &config) { write_marks(config, QByteArray(), QByteArray()); }},
    }};
    PageServer server;
    for (const auto &variant : variants) {
        if (!run_once(server, Program::tarnwick, 1, variant.second)) {
            state.SkipWithError("a warm-up start failed");
            return;
        }
    }

    std::array<Series, 2> series;
    int round = 0;
    for (auto _ : state) {
        const int first = round % 2;
        ++round;
        for (int turn = 0; turn < 2; ++turn) {
            const int v = (first + turn) % 2;
            const std::optional<Sample> sample =
                run_once(server, Program::tarnwick, 1, variants[size_t(v)].second);
            if (!sample) {
                state.SkipWithError("a start failed");
                return;
            }
            series[size_t(v)].add(*sample);
            if (v == 0)
                state.SetIterationTime(sample->loaded_ms / 1000);
            std::printf("  round %d %-5s marks: first request %5.0f ms, loaded %5.0f ms, RSS main %4.0f MB, "
                        "CPU main %5.0f ms\n",
                        round, variants[size_t(v)].first, sample->first_request_ms, sample->loaded_ms,
                        sample->usage.rss_mb, sample->usage.cpu_ms);
            std::fflush(stdout);
        }
    }
    report_medians(state, "first_req_ms", "large", series[0].first_request, "empty", series[1].first_request);
    report_medians(state, "load_ms", "large", series[0].loaded, "empty", series[1].loaded);
    report_medians(state, "cpu_ms", "large", series[0].cpu, "empty", series[1].cpu);
    report_medians(state, "rss_MB", "large", series[0].rss, "empty", series[1].rss);
}
BENCHMARK(BM_StartupLargeMarks)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace tarn::bench_startup
