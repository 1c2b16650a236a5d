#pragma once

// Where a download goes: saved to a file, opened with a program once
// fetched, or shown in the PDF viewer. The download prompt answers with
// one of these; the download items act on them.

#include "utils/utils.h"

#include <QIODevice>
#include <QMetaType>
#include <QPointer>
#include <QString>

#include <optional>
#include <variant>

namespace tarn::downloads {

// Save to `filename`; with `force_overwrite` an existing file is replaced
// without asking.
struct FileDownloadTarget
{
    QString filename;
    bool force_overwrite = false;

    bool operator==(const FileDownloadTarget &other) const
    {
        return filename == other.filename && force_overwrite == other.force_overwrite;
    }
};

// Save to a temporary file and open it with `cmdline` ("{}" stands for the
// file name, which is appended when there is no "{}"), or with the system's
// default application when there is no command line.
struct OpenFileDownloadTarget
{
    std::optional<QString> cmdline;

    bool operator==(const OpenFileDownloadTarget &other) const { return cmdline == other.cmdline; }
};

// Save to a temporary file and show it in the PDF viewer.
struct PDFJSDownloadTarget
{
    bool operator==(const PDFJSDownloadTarget &) const { return true; }
};

// Write into an open device owned by the caller, which stays open when the
// download is done (in-memory downloads).
struct FileObjDownloadTarget
{
    QPointer<QIODevice> fileobj;

    bool operator==(const FileObjDownloadTarget &other) const { return fileobj == other.fileobj; }
};

using DownloadTarget = std::variant<FileDownloadTarget, OpenFileDownloadTarget,
                                    PDFJSDownloadTarget, FileObjDownloadTarget>;

// The name a target suggests for the download; nothing for targets that
// have none (the caller then takes the name from elsewhere).
std::optional<QString> target_suggested_filename(const DownloadTarget &target);

// How a target is written in logs: the file name, "file object at {}",
// "anonymous file object", "temporary file" or "temporary PDF.js file".
QString target_text(const DownloadTarget &target);

// A path typed for a download, checked for the platform: unchanged except
// with Windows rules, where a bare drive ("E:") becomes its root ("E:\"),
// and a drive-relative path ("E:foo") or a reserved device name ("CON",
// "nul.txt") is invalid (nothing).
std::optional<QString> transform_path(const QString &path,
                                      FilenameRules rules = native_filename_rules());

}  // namespace tarn::downloads

Q_DECLARE_METATYPE(tarn::downloads::DownloadTarget)
