#pragma once

// The list of downloads one window's download bar shows: the downloads
// over QtNetwork followed by those of the web engine. The download
// commands run on it (registered per window as "download-model").

#include "browser/downloads.h"

#include <QAbstractListModel>
#include <QPointer>

#include <optional>

namespace tarn::downloads {

class DownloadModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // The role that holds the AbstractDownloadItem pointer of a row.
    static constexpr int ItemRole = Qt::UserRole;

    DownloadModel(AbstractDownloadManager *qtnetwork_manager,
                  AbstractDownloadManager *webengine_manager = nullptr, QObject *parent = nullptr);

    // Every download over both managers, in row order.
    QVector<AbstractDownloadItem *> all_downloads() const;
    // Whether any download is done.
    bool can_clear() const;
    // How many are not done.
    int running_downloads() const;
    // The number of the last download.
    int last_index() const { return rowCount(); }

    // The download with the 1-based `count`, or the last one without.
    // Errors "There's no download!" / "There's no download {}!".
    AbstractDownloadItem *selected_download(std::optional<int> count) const;

    // The commands.
    void download_cancel(bool all, std::optional<int> count);
    void download_delete(std::optional<int> count);
    void download_open(const std::optional<QString> &cmdline, bool dir, std::optional<int> count);
    void download_retry(std::optional<int> count);
    void download_clear();
    void download_remove(bool all, std::optional<int> count);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    void connect_manager(AbstractDownloadManager *manager, bool shifted);
    int offset(bool shifted) const;
    void on_data_changed(int row, bool shifted);

    QPointer<AbstractDownloadManager> m_qtnetwork;
    QPointer<AbstractDownloadManager> m_webengine;
};

}  // namespace tarn::downloads
