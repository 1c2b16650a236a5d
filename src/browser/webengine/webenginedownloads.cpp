/*
 * Connects the web engine's download objects to the program's download items. A profile's download
 * request reaches the manager, which either hands it to the item it resumes or makes a new item
 * and settles where the file goes: an MHTML target, the PDF viewer or a question to the user.
 * Choosing a path ends in after_set_filename(), which passes it to the engine and accepts the
 * request; from then on the engine writes the file and its state changes drive the item. Engine
 * objects are held through guarded pointers, since they can disappear on their own, and nearly
 * every step checks for that first.
 */
#include "browser/webengine/webenginedownloads.h"

#include "browser/browsertab_companions.h"
#include "browser/qtnetworkdownloads.h"
#include "browser/webengine/webenginetab.h"
#include "browser/webengine/webview.h"
#include "config/config.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/objreg.h"
#include "utils/urlutils.h"
#include "utils/usertypes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QWebEnginePage>
#include <QWebEngineProfile>

namespace tarn::downloads {

// The suffix has to stand directly before the last extension or at the end of the name, and
// something has to precede it. "a (1) (2).txt" therefore loses only its last counter and gives "a
// (1).txt", while "(1).txt" stays as it is.
QString strip_engine_suffix(const QString &name)
{
    static const QRegularExpression suffix(QStringLiteral(
        "^(.+?) ?(?:\\(\\d+\\)| - \\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z)(\\.[^.]*)?$"));
    const QRegularExpressionMatch match = suffix.match(name);
    if (!match.hasMatch())
        return name;
    // The second group is empty for a name without an extension, so "file (1)" gives "file".
    return match.captured(1) + match.captured(2);
}

namespace webenginedownloads_detail {

// "completed" for DownloadCompleted, and so on.
QString state_name(const QWebEngineDownloadItem *item)
{
    if (!item)
        return QStringLiteral("gone");
    const QMetaEnum states = QMetaEnum::fromType<QWebEngineDownloadItem::DownloadState>();
    const QString name = QString::fromLatin1(states.valueToKey(item->state()));
    return name.mid(int(qstrlen("Download"))).toLower();
}

}  // namespace webenginedownloads_detail

// ---------------------------------------------------------------- item

WebEngineDownloadItem::WebEngineDownloadItem(QWebEngineDownloadItem *qt_item,
                                             const QWebEngineProfile *profile, QObject *parent)
    : AbstractDownloadItem(parent), m_profile(profile)
{
    watch(qt_item);
}

// Makes `qt_item` the object this item listens to. The disconnect covers only connections to this
// item, not the progress one, which ends at stats; retry() calls this again with the same object,
// and Qt::UniqueConnection then keeps progress from being counted twice.
void WebEngineDownloadItem::watch(QWebEngineDownloadItem *qt_item)
{
    if (m_qt_item)
        disconnect(m_qt_item, nullptr, this, nullptr);
    m_qt_item = qt_item;
    connect(qt_item, &QWebEngineDownloadItem::downloadProgress, stats,
            &DownloadItemStats::on_download_progress, Qt::UniqueConnection);
    connect(qt_item, &QWebEngineDownloadItem::stateChanged, this, &WebEngineDownloadItem::on_state_changed);
}

// The id is compared only within one profile. A chosen filename is required because
// adopt_resumed() goes straight to after_set_filename(), which dereferences it.
bool WebEngineDownloadItem::is_resumed_as(const QWebEngineDownloadItem *qt_item,
                                          const QWebEngineProfile *profile) const
{
    return m_qt_item && m_qt_item != qt_item && profile == m_profile &&
           m_qt_item->id() == qt_item->id() && filename();
}

void WebEngineDownloadItem::adopt_resumed(QWebEngineDownloadItem *qt_item)
{
    TLOG_DEBUG(log::downloads(), QStringLiteral("Download %1 resumed").arg(basename));
    // The engine no longer updates the earlier object, but deleting it
    // while the download runs would cancel the download under the id both
    // share; its profile would do so at exit. It goes once the download
    // has ended.
    if (m_qt_item) {
        // watch() drops only the connections to this item, so the earlier object's progress has to
        // be cut off from stats here, before m_qt_item is replaced.
        disconnect(m_qt_item, nullptr, stats, nullptr);
        m_qt_item->setParent(nullptr);
        m_superseded.append(m_qt_item);
    }
    watch(qt_item);
    if (done)
        revive();
    // The new object starts out as an unaccepted request: this gives it the path chosen before and
    // accepts it, without asking the user again.
    after_set_filename();
    Q_EMIT data_changed();
}

WebEngineDownloadItem::~WebEngineDownloadItem()
{
    // Deferred deletion lets a signal the engine object may be emitting right now finish first.
    if (m_qt_item)
        m_qt_item->deleteLater();
}

QUrl WebEngineDownloadItem::url() const
{
    return m_qt_item ? m_qt_item->url() : QUrl();
}

// Turns the engine's state changes into the item's own flags and signals. The two final states
// release the superseded objects; an interruption keeps them, because the download may still go on
// under the id they share.
void WebEngineDownloadItem::on_state_changed(QWebEngineDownloadItem::DownloadState state)
{
    TLOG_DEBUG(log::downloads(), QStringLiteral("State for %1 changed to %2")
                                     .arg(basename, QString::fromLatin1(QMetaEnum::fromType<QWebEngineDownloadItem::DownloadState>().valueToKey(state))));
    switch (state) {
    case QWebEngineDownloadItem::DownloadCompleted:
        drop_superseded();
        // The engine writes beside the path and moves its file there only
        // now: until then an existing file there is not the download's.
        set_owns_file();
        // The flags are set before the signals below, so that slots already see a finished
        // download.
        successful = true;
        done = true;
        // The last progress may not have been reported.
        if (m_qt_item)
            stats->on_download_progress(m_qt_item->receivedBytes(), m_qt_item->totalBytes());
        stats->finish();
        Q_EMIT finished();
        Q_EMIT data_changed();
        break;
    case QWebEngineDownloadItem::DownloadCancelled:
        drop_superseded();
        successful = false;
        done = true;
        stats->finish();
        Q_EMIT cancelled();
        Q_EMIT data_changed();
        break;
    case QWebEngineDownloadItem::DownloadInterrupted:
        successful = false;
        // die() is used instead of setting the end state here, with the engine's reason as the
        // error text; do_die() then leaves the interrupted object resumable.
        die(m_qt_item ? m_qt_item->interruptReasonString() : QStringLiteral("Interrupted"));
        break;
    // The requested and in-progress states need no reaction.
    default:
        break;
    }
}

void WebEngineDownloadItem::drop_superseded()
{
    // The list is emptied before the first deletion, so a nested call finds nothing left to
    // delete. An object that is already gone reads as null, and deleting null does nothing.
    for (const QPointer<QWebEngineDownloadItem> &old : std::exchange(m_superseded, {}))
        delete old.data();
}

// Resumes an interrupted download; in any other state, or with the engine object gone, it only
// logs a warning. The engine answers resume() with a new request, which handle_download() passes
// to adopt_resumed().
void WebEngineDownloadItem::retry()
{
    if (!m_qt_item || m_qt_item->state() != QWebEngineDownloadItem::DownloadInterrupted) {
        TLOG_WARNING(log::downloads(), QStringLiteral("Refusing to retry download in state %1")
                                           .arg(webenginedownloads_detail::state_name(m_qt_item)));
        return;
    }
    revive();
    // Restores the progress connection that do_die() removed; it has to be back before the
    // download resumes.
    watch(m_qt_item);
    m_qt_item->resume();
    Q_EMIT data_changed();
}

// Progress is cut off so that late reports no longer change the statistics. An interrupted
// download is not cancelled, since retry() can resume only from that state.
void WebEngineDownloadItem::do_die()
{
    if (!m_qt_item)
        return;
    disconnect(m_qt_item, &QWebEngineDownloadItem::downloadProgress, stats, nullptr);
    if (m_qt_item->state() != QWebEngineDownloadItem::DownloadInterrupted)
        m_qt_item->cancel();
}

void WebEngineDownloadItem::do_cancel()
{
    if (!m_qt_item)
        return;
    const auto state = m_qt_item->state();
    if (state == QWebEngineDownloadItem::DownloadCompleted || state == QWebEngineDownloadItem::DownloadCancelled)
        throw ProgrammingError(QStringLiteral("Trying to cancel download %1 which is already done").arg(basename));
    // Only asks the engine to cancel: the flags and signals follow in on_state_changed() when it
    // reports the new state.
    m_qt_item->cancel();
}

// The engine takes a path only until the request is accepted, so a later attempt is a programming
// error.
void WebEngineDownloadItem::ensure_can_set_filename(const QString &path)
{
    if (m_qt_item && m_qt_item->state() != QWebEngineDownloadItem::DownloadRequested)
        throw ProgrammingError(QStringLiteral("Trying to set filename %1 on download which is not requested").arg(path));
}

// Needs a filename to be set. "/tmp/x/a.pdf" is split into the directory "/tmp/x" and the name
// "a.pdf"; accept() comes last because the path can no longer change after it.
void WebEngineDownloadItem::after_set_filename()
{
    if (!m_qt_item)
        return;
    const QFileInfo info(*filename());
    m_qt_item->setDownloadDirectory(info.absolutePath());
    m_qt_item->setDownloadFileName(info.fileName());
    m_qt_item->accept();
}

void WebEngineDownloadItem::ask_yesno(const QString &title, const QString &rich_text,
                                      const QString &url, std::function<void()> yes,
                                      std::function<void()> no)
{
    const message::QuestionOptions options = yesno_options(rich_text, url);
    // The item can be deleted while the question is open; in that case neither callback runs, as
    // both may refer to it.
    QPointer<WebEngineDownloadItem> guard(this);
    const QVariant answer = message::ask(title, usertypes::PromptMode::yesno, options);
    if (!guard)
        return;
    // An invalid answer, one without a choice, counts as no.
    if (answer.isValid() && answer.toBool())
        yes();
    else
        no();
}

void WebEngineDownloadItem::set_fileobj(QIODevice *, bool)
{
    throw browsertab::UnsupportedOperationError(
        QStringLiteral("Downloads of the web engine cannot write into a file object"));
}

// Only the file's name is used, as the engine does the writing, so the handle is closed first. The
// file belongs to the item from the start, unlike a path the user chose, and since it already
// exists the overwrite has to be forced.
void WebEngineDownloadItem::set_tempfile(std::unique_ptr<QFile> file)
{
    file->close();
    set_owns_file();
    set_filename(file->fileName(), /*force_overwrite=*/true, /*remember_directory=*/false);
}

// Adds the downloads of the other manager, so that a path in use there is noticed as well. A null
// or unrelated object under that name adds nothing.
QVector<AbstractDownloadItem *> WebEngineDownloadItem::conflict_candidates() const
{
    QVector<AbstractDownloadItem *> candidates = AbstractDownloadItem::conflict_candidates();
    QObject *network = objreg::get(QStringLiteral("qtnetwork-download-manager"), objreg::Options::global(), nullptr);
    if (auto *manager = qobject_cast<AbstractDownloadManager *>(network))
        candidates += manager->downloads();
    return candidates;
}

// ---------------------------------------------------------------- manager

WebEngineDownloadManager::WebEngineDownloadManager(QObject *parent) : AbstractDownloadManager(parent) {}

// The connection is direct because QtWebEngine drops a request that has not been accepted by the
// time the signal returns. The captured profile is also the sender, so it is alive whenever the
// lambda runs.
void WebEngineDownloadManager::install(QWebEngineProfile *profile)
{
    connect(
        profile, &QWebEngineProfile::downloadRequested, this,
        [this, profile](QWebEngineDownloadItem *qt_item) { handle_download(qt_item, profile); },
        Qt::DirectConnection);
}

// Only starts the save; handle_download() completes it when the request arrives. Nothing in that
// request points back to this call, so the target waits in a member and just one save can be
// pending at a time.
void WebEngineDownloadManager::get_mhtml(browsertab::AbstractTab *tab,
                                         const std::optional<DownloadTarget> &target)
{
    auto *engine_tab = qobject_cast<webengine::WebEngineTab *>(tab);
    if (!engine_tab)
        throw browsertab::UnsupportedOperationError(QStringLiteral("MHTML downloads need a QtWebEngine tab"));
    if (m_mhtml_pending)
        throw browsertab::UnsupportedOperationError(QStringLiteral("Another MHTML download is pending"));
    m_mhtml_pending = true;
    m_mhtml_target = target;
    // The engine answers with a download request named after the title.
    engine_tab->page()->triggerAction(QWebEnginePage::SavePage);
}

void WebEngineDownloadManager::handle_download(QWebEngineDownloadItem *qt_item,
                                               const QWebEngineProfile *profile)
{
    // Resumed downloads are looked for first: a second item for the same download would ask for a
    // path again.
    for (AbstractDownloadItem *existing : downloads()) {
        auto *item = qobject_cast<WebEngineDownloadItem *>(existing);
        if (item && item->is_resumed_as(qt_item, profile)) {
            item->adopt_resumed(qt_item);
            return;
        }
    }
    const QString proposed = qt_item->downloadFileName();
    const QString suggested = strip_engine_suffix(proposed);
    const QUrl url = qt_item->url();
    static const QStringList pdf_types{QStringLiteral("application/pdf"), QStringLiteral("application/x-pdf")};
    bool pdfjs = false;
    if (pdf_types.contains(qt_item->mimeType())) {
        const bool from_viewer = url.scheme() == QLatin1String("blob") &&
                                 QUrl(url.path()).scheme() == QLatin1String("tarn");
        pdfjs = !from_viewer && config::instance().get(QStringLiteral("content.pdfjs"), url).toBool();
    }
    auto *item = new WebEngineDownloadItem(qt_item, profile, this);
    init_item(item, /*auto_remove=*/pdfjs, suggested);
    if (m_mhtml_pending && qt_item->isSavePageDownload()) {
        m_mhtml_pending = false;
        // The format has to be set before the request is accepted, which setting the target can
        // lead to.
        qt_item->setSavePageFormat(QWebEngineDownloadItem::MimeHtmlSaveFormat);
        // Taking the target out of the member keeps it from applying to a later save. Without one,
        // the code goes on to the question at the end.
        if (const std::optional<DownloadTarget> target = std::exchange(m_mhtml_target, std::nullopt)) {
            item->set_target(*target);
            return;
        }
    }
    if (pdfjs) {
        item->set_target(PDFJSDownloadTarget{});
        return;
    }
    // The question has to block, since the request must be answered before the engine's signal
    // returns.
    start_item(item, std::nullopt, suggested, /*blocking_question=*/true);
}

WebEngineDownloadManager *webengine_download_manager()
{
    return global_manager<WebEngineDownloadManager>(QStringLiteral("webengine-download-manager"));
}

}  // namespace tarn::downloads
