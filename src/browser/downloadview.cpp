/*
 * Shows a model's downloads as a wrapping row whose height follows its content, and acts on them
 * by click or menu. Entries come out of the model as QObject pointers and are cast back to
 * download items before use. Model changes only call updateGeometry(), after which the layout asks
 * sizeHint() for the new height. Menu actions run long after the menu was built, so they hold
 * guarded pointers and test them again.
 */
#include "browser/downloadview.h"

#include "browser/downloadmodel.h"
#include "browser/downloads.h"
#include "config/stylesheet.h"
#include "utils/clipboard.h"

#include <QMenu>
#include <QStyleFactory>

namespace tarn::downloads {

DownloadView::DownloadView(DownloadModel *model, QWidget *parent) : QListView(parent), m_model(model)
{
    setObjectName(QStringLiteral("DownloadView"));
#ifndef Q_OS_MACOS
    // setStyle() takes no ownership, so the style becomes a child of the view and goes with it. If
    // create() gives null, the default style stays.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        fusion->setParent(this);
        setStyle(fusion);
    }
#endif
    stylesheet::set_register(this);
    setResizeMode(QListView::Adjust);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The fixed vertical policy makes the layout use exactly the height of sizeHint(), with the
    // width left to grow.
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setSpacing(1);
    setModel(model);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &DownloadView::show_context_menu);
    connect(this, &QAbstractItemView::clicked, this, &DownloadView::on_clicked);
    // Changed data can widen an entry and push the last one into another row, so dataChanged
    // matters as much as added or removed rows.
    auto recompute = [this] { updateGeometry(); };
    connect(model, &QAbstractItemModel::rowsInserted, this, recompute);
    connect(model, &QAbstractItemModel::rowsRemoved, this, recompute);
    connect(model, &QAbstractItemModel::dataChanged, this, recompute);
}

QSize DownloadView::sizeHint() const
{
    if (!m_model || m_model->rowCount() == 0)
        return QSize(0, 0);
    // With left-to-right flow and wrapping, the last entry sits in the lowest row. A bottom edge
    // of 19, no margins and a spacing of 1 give a height of 21.
    const QModelIndex last = m_model->index(m_model->rowCount() - 1);
    const QMargins margins = contentsMargins();
    const int height = visualRect(last).bottom() + margins.top() + margins.bottom() + 2 * spacing();
    return QSize(0, height);
}

QSize DownloadView::minimumSizeHint() const
{
    return sizeHint();
}

void DownloadView::on_fullscreen_requested(bool on)
{
    setVisible(!on);
}

AbstractDownloadItem *DownloadView::item_at(const QPoint &pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return nullptr;
    return qobject_cast<AbstractDownloadItem *>(index.data(DownloadModel::ItemRole).value<QObject *>());
}

void DownloadView::on_clicked(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    auto *item = qobject_cast<AbstractDownloadItem *>(index.data(DownloadModel::ItemRole).value<QObject *>());
    // Clicks on running or failed downloads do nothing; those are handled from the menu.
    if (!item || !item->successful)
        return;
    item->open_file();
    item->remove();
}

QMenu *DownloadView::make_context_menu(const QPoint &pos)
{
    auto *menu = new QMenu(this);
    AbstractDownloadItem *item = item_at(pos);
    if (item) {
        QPointer<AbstractDownloadItem> guard(item);
        if (item->successful) {
            menu->addAction(QStringLiteral("Open"), this, [guard] {
                if (guard) {
                    guard->open_file();
                    guard->remove();
                }
            });
            menu->addAction(QStringLiteral("Open directory"), this, [guard] {
                if (guard) {
                    guard->open_file(std::nullopt, true);
                    guard->remove();
                }
            });
        } else if (item->done) {
            menu->addAction(QStringLiteral("Retry"), this, [guard] {
                if (guard)
                    guard->try_retry();
            });
        }
        if (item->done) {
            menu->addAction(QStringLiteral("Remove"), this, [guard] {
                if (guard)
                    guard->remove();
            });
        } else {
            menu->addAction(QStringLiteral("Cancel"), this, [guard] {
                // The download may have finished while the menu was open, so done is read again
                // before cancelling.
                if (guard && !guard->done)
                    guard->cancel(true);
            });
        }
        menu->addAction(QStringLiteral("Copy URL"), this, [guard] {
            if (guard)
                set_clipboard(guard->url().toDisplayString());
        });
    }
    if (m_model && m_model->can_clear()) {
        if (!menu->isEmpty())
            menu->addSeparator();
        QPointer<DownloadModel> model = m_model;
        menu->addAction(QStringLiteral("Remove all finished"), this, [model] {
            if (model)
                model->download_clear();
        });
    }
    if (menu->isEmpty()) {
        // The menu is a child of the view and would otherwise stay around until the view is
        // destroyed.
        delete menu;
        return nullptr;
    }
    return menu;
}

void DownloadView::show_context_menu(const QPoint &pos)
{
    QMenu *menu = make_context_menu(pos);
    if (!menu)
        return;
    // popup() returns while the menu is still open, so the menu has to delete itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(viewport()->mapToGlobal(pos));
}

}  // namespace tarn::downloads
