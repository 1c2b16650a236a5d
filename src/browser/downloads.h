#pragma once

// Downloads, independent of the network stack: the item with its
// statistics and display text, the rules that turn a suggested name into a
// path (with the questions about missing directories and existing files),
// the manager holding the list of downloads, and the temporary files of
// downloads that are opened directly.

#include "browser/downloadtargets.h"
#include "utils/message.h"
#include "utils/objreg.h"
#include "utils/usertypes.h"

#include <QCoreApplication>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class QFile;

namespace tarn::downloads {

// How often statistics and the download bar are refreshed.
constexpr int refresh_interval_ms = 500;
// How many speed samples the remaining time is averaged over (30 s).
constexpr int speed_samples = 30 * 1000 / refresh_interval_ms;
// Longest file name (in bytes) left for a suggested name: 255 minus the
// length of "(123).download".
constexpr int max_filename_bytes = 241;

// ---------------------------------------------------------------- paths

// The directory of the last download saved with remembering, if any.
std::optional<QString> last_used_directory();
void set_last_used_directory(const std::optional<QString> &directory);
// Forgets the last used directory now and whenever
// downloads.location.directory changes.
void init_last_used_directory();

// The directory to save into (created when missing; a failure is shown as
// an error and the path returned anyway).
QString download_dir();

// The download directory when no question is needed, else nothing.
std::optional<QString> immediate_download_path(std::optional<bool> prompt_download_directory = std::nullopt);

// The full path for `basename` saved at `path`: a directory (existing or
// written with a trailing separator) gets the name appended (made safe and
// short enough for a file name), another absolute path is taken as it is, a
// relative one gives nothing.
std::optional<QString> create_full_filename(const QString &basename, const QString &path);

// The path offered in the file-name question (downloads.location.suggestion).
QString path_suggestion(const QString &filename);

// The file-name question for a download of `url`, deleted once completed.
usertypes::Question *get_filename_question(const QString &suggested_filename, const QUrl &url,
                                           QObject *parent = nullptr);

// The name to save a page as, from its URL path and its title: for HTML-ish
// paths (.html, .htm, .php or none) and a non-empty title the title with
// ".html"; otherwise nothing.
std::optional<QString> suggested_fn_from_title(const QString &url_path, const QString &title,
                                               FilenameRules rules = native_filename_rules());

// ---------------------------------------------------------------- temporary files

// The temporary files of downloads that are opened at once, in one
// directory that is removed at exit.
class TempDownloadManager
{
public:
    // A new file (open for writing) for `suggested_name`, whose name ends
    // with "_" and the safe name cut to 50 characters in the middle. Throws
    // FileError when it cannot be created.
    std::unique_ptr<QFile> get_tmpfile(const QString &suggested_name);
    // Removes the directory with every file in it.
    void cleanup();
    QString directory() const { return m_dir ? m_dir->path() : QString(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_files;
};

TempDownloadManager &temp_download_manager();

// ---------------------------------------------------------------- statistics

class DownloadItemStats : public QObject
{
    Q_OBJECT

public:
    explicit DownloadItemStats(QObject *parent = nullptr) : QObject(parent) {}

    std::optional<qint64> total;
    std::optional<qint64> done;
    double speed = 0;

    // A progress report; a total of 0 or -1 is unknown.
    void on_download_progress(qint64 bytes_done, qint64 bytes_total);
    // Called every refresh.
    void update_speed();
    // The transfer ended: `done` is the total, which is known from now on.
    void finish();
    // 0-100, nothing while the total is unknown.
    std::optional<double> percentage() const;
    // Seconds, nothing while unknown.
    std::optional<double> remaining_time() const;

    const QVector<double> &samples() const { return m_samples; }

private:
    qint64 m_prev_done = 0;
    QVector<double> m_samples;
};

// ---------------------------------------------------------------- item

class AbstractDownloadManager;

enum class ColorPosition { fg, bg };

class AbstractDownloadItem : public QObject
{
    Q_OBJECT

public:
    explicit AbstractDownloadItem(QObject *parent = nullptr);

    bool done = false;
    bool successful = false;
    DownloadItemStats *stats;
    int index = 0;
    std::optional<QString> error_msg;
    QString basename = QStringLiteral("???");

    // The chosen full path, once known.
    const std::optional<QString> &filename() const { return m_filename; }
    bool is_dead() const { return m_dead; }

    // The text shown in the download bar.
    QString text() const;
    QColor get_status_color(ColorPosition position) const;

    // Stops the download (only while not done); with `remove_data` the
    // partial file is deleted.
    void cancel(bool remove_data = true);
    // Asks the manager to drop it from the list.
    void remove();
    // Deletes the file when the download wrote it itself, logging failures.
    void delete_file();
    // Starts a failed download again.
    virtual void retry() = 0;
    // retry(), showing an UnsupportedOperation error as a message.
    void try_retry();
    // Where the download comes from.
    virtual QUrl url() const = 0;
    // Opens the finished file (or its directory) with `cmdline`, the
    // configured dispatcher or the default application, on the next turn
    // of the event loop.
    void open_file(const std::optional<QString> &cmdline = std::nullopt, bool open_dir = false);
    void set_target(const DownloadTarget &target);

    // Chooses the path, asking about missing directories and existing
    // files; the backend gets it through after_set_filename().
    void set_filename(const QString &path, bool force_overwrite = false,
                      bool remember_directory = true);

    // Fails the download with `message` (once).
    void die(const QString &message);

    // For the manager and its conflicts check.
    void set_manager(AbstractDownloadManager *manager) { m_manager = manager; }
    AbstractDownloadManager *manager() const { return m_manager; }

Q_SIGNALS:
    void data_changed();
    void finished();
    void error(const QString &message);
    void cancelled();
    void remove_requested();
    void pdfjs_requested(const QString &filename, const QUrl &url);

protected:
    // The backend's part of failing: stop the transfer, close files.
    virtual void do_die() = 0;
    // The backend's part of cancelling; emits `cancelled`.
    virtual void do_cancel() = 0;
    // The file to open once done, if any.
    virtual std::optional<QString> get_open_filename() const = 0;
    // Throws a ProgrammingError when a path may not be set any more.
    virtual void ensure_can_set_filename(const QString &path) = 0;
    // The path is final: write there.
    virtual void after_set_filename() = 0;
    // A yes/no question about the path; `yes` or `no` runs with the answer
    // (cancelling counts as no). `url` is a file:// URL.
    virtual void ask_yesno(const QString &title, const QString &rich_text, const QString &url,
                           std::function<void()> yes, std::function<void()> no) = 0;
    // The options of such a question, aborted when the item is cancelled or
    // fails.
    message::QuestionOptions yesno_options(const QString &rich_text, const QString &url);
    // Write into `fileobj`, closed when done only with `autoclose`.
    virtual void set_fileobj(QIODevice *fileobj, bool autoclose) = 0;
    // Write into a temporary file, which the item owns from now on.
    virtual void set_tempfile(std::unique_ptr<QFile> file) = 0;
    // Other downloads that might write to the same path.
    virtual QVector<AbstractDownloadItem *> conflict_candidates() const;

    void set_filename_path(const QString &path) { m_filename = path; }
    // The file at the path is now the download's own work. Only such a file
    // is ever removed: an existing file the user was asked about, or a
    // device written to, stays.
    void set_owns_file() { m_owns_file = true; }
    // A failed download runs again (resumed by the backend).
    void revive()
    {
        m_dead = false;
        done = false;
        error_msg.reset();
    }

private:
    void ask_create_parent(const QString &directory, std::function<void()> then);
    void after_create_parent(bool force_overwrite, bool remember_directory);
    void check_conflicts(bool force_overwrite);
    void set_temp_target(bool pdfjs, const std::optional<QString> &cmdline);

    std::optional<QString> m_filename;
    bool m_owns_file = false;
    bool m_dead = false;
    QPointer<AbstractDownloadManager> m_manager;
};

// The text of an item from its parts, for the download bar.
QString download_text(int index, const QString &name, const DownloadItemStats &stats,
                      bool done, const std::optional<QString> &error_msg);

// ---------------------------------------------------------------- manager

class AbstractDownloadManager : public QObject
{
    Q_OBJECT

public:
    explicit AbstractDownloadManager(QObject *parent = nullptr);
    ~AbstractDownloadManager() override;

    const QVector<AbstractDownloadItem *> &downloads() const { return m_downloads; }
    QTimer &update_timer() { return m_update_timer; }

    // Takes `item` into the list under `suggested_filename`.
    void init_item(AbstractDownloadItem *item, bool auto_remove, const QString &suggested_filename);
    // Connects a file-name question (asked without blocking) to `item`.
    void init_filename_question(usertypes::Question *question, AbstractDownloadItem *item);
    // Gives `item` a target: the given one, else the download directory
    // when no question is needed, else the answer of the file-name
    // question (blocking or not).
    void start_item(AbstractDownloadItem *item, const std::optional<DownloadTarget> &target,
                    const QString &suggested_filename, bool blocking_question,
                    std::optional<bool> prompt_download_directory = std::nullopt);
    void remove_item(AbstractDownloadItem *item);
    // Cancels every unfinished download, keeping its data.
    void shutdown();

Q_SIGNALS:
    void begin_insert_row(int index);
    void end_insert_row();
    void begin_remove_row(int index);
    void end_remove_row();
    // A row changed; -1 for all.
    void data_changed(int index);

private:
    void update_gui();

    QVector<AbstractDownloadItem *> m_downloads;
    QTimer m_update_timer;
    bool m_destroyed = false;
};

// The process-wide manager of type `Manager` registered as `name`, made
// (as a child of the application) the first time it is asked for.
template <typename Manager>
Manager *global_manager(const QString &name)
{
    QObject *existing = objreg::get(name, objreg::Options::global(), nullptr);
    if (auto *manager = qobject_cast<Manager *>(existing))
        return manager;
    auto *manager = new Manager(QCoreApplication::instance());
    objreg::register_object(name, manager);
    return manager;
}

}  // namespace tarn::downloads
