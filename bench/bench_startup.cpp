// Start-up: from starting the process until the first page from a local
// server has loaded (the page reports its load event back to the server),
// for tarnwick and for a bare QWebEngineView program, alternately in one
// run. The counter "ratio" is tarnwick's time / the bare program's time.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace tarn::bench_startup {

// Serves one page whose load event fetches /done.
class PageServer : public QObject
{
public:
    PageServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/page").arg(m_server.serverPort()); }
    bool done() const { return m_done; }
    void reset() { m_done = false; }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const QByteArray request = socket->readAll();
                const bool is_done = request.startsWith("GET /done");
                const QByteArray body =
                    is_done ? QByteArray()
                            : QByteArrayLiteral(
                                  "<html><head><title>Start</title></head><body><p>Start</p>"
                                  "<script>addEventListener('load', () => fetch('/done'));"
                                  "</script></body></html>");
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                              "Content-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
                if (is_done)
                    m_done = true;
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    QTcpServer m_server;
    bool m_done = false;
};

// Milliseconds from starting `program` until the page reported its load,
// or a negative number on a timeout.
double time_start(PageServer &server, const QString &program, const QStringList &args)
{
    server.reset();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    while (!server.done() && timer.elapsed() < 60000 && process.state() != QProcess::NotRunning)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double elapsed = server.done() ? double(timer.nsecsElapsed()) / 1e6 : -1;
    process.kill();
    process.waitForFinished();
    return elapsed;
}

void BM_StartupToFirstPage(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs an X display");
        return;
    }
    PageServer server;
    double own_total = 0;
    double bare_total = 0;
    for (auto _ : state) {
        const double bare = time_start(server, QStringLiteral(BARE_VIEW_BINARY), {server.url()});
        QTemporaryDir basedir;
        const double own = time_start(server, QStringLiteral(TARNWICK_BINARY),
                                      {"--basedir", basedir.path(), "--no-err-windows", server.url()});
        if (own < 0 || bare < 0) {
            state.SkipWithError("the page did not load within a minute");
            return;
        }
        state.SetIterationTime(own / 1000);
        own_total += own;
        bare_total += bare;
    }
    state.counters["tarnwick_ms"] = benchmark::Counter(own_total, benchmark::Counter::kAvgIterations);
    state.counters["bare_ms"] = benchmark::Counter(bare_total, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = own_total / bare_total;
}
BENCHMARK(BM_StartupToFirstPage)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace tarn::bench_startup
