/*
 * Serves files built into the program through Qt's resource system and keeps their decoded text in
 * one process-wide hash. preload() fills the hash; read_file() looks there first and falls back to
 * the resource, while read_file_binary() goes straight to the resource because the hash holds only
 * decoded text. Keys carry no ":/" prefix, so it is added only where the resource system itself is
 * asked.
 */
#include "utils/resources.h"

#include "utils/error.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>

namespace tarn::resources {

namespace resources_detail {

QHash<QString, QString> &cache()
{
    static QHash<QString, QString> cache;
    return cache;
}

QByteArray read_raw(const QString &path)
{
    QFile file(QStringLiteral(":/") + path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileError(
            QStringLiteral("Failed to read resource '%1': %2").arg(path, file.errorString()));
    }
    return file.readAll();
}

void preload_dir(const QString &dir, const QString &suffix, QDirIterator::IteratorFlags flags)
{
    QDirIterator it(QStringLiteral(":/") + dir, {QStringLiteral("*") + suffix}, QDir::Files,
                    flags);
    while (it.hasNext()) {
        // The iterator yields ":/html/version.html" and the key becomes "html/version.html", the
        // form that callers pass to read_file().
        const QString path = it.next().mid(2);  // drop ":/"
        cache().insert(path, QString::fromUtf8(read_raw(path)));
    }
}

}  // namespace resources_detail

void preload()
{
    namespace d = resources_detail;
    d::preload_dir(QStringLiteral("html"), QStringLiteral(".html"), QDirIterator::Subdirectories);
    d::preload_dir(QStringLiteral("javascript"), QStringLiteral(".js"), QDirIterator::NoIteratorFlags);
    d::preload_dir(QStringLiteral("javascript/quirks"), QStringLiteral(".js"),
                   QDirIterator::NoIteratorFlags);
}

QString read_file(const QString &path)
{
    const auto &cache = resources_detail::cache();
    const auto it = cache.constFind(path);
    if (it != cache.constEnd())
        return *it;
    // A miss is not stored, so a file that preload() did not cover is read and decoded on each
    // call.
    return QString::fromUtf8(resources_detail::read_raw(path));
}

QByteArray read_file_binary(const QString &path)
{
    return resources_detail::read_raw(path);
}

bool exists(const QString &path)
{
    return resources_detail::cache().contains(path) || QFile::exists(QStringLiteral(":/") + path);
}

}  // namespace tarn::resources
