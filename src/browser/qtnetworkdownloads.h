#pragma once

// Downloads fetched with QtNetwork: `:download`, hint downloads and the
// in-memory downloads of extensions.

#include "browser/downloads.h"
#include "browser/tempdownload.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

class QWebEngineProfile;

namespace tarn::downloads {

// The file name a server suggests in a Content-Disposition header (RFC 6266
// with the RFC 2231/5987 extended and continued parameters), nothing when
// there is none. Throws ValueError for a header that does not parse
// ("Missing closing quote character", "Non-ASCII digit").
std::optional<QString> filename_from_content_disposition(const QByteArray &header);

// The name to save a reply under: from its Content-Disposition header, else
// the last component of the URL path, else "tarnwick-download".
QString filename_from_reply(QNetworkReply *reply);

class QtNetworkDownloadManager;

class QtNetworkDownloadItem : public AbstractDownloadItem
{
    Q_OBJECT

public:
    // How many redirects are followed beyond the first one.
    static constexpr int max_redirects = 10;

    QtNetworkDownloadItem(QNetworkReply *reply, QNetworkAccessManager *network_manager,
                          QObject *parent = nullptr);
    ~QtNetworkDownloadItem() override;

    QMap<QByteArray, QByteArray> raw_headers;
    QIODevice *fileobj() const { return m_fileobj; }

    void retry() override;
    QUrl url() const override { return m_url; }
    QNetworkReply *reply() const { return m_reply; }
    int redirects() const { return m_redirects; }
    // Bytes kept in memory while no target is known.
    const QByteArray &buffer() const { return m_buffer; }

Q_SIGNALS:
    void adopt_download(tarn::downloads::QtNetworkDownloadItem *item);

protected:
    void do_die() override;
    void do_cancel() override;
    std::optional<QString> get_open_filename() const override;
    void ensure_can_set_filename(const QString &path) override;
    void after_set_filename() override;
    void ask_yesno(const QString &title, const QString &rich_text, const QString &url,
                   std::function<void()> yes, std::function<void()> no) override;
    void set_fileobj(QIODevice *fileobj, bool autoclose) override;
    void set_tempfile(std::unique_ptr<QFile> file) override;

private:
    void init_reply(QNetworkReply *reply);
    void drop_reply(bool abort);
    void on_read_timer();
    void on_ready_read();
    void on_reply_error(QNetworkReply::NetworkError code);
    void on_reply_finished();
    // Follows a redirect of the current reply; whether one was followed
    // (or refused, which fails the download).
    bool handle_redirect();
    void finish_download();
    // Closes the file object (when it is open): with `keep`, data written
    // beside the path replaces the file there; without, it is thrown away.
    // The system's error text when the data could not be written out.
    std::optional<QString> close_fileobj(bool keep);
    // Closes the file object of a download that ends without success.
    void discard_fileobj();
    bool write(const QByteArray &data);
    // Writes what the reply has; false (and the item failed) on an error.
    bool write_available();

    QPointer<QNetworkReply> m_reply;
    QPointer<QNetworkAccessManager> m_network_manager;
    QNetworkRequest m_request;
    QUrl m_url;
    QPointer<QIODevice> m_fileobj;
    bool m_autoclose = true;
    QByteArray m_buffer;
    QByteArray m_chunk;
    QTimer m_read_timer;
    int m_redirects = 0;
};

class QtNetworkDownloadManager : public AbstractDownloadManager, public TempDownloader
{
    Q_OBJECT

public:
    explicit QtNetworkDownloadManager(QObject *parent = nullptr);
    // Deletes the items while their replies' network manager still exists.
    ~QtNetworkDownloadManager() override;

    // The manager's own network manager, which carries no cookies of the
    // engine's profiles (for the program's downloads that no window asked
    // for).
    QNetworkAccessManager *network_manager() { return m_network_manager; }
    // The network manager with the cookies of `profile`.
    QNetworkAccessManager *profile_network_manager(QWebEngineProfile *profile);
    // The network manager with the cookies of the profile the pages of
    // window `win_id` use (the private one for a private window).
    QNetworkAccessManager *window_network_manager(int win_id);

    // Downloads `url` (through `network_manager`, by default the manager's
    // own); nothing (with an error message) for an invalid URL.
    QtNetworkDownloadItem *get(const QUrl &url, const std::optional<DownloadTarget> &target = std::nullopt,
                               bool cache = true,
                               const std::optional<QString> &suggested_filename = std::nullopt,
                               std::optional<bool> prompt_download_directory = std::nullopt,
                               bool auto_remove = false,
                               QNetworkAccessManager *network_manager = nullptr);
    QtNetworkDownloadItem *get_request(QNetworkRequest request,
                                       const std::optional<DownloadTarget> &target = std::nullopt,
                                       const std::optional<QString> &suggested_filename = std::nullopt,
                                       QNetworkAccessManager *network_manager = nullptr,
                                       bool auto_remove = false,
                                       std::optional<bool> prompt_download_directory = std::nullopt);
    QtNetworkDownloadItem *fetch(QNetworkReply *reply,
                                 const std::optional<DownloadTarget> &target = std::nullopt,
                                 bool auto_remove = false,
                                 const std::optional<QString> &suggested_filename = std::nullopt,
                                 std::optional<bool> prompt_download_directory = std::nullopt);

    void fetch_temp(const QUrl &url, TempDownload *download) override;

private:
    QNetworkAccessManager *m_network_manager;
    QHash<QWebEngineProfile *, QNetworkAccessManager *> m_profile_network_managers;
};

// The process-wide manager (registered as "qtnetwork-download-manager"),
// made on first use.
QtNetworkDownloadManager *qtnetwork_download_manager();

}  // namespace tarn::downloads
