/*
 * Works out strings from a download target or a typed path; nothing here opens a file or keeps
 * state between calls. Both target functions probe the variant one alternative at a time and share
 * device_name() for a caller's device, while transform_path() stands alone and judges only the
 * text of the path.
 */
#include "browser/downloadtargets.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace tarn::downloads {

std::optional<QString> transform_path(const QString &path, FilenameRules rules)
{
    if (rules != FilenameRules::Windows)
        return path;
    static const QRegularExpression bare_drive(QStringLiteral("^[A-Za-z]:$"));
    static const QRegularExpression drive_relative(QStringLiteral("^[A-Za-z]:[^\\\\/]"));
    // The optional part after the dot makes "com1.tar.gz" match, but "COM10" and "console" do not.
    static const QRegularExpression reserved(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    if (bare_drive.match(path).hasMatch())
        return path + QLatin1Char('\\');
    if (drive_relative.match(path).hasMatch())
        return std::nullopt;
    // Only the last component is tested. Without a separator both searches give -1, so mid(0) is
    // the whole path; "C:\nul\a.txt" passes because "a.txt" is what gets matched.
    const int separator = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    if (reserved.match(path.mid(separator + 1)).hasMatch())
        return std::nullopt;
    return path;
}

namespace downloadtargets_detail {

QString device_name(const QIODevice *device)
{
    if (!device)
        return QString();
    if (const auto *file = qobject_cast<const QFileDevice *>(device))
        return file->fileName();
    return device->objectName();
}

}  // namespace downloadtargets_detail

std::optional<QString> target_suggested_filename(const DownloadTarget &target)
{
    if (const auto *file = std::get_if<FileDownloadTarget>(&target))
        return QFileInfo(file->filename).fileName();
    if (const auto *fileobj = std::get_if<FileObjDownloadTarget>(&target)) {
        // A destroyed device reads as null through the QPointer and gives the same empty name as
        // an unnamed one.
        const QString name = downloadtargets_detail::device_name(fileobj->fileobj.data());
        if (name.isEmpty())
            return std::nullopt;
        return QFileInfo(name).fileName();
    }
    return std::nullopt;
}

QString target_text(const DownloadTarget &target)
{
    if (const auto *file = std::get_if<FileDownloadTarget>(&target))
        return file->filename;
    if (const auto *fileobj = std::get_if<FileObjDownloadTarget>(&target)) {
        const QString name = downloadtargets_detail::device_name(fileobj->fileobj.data());
        return name.isEmpty() ? QStringLiteral("anonymous file object")
                              : QStringLiteral("file object at %1").arg(name);
    }
    if (std::holds_alternative<OpenFileDownloadTarget>(target))
        return QStringLiteral("temporary file");
    // Reached by elimination: an alternative added to the variant would also end up with this
    // text.
    return QStringLiteral("temporary PDF.js file");
}

}  // namespace tarn::downloads
