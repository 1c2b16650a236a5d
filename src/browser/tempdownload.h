#pragma once

// Downloads into memory, for parts of the program that fetch data files
// (block lists, for example) through the download manager without saving
// them.

#include "utils/error.h"

#include <QBuffer>
#include <QObject>
#include <QUrl>

namespace tarn::downloads {

// An attribute of a download that the backend does not offer.
class UnsupportedAttribute : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("UnsupportedAttribute"); }
};

// One download into memory; `finished` once it ended, `successful` says how.
class TempDownload : public QObject
{
    Q_OBJECT

public:
    explicit TempDownload(const QUrl &url, QObject *parent = nullptr);

    bool successful = false;
    // Named "temporary: " followed by the URL's host.
    QBuffer fileobj;

Q_SIGNALS:
    void finished();
};

// Implemented by the QtNetwork download manager (registered globally as
// "qtnetwork-download-manager"): fetches the URL into the download's
// buffer without the HTTP cache, removes the item from the download list
// when done, then sets `successful` and emits `finished`.
class TempDownloader
{
public:
    virtual ~TempDownloader() = default;
    virtual void fetch_temp(const QUrl &url, TempDownload *download) = 0;
};

// Starts a download into memory (the caller owns the result). Error "Can't
// download {url}: there is no download manager yet" while the program has
// none.
TempDownload *download_temp(const QUrl &url);

}  // namespace tarn::downloads
