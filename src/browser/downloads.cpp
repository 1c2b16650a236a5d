/*
 * Takes a download from the choice of its target to its removal from the list. init_item() puts an
 * item into the manager's list and connects its signals, and start_item() then gives it a target
 * or asks for one. A file target passes through set_filename(), after_create_parent() and
 * check_conflicts() to after_set_filename(); where a question is needed, the chain stops and goes
 * on in the answer's callback. Items report changes by signals, which the manager turns into row
 * signals for its views. The last used directory and the temporary directory are shared by the
 * whole process.
 */
#include "browser/downloads.h"

#include "browser/browsertab_companions.h"
#include "config/config.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tabbedbrowser.h"
#include "misc/openfile.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/objreg.h"
#include "utils/qtutils.h"
#include "utils/standarddir.h"
#include "utils/urlutils.h"
#include "utils/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace tarn::downloads {

namespace downloads_detail {

// One value for the process, made on first use, so it does not depend on the initialisation order
// of other files.
std::optional<QString> &last_used_directory_value()
{
    static std::optional<QString> directory;
    return directory;
}

// QDir::filePath() returns an absolute name as it is: joining /dl and a.pdf gives /dl/a.pdf, but
// joining /dl and /tmp/a.pdf gives /tmp/a.pdf.
QString join(const QString &directory, const QString &name)
{
    return QDir(directory).filePath(name);
}

// Qt accepts the slash on every platform, so it counts even where the native separator is another
// one.
bool ends_with_separator(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ||
           (QDir::separator() != QLatin1Char('/') && path.endsWith(QDir::separator()));
}

// The separator at the end carries meaning: create_full_filename() takes such a path for a
// directory even when it does not exist yet.
QString with_trailing_separator(const QString &directory)
{
    return ends_with_separator(directory) ? directory : directory + QLatin1Char('/');
}

// Creates `directory` with its parents; the system's error text on failure.
std::optional<QString> make_directories(const QString &directory)
{
    // This overload reports file system errors through its argument instead of throwing. An
    // existing directory is no error, so callers need not check first.
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(directory).toStdString(), error);
    if (error)
        return QString::fromStdString(error.message());
    return std::nullopt;
}

// A setting without a value becomes nullopt, so that it is not mistaken for one of the values of
// QColor::Spec.
std::optional<QColor::Spec> color_system(const QString &option)
{
    const QVariant system = config::cache()[option];
    if (system.isNull())
        return std::nullopt;
    return system.value<QColor::Spec>();
}

}  // namespace downloads_detail

// ---------------------------------------------------------------- paths

std::optional<QString> last_used_directory()
{
    return downloads_detail::last_used_directory_value();
}

void set_last_used_directory(const std::optional<QString> &directory)
{
    downloads_detail::last_used_directory_value() = directory;
}

// May be called repeatedly: each call forgets the directory, but the handler is connected once, as
// it would otherwise pile up. The handler is needed because download_dir() prefers the remembered
// directory, which would hide a newly configured one. The application object has to exist, since
// it is the context of the connection.
void init_last_used_directory()
{
    set_last_used_directory(std::nullopt);
    static bool connected = false;
    if (!connected) {
        connected = true;
        config::on_change(QStringLiteral("downloads.location.directory"), qApp,
                          [] { set_last_used_directory(std::nullopt); });
    }
}

// The remembered directory wins if remembering is on, then the configured one, then the standard
// one. A directory that cannot be created is reported but still returned, so callers cannot rely
// on it being there.
QString download_dir()
{
    config::Config &store = config::instance();
    QString directory;
    const std::optional<QString> last = last_used_directory();
    if (store.get(QStringLiteral("downloads.location.remember")).toBool() && last) {
        directory = *last;
    } else {
        const QVariant configured = store.get(QStringLiteral("downloads.location.directory"));
        directory = configured.isNull() || configured.toString().isEmpty() ? standarddir::download()
                                                                            : configured.toString();
    }
    if (!QFileInfo(directory).isDir()) {
        if (const std::optional<QString> failure = downloads_detail::make_directories(directory))
            message::error(QStringLiteral("Failed to create download directory: %1").arg(*failure));
    }
    return directory;
}

// An argument that is given overrules the setting. nullopt means that the user has to be asked;
// otherwise the directory is also created if it is missing.
std::optional<QString> immediate_download_path(std::optional<bool> prompt_download_directory)
{
    const bool prompt = prompt_download_directory
                            ? *prompt_download_directory
                            : config::instance().get(QStringLiteral("downloads.location.prompt")).toBool();
    if (prompt)
        return std::nullopt;
    return download_dir();
}

// Gives nullopt for a relative path, which set_filename() uses to try another base. With the name
// a.pdf, an existing directory /tmp becomes /tmp/a.pdf, and so does a missing /new/ become
// /new/a.pdf because of its last character. Another absolute path such as /tmp/b.pdf is taken as
// the complete file name, and the basename is dropped.
std::optional<QString> create_full_filename(const QString &basename, const QString &path)
{
    // A name a server or URL suggests may be longer than any file system
    // allows; it is cut, keeping its extension.
    const QString safe = sanitize_filename(basename, QStringLiteral("_"), /*shorten=*/true);
    if (!QDir::isAbsolutePath(path))
        return std::nullopt;
    if (QFileInfo(path).isDir() || downloads_detail::ends_with_separator(path))
        return downloads_detail::join(path, safe);
    return path;
}

// For a.pdf and the download directory /dl, the setting path gives /dl/, filename gives a.pdf and
// both gives /dl/a.pdf. The two that name the directory also create it through download_dir().
QString path_suggestion(const QString &filename)
{
    const QString suggestion =
        config::instance().get(QStringLiteral("downloads.location.suggestion")).toString();
    if (suggestion == QLatin1String("path"))
        return downloads_detail::with_trailing_separator(download_dir());
    if (suggestion == QLatin1String("filename"))
        return filename;
    if (suggestion == QLatin1String("both"))
        return downloads_detail::join(download_dir(), filename);
    throw ValueError(QStringLiteral("Invalid suggestion value %1!").arg(suggestion));
}

usertypes::Question *get_filename_question(const QString &suggested_filename, const QUrl &url,
                                           QObject *parent)
{
    const QString safe = sanitize_filename(suggested_filename, QStringLiteral("_"), /*shorten=*/true);
    auto *question = new usertypes::Question(parent);
    question->set_mode(usertypes::PromptMode::download);
    question->set_title(QStringLiteral("Save file to:"));
    question->set_text(message::rich_text(QStringLiteral("Please enter a location for <b>%1</b>"),
                                          {url.toDisplayString()}));
    // The password is left out here, and toDisplayString() leaves it out of the text above.
    question->set_url(QString::fromUtf8(url.toEncoded(QUrl::RemovePassword | QUrl::FullyEncoded)));
    question->set_default_value(path_suggestion(safe));
    // The question deletes itself once it is completed, so whoever keeps a pointer to it needs a
    // QPointer.
    QObject::connect(question, &usertypes::Question::completed, question, &QObject::deleteLater);
    return question;
}

// nullopt means that the title should not name the file. The last part of the path decides:
// report.PDF has the extension .pdf and is refused, while index.php and an empty last part are
// accepted. A dot in first place, as in .profile, does not start an extension, so such a name
// counts as having none.
std::optional<QString> suggested_fn_from_title(const QString &url_path, const QString &title,
                                               FilenameRules rules)
{
    const QString base = url_path.mid(url_path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot > 0 ? base.mid(dot).toLower() : QString();
    static const QStringList html_like{QStringLiteral(".html"), QStringLiteral(".htm"),
                                       QStringLiteral(".php"), QString()};
    if (!html_like.contains(ext) || title.isEmpty())
        return std::nullopt;
    QString name = sanitize_filename(rules, title, QStringLiteral("_"), /*shorten=*/true);
    if (!name.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) &&
        !name.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive)) {
        // The ending can make a name that was just shortened too long again, so the longer name
        // goes through the same rules once more.
        name = sanitize_filename(rules, name + QStringLiteral(".html"), QStringLiteral("_"),
                                 /*shorten=*/true);
    }
    return name;
}

// ---------------------------------------------------------------- temporary files

std::unique_ptr<QFile> TempDownloadManager::get_tmpfile(const QString &suggested_name)
{
    // The directory is made for the first file and shared by the later ones until cleanup().
    if (!m_dir) {
        m_dir = std::make_unique<QTemporaryDir>(
            QDir(QDir::tempPath()).filePath(QStringLiteral("tarnwick-downloads-XXXXXX")));
        // Without auto-removal the directory outlives m_dir; cleanup() deletes it.
        m_dir->setAutoRemove(false);
        if (!m_dir->isValid()) {
            // The text is fetched before the object goes. Resetting m_dir lets the next call try
            // again instead of using a directory that was never made.
            const QString failure = m_dir->errorString();
            m_dir.reset();
            throw FileError(failure);
        }
    }
    // The random part goes in front, so that two downloads of the same name do not collide and the
    // name's ending stays at the end.
    const QString name = elide_filename(sanitize_filename(suggested_name), 50);
    auto file = std::make_unique<QTemporaryFile>(
        QDir(m_dir->path()).filePath(QStringLiteral("XXXXXX_") + name));
    // The file has to stay when this object is closed and destroyed, as another program may open
    // it by its name afterwards.
    file->setAutoRemove(false);
    if (!file->open())
        throw FileError(file->errorString());
    m_files.append(file->fileName());
    return file;
}

// Does nothing when no file was ever requested. The directory is forgotten even if it could not be
// removed, and a later get_tmpfile() starts with a new one.
void TempDownloadManager::cleanup()
{
    if (!m_dir)
        return;
    if (!QDir(m_dir->path()).removeRecursively())
        TLOG_WARNING(log::downloads(), QStringLiteral("Failed to clean up temporary download directory"));
    m_dir.reset();
    m_files.clear();
}

TempDownloadManager &temp_download_manager()
{
    static TempDownloadManager manager;
    return manager;
}

// ---------------------------------------------------------------- statistics

void DownloadItemStats::on_download_progress(qint64 bytes_done, qint64 bytes_total)
{
    // Both 0 and -1 are taken as an unknown size. This also means that a total set here is never
    // 0, which percentage() would have to divide by.
    total = bytes_total == 0 || bytes_total == -1 ? std::nullopt : std::optional<qint64>(bytes_total);
    done = bytes_done;
}

// Counts on being called once per refresh interval, as the time is not measured. At an interval of
// 500 ms, 2048 new bytes give 2048 * 1000 / 500 = 4096 bytes per second. Before the first progress
// report there is nothing to compare, and no sample is taken.
void DownloadItemStats::update_speed()
{
    if (!done)
        return;
    speed = static_cast<double>(*done - m_prev_done) * 1000.0 / refresh_interval_ms;
    m_samples.append(speed);
    // Drops the oldest samples, so that remaining_time() averages over the recent speed and not
    // over the whole download.
    while (m_samples.size() > speed_samples)
        m_samples.removeFirst();
    m_prev_done = *done;
}

void DownloadItemStats::finish()
{
    // What arrived is all there is: a size nobody announced is known now.
    if (total)
        done = total;
    else
        total = done = done.value_or(0);
}

std::optional<double> DownloadItemStats::percentage() const
{
    // Without a size there is no share of it, also before anything arrived.
    if (!total)
        return std::nullopt;
    // Has to come before the division: finish() sets both values to 0 when nothing arrived and no
    // size was known, and that counts as complete instead of 0 / 0.
    if (done == total)
        return 100.0;
    // Can exceed 100 when more arrives than was announced; get_status_color() limits it for its
    // own use.
    return 100.0 * static_cast<double>(done.value_or(0)) / static_cast<double>(*total);
}

// Seconds left at the average of the kept samples. With 1000 bytes in total, 400 done and samples
// of 100 and 200, this is 600 / 150 = 4. A download that stood still for all samples has an
// average of 0 and gets no estimate.
std::optional<double> DownloadItemStats::remaining_time() const
{
    if (!total || m_samples.isEmpty())
        return std::nullopt;
    double sum = 0;
    for (double sample : m_samples)
        sum += sample;
    const double average = sum / m_samples.size();
    if (average == 0)
        return std::nullopt;
    return static_cast<double>(*total - done.value_or(0)) / average;
}

// ---------------------------------------------------------------- item

QString download_text(int index, const QString &name, const DownloadItemStats &stats, bool done,
                      const std::optional<QString> &error_msg)
{
    const QString speed = format_size(stats.speed, 1024, QStringLiteral("B/s"));
    const QString down = format_size(
        stats.done ? std::optional<double>(static_cast<double>(*stats.done)) : std::nullopt, 1024,
        QStringLiteral("B"));
    const QString errmsg = error_msg ? QStringLiteral(" - ") + *error_msg : QString();
    const std::optional<double> perc = stats.percentage();
    const std::optional<double> remaining = stats.remaining_time();
    // Without a size neither the share nor the time left can be told, so the short form shows just
    // the speed and the bytes so far.
    if (!perc && !remaining && !stats.total) {
        // The texts are filled in by one call with several arguments, which replaces all places in
        // a single pass. In a chain of single calls, a name containing something like %20 would
        // itself be taken for a place to fill.
        return QStringLiteral("%1: %2 [%3|%4]%5")
            .arg(index)
            .arg(name, QStringLiteral("%1").arg(speed, 10), down, errmsg);
    }
    // nearbyint rounds half to even in the default rounding mode.
    const QString perc_text =
        QStringLiteral("%1").arg(static_cast<qint64>(std::nearbyint(perc.value_or(0))), 2);
    const QString total = format_size(
        stats.total ? std::optional<double>(static_cast<double>(*stats.total)) : std::nullopt, 1024,
        QStringLiteral("B"));
    if (done) {
        return QStringLiteral("%1: %2 [%3%|%4]%5").arg(index).arg(name, perc_text, total, errmsg);
    }
    const QString remaining_text = remaining ? format_seconds(*remaining) : QStringLiteral("?");
    return QStringLiteral("%1: %2 [%3|%4|%5%|%6/%7]%8")
        .arg(index)
        .arg(name, QStringLiteral("%1").arg(speed, 10), QStringLiteral("%1").arg(remaining_text, 5),
             perc_text, down, total, errmsg);
}

AbstractDownloadItem::AbstractDownloadItem(QObject *parent)
    : QObject(parent), stats(new DownloadItemStats(this))
{
}

// An item gets its manager in init_item(); before that there is nothing to conflict with.
QVector<AbstractDownloadItem *> AbstractDownloadItem::conflict_candidates() const
{
    return m_manager ? m_manager->downloads() : QVector<AbstractDownloadItem *>{};
}

QString AbstractDownloadItem::text() const
{
    return download_text(index, basename, *stats, done, error_msg);
}

QColor AbstractDownloadItem::get_status_color(ColorPosition position) const
{
    const QString kind = position == ColorPosition::fg ? QStringLiteral("fg") : QStringLiteral("bg");
    const auto color = [&kind](const QString &which) {
        return config::cache()[QStringLiteral("colors.downloads.%1.%2").arg(which, kind)].value<QColor>();
    };
    // An error has its own colour whatever the progress, and an unknown size keeps the start
    // colour.
    if (error_msg)
        return color(QStringLiteral("error"));
    const std::optional<double> perc = stats->percentage();
    if (!perc)
        return color(QStringLiteral("start"));
    // More bytes than announced are shown as complete; only a download that
    // ended gets the colour of one that did.
    const double shown = std::min(std::clamp(*perc, 0.0, 100.0), done ? 100.0 : 99.0);
    // With 1200 of 1000 announced bytes, the 120 percent are cut to 99 while the download runs and
    // to 100 once it is done.
    const int percent = static_cast<int>(std::nearbyint(shown));
    return interpolate_color(color(QStringLiteral("start")), color(QStringLiteral("stop")), percent,
                             downloads_detail::color_system(
                                 QStringLiteral("colors.downloads.system.%1").arg(kind)));
}

// The transfer is stopped before its file is deleted. A cancelled download emits finished as well,
// so slots of that signal have to look at successful.
void AbstractDownloadItem::cancel(bool remove_data)
{
    if (done) {
        TLOG_DEBUG(log::downloads(), QStringLiteral("Not cancelling finished download %1").arg(basename));
        return;
    }
    do_cancel();
    if (remove_data)
        delete_file();
    // Set before the signals, so that slots see an ended download and a further cancel() from one
    // of them returns at once.
    done = true;
    Q_EMIT finished();
    Q_EMIT data_changed();
}

// Only asks for it: the manager takes the item out of its list and deletes it in remove_item().
void AbstractDownloadItem::remove()
{
    Q_EMIT remove_requested();
}

void AbstractDownloadItem::delete_file()
{
    // A file name alone is not enough, because set_filename() stores it before the user has agreed
    // to overwrite. Until the download owns the file, the one at that path may be somebody's older
    // file and has to stay.
    if (!m_filename || !m_owns_file || !QFileInfo::exists(*m_filename)) {
        TLOG_DEBUG(log::downloads(), QStringLiteral("Not deleting %1").arg(m_filename.value_or(QStringLiteral("None"))));
        return;
    }
    QFile file(*m_filename);
    if (file.remove())
        TLOG_DEBUG(log::downloads(), QStringLiteral("Deleted %1").arg(*m_filename));
    else
        TLOG_ERROR(log::downloads(), QStringLiteral("Failed to remove partial file: %1").arg(file.errorString()));
}

// A kind of download that cannot be retried leads to a message; other errors reach the caller.
void AbstractDownloadItem::try_retry()
{
    try {
        retry();
    } catch (const browsertab::UnsupportedOperationError &e) {
        message::error(e.text());
    }
}

void AbstractDownloadItem::open_file(const std::optional<QString> &cmdline, bool open_dir)
{
    if (!successful)
        throw ProgrammingError(QStringLiteral("Opening %1 which did not finish successfully").arg(basename));
    std::optional<QString> filename = get_open_filename();
    if (!filename) {
        TLOG_ERROR(log::downloads(), QStringLiteral("No filename to open the download!"));
        return;
    }
    if (open_dir)
        filename = QFileInfo(*filename).absolutePath();
    // Opened from the event loop and not from within the signal that got here. The path and the
    // command are copied and the application is the context, because the item may have been
    // deleted by then, for example when finished downloads are removed at once.
    QTimer::singleShot(0, qApp, [path = *filename, cmdline] {
        try {
            tarn::open_file(path, cmdline);
        } catch (const Error &e) {
            message::error(e.text());
        }
    });
}

// Ends the download with an error. Just the first error counts, as one failure can cause more. A
// download that already succeeded must not come here.
void AbstractDownloadItem::die(const QString &message)
{
    if (m_dead) {
        TLOG_DEBUG(log::downloads(), QStringLiteral("Ignoring error %1 of dead download").arg(message));
        return;
    }
    // Set before do_die(), so that an error caused by the stopping itself is ignored above.
    m_dead = true;
    if (successful)
        throw ProgrammingError(QStringLiteral("Failing successful download %1").arg(basename));
    do_die();
    error_msg = message;
    stats->finish();
    // Slots of this signal find the message and the final numbers in place, but done still false.
    // finished is not emitted here, so the handlers that open a file or remove the row after it
    // are not started by a failure.
    Q_EMIT error(message);
    done = true;
    Q_EMIT data_changed();
}

void AbstractDownloadItem::set_target(const DownloadTarget &target)
{
    if (const auto *fileobj = std::get_if<FileObjDownloadTarget>(&target)) {
        set_fileobj(fileobj->fileobj.data(), false);
    } else if (const auto *file = std::get_if<FileDownloadTarget>(&target)) {
        set_filename(file->filename, file->force_overwrite);
    } else if (const auto *open = std::get_if<OpenFileDownloadTarget>(&target)) {
        set_temp_target(false, open->cmdline);
    } else {
        // Each target type not named above ends up here, so a new one needs its own branch.
        set_temp_target(true, std::nullopt);
    }
}

// Downloads to a temporary file and, after success, opens it or asks for the PDF viewer. If the
// file cannot be made, the download is cancelled, since it has nowhere to write.
void AbstractDownloadItem::set_temp_target(bool pdfjs, const std::optional<QString> &cmdline)
{
    std::unique_ptr<QFile> file;
    try {
        file = temp_download_manager().get_tmpfile(basename);
    } catch (const Error &e) {
        message::error(QStringLiteral("Download error: %1").arg(e.text()));
        cancel(true);
        return;
    }
    // Connected before the file is handed over, so that the handler is in place even if the
    // download finishes right then.
    connect(this, &AbstractDownloadItem::finished, this, [this, pdfjs, cmdline] {
        if (!pdfjs) {
            if (successful)
                open_file(cmdline);
            else
                TLOG_DEBUG(log::downloads(), QStringLiteral("%1 finished but not successful, not opening!").arg(basename));
            return;
        }
        if (!successful)
            return;
        if (const std::optional<QString> filename = get_open_filename())
            Q_EMIT pdfjs_requested(QFileInfo(*filename).fileName(), url());
    });
    set_tempfile(std::move(file));
}

// Tries the path as given, then below the download directory. With the basename a.pdf and the path
// docs/, the first attempt fails as relative, and the second makes /dl/docs/a.pdf from the
// download directory /dl. The target may still be open on return, as a question can be waiting.
void AbstractDownloadItem::set_filename(const QString &given_path, bool force_overwrite,
                                        bool remember_directory)
{
    const QString path = urlutils::expand_user(given_path);
    ensure_can_set_filename(path);
    std::optional<QString> full = create_full_filename(basename, path);
    if (!full)
        full = create_full_filename(basename, downloads_detail::join(download_dir(), path));
    // Still relative only if the download directory is relative itself.
    if (!full) {
        message::error(QStringLiteral(
            "XDG_DOWNLOAD_DIR points to a relative path - please check your "
            "~/.config/user-dirs.dirs. The download is saved in your home directory."));
        full = create_full_filename(basename, downloads_detail::with_trailing_separator(QDir::homePath()));
    }
    // Cleaned because check_conflicts() compares names as text: /dl/a.pdf and /dl/x/../a.pdf have
    // to come out equal.
    m_filename = QDir::cleanPath(*full);
    const QString directory = QFileInfo(*m_filename).absolutePath();
    auto proceed = [this, force_overwrite, remember_directory] {
        after_create_parent(force_overwrite, remember_directory);
    };
    if (QFileInfo(directory).isDir()) {
        proceed();
        return;
    }
    const QString shown = downloads_detail::with_trailing_separator(directory);
    ask_yesno(QStringLiteral("Create directory?"),
              message::rich_text(QStringLiteral("<b>%1</b> does not exist. Create it?"), {shown}),
              QString::fromUtf8(QUrl::fromLocalFile(directory).toEncoded()), proceed,
              [this] { cancel(false); });
}

// Runs at once for an existing directory, else after the user agreed. The directory is created
// here in both cases, which also covers one that vanished in the meantime.
void AbstractDownloadItem::after_create_parent(bool force_overwrite, bool remember_directory)
{
    const QString directory = QFileInfo(*m_filename).absolutePath();
    if (const std::optional<QString> failure = downloads_detail::make_directories(directory)) {
        die(*failure);
        return;
    }
    // The user may have chosen another name than the suggested one, and the list should show the
    // real one.
    basename = QFileInfo(*m_filename).fileName();
    // Remembered only now, when the directory is known to exist.
    if (remember_directory)
        set_last_used_directory(directory);
    TLOG_DEBUG(log::downloads(), QStringLiteral("Setting filename to %1").arg(*m_filename));
    check_conflicts(force_overwrite);
}

message::QuestionOptions AbstractDownloadItem::yesno_options(const QString &rich_text, const QString &url)
{
    message::QuestionOptions options;
    options.text = rich_text;
    options.url = url;
    // A question about a download that was cancelled or has failed has lost its purpose, so both
    // signals take it back.
    options.abort_on = {message::abort_signal(this, &AbstractDownloadItem::cancelled),
                        message::abort_signal(this, &AbstractDownloadItem::error)};
    return options;
}

// Ends in after_set_filename() or, when the user declines, in cancel(false). Other running
// downloads come first and are checked even with force_overwrite, since two downloads must not
// write to one file.
void AbstractDownloadItem::check_conflicts(bool force_overwrite)
{
    const QString path = *m_filename;
    const QString url_text = QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded());
    for (AbstractDownloadItem *other : conflict_candidates()) {
        if (other == this || other->done || other->filename() != m_filename)
            continue;
        // The other download can finish or be deleted while the question is open, so the answer
        // checks both again.
        QPointer<AbstractDownloadItem> other_guard(other);
        ask_yesno(QStringLiteral("Cancel other download?"),
                  message::rich_text(QStringLiteral("<b>%1</b> is already downloading. Cancel and "
                                                    "re-download?"),
                                     {path}),
                  url_text,
                  [this, other_guard] {
                      // The other download's data is kept, because this one takes over the same
                      // path. There is no second question about overwriting it.
                      if (other_guard && !other_guard->done)
                          other_guard->cancel(false);
                      after_set_filename();
                  },
                  [this] { cancel(false); });
        return;
    }
    const QFileInfo info(path);
    // exists() follows links and is false for a link whose target is missing. Asking isSymLink()
    // too keeps such a link from being treated as a free name; it is handled as a special file
    // below.
    if (force_overwrite || (!info.exists() && !info.isSymLink())) {
        after_set_filename();
        return;
    }
    if (info.isFile()) {
        ask_yesno(QStringLiteral("Overwrite existing file?"),
                  message::rich_text(QStringLiteral("<b>%1</b> already exists. Overwrite?"), {path}),
                  url_text, [this] { after_set_filename(); }, [this] { cancel(false); });
        return;
    }
    if (!info.isDir()) {
        ask_yesno(QStringLiteral("Overwrite special file?"),
                  message::rich_text(QStringLiteral("<b>%1</b> already exists and is a special file. "
                                                    "Write to it anyways?"),
                                     {path}),
                  url_text, [this] { after_set_filename(); }, [this] { cancel(false); });
        return;
    }
    after_set_filename();
}

// ---------------------------------------------------------------- manager

AbstractDownloadManager::AbstractDownloadManager(QObject *parent) : QObject(parent)
{
    m_update_timer.setObjectName(QStringLiteral("download-update"));
    // update_speed() divides by the same constant, so the timer and the formula have to keep using
    // one value.
    m_update_timer.setInterval(refresh_interval_ms);
    connect(&m_update_timer, &QTimer::timeout, this, &AbstractDownloadManager::update_gui);
}

AbstractDownloadManager::~AbstractDownloadManager()
{
    // From here on remove_item() returns at once, so an item that asks for its removal during the
    // destruction does not touch the list.
    m_destroyed = true;
}

void AbstractDownloadManager::update_gui()
{
    bool running = false;
    for (AbstractDownloadItem *item : qAsConst(m_downloads)) {
        item->stats->update_speed();
        running = running || !item->done;
    }
    // Finished downloads show what they showed: repainting them (and
    // re-laying out the bar) twice a second would be work for nothing.
    if (running)
        Q_EMIT data_changed(-1);
}

// Has to run before start_item(), since setting a target needs the basename and can already emit
// signals that are connected here.
void AbstractDownloadManager::init_item(AbstractDownloadItem *item, bool auto_remove,
                                        const QString &suggested_filename)
{
    item->set_manager(this);
    connect(item, &AbstractDownloadItem::cancelled, item, &AbstractDownloadItem::remove);
    connect(item, &AbstractDownloadItem::remove_requested, this, [this, item] { remove_item(item); });
    const int delay = config::instance().get(QStringLiteral("downloads.remove_finished")).toInt();
    // The setting goes before auto_remove: with 5000 the row disappears five seconds after the
    // end, with 0 on the next turn of the event loop. With -1 just the items with auto_remove go,
    // and they go at once.
    if (delay > -1) {
        connect(item, &AbstractDownloadItem::finished, this, [this, delay, guard = QPointer<AbstractDownloadItem>(item)] {
            QTimer::singleShot(delay, this, [this, guard] {
                // The user may have removed the item during the delay, and the guard is null after
                // its deletion.
                if (guard)
                    remove_item(guard);
            });
        });
    } else if (auto_remove) {
        connect(item, &AbstractDownloadItem::finished, this, [this, item] { remove_item(item); });
    }
    connect(item, &AbstractDownloadItem::data_changed, this, [this, item] {
        // Looked up for each signal, because rows move when earlier ones go. An item that is not
        // in the list gives -1, which must not be passed on, as that value stands for all rows.
        const int position = m_downloads.indexOf(item);
        if (position >= 0)
            Q_EMIT data_changed(position);
    });
    connect(item, &AbstractDownloadItem::error, this, [](const QString &text) {
        message::error(QStringLiteral("Download error: %1").arg(text));
    });
    connect(item, &AbstractDownloadItem::pdfjs_requested, this, [](const QString &filename, const QUrl &url) {
        // The viewer opens as a tab, so nothing happens when the window focused last is not a main
        // window.
        auto *window = qobject_cast<MainWindow *>(objreg::last_focused_window());
        if (!window)
            return;
        QUrl viewer(QStringLiteral("tarn://pdfjs/web/viewer.html"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("filename"), filename);
        query.addQueryItem(QStringLiteral("file"), QString());
        query.addQueryItem(QStringLiteral("source"), QString::fromUtf8(url.toEncoded(QUrl::FullyEncoded)));
        viewer.setQuery(query);
        window->tabbed_browser()->tabopen(viewer, false, true);
    });
    // Set before the row is announced, because a view may ask for the text as soon as it appears.
    item->basename = suggested_filename;
    item->index = m_downloads.size() + 1;
    Q_EMIT begin_insert_row(m_downloads.size());
    m_downloads.append(item);
    Q_EMIT end_insert_row();
    // Starting a running timer would begin its interval anew, and the next speed would count the
    // bytes of a longer time than it divides by.
    if (!m_update_timer.isActive())
        m_update_timer.start();
}

// Ties the two together in both directions: the answer sets the target and a cancelled question
// cancels the download, while a download that is cancelled or fails takes the open question back.
void AbstractDownloadManager::init_filename_question(usertypes::Question *question,
                                                     AbstractDownloadItem *item)
{
    QPointer<AbstractDownloadItem> guard(item);
    connect(question, &usertypes::Question::answered, item, [guard](const QVariant &answer) {
        // An answer of another type is ignored, and the download then stays without a target.
        if (guard && answer.canConvert<DownloadTarget>())
            guard->set_target(answer.value<DownloadTarget>());
    });
    connect(question, &usertypes::Question::cancelled, item, [guard] {
        if (guard && !guard->done)
            guard->cancel(true);
    });
    QPointer<usertypes::Question> question_guard(question);
    // The question may be answered or deleted already, hence both checks.
    auto abort = [question_guard] {
        if (question_guard && !question_guard->is_completed())
            question_guard->abort();
    };
    connect(item, &AbstractDownloadItem::cancelled, question, abort);
    connect(item, &AbstractDownloadItem::error, question, abort);
}

// A given target goes before the download directory, and the question is the last choice. In that
// case this returns without a target, which comes with the answer.
void AbstractDownloadManager::start_item(AbstractDownloadItem *item,
                                         const std::optional<DownloadTarget> &target,
                                         const QString &suggested_filename, bool blocking_question,
                                         std::optional<bool> prompt_download_directory)
{
    if (target) {
        item->set_target(*target);
        return;
    }
    if (const std::optional<QString> path = immediate_download_path(prompt_download_directory)) {
        item->set_target(FileDownloadTarget{*path});
        return;
    }
    usertypes::Question *question = get_filename_question(suggested_filename, item->url(), this);
    init_filename_question(question, item);
    message::global_bridge().ask(question, blocking_question);
}

// Safe to reach twice for one item, for example by the user and by the timer: the second time it
// is no longer in the list.
void AbstractDownloadManager::remove_item(AbstractDownloadItem *item)
{
    if (m_destroyed)
        return;
    const int position = m_downloads.indexOf(item);
    if (position < 0)
        return;
    Q_EMIT begin_remove_row(position);
    m_downloads.removeAt(position);
    Q_EMIT end_remove_row();
    // The call often comes from a signal of the item itself, so it must not be deleted before that
    // returns. This is also why its name can still be logged below.
    item->deleteLater();
    // Closes the gap in the numbers: after the first of three goes, the old 2 and 3 become 1 and
    // 2. As the number is part of the text, all rows are reported as changed.
    for (int i = 0; i < m_downloads.size(); ++i)
        m_downloads[i]->index = i + 1;
    Q_EMIT data_changed(-1);
    // init_item() starts the timer again with the next download.
    if (m_downloads.isEmpty())
        m_update_timer.stop();
    TLOG_DEBUG(log::downloads(), QStringLiteral("Removed download %1").arg(item->basename));
}

void AbstractDownloadManager::shutdown()
{
    // Loops over a copy, because a cancelled item asks to be removed and that changes m_downloads.
    // The false leaves the partial files on disk.
    const QVector<AbstractDownloadItem *> items = m_downloads;
    for (AbstractDownloadItem *item : items) {
        if (!item->done)
            item->cancel(false);
    }
}

}  // namespace tarn::downloads
