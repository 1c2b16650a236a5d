/*
 * Downloads over QNetworkAccessManager and writes each reply to a file or other device. The
 * manager builds a request, or is handed a reply, and wraps it in an item that owns the reply. The
 * device may be set long after data starts to arrive: until then a timer moves small pieces into a
 * memory buffer, and set_fileobj() writes that buffer out first. An item finishes once the reply
 * has ended and a device is set, whichever comes last. Redirects are followed here, by swapping in
 * a new reply for the old one.
 */
#include "browser/qtnetworkdownloads.h"

#include "browser/webengine/cookiejar.h"
#include "browser/webengine/webenginesettings.h"

#include "config/config.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tabbedbrowser.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/objreg.h"
#include "utils/urlutils.h"
#include "utils/utils.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>
#include <QTextCodec>
#include <QWebEngineProfile>

namespace tarn::downloads {

namespace qtnetworkdownloads_detail {

// Qt stops reading from the network when this much waits unread in the reply, which bounds its
// memory while no device is set.
constexpr qint64 read_buffer_size = 16 * 1024 * 1024;
constexpr qint64 trickle_bytes = 1024;

// One `name=value` pair of a header, value unquoted.
struct Param
{
    QString name;
    QString value;
};

// Skips the disposition type up to the first ";", then reads parameters with lower-cased names:
// attachment; FileName="a;b.txt"; x gives one pair, filename and a;b.txt, as x has no value. A
// header without ";" gives an empty list. Throws ValueError when a quoted value is not closed.
QVector<Param> split_params(const QString &header)
{
    QVector<Param> params;
    int i = header.indexOf(QLatin1Char(';'));
    if (i < 0)
        return params;
    ++i;
    const int n = header.size();
    while (i < n) {
        while (i < n && (header.at(i).isSpace() || header.at(i) == QLatin1Char(';')))
            ++i;
        const int name_start = i;
        while (i < n && header.at(i) != QLatin1Char('=') && header.at(i) != QLatin1Char(';'))
            ++i;
        const QString name = header.mid(name_start, i - name_start).trimmed().toLower();
        if (i >= n || header.at(i) == QLatin1Char(';')) {
            continue;  // a parameter without value
        }
        ++i;  // '='
        while (i < n && header.at(i).isSpace())
            ++i;
        QString value;
        if (i < n && header.at(i) == QLatin1Char('"')) {
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar c = header.at(i++);
                if (c == QLatin1Char('\\') && i < n) {
                    value += header.at(i++);
                } else if (c == QLatin1Char('"')) {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            if (!closed)
                throw ValueError(QStringLiteral("Missing closing quote character"));
            while (i < n && header.at(i) != QLatin1Char(';'))
                ++i;
        } else {
            const int value_start = i;
            while (i < n && header.at(i) != QLatin1Char(';'))
                ++i;
            value = header.mid(value_start, i - value_start).trimmed();
        }
        if (!name.isEmpty())
            params.append({name, value});
    }
    return params;
}

// charset'language'percent-encoded -> text.
QString decode_extended(const QString &value, const QByteArray &charset)
{
    // The header was read as Latin-1, so toLatin1() gives back its original bytes and unescaped
    // ones reach the codec unchanged. An unknown charset is read as UTF-8.
    const QByteArray bytes = QByteArray::fromPercentEncoding(value.toLatin1());
    QTextCodec *codec = QTextCodec::codecForName(charset.isEmpty() ? QByteArray("utf-8") : charset);
    if (!codec)
        codec = QTextCodec::codecForName("utf-8");
    return codec->toUnicode(bytes);
}

// Whether a reply is a redirect, whose body is never kept.
bool is_redirect_reply(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
}

QString last_component(const QString &path)
{
    // Cuts at the later of both separators, so directories go whichever style the name uses:
    // "a/b\c.txt" becomes "c.txt". With no separator both searches give -1 and the whole text
    // stays.
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

}  // namespace qtnetworkdownloads_detail

// Collects three spellings of the name in one pass and then picks by rank: "filename*", then the
// joined pieces "filename*0", "filename*1" and so on, then plain "filename". Nothing is returned
// when none is there. Throws ValueError for an unclosed quote or a non-ASCII digit in a piece's
// number.
std::optional<QString> filename_from_content_disposition(const QByteArray &header)
{
    using namespace qtnetworkdownloads_detail;
    const QVector<Param> params = split_params(QString::fromLatin1(header));
    std::optional<QString> plain;
    std::optional<QString> extended;
    QMap<int, QPair<QString, bool>> continued;  // index -> value, encoded
    QStringList seen;
    for (const Param &param : params) {
        if (seen.contains(param.name))
            continue;  // duplicated parameters are ignored
        seen.append(param.name);
        if (param.name == QLatin1String("filename")) {
            plain = param.value;
        } else if (param.name == QLatin1String("filename*")) {
            // The form is charset'language'text, and the text may hold quotes itself, so
            // everything after the second is joined again: UTF-8''it's.txt splits in four and
            // gives it's.txt. With fewer quotes the whole value is decoded as UTF-8.
            const QStringList parts = param.value.split(QLatin1Char('\''));
            if (parts.size() >= 3)
                extended = decode_extended(parts.mid(2).join(QLatin1Char('\'')), parts.at(0).toLatin1());
            else
                extended = decode_extended(param.value, QByteArray());
        } else if (param.name.startsWith(QLatin1String("filename*"))) {
            // The 9 characters of "filename*" are cut off: "filename*1*" leaves "1*", an encoded
            // piece with index 1.
            QString number = param.name.mid(9);
            const bool encoded = number.endsWith(QLatin1Char('*'));
            if (encoded)
                number.chop(1);
            if (number.isEmpty())
                continue;
            bool digits = true;
            for (const QChar c : qAsConst(number)) {
                // Latin-1 holds such characters, for example a superscript two, which counts as a
                // number but is no ASCII digit.
                if (c.unicode() > 127 && c.isNumber())
                    throw ValueError(QStringLiteral("Non-ASCII digit"));
                if (c.unicode() < '0' || c.unicode() > '9') {
                    digits = false;
                    break;
                }
            }
            if (digits)
                continued.insert(number.toInt(), {param.value, encoded});
        }
    }
    if (extended)
        return extended;
    if (!continued.isEmpty()) {
        QByteArray charset;
        QString result;
        // The map is sorted by index, so pieces join in order wherever they stood in the header.
        // Only piece 0 names the charset, which later encoded pieces share:
        // "filename*0*=UTF-8''a%20" and "filename*1=b.txt" give "a b.txt".
        for (auto it = continued.cbegin(); it != continued.cend(); ++it) {
            QString value = it.value().first;
            if (!it.value().second) {
                result += value;
                continue;
            }
            if (it.key() == 0) {
                const QStringList parts = value.split(QLatin1Char('\''));
                if (parts.size() >= 3) {
                    charset = parts.at(0).toLatin1();
                    value = parts.mid(2).join(QLatin1Char('\''));
                }
            }
            result += decode_extended(value, charset);
        }
        return result;
    }
    return plain;
}

// The name comes from the header or, when that is missing, empty or malformed, from the path of
// the URL. A parse error is logged and does not fail the download. The result is one path
// component and never empty: "/files/" gives "files", and "/" gives the default name.
QString filename_from_reply(QNetworkReply *reply)
{
    std::optional<QString> filename;
    const QByteArray header_name("Content-Disposition");
    if (reply->hasRawHeader(header_name)) {
        try {
            filename = filename_from_content_disposition(reply->rawHeader(header_name));
        } catch (const ValueError &e) {
            TLOG_ERROR(log::downloads(), QStringLiteral("Error while parsing filename: %1").arg(e.text()));
        }
    }
    if (!filename || filename->isEmpty()) {
        QString path = reply->url().path();
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        filename = path.isEmpty() ? QStringLiteral("tarnwick-download") : path;
    }
    const QString name = qtnetworkdownloads_detail::last_component(*filename);
    return name.isEmpty() ? QStringLiteral("tarnwick-download") : name;
}

// ---------------------------------------------------------------- item

QtNetworkDownloadItem::QtNetworkDownloadItem(QNetworkReply *reply,
                                             QNetworkAccessManager *network_manager, QObject *parent)
    : AbstractDownloadItem(parent), m_network_manager(network_manager), m_url(reply->url())
{
    // The timer must be set up before init_reply(), which starts it.
    m_read_timer.setObjectName(QStringLiteral("download-read-timer"));
    m_read_timer.setInterval(refresh_interval_ms);
    connect(&m_read_timer, &QTimer::timeout, this, &QtNetworkDownloadItem::on_read_timer);
    init_reply(reply);
}

QtNetworkDownloadItem::~QtNetworkDownloadItem()
{
    drop_reply(true);
}

// Makes the reply the current one; called for the first reply and again for each redirect, so it
// resets the state and takes ownership through the parent. The kept request serves the next
// redirect and retry(), which thus starts from the last URL reached.
void QtNetworkDownloadItem::init_reply(QNetworkReply *reply)
{
    done = false;
    successful = false;
    m_reply = reply;
    reply->setParent(this);
    reply->setReadBufferSize(qtnetworkdownloads_detail::read_buffer_size);
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        // How much of a redirect's body arrived says nothing about the
        // download.
        if (m_reply && !qtnetworkdownloads_detail::is_redirect_reply(m_reply))
            stats->on_download_progress(received, total);
    });
    connect(reply, &QNetworkReply::finished, this, &QtNetworkDownloadItem::on_reply_finished);
    connect(reply, &QNetworkReply::errorOccurred, this, &QtNetworkDownloadItem::on_reply_error);
    connect(reply, &QNetworkReply::readyRead, this, &QtNetworkDownloadItem::on_ready_read);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        if (!m_reply)
            return;
        raw_headers.clear();
        for (const QNetworkReply::RawHeaderPair &pair : m_reply->rawHeaderPairs())
            raw_headers.insert(pair.first, pair.second);
    });
    m_request = reply->request();
    if (!m_fileobj)
        m_read_timer.start();
    // errorOccurred may have been emitted before the connection above. The failure is reported
    // from the event loop, because within the constructor nobody is connected to the item yet, and
    // only if this reply is still the current one.
    if (reply->error() != QNetworkReply::NoError) {
        QPointer<QNetworkReply> guard(reply);
        QTimer::singleShot(0, this, [this, guard] {
            if (guard && guard == m_reply)
                die(guard->errorString());
        });
    }
}

// The order matters: abort() can emit signals at once, so the member is cleared and the slots are
// disconnected first, or ending a download would run on_reply_finished() on it. deleteLater() is
// used because this may run inside a slot called by the reply.
void QtNetworkDownloadItem::drop_reply(bool abort)
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    if (abort)
        reply->abort();
    reply->deleteLater();
}

void QtNetworkDownloadItem::on_read_timer()
{
    if (!m_reply || qtnetworkdownloads_detail::is_redirect_reply(m_reply))
        return;
    m_buffer.append(m_reply->read(qtnetworkdownloads_detail::trickle_bytes));
}

// False means that die() has already been called, so callers must just stop; write_available()
// keeps the same rule. A short write counts as a failure.
bool QtNetworkDownloadItem::write(const QByteArray &data)
{
    if (data.isEmpty())
        return true;
    if (m_fileobj->write(data) != data.size()) {
        die(m_fileobj->errorString());
        return false;
    }
    return true;
}

bool QtNetworkDownloadItem::write_available()
{
    // Through one reused buffer: a fresh allocation for every chunk (as
    // readAll() makes) costs more than writing it.
    constexpr qint64 piece = 1024 * 1024;
    if (m_chunk.size() != piece)
        m_chunk.resize(piece);
    while (m_reply && m_reply->bytesAvailable() > 0) {
        const qint64 got = m_reply->read(m_chunk.data(), piece);
        if (got <= 0)
            break;
        if (m_fileobj->write(m_chunk.constData(), got) != got) {
            die(m_fileobj->errorString());
            return false;
        }
    }
    return true;
}

void QtNetworkDownloadItem::on_ready_read()
{
    if (!m_fileobj || !m_reply)
        return;
    if (qtnetworkdownloads_detail::is_redirect_reply(m_reply)) {
        m_reply->readAll();  // the body of a redirect is dropped
        return;
    }
    write_available();
}

void QtNetworkDownloadItem::on_reply_error(QNetworkReply::NetworkError code)
{
    if (code == QNetworkReply::OperationCanceledError)
        return;
    if (m_reply && qtnetworkdownloads_detail::is_redirect_reply(m_reply))
        return;  // handled once finished
    die(m_reply ? m_reply->errorString()
                : QStringLiteral("Unknown error: %1").arg(QString::number(static_cast<int>(code))));
}

// Needs a current reply. Returns true when the reply was a redirect and has been dealt with,
// followed or refused through die(), so the caller must not finish the download; false when it is
// a normal reply.
bool QtNetworkDownloadItem::handle_redirect()
{
    const QVariant target = m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!target.isValid())
        return false;
    // A redirect back to the same URL is followed like any other, so that a
    // loop ends at the limit instead of as an empty download.
    const QUrl new_url = m_reply->url().resolved(target.toUrl());
    const QString from_scheme = m_reply->url().scheme();
    const QString to_scheme = new_url.scheme();
    if (to_scheme != QLatin1String("http") && to_scheme != QLatin1String("https")) {
        die(QStringLiteral("Refusing to follow redirect to %1: only http and https are allowed")
                .arg(new_url.toDisplayString()));
        return true;
    }
    if (from_scheme == QLatin1String("https") && to_scheme == QLatin1String("http")) {
        die(QStringLiteral("Refusing to follow redirect from https to http: %1")
                .arg(new_url.toDisplayString()));
        return true;
    }
    if (m_redirects > max_redirects) {
        die(QStringLiteral("Maximum redirection count reached!"));
        return true;
    }
    ++m_redirects;
    // The old request is copied, so headers such as User-Agent carry over to the new URL.
    // init_reply() then replaces m_request and m_reply, so the old reply has to be dropped before
    // that.
    QNetworkRequest request = m_request;
    request.setUrl(new_url);
    drop_reply(false);
    m_buffer.clear();
    // Anything written so far came from the redirecting reply, so a file is rewound and emptied
    // and the new body starts at byte 0. Devices that are not files are only rewound.
    if (m_fileobj) {
        m_fileobj->seek(0);
        if (auto *file = qobject_cast<QFileDevice *>(m_fileobj.data()))
            file->resize(0);
    }
    init_reply(m_network_manager->get(request));
    return true;
}

void QtNetworkDownloadItem::on_reply_finished()
{
    m_read_timer.stop();
    if (!m_reply)
        return;
    // A redirect goes on with the next reply.
    if (handle_redirect())
        return;
    stats->finish();
    // Without a device the finished reply is kept, and set_fileobj() completes the download later.
    if (m_fileobj)
        finish_download();
}

void QtNetworkDownloadItem::finish_download()
{
    if (!m_reply)
        return;
    if (!write_available())
        return;
    const bool complete = m_reply->error() == QNetworkReply::NoError;
    // Data that could not be written out fails the download here, when it
    // is flushed or the file closed.
    std::optional<QString> failure;
    if (m_autoclose) {
        failure = close_fileobj(complete);
    } else if (auto *file = qobject_cast<QFileDevice *>(m_fileobj.data()); file && !file->flush()) {
        failure = file->errorString();
    }
    if (failure) {
        die(*failure);
        return;
    }
    // Set before finished() is emitted, as fetch_temp() reads it there; done turns true only after
    // the receivers have run. The device was closed or flushed above, so they find the data
    // written out.
    successful = complete;
    drop_reply(false);
    Q_EMIT finished();
    done = true;
    TLOG_DEBUG(log::downloads(), QStringLiteral("Download %1 finished").arg(basename));
    Q_EMIT data_changed();
}

// Ends writing and returns an error text, or nothing if all went well or there is no open device.
// With keep false a QSaveFile is thrown away, and the file at its path stays as it was.
std::optional<QString> QtNetworkDownloadItem::close_fileobj(bool keep)
{
    if (!m_fileobj || !m_fileobj->isOpen())
        return std::nullopt;
    if (auto *save = qobject_cast<QSaveFile *>(m_fileobj.data())) {
        // After cancelWriting(), commit() returns false by design, so that is no error unless the
        // file was to be kept. A QSaveFile must not reach close() below, which ends the program
        // for that class.
        if (!keep)
            save->cancelWriting();
        // Moves the written file to the path, or throws it away.
        if (save->commit()) {
            // Only now does the path hold the download's own file; before, it may have held an
            // older one.
            set_owns_file();
            return std::nullopt;
        }
        return keep ? std::optional<QString>(save->errorString()) : std::nullopt;
    }
    m_fileobj->close();
    auto *file = qobject_cast<QFileDevice *>(m_fileobj.data());
    if (file && file->error() != QFileDevice::NoError)
        return file->errorString();
    return std::nullopt;
}

void QtNetworkDownloadItem::discard_fileobj()
{
    if (const std::optional<QString> failure = close_fileobj(false))
        TLOG_ERROR(log::downloads(), QStringLiteral("Error while closing file object: %1").arg(*failure));
}

void QtNetworkDownloadItem::do_die()
{
    m_read_timer.stop();
    if (m_reply)
        drop_reply(true);
    else
        TLOG_DEBUG(log::downloads(), QStringLiteral("Reply gone while dying"));
    discard_fileobj();
    // A file the download made itself (a temporary file to open) is of no
    // use once it failed; a retry starts with a new one.
    delete_file();
}

void QtNetworkDownloadItem::do_cancel()
{
    m_read_timer.stop();
    drop_reply(true);
    discard_fileobj();
    Q_EMIT cancelled();
}

std::optional<QString> QtNetworkDownloadItem::get_open_filename() const
{
    if (filename())
        return filename();
    if (auto *file = qobject_cast<QFileDevice *>(m_fileobj.data()))
        return file->fileName();
    return std::nullopt;
}

void QtNetworkDownloadItem::ensure_can_set_filename(const QString &path)
{
    if (m_fileobj)
        throw ProgrammingError(QStringLiteral("fileobj is already set! Cannot set filename %1").arg(path));
}

void QtNetworkDownloadItem::after_set_filename()
{
    const QString path = *filename();
    const QFileInfo existing(path);
    // A device or a pipe is written to in place. Anything else is written
    // beside the path and moved there once the download succeeded, so that
    // a download that fails leaves a file it was to replace as it was.
    QFileDevice *file;
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    // A directory takes the second branch, where open() fails and its error ends the download.
    if (existing.exists() && !existing.isFile() && !existing.isDir()) {
        file = new QFile(path, this);
        mode |= QIODevice::Truncate;
    } else {
        file = new QSaveFile(path, this);
    }
    if (!file->open(mode)) {
        const QString failure = file->errorString();
        delete file;
        die(failure);
        return;
    }
    set_fileobj(file, true);
}

void QtNetworkDownloadItem::ask_yesno(const QString &title, const QString &rich_text,
                                      const QString &url, std::function<void()> yes,
                                      std::function<void()> no)
{
    const message::QuestionOptions options = yesno_options(rich_text, url);
    // The answer may come after the item is gone; then neither action runs.
    QPointer<QtNetworkDownloadItem> guard(this);
    auto guarded = [guard](std::function<void()> action) {
        return [guard, action] {
            if (guard)
                action();
        };
    };
    message::confirm_async(title, guarded(yes), options, guarded(no), guarded(no));
}

// Attaches the open device, once per item, and catches up: first the bytes the timer collected,
// then those still in the reply. After three ticks up to 3072 bytes are in m_buffer, and they come
// before the rest in the body. If the reply has already ended, the download is completed right
// here, so callers must have set their state before.
void QtNetworkDownloadItem::set_fileobj(QIODevice *fileobj, bool autoclose)
{
    if (m_fileobj)
        throw ProgrammingError(QStringLiteral("fileobj was already set! Old: %1, new: %2")
                                   .arg(objreg::describe(m_fileobj), objreg::describe(fileobj)));
    m_fileobj = fileobj;
    m_autoclose = autoclose;
    m_read_timer.stop();
    const QByteArray buffered = m_buffer;
    m_buffer.clear();
    if (!write(buffered))
        return;
    if (m_reply && m_reply->isFinished())
        finish_download();
    else
        on_ready_read();
}

// Takes over the file, which must be open for writing. The name and ownership are set before
// set_fileobj(), since that call may already finish the download or fail it, and a failure deletes
// a file the download made itself.
void QtNetworkDownloadItem::set_tempfile(std::unique_ptr<QFile> file)
{
    QFile *owned = file.release();
    owned->setParent(this);
    set_filename_path(owned->fileName());
    set_owns_file();
    set_fileobj(owned, true);
}

void QtNetworkDownloadItem::retry()
{
    if (!done || successful)
        throw ProgrammingError(QStringLiteral("Retrying download %1 which did not fail").arg(basename));
    auto *network_manager_owner = qobject_cast<QtNetworkDownloadManager *>(manager());
    if (!network_manager_owner || !m_network_manager)
        return;
    remove();
    delete_file();
    // Uses the same network manager, and so the same cookies, as the failed try.
    QNetworkReply *reply = m_network_manager->get(m_request);
    QtNetworkDownloadItem *item = network_manager_owner->fetch(reply, std::nullopt, false, basename);
    Q_EMIT adopt_download(item);
}

// ---------------------------------------------------------------- manager

QtNetworkDownloadManager::QtNetworkDownloadManager(QObject *parent)
    : AbstractDownloadManager(parent), m_network_manager(new QNetworkAccessManager(this))
{
    // Keeps Qt from following redirects itself, so that handle_redirect() can check each target.
    m_network_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // A profile's cookies are followed from its start, so that the first
    // download already has those stored before.
    webenginesettings::on_profile_created([guard = QPointer<QtNetworkDownloadManager>(this)](QWebEngineProfile *profile) {
        if (guard)
            guard->profile_network_manager(profile);
    });
}

// One network manager per profile, created on first request and then reused, so downloads of a
// profile share its cookie jar. When the profile is destroyed only the map entry goes; the network
// manager stays a child of this object.
QNetworkAccessManager *QtNetworkDownloadManager::profile_network_manager(QWebEngineProfile *profile)
{
    if (QNetworkAccessManager *existing = m_profile_network_managers.value(profile))
        return existing;
    auto *network_manager = new QNetworkAccessManager(this);
    network_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    network_manager->setCookieJar(new webengine::ProfileCookieJar(profile, network_manager));
    m_profile_network_managers.insert(profile, network_manager);
    // A later profile at the same address starts afresh.
    connect(profile, &QObject::destroyed, this, [this, profile] { m_profile_network_managers.remove(profile); });
    return network_manager;
}

// Private windows use the private profile's cookies, others the default profile's. An id without a
// tabbed browser falls back to the shared manager, whose cookie jar belongs to no profile.
QNetworkAccessManager *QtNetworkDownloadManager::window_network_manager(int win_id)
{
    TabbedBrowser *browser = tabbed_browser_of(win_id);
    if (!browser)
        return m_network_manager;
    return profile_network_manager(browser->is_private() ? webenginesettings::private_profile()
                                                         : webenginesettings::default_profile());
}

QtNetworkDownloadManager::~QtNetworkDownloadManager()
{
    // Items abort their replies when deleted, so they go while the network managers, also children
    // of this object, still exist.
    qDeleteAll(findChildren<QtNetworkDownloadItem *>(QString(), Qt::FindDirectChildrenOnly));
}

// The item belongs to the manager; the caller gets null for an invalid URL and must check for it,
// as fetch_temp() does.
QtNetworkDownloadItem *QtNetworkDownloadManager::get(const QUrl &url,
                                                     const std::optional<DownloadTarget> &target,
                                                     bool cache,
                                                     const std::optional<QString> &suggested_filename,
                                                     std::optional<bool> prompt_download_directory,
                                                     bool auto_remove,
                                                     QNetworkAccessManager *network_manager)
{
    if (!url.isValid()) {
        urlutils::invalid_url_error(url, QStringLiteral("start download"));
        return nullptr;
    }
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", webenginesettings::user_agent(url).toLatin1());
    if (!cache)
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return get_request(request, target, suggested_filename, network_manager, auto_remove,
                       prompt_download_directory);
}

QtNetworkDownloadItem *QtNetworkDownloadManager::get_request(
    QNetworkRequest request, const std::optional<DownloadTarget> &target,
    const std::optional<QString> &suggested_filename, QNetworkAccessManager *network_manager,
    bool auto_remove, std::optional<bool> prompt_download_directory)
{
    // The cache is never read, whatever get() was told; its cache flag only decides whether the
    // reply may be stored.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Set on the request too, because a network manager passed in may follow redirects on its own;
    // the request's policy outranks the manager's.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const QString suggested = suggested_filename
                                  ? *suggested_filename
                                  : urlutils::filename_from_url(request.url(),
                                                                QStringLiteral("tarnwick-download"));
    QNetworkAccessManager *nam = network_manager ? network_manager : m_network_manager;
    QNetworkReply *reply = nam->get(request);
    return fetch(reply, target, auto_remove, suggested, prompt_download_directory);
}

QtNetworkDownloadItem *QtNetworkDownloadManager::fetch(QNetworkReply *reply,
                                                       const std::optional<DownloadTarget> &target,
                                                       bool auto_remove,
                                                       const std::optional<QString> &suggested_filename,
                                                       std::optional<bool> prompt_download_directory)
{
    // The given name ranks first, then the target's, then one from the reply. get_request() and
    // retry() always pass a name, so the other two serve callers that hand in a bare reply.
    QString suggested;
    if (suggested_filename)
        suggested = *suggested_filename;
    else if (std::optional<QString> from_target = target ? target_suggested_filename(*target) : std::nullopt)
        suggested = *from_target;
    else
        suggested = filename_from_reply(reply);
    auto *item = new QtNetworkDownloadItem(reply, reply->manager(), this);
    init_item(item, auto_remove, suggested);
    start_item(item, target, suggested, /*blocking_question=*/false, prompt_download_directory);
    return item;
}

void QtNetworkDownloadManager::fetch_temp(const QUrl &url, TempDownload *download)
{
    QPointer<TempDownload> guard(download);
    QtNetworkDownloadItem *item =
        get(url, DownloadTarget(FileObjDownloadTarget{&download->fileobj}), /*cache=*/false,
            std::nullopt, std::nullopt, /*auto_remove=*/true);
    if (!item) {
        // Delayed to the event loop, so a caller can connect to finished() after this call
        // returns.
        QTimer::singleShot(0, download, [guard] {
            if (guard)
                Q_EMIT guard->finished();
        });
        return;
    }
    // Used for both outcomes: the item sets successful before finished(), and it stays false on an
    // error. The seek lets the reader start at the first byte.
    auto report = [guard, item] {
        if (!guard)
            return;
        guard->successful = item->successful;
        guard->fileobj.seek(0);
        Q_EMIT guard->finished();
    };
    connect(item, &AbstractDownloadItem::finished, download, report);
    connect(item, &AbstractDownloadItem::error, download, report);
}

QtNetworkDownloadManager *qtnetwork_download_manager()
{
    return global_manager<QtNetworkDownloadManager>(QStringLiteral("qtnetwork-download-manager"));
}

}  // namespace tarn::downloads
