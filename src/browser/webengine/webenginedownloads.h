#pragma once

// Downloads that pages start: the engine writes the file, the program
// chooses where.

#include "browser/downloads.h"

#include <QPointer>
#include <QVector>
#include <QWebEngineDownloadItem>

class QWebEngineProfile;

namespace tarn::browsertab {
class AbstractTab;
}

namespace tarn::downloads {

// The engine's proposed name without the suffix it adds to avoid files in
// its own download directory: "file (1).txt" -> "file.txt",
// "file - 2021-01-01T10:00:00.000Z.pdf" -> "file.pdf".
QString strip_engine_suffix(const QString &name);

class WebEngineDownloadItem : public AbstractDownloadItem
{
    Q_OBJECT

public:
    WebEngineDownloadItem(QWebEngineDownloadItem *qt_item, const QWebEngineProfile *profile,
                          QObject *parent = nullptr);
    ~WebEngineDownloadItem() override;

    // Whether `qt_item` is the engine asking again for this download: it
    // does so, with a new object under the same id, whenever it resumes
    // an interrupted download.
    bool is_resumed_as(const QWebEngineDownloadItem *qt_item, const QWebEngineProfile *profile) const;
    // Carries on with `qt_item` in place of the engine's earlier object,
    // writing to the file already chosen.
    void adopt_resumed(QWebEngineDownloadItem *qt_item);

    void retry() override;
    QUrl url() const override;
    QWebEngineDownloadItem *qt_item() const { return m_qt_item; }

protected:
    void do_die() override;
    void do_cancel() override;
    std::optional<QString> get_open_filename() const override { return filename(); }
    void ensure_can_set_filename(const QString &path) override;
    void after_set_filename() override;
    void ask_yesno(const QString &title, const QString &rich_text, const QString &url,
                   std::function<void()> yes, std::function<void()> no) override;
    void set_fileobj(QIODevice *fileobj, bool autoclose) override;
    void set_tempfile(std::unique_ptr<QFile> file) override;
    QVector<AbstractDownloadItem *> conflict_candidates() const override;

private:
    void on_state_changed(QWebEngineDownloadItem::DownloadState state);
    void watch(QWebEngineDownloadItem *qt_item);
    void drop_superseded();

    QPointer<QWebEngineDownloadItem> m_qt_item;
    // The engine's earlier objects of a resumed download.
    QVector<QPointer<QWebEngineDownloadItem>> m_superseded;
    const QWebEngineProfile *m_profile;
};

class WebEngineDownloadManager : public AbstractDownloadManager
{
    Q_OBJECT

public:
    explicit WebEngineDownloadManager(QObject *parent = nullptr);

    // Handles the downloads `profile` starts.
    void install(QWebEngineProfile *profile);
    // Saves the page of `tab` as MHTML to `target` (asking where without
    // one). Throws UnsupportedOperationError for tabs of another backend.
    void get_mhtml(browsertab::AbstractTab *tab, const std::optional<DownloadTarget> &target);

    void handle_download(QWebEngineDownloadItem *qt_item, const QWebEngineProfile *profile);

private:
    bool m_mhtml_pending = false;
    std::optional<DownloadTarget> m_mhtml_target;
};

// The process-wide manager (registered as "webengine-download-manager"),
// made on first use.
WebEngineDownloadManager *webengine_download_manager();

}  // namespace tarn::downloads
