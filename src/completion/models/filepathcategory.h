#pragma once

// A completion category of file-system paths: the favourite paths before
// anything is typed, else the entries of the typed directory whose names
// start with the typed name. "~" and "~user" are expanded for the search
// and shown as typed; file:/// URLs are completed as URLs.

#include "completion/models/category.h"

#include <QAbstractListModel>
#include <QStringList>

namespace tarn::completion {

class FilePathCategory : public QAbstractListModel, public Category
{
    Q_OBJECT

public:
    explicit FilePathCategory(const QString &name, QObject *parent = nullptr);

    QAbstractItemModel *model() override { return this; }
    void set_pattern(const QString &pattern) override;
    // Paths have no delete function; nothing to remove.
    void remove_deleted_row(int row) override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    const QStringList &paths() const { return m_paths; }

    // The paths an absolute `path` may continue to: the entries of its
    // directory whose names start with its last part (taken literally;
    // hidden names only when that part starts with "."), sorted. Nothing
    // for a relative path or a directory that cannot be read.
    static QStringList complete_path(const QString &path);

private:
    void set_paths(QStringList paths);

    QStringList m_paths;
};

}  // namespace tarn::completion
