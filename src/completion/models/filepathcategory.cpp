/*
 * Turns the typed pattern into a flat list of path strings and serves it as a one-column Qt model.
 * set_pattern takes one of three routes: the configured favourites for an empty pattern, a file
 * URL converted to a local path and back, or a plain path with an optional home shorthand. The
 * last two go through complete_path, which reads the directory anew on each call and keeps no
 * state. Every route ends in set_paths, the one place that replaces m_paths, so views see a single
 * reset per pattern.
 */
#include "completion/models/filepathcategory.h"

#include "completion/models/listcategory.h"
#include "config/config.h"
#include "utils/urlutils.h"

#include <QDir>
#include <QUrl>

#include <algorithm>

namespace tarn::completion {

namespace filepathcategory_detail {

QStringList sorted(QStringList paths)
{
    std::sort(paths.begin(), paths.end(), codepoint_less);
    return paths;
}

}  // namespace filepathcategory_detail

FilePathCategory::FilePathCategory(const QString &name, QObject *parent)
    : QAbstractListModel(parent), Category(name, {0})
{
}

int FilePathCategory::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_paths.size();
}

QVariant FilePathCategory::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.column() != 0 ||
        index.row() >= m_paths.size())
        return QVariant();
    return m_paths.at(index.row());
}

void FilePathCategory::remove_deleted_row(int row)
{
    Q_UNUSED(row);
}

void FilePathCategory::set_paths(QStringList paths)
{
    beginResetModel();
    m_paths = std::move(paths);
    endResetModel();
}

QStringList FilePathCategory::complete_path(const QString &path)
{
    if (!QDir::isAbsolutePath(path))
        return {};
    // The directory as typed (trailing slashes dropped unless it has
    // nothing else) and the start of the name.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // For "/usr//lo" the name start is "lo", head is "/usr//" and directory becomes "/usr", so a
    // match is shown as "/usr/local". For "/lo" the loop leaves nothing, and head "/" is taken
    // back as the directory.
    const QString name_start = path.mid(slash + 1);
    QString head = path.left(slash + 1);
    QString directory = head;
    while (directory.endsWith(QLatin1Char('/')))
        directory.chop(1);
    if (directory.isEmpty())
        directory = head;
    const QString prefix =
        directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');

    const QDir dir(directory);
    if (!dir.exists())
        return {};
    const bool hidden = name_start.startsWith(QLatin1Char('.'));
    // Names are matched in the loop below and not by a QDir name filter, which would treat "*" or
    // "[" in the typed text as wildcards.
    const QStringList names = dir.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    QStringList paths;
    for (const QString &name : names) {
        if (!name.startsWith(name_start) || (name.startsWith(QLatin1Char('.')) && !hidden))
            continue;
        paths << prefix + name;
    }
    return filepathcategory_detail::sorted(paths);
}

void FilePathCategory::set_pattern(const QString &pattern)
{
    if (pattern.isEmpty()) {
        QStringList favorites;
        const QVariantList values =
            config::cache()[QStringLiteral("completion.favorite_paths")].toList();
        for (const QVariant &value : values)
            favorites << value.toString();
        set_paths(favorites);
        return;
    }

    if (pattern.startsWith(QLatin1String("file:///"))) {
        QStringList urls;
        const QStringList paths = complete_path(QUrl(pattern).toLocalFile());
        for (const QString &path : paths)
            urls << QUrl::fromLocalFile(path).toString();
        // Encoding can change the order, as "#" becomes "%23", so the URLs are sorted again.
        set_paths(filepathcategory_detail::sorted(urls));
        return;
    }

    // "~" or "~user" is searched expanded and shown as typed.
    QString typed_home;
    QString home;
    if (pattern.startsWith(QLatin1Char('~'))) {
        const int slash = pattern.indexOf(QLatin1Char('/'));
        typed_home = slash == -1 ? pattern : pattern.left(slash);
        home = urlutils::expand_user(typed_home);
        // A home of "/" ends up empty here, and the paths then stay absolute.
        while (home.endsWith(QLatin1Char('/')))
            home.chop(1);
        if (home == typed_home)
            home.clear();
    }
    QStringList paths = complete_path(urlutils::expand_user(pattern));
    if (!home.isEmpty()) {
        for (QString &path : paths) {
            // Only the home directory itself, not "/home/user2" for
            // "/home/user".
            if (path.startsWith(home) &&
                (path.size() == home.size() || path.at(home.size()) == QLatin1Char('/')))
                path.replace(0, home.size(), typed_home);
        }
    }
    // Sorted once more because "~" comes after "/": completing "~" can give "/home/user2" before
    // "~".
    set_paths(filepathcategory_detail::sorted(paths));
}

}  // namespace tarn::completion
