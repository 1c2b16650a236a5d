#pragma once

// The download bar: one entry per download of the window's DownloadModel,
// flowing left to right, coloured by progress.

#include <QListView>
#include <QPointer>

class QMenu;

namespace tarn::downloads {

class AbstractDownloadItem;
class DownloadModel;

class DownloadView : public QListView
{
    Q_OBJECT

public:
    static inline const QString STYLESHEET = QStringLiteral(
        "QListView {\n"
        "    background-color: {{ conf.colors.downloads.bar.bg }};\n"
        "    font: {{ conf.fonts.downloads }};\n"
        "}\n"
        "\n"
        "QListView::item {\n"
        "    padding-right: 2px;\n"
        "}\n");

    explicit DownloadView(DownloadModel *model, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The context menu for the entry at `pos` (viewport coordinates), or
    // null when it would be empty. The caller owns it.
    QMenu *make_context_menu(const QPoint &pos);

public Q_SLOTS:
    void on_fullscreen_requested(bool on);

private:
    AbstractDownloadItem *item_at(const QPoint &pos) const;
    void on_clicked(const QModelIndex &index);
    void show_context_menu(const QPoint &pos);

    QPointer<DownloadModel> m_model;
};

}  // namespace tarn::downloads
