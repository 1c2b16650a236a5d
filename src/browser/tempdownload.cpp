/*
 * Starts downloads into a memory buffer through the globally registered download manager.
 */
#include "browser/tempdownload.h"

#include "utils/objreg.h"

namespace tarn::downloads {

TempDownload::TempDownload(const QUrl &url, QObject *parent) : QObject(parent)
{
    fileobj.setObjectName(QStringLiteral("temporary: ") + url.host());
    // Opened here, so the downloader receives a buffer that is ready for writing.
    fileobj.open(QIODevice::ReadWrite);
}

TempDownload *download_temp(const QUrl &url)
{
    QObject *manager = objreg::get(QStringLiteral("qtnetwork-download-manager"),
                                   objreg::Options::global(), nullptr);
    // Null both without a manager and for one that is no TempDownloader; nothing has been
    // allocated yet when this throws.
    auto *downloader = dynamic_cast<TempDownloader *>(manager);
    if (!downloader) {
        throw Error(QStringLiteral("Can't download %1: there is no download manager yet")
                        .arg(url.toDisplayString()));
    }
    auto *download = new TempDownload(url);
    downloader->fetch_temp(url, download);
    return download;
}

}  // namespace tarn::downloads
