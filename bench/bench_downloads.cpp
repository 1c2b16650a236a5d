// A 500 MB file from a local HTTP server (a separate Python process sending
// the file with sendfile(), as production servers do) downloaded four ways
// in alternating order: by curl, by a bare QNetworkAccessManager writing
// each chunk to a file (the ceiling of Qt's HTTP client), by the QtNetwork
// download manager and by the engine (a page navigating to the file).
// Reported: the throughput of each (MB/s, medians), the ratios to
// curl, and how much the program's peak memory grew during each of its
// downloads (VmHWM reset through /proc/self/clear_refs before each one).
#include "benchenv.h"
#include "browser/downloads.h"
#include "browser/qtnetworkdownloads.h"
#include "browser/webengine/webenginedownloads.h"
#include "browser/webengine/webview.h"
#include "config/config.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTemporaryDir>
#include <QWebEnginePage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tarn::bench_downloads {

// 524,288,000 bytes, exactly 500 of the 1 MB blocks that Server writes. It has to stay a multiple
// of the block size: the writing loop adds whole blocks, and every download is checked against
// this exact size.
constexpr qint64 file_size = 500LL * 1024 * 1024;
constexpr int rounds = 3;

// kB from a "Name:   1234 kB" line of /proc/self/status.
qint64 status_kb(const char *name)
{
    // The name is passed with its colon. For "VmRSS:" the line "VmRSS:   1234 kB" loses its first
    // six characters, is trimmed to "1234 kB" and split at the space, which gives 1234. The result
    // is -1 when the file cannot be opened or has no such line.
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(int(qstrlen(name))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Sets the peak resident size back to the current one.
void reset_peak()
{
    // Writing 5 makes the kernel lower VmHWM to the present resident size. If the file cannot be
    // opened nothing happens, and VmHWM keeps the peak of earlier work.
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

// Listening without a port number lets the system pick an unused one. The probe closes when it
// goes out of scope, which frees the port for the Python server to bind.
quint16 free_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Serves the files of a directory; the body goes out with sendfile().
constexpr const char *server_script = R"(
import functools, http.server, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, source, outputfile):
        self.wfile.flush()
        self.connection.sendfile(source)
    def log_message(self, *args):
        pass
handler = functools.partial(Handler, directory=sys.argv[2])
http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), handler).serve_forever()
)";

// Owns the test file, the Python process that serves it and the URL. The URL is set only after a
// connection to the server has succeeded, so ready() covers every way the constructor can give up
// early: file not opened, process not started, or no answer within the time limit.
class Server
{
public:
    Server()
    {
        // 1 MB of varied bytes, repeated.
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((i * 7919) >> 3);
        QFile file(m_dir.filePath(QStringLiteral("big.bin")));
        if (!file.open(QIODevice::WriteOnly))
            return;
        for (qint64 written = 0; written < file_size; written += block.size())
            file.write(block);
        // Closing flushes what QFile still buffers, so the server finds the full file on disk.
        file.close();
        const quint16 port = free_port();
        // The system's interpreter: another one may come first on PATH.
        const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                                   ? QStringLiteral("/usr/bin/python3")
                                   : QStringLiteral("python3");
        m_process.start(python, {QStringLiteral("-c"), QString::fromLatin1(server_script),
                                 QString::number(port), m_dir.path()});
        if (!m_process.waitForStarted(10000))
            return;
        QElapsedTimer waited;
        waited.start();
        // A started process is not yet a listening one, as Python needs time to load its modules.
        // Each attempt waits up to 200 ms for the connection and then pauses 100 ms, for about ten
        // seconds in all.
        while (waited.elapsed() < 10000) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(200)) {
                m_url = QUrl(QStringLiteral("http://127.0.0.1:%1/big.bin").arg(port));
                return;
            }
            QThread::msleep(100);
        }
    }
    ~Server()
    {
        // The script serves forever, so it has to be killed. Waiting here also ends the process
        // before the members are destroyed, and with them the directory it serves from.
        m_process.kill();
        m_process.waitForFinished();
    }

    bool ready() const { return m_url.isValid(); }
    const QUrl &url() const { return m_url; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QUrl m_url;
};

// Outcome of one download. The peak growth is filled in by in_program() alone; the curl and bare
// runs leave it at 0.
struct Result
{
    double seconds = 0;
    qint64 peak_growth_kb = 0;
    bool ok = false;
};

// Runs the event loop (sleeping while there is nothing to do, as the
// program does) until `done` or the timeout.
bool run_until(const std::function<bool()> &done, int timeout_ms)
{
    QEventLoop loop;
    QTimer check;
    // The condition is polled every 20 ms, so a measured time can end about that much after the
    // real finish. Against downloads lasting seconds this is small.
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(20);
    // With the loop as its context object, the timeout is dropped when the loop is destroyed and
    // cannot fire into a later wait.
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    // A condition that already holds skips the loop. It is evaluated once more at the end, so a
    // timeout returns false unless the condition became true in the meantime.
    if (!done())
        loop.exec();
    return done();
}

// The time includes starting the curl process. A curl that cannot start, runs past 300 seconds,
// exits with an error or leaves a file of another size gives ok = false.
Result with_curl(const QUrl &url, const QString &target)
{
    Result result;
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), target, url.toString()});
    result.ok = curl.waitForFinished(300000) && curl.exitCode() == 0 &&
                QFileInfo(target).size() == file_size;
    result.seconds = timer.nsecsElapsed() / 1e9;
    return result;
}

// Runs `start` and waits until `item_of` gives a finished download.
// The least a QNetworkAccessManager download can do.
Result with_bare_qnam(const QUrl &url, const QString &target)
{
    Result result;
    QNetworkAccessManager nam;
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return result;
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = nam.get(QNetworkRequest(url));
    // Connecting after get() loses nothing, as the reply's data arrives through the event loop,
    // which first runs in run_until().
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
    run_until([reply] { return reply->isFinished(); }, 300000);
    // Takes whatever is still buffered in the reply once it has finished.
    file.write(reply->readAll());
    result.seconds = timer.nsecsElapsed() / 1e9;
    // The file must be closed before its size is checked, or buffered bytes would be missing from
    // it. The size check also catches a timeout, where the reply may not report an error yet.
    file.close();
    result.ok = reply->error() == QNetworkReply::NoError && QFileInfo(target).size() == file_size;
    // The readyRead handler refers to the local file and reply, so the reply goes before they
    // leave scope.
    delete reply;
    return result;
}

// Measures a download made by this process. The callable gets the item pointer by reference and
// sets it once the download exists; time it spends waiting for that counts as download time. If it
// leaves the pointer null, the wait runs to its 300 seconds and ok stays false.
template <typename Start>
Result in_program(Start start, const QString &target)
{
    Result result;
    // Pending events are handled first, so that leftover work of the previous download falls
    // outside this measurement. The peak is reset before the current size is read: growth is the
    // later peak minus this starting size.
    QCoreApplication::processEvents();
    reset_peak();
    const qint64 before = status_kb("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    downloads::AbstractDownloadItem *item = nullptr;
    start(item);
    const bool finished = run_until([&item] { return item && item->done; }, 300000);
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.peak_growth_kb = status_kb("VmHWM:") - before;
    // The item is dereferenced only if the wait succeeded, which implies that it is not null.
    result.ok = finished && item->successful && QFileInfo(target).size() == file_size;
    if (item)
        item->remove();
    return result;
}

// Takes a copy because it sorts. With the three rounds used here it returns the middle value: 5,
// 3, 4 becomes 3, 4, 5 and gives 4. An even count gives the upper of the two middle values, an
// empty list 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_Download500MB(benchmark::State &state)
{
    if (!bench::has_widgets(state))
        return;
    bench::init_program_environment();
    Server server;
    if (!server.ready()) {
        state.SkipWithError("the local file server (python3) did not start");
        return;
    }
    QTemporaryDir out;
    config::instance().set_obj(QStringLiteral("downloads.location.directory"), out.path());
    config::instance().set_obj(QStringLiteral("downloads.location.prompt"), false);
    config::instance().set_obj(QStringLiteral("downloads.remove_finished"), -1);
    downloads::init_last_used_directory();
    downloads::QtNetworkDownloadManager *network = downloads::qtnetwork_download_manager();
    downloads::WebEngineDownloadManager *engine = downloads::webengine_download_manager();
    QWebEnginePage page(webengine::default_profile());
    // The engine run passes no target of its own, so this path has to be the configured download
    // directory plus the file name in the URL.
    const QString target = QDir(out.path()).filePath(QStringLiteral("big.bin"));

    std::vector<double> curl_s, bare_s, network_s, engine_s, network_kb, engine_kb;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (int step = 0; step < 4; ++step) {
                // A file left by the previous step has the right size and would let a failed
                // download pass the check.
                QFile::remove(target);
                Result result;
                // Rotates the starting method: round 0 runs 0, 1, 2, 3, round 1 runs 1, 2, 3, 0
                // and round 2 runs 2, 3, 0, 1. Each method runs once per round, and none always
                // has the same predecessor state in the file cache.
                switch ((round + step) % 4) {
                case 0:
                    result = with_curl(server.url(), target);
                    curl_s.push_back(result.seconds);
                    break;
                case 1:
                    result = with_bare_qnam(server.url(), target);
                    bare_s.push_back(result.seconds);
                    break;
                case 2:
                    result = in_program(
                        [&](downloads::AbstractDownloadItem *&item) {
                            item = network->get(server.url(), downloads::DownloadTarget(
                                                                  downloads::FileDownloadTarget{target}));
                        },
                        target);
                    network_s.push_back(result.seconds);
                    network_kb.push_back(double(result.peak_growth_kb));
                    break;
                default:
                    result = in_program(
                        [&](downloads::AbstractDownloadItem *&item) {
                            // Navigating returns no download item, so the new one is recognised by
                            // the list growing past its earlier length and is then taken from the
                            // end.
                            const int known = engine->downloads().size();
                            page.load(server.url());
                            run_until([&] { return engine->downloads().size() > known; }, 30000);
                            if (engine->downloads().size() > known)
                                item = engine->downloads().last();
                        },
                        target);
                    engine_s.push_back(result.seconds);
                    engine_kb.push_back(double(result.peak_growth_kb));
                    break;
                }
                if (!result.ok) {
                    state.SkipWithError("a download did not arrive whole");
                    return;
                }
            }
        }
    }
    // 500, in units of 1024 * 1024 bytes. A median of 2 seconds therefore reports 250 MB/s.
    const double mb = double(file_size) / (1024 * 1024);
    const double curl_rate = mb / median(curl_s);
    const double network_rate = mb / median(network_s);
    const double engine_rate = mb / median(engine_s);
    state.counters["curl_MBps"] = curl_rate;
    state.counters["bare_qnam_MBps"] = mb / median(bare_s);
    state.counters["qtnetwork_MBps"] = network_rate;
    state.counters["engine_MBps"] = engine_rate;
    state.counters["qtnetwork_vs_curl"] = network_rate / curl_rate;
    state.counters["engine_vs_curl"] = engine_rate / curl_rate;
    state.counters["qtnetwork_peak_growth_MB"] = median(network_kb) / 1024;
    state.counters["engine_peak_growth_MB"] = median(engine_kb) / 1024;
    QFile::remove(target);
}
// The rounds are repeated inside the body, so a single iteration already makes twelve downloads.
// The time the library prints covers all of them; the figures per method are in the counters.
BENCHMARK(BM_Download500MB)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace tarn::bench_downloads
