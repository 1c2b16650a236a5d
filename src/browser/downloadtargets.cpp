#include "browser/downloadtargets.h"

#include <QRegularExpression>

#include <algorithm>

namespace tarn::downloads {

std::optional<QString> transform_path(const QString &path, FilenameRules rules)
{
    if (rules != FilenameRules::Windows)
        return path;
    static const QRegularExpression bare_drive(QStringLiteral("^[A-Za-z]:$"));
    static const QRegularExpression drive_relative(QStringLiteral("^[A-Za-z]:[^\\\\/]"));
    static const QRegularExpression reserved(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    if (bare_drive.match(path).hasMatch())
        return path + QLatin1Char('\\');
    if (drive_relative.match(path).hasMatch())
        return std::nullopt;
    const int separator = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    if (reserved.match(path.mid(separator + 1)).hasMatch())
        return std::nullopt;
    return path;
}

}  // namespace tarn::downloads
