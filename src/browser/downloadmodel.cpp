/*
 * Joins the downloads of two managers into one flat Qt list, QtNetwork's first, and runs the
 * download commands on it. The model holds no list of its own: it reads the managers' lists
 * whenever it is asked and passes their row signals on, moving the rows of the web engine behind
 * those of QtNetwork. The number a command takes is the position in this joined list, counted from
 * 1. The registrations at the end fetch the window's model and call the method of the same name,
 * which reports a wrong choice as CommandError.
 */
#include "browser/downloadmodel.h"

#include "commands/cmdexc.h"
#include "commands/command.h"

namespace tarn::downloads {

using commands::CommandError;

// Either manager may be null. The QPointers also become null when a manager is destroyed before
// the model, hence the checks wherever they are used.
DownloadModel::DownloadModel(AbstractDownloadManager *qtnetwork_manager,
                             AbstractDownloadManager *webengine_manager, QObject *parent)
    : QAbstractListModel(parent), m_qtnetwork(qtnetwork_manager), m_webengine(webengine_manager)
{
    if (m_qtnetwork)
        connect_manager(m_qtnetwork, false);
    if (m_webengine)
        connect_manager(m_webengine, true);
}

// With 3 downloads in QtNetwork, row 1 of the web engine is row 4 of the model. The rows of
// QtNetwork itself are not moved.
int DownloadModel::offset(bool shifted) const
{
    return shifted && m_qtnetwork ? m_qtnetwork->downloads().size() : 0;
}

// The begin signals come before a manager changes its list and the end signals after it, as Qt
// demands for beginInsertRows() and beginRemoveRows(). The offset is worked out when a signal
// arrives, because the number of QtNetwork downloads changes over time.
void DownloadModel::connect_manager(AbstractDownloadManager *manager, bool shifted)
{
    connect(manager, &AbstractDownloadManager::begin_insert_row, this, [this, shifted](int row) {
        const int position = row + offset(shifted);
        beginInsertRows(QModelIndex(), position, position);
    });
    connect(manager, &AbstractDownloadManager::end_insert_row, this, [this] { endInsertRows(); });
    connect(manager, &AbstractDownloadManager::begin_remove_row, this, [this, shifted](int row) {
        const int position = row + offset(shifted);
        beginRemoveRows(QModelIndex(), position, position);
    });
    connect(manager, &AbstractDownloadManager::end_remove_row, this, [this] { endRemoveRows(); });
    connect(manager, &AbstractDownloadManager::data_changed, this,
            [this, shifted](int row) { on_data_changed(row, shifted); });
}

void DownloadModel::on_data_changed(int row, bool shifted)
{
    // A manager sends -1 when all its rows may have changed; the whole model is then reported,
    // including the rows of the other manager. An empty model has no valid first and last index to
    // report.
    if (row == -1) {
        if (rowCount() > 0)
            Q_EMIT dataChanged(index(0), index(rowCount() - 1));
        return;
    }
    const QModelIndex changed = index(row + offset(shifted));
    Q_EMIT dataChanged(changed, changed);
}

// The result is a list of its own, so callers can remove downloads while they loop over it. The
// items stay valid meanwhile, since remove_item() deletes them with deleteLater().
QVector<AbstractDownloadItem *> DownloadModel::all_downloads() const
{
    QVector<AbstractDownloadItem *> result;
    if (m_qtnetwork)
        result += m_qtnetwork->downloads();
    if (m_webengine)
        result += m_webengine->downloads();
    return result;
}

// A failed or cancelled download counts too, because both set done.
bool DownloadModel::can_clear() const
{
    for (AbstractDownloadItem *item : all_downloads()) {
        if (item->done)
            return true;
    }
    return false;
}

int DownloadModel::running_downloads() const
{
    int running = 0;
    for (AbstractDownloadItem *item : all_downloads())
        running += item->done ? 0 : 1;
    return running;
}

// Never returns null. With 3 downloads a count of 3 gives the item at position 2, while 0 and 4
// throw.
AbstractDownloadItem *DownloadModel::selected_download(std::optional<int> count) const
{
    const QVector<AbstractDownloadItem *> items = all_downloads();
    if (!count) {
        if (items.isEmpty())
            throw CommandError(QStringLiteral("There's no download!"));
        return items.last();
    }
    if (*count < 1 || *count > items.size())
        throw CommandError(QStringLiteral("There's no download %1!").arg(*count));
    return items.at(*count - 1);
}

void DownloadModel::download_cancel(bool all, std::optional<int> count)
{
    // With all set, the count is ignored and finished downloads are skipped, whereas choosing a
    // single finished one is an error. The true given to cancel() also deletes the partial file.
    if (all) {
        for (AbstractDownloadItem *item : all_downloads()) {
            if (!item->done)
                item->cancel(true);
        }
        return;
    }
    AbstractDownloadItem *item = selected_download(count);
    // Without a count the last download was chosen, and its number is the row count: with 4 rows
    // the message names download 4.
    if (item->done)
        throw CommandError(QStringLiteral("Download %1 is already done!").arg(count.value_or(rowCount())));
    item->cancel(true);
}

// Asks for successful rather than done, so a failed download is refused as well. The file goes
// first, because remove() makes the manager drop the item and schedule its deletion.
void DownloadModel::download_delete(std::optional<int> count)
{
    AbstractDownloadItem *item = selected_download(count);
    if (!item->successful)
        throw CommandError(QStringLiteral("Download %1 is not done!").arg(count.value_or(rowCount())));
    item->delete_file();
    item->remove();
}

void DownloadModel::download_open(const std::optional<QString> &cmdline, bool dir,
                                  std::optional<int> count)
{
    AbstractDownloadItem *item = selected_download(count);
    // open_file() treats an unsuccessful download as a programming error, so the user's mistake
    // has to be caught here.
    if (!item->successful)
        throw CommandError(QStringLiteral("Download %1 is not done!").arg(count.value_or(rowCount())));
    item->open_file(cmdline, dir);
}

// Unlike the other commands, this one without a count takes the first failed download in row order
// and not the last download. Only that one is retried, even if more have failed.
void DownloadModel::download_retry(std::optional<int> count)
{
    if (count) {
        AbstractDownloadItem *item = selected_download(count);
        if (!item->done || item->successful)
            throw CommandError(QStringLiteral("Download %1 did not fail!").arg(*count));
        item->try_retry();
        return;
    }
    for (AbstractDownloadItem *item : all_downloads()) {
        if (item->done && !item->successful) {
            item->try_retry();
            return;
        }
    }
    throw CommandError(QStringLiteral("No failed downloads!"));
}

// Takes away failed and cancelled downloads along with the successful ones; running ones stay.
void DownloadModel::download_clear()
{
    for (AbstractDownloadItem *item : all_downloads()) {
        if (item->done)
            item->remove();
    }
}

void DownloadModel::download_remove(bool all, std::optional<int> count)
{
    if (all) {
        download_clear();
        return;
    }
    // A running download is refused here: it has to be cancelled first.
    AbstractDownloadItem *item = selected_download(count);
    if (!item->done)
        throw CommandError(QStringLiteral("Download %1 is not done!").arg(count.value_or(rowCount())));
    item->remove();
}

// A list has no rows below a row, hence 0 for a valid parent. Otherwise this has to agree with the
// size of all_downloads(), as rows are looked up there.
int DownloadModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return (m_qtnetwork ? m_qtnetwork->downloads().size() : 0) +
           (m_webengine ? m_webengine->downloads().size() : 0);
}

QVariant DownloadModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.column() != 0)
        return QVariant();
    const QVector<AbstractDownloadItem *> items = all_downloads();
    // The list is read anew for each call, so an index from before a removal can point past its
    // end.
    if (index.row() < 0 || index.row() >= items.size())
        return QVariant();
    AbstractDownloadItem *item = items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return item->text();
    case Qt::ForegroundRole:
        return item->get_status_color(ColorPosition::fg);
    case Qt::BackgroundRole:
        return item->get_status_color(ColorPosition::bg);
    case ItemRole:
        // The pointer is stored as a QObject *, so a reader has to take it out as that type and
        // cast it.
        return QVariant::fromValue(static_cast<QObject *>(item));
    case Qt::ToolTipRole:
        return item->error_msg ? QVariant(*item->error_msg) : QVariant();
    default:
        return QVariant();
    }
}

QVariant DownloadModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    Q_UNUSED(section)
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return QStringLiteral("Downloads");
    return QString();
}

// Rows are enabled but not selectable, so a view offers no selection.
Qt::ItemFlags DownloadModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

// ---------------------------------------------------------------- commands

namespace downloadmodel_commands {

using commands::ArgType;
using commands::CommandCall;
using usertypes::CommandValue;

// Has to stay above the registrations: objects of one source file are initialised in the order of
// their definition, and each registration reads this name while it is constructed.
const QString model_name = QStringLiteral("download-model");

// Commands reach the model through this, so their bodies need no null check. A missing model is a
// mistake in the program and not of the user, hence no CommandError.
DownloadModel &receiver(const CommandCall &call)
{
    auto *model = call.receiver_as<DownloadModel>();
    if (!model)
        throw ProgrammingError(QStringLiteral("%1 called without a download model").arg(call.command().name()));
    return *model;
}

static const commands::Registration download_cancel_command(
    commands::declare("download_cancel",
                      [](const CommandCall &call) {
                          receiver(call).download_cancel(call.flag("all"), call.count());
                      })
        .desc("Cancel the last download, or the one with the given number.")
        .window_instance(model_name)
        .flag("all", ArgType::boolean(), false, "Cancel all running downloads.")
        .value("count", CommandValue::count, 0, "The number of the download to cancel."));

static const commands::Registration download_delete_command(
    commands::declare("download_delete",
                      [](const CommandCall &call) { receiver(call).download_delete(call.count()); })
        .desc("Delete the file of the last download, or of the one with the given number, and "
              "remove it from the list.")
        .window_instance(model_name)
        .value("count", CommandValue::count, 0, "The number of the download to delete."));

static const commands::Registration download_open_command(
    commands::declare("download_open",
                      [](const CommandCall &call) {
                          // A missing program stays nullopt instead of becoming an empty text, and
                          // reaches tarn::open_file() unchanged through download_open() and the
                          // item's open_file().
                          const std::optional<QString> cmdline =
                              call.has(QStringLiteral("cmdline"))
                                  ? std::optional<QString>(call.text(QStringLiteral("cmdline")))
                                  : std::nullopt;
                          receiver(call).download_open(cmdline, call.flag("dir"), call.count());
                      })
        .desc("Open the last download, or the one with the given number.")
        .window_instance(model_name)
        .maxsplit(0)
        .opt("cmdline", ArgType::text(), QVariant(),
             "The program to open it with; {} stands for the file name, which is appended "
             "when there is no {}. Without one downloads.open_dispatcher or the system's "
             "default application opens it.")
        .flag("dir", ArgType::boolean(), false, "Open the directory that holds the file.")
        .value("count", CommandValue::count, 0, "The number of the download to open."));

static const commands::Registration download_retry_command(
    commands::declare("download_retry",
                      [](const CommandCall &call) { receiver(call).download_retry(call.count()); })
        .desc("Retry the first failed download, or the one with the given number.")
        .window_instance(model_name)
        .value("count", CommandValue::count, 0, "The number of the download to retry."));

static const commands::Registration download_clear_command(
    commands::declare("download_clear", [](const CommandCall &call) { receiver(call).download_clear(); })
        .desc("Remove all finished downloads from the list.")
        .window_instance(model_name));

static const commands::Registration download_remove_command(
    commands::declare("download_remove",
                      [](const CommandCall &call) {
                          receiver(call).download_remove(call.flag("all"), call.count());
                      })
        .desc("Remove the last download from the list, or the one with the given number.")
        .window_instance(model_name)
        .flag("all", ArgType::boolean(), false, "Remove all finished downloads.")
        .value("count", CommandValue::count, 0, "The number of the download to remove."));

}  // namespace downloadmodel_commands

}  // namespace tarn::downloads
