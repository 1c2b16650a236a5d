#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <utility>

namespace tarn::test {

// A small HTTP/1.1 server on 127.0.0.1 for pages loaded by the real engine.
//
//   /data/<path>          a file below the fixture folder given to the
//                         constructor (Content-Type from the extension)
//   /headers              the request's headers, one "Name: value" per line,
//                         as text/plain
//   /status/<code>        an empty HTML page with that status
//   /redirect-to?url=...  a 302 redirect
//   /html?body=...        text/html with the (decoded) body parameter
//
// Every request is counted by path (hits()). Extra routes can be added
// with route().
class HttpServer : public QObject
{
    Q_OBJECT

public:
    struct Response
    {
        int status = 200;
        QByteArray content_type = "text/html; charset=utf-8";
        QByteArray body;
        QMap<QByteArray, QByteArray> headers;
        // The response is sent this long after the request arrived.
        int delay_ms = 0;
        // When set, only this many bytes of the body are sent before the
        // connection is closed (Content-Length still announces the whole
        // body), as when a download breaks off.
        int cut_after = -1;
        // The connection stays open after what was sent (with `cut_after`,
        // a download that stalls), until the server goes away.
        bool hold_open = false;
        // Without Content-Length the body ends where the connection does.
        bool announce_length = true;
    };
    struct Request
    {
        QByteArray method;
        QString path;
        QUrl url;  // path and query
        QMap<QByteArray, QByteArray> headers;  // names lower-cased
    };
    using Handler = std::function<Response(const Request &)>;

    explicit HttpServer(QString fixture_dir = QString(), QObject *parent = nullptr);

    // From now on connections speak TLS with this certificate (see
    // self_signed_certificate()), and url() gives https URLs.
    void use_tls(const QSslCertificate &certificate, const QSslKey &key);
    // A new self-signed certificate (EC key) for "localhost" and
    // 127.0.0.1, made with the openssl program in `dir`.
    static std::pair<QSslCertificate, QSslKey> self_signed_certificate(const QString &dir);

    quint16 port() const { return m_server.serverPort(); }
    // http://127.0.0.1:<port><path> (https with TLS)
    QUrl url(const QString &path) const;
    int hits(const QString &path) const { return m_hits.value(path); }
    const Request &last_request() const { return m_last; }
    void route(const QString &path, Handler handler) { m_routes.insert(path, std::move(handler)); }

private:
    void on_connection();
    Response respond(const Request &request) const;

    // Hands out TLS sockets once a certificate is set.
    class Listener : public QTcpServer
    {
    public:
        QSslCertificate certificate;
        QSslKey key;

    protected:
        void incomingConnection(qintptr descriptor) override;
    };

    Listener m_server;
    QString m_fixture_dir;
    QHash<QString, Handler> m_routes;
    QHash<QString, int> m_hits;
    Request m_last;
};

}  // namespace tarn::test
