#pragma once

// The external file chooser: a program from the fileselect.*.command
// options picks files or a folder, writing the chosen paths into a
// temporary file ("{}" in its arguments) or to its standard output.

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QTemporaryFile;

namespace tarn::filechooser {

enum class Mode { single_file, multiple_files, folder };

// The option holding the command for `mode`.
QString command_option(Mode mode);

// The chosen paths that may be used for `mode`: outside multiple_files only
// the first; paths that do not exist, folders where files are wanted and
// files where a folder is wanted are dropped, each with a warning.
QStringList validate(const QStringList &paths, Mode mode);

// One run of the chooser. The program is started directly (no shell); a
// temporary file for "{}" is private to the user and removed when the run
// ends, whatever happens. Deleting the chooser ends a running program.
class ExternalFileChooser : public QObject
{
    Q_OBJECT

public:
    // `command`: the program and its arguments (by default the option for
    // `mode`).
    explicit ExternalFileChooser(Mode mode, QObject *parent = nullptr);
    ExternalFileChooser(Mode mode, const QStringList &command, QObject *parent = nullptr);
    ~ExternalFileChooser() override;

    // Starts the program; `finished` follows in any case (with no paths
    // when it could not start).
    void start();
    bool is_running() const;
    // The temporary file of the run (removed once the run ended), or empty.
    const QString &tempfile_path() const { return m_tempfile_path; }

Q_SIGNALS:
    // The validated paths.
    void finished(const QStringList &paths);

private:
    void on_finished();
    void on_failed();
    void finish(const QStringList &paths);
    QStringList read_tempfile();

    Mode m_mode;
    QStringList m_command;
    QProcess *m_process = nullptr;
    std::unique_ptr<QTemporaryFile> m_tempfile;
    QString m_tempfile_path;
};

// Runs the chooser and waits for it (other events are processed meanwhile)
// and returns the validated paths.
QStringList choose_files(Mode mode);

}  // namespace tarn::filechooser
