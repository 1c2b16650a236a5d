/*
 * Answers HTTP requests on a loopback port. The listener wraps incoming descriptors in plain or
 * TLS sockets, and both kinds then take the same way: bytes are gathered until the request head is
 * complete, the head is parsed and counted, and respond() picks the status, headers and body.
 * Routes added by a test come before the built-in paths. The reply is written at once or from a
 * timer. This runs on the event loop of the server's thread, so a test has to keep that loop
 * turning while it waits for a reply.
 */
#include "support/httpserver.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace tarn::test {

namespace httpserver_detail {

// Goes by the last suffix in any letter case: "a/Page.HTML" gives text/html, while "x.tar.gz" is
// looked up as "gz", is not in the table and falls back to application/octet-stream.
QByteArray content_type_for(const QString &path)
{
    static const QHash<QString, QByteArray> types = {
        {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
        {"css", "text/css"},                 {"js", "application/javascript"},
        {"txt", "text/plain; charset=utf-8"}, {"png", "image/png"},
        {"json", "application/json"},        {"svg", "image/svg+xml"},
    };
    return types.value(QFileInfo(path).suffix().toLower(), "application/octet-stream");
}

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace httpserver_detail

HttpServer::HttpServer(QString fixture_dir, QObject *parent)
    : QObject(parent), m_fixture_dir(std::move(fixture_dir))
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::on_connection);
    // Port 0 lets the system pick a free port, so test processes running side by side do not
    // collide; port() tells which one it was.
    m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl HttpServer::url(const QString &path) const
{
    const QString scheme = m_server.certificate.isNull() ? QStringLiteral("http") : QStringLiteral("https");
    // `path` has to bring its own leading slash. It is filled in last, so percent escapes in it,
    // such as "%20", are not taken for place markers by a later arg().
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(port()).arg(path));
}

void HttpServer::use_tls(const QSslCertificate &certificate, const QSslKey &key)
{
    m_server.certificate = certificate;
    m_server.key = key;
}

std::pair<QSslCertificate, QSslKey> HttpServer::self_signed_certificate(const QString &dir)
{
    const QString cert_path = dir + QStringLiteral("/cert.pem");
    const QString key_path = dir + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                   "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key_path, "-out",
                   cert_path});
    // Blocks for up to a minute. A failure only warns: if no files were written, the reads below
    // give a null certificate and key, and use_tls() with those leaves the server on plain HTTP.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        qWarning() << "openssl failed:" << openssl.readAllStandardError();
    QFile cert_file(cert_path);
    QFile key_file(key_path);
    cert_file.open(QIODevice::ReadOnly);
    key_file.open(QIODevice::ReadOnly);
    return {QSslCertificate(cert_file.readAll()), QSslKey(key_file.readAll(), QSsl::Ec)};
}

void HttpServer::Listener::incomingConnection(qintptr descriptor)
{
    // The certificate is looked at once per connection, so sockets accepted before use_tls() stay
    // as they were.
    if (certificate.isNull()) {
        QTcpServer::incomingConnection(descriptor);
        return;
    }
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(certificate);
    socket->setPrivateKey(key);
    socket->startServerEncryption();
    // The base class is bypassed for TLS, so the socket must be queued here or
    // nextPendingConnection() would not return it. The handshake goes on in the background;
    // readyRead comes with decrypted bytes.
    addPendingConnection(socket);
}

void HttpServer::on_connection()
{
    // One newConnection signal may stand for several waiting sockets, so the queue is emptied.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // A request can arrive in pieces over several readyRead signals. The buffer belongs to the
        // lambda and goes away with the connection.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Splitting at the line feed leaves a carriage return on the lines, which trimmed()
            // takes off. "GET /html?body=x HTTP/1.1" gives the method "GET", the path "/html" and
            // the query "body=x"; value() yields an empty part where one is missing.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            Request request;
            request.method = first.value(0);
            request.url = QUrl(QString::fromLatin1(first.value(1)));
            request.path = request.url.path();
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const int colon = line.indexOf(':');
                if (colon > 0)
                    request.headers.insert(line.left(colon).trimmed().toLower(),
                                           line.mid(colon + 1).trimmed());
            }
            // Counted and stored before respond(), so a route handler that asks hits() or
            // last_request() already sees the current request.
            m_hits[request.path] += 1;
            m_last = request;
            const Response response = respond(request);
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                             httpserver_detail::reason(response.status) + "\r\n";
            out += "Content-Type: " + response.content_type + "\r\n";
            if (response.announce_length)
                out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            out += "Cache-Control: no-store\r\nConnection: close\r\n";
            for (auto it = response.headers.cbegin(); it != response.headers.cend(); ++it)
                out += it.key() + ": " + it.value() + "\r\n";
            // With a body of 100 bytes and `cut_after` 10, Content-Length says 100 but 10 bytes
            // follow; 0 sends the head alone, and a negative value sends the whole body.
            out += "\r\n" + (response.cut_after >= 0 ? response.body.left(response.cut_after)
                                                     : response.body);
            // The client may hang up during the delay, and the socket then deletes itself; the
            // QPointer turns null and the late reply is dropped.
            const auto send = [socket = QPointer<QTcpSocket>(socket), out, close = !response.hold_open] {
                if (!socket)
                    return;
                socket->write(out);
                if (close)
                    socket->disconnectFromHost();
            };
            if (response.delay_ms > 0)
                QTimer::singleShot(response.delay_ms, this, send);
            else
                send();
        });
    }
}

HttpServer::Response HttpServer::respond(const Request &request) const
{
    Response response;
    // Looked up first, so a route can also replace a built-in path. An unknown path yields an
    // empty function, which tests false.
    if (const auto handler = m_routes.value(request.path))
        return handler(request);
    const QUrlQuery query(request.url);
    if (request.path.startsWith(QLatin1String("/data/")) && !m_fixture_dir.isEmpty()) {
        const QString relative = request.path.mid(6);
        QFile file(m_fixture_dir + '/' + relative);
        // A path with ".." or a file that does not open leaves this branch without returning and
        // ends in the 404 below.
        if (!relative.contains(QLatin1String("..")) && file.open(QIODevice::ReadOnly)) {
            response.body = file.readAll();
            response.content_type = httpserver_detail::content_type_for(relative);
            return response;
        }
    } else if (request.path == QLatin1String("/headers")) {
        response.content_type = "text/plain; charset=utf-8";
        for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
            response.body += it.key() + ": " + it.value() + "\n";
        return response;
    } else if (request.path.startsWith(QLatin1String("/status/"))) {
        // "/status/503" gives 503; text that is no number gives 0.
        response.status = request.path.mid(8).toInt();
        response.body = "<html><body>status</body></html>";
        return response;
    } else if (request.path == QLatin1String("/redirect-to")) {
        response.status = 302;
        // The target arrives percent-encoded inside the query: "url=%2Fhtml%3Fbody%3Dx" is sent on
        // as "/html?body=x".
        response.headers.insert("Location", query.queryItemValue("url", QUrl::FullyDecoded).toUtf8());
        return response;
    } else if (request.path == QLatin1String("/html")) {
        response.body = query.queryItemValue("body", QUrl::FullyDecoded).toUtf8();
        return response;
    }
    response.status = 404;
    response.body = "<html><head><title>Not found</title></head><body>404</body></html>";
    return response;
}

}  // namespace tarn::test
