#pragma once

// The completion list above the status bar: shows a CompletionModel, moves
// the selection (:completion-item-focus), deletes and yanks items, and
// tells the completer which item was selected.

#include "completion/completionmodel.h"

#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <optional>

class QTextDocument;

namespace tarn::completion {

// Draws completion rows as plain text with the typed words highlighted,
// and category headers in the category font.
class CompletionItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Lays out the document row `index` is drawn from in `option`'s
    // rectangle (text that does not fit cut with an ellipsis); returns the
    // rectangle it is drawn in.
    QRect layout_row(QTextDocument &document, const QStyleOptionViewItem &option,
                     const QModelIndex &index) const;

    // The rich text of a row: `text` escaped, each case-insensitive
    // occurrence of a word of `pattern` (longer words first) in `color`.
    static QString highlighted(const QString &text, const QString &pattern, const QColor &color);

private:
    // The document a row is drawn from, and its text colour. With a
    // `width`, text that does not fit into it is cut with an ellipsis.
    void layout_document(QTextDocument &document, const QStyleOptionViewItem &option,
                         const QModelIndex &index, int width = -1) const;
    // The document's rich text for `text`, or, when `left` and `right` do
    // not cover it, for its first `left` and last `right` characters around
    // an ellipsis.
    QString row_html(const QString &text, int left, int right, const QStyleOptionViewItem &option,
                     const QModelIndex &index) const;
};

class CompletionView : public QTreeView
{
    Q_OBJECT

public:
    explicit CompletionView(int win_id, QWidget *parent = nullptr);

    int win_id() const { return m_win_id; }
    CompletionModel *completion_model() const { return m_model; }
    bool is_active() const { return m_active; }
    // Empty while no pattern was set on the current model.
    QString pattern() const { return m_pattern.value_or(QString()); }

    // Shows `model` (null: none); a previous model goes.
    void set_model(CompletionModel *model);
    void set_pattern(const QString &pattern);

    // :completion-item-focus
    void completion_item_focus(const QString &which, bool history = false);
    // :completion-item-del
    void completion_item_del();
    // :completion-item-yank
    void completion_item_yank(bool sel = false);

    QSize sizeHint() const override;

    static const QString STYLESHEET;

public Q_SLOTS:
    // The command line was accepted or cleared.
    void on_clear_completion_selection();

Q_SIGNALS:
    void update_geometry();
    // Column 0 of the newly selected row.
    void selection_changed(const QString &text);

protected:
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QModelIndex next_idx(bool upwards) const;
    QModelIndex next_page_idx(bool upwards) const;
    QModelIndex next_category_idx(bool upwards) const;
    void maybe_show();
    void resize_columns();
    // Category headers span the whole row; categories without rows are
    // hidden.
    void update_categories();

    int m_win_id;
    QPointer<CompletionModel> m_model;
    // Absent after a new model: its first pattern, even an empty one,
    // reaches the categories.
    std::optional<QString> m_pattern;
    bool m_active = false;
    CompletionItemDelegate *m_delegate;
};

}  // namespace tarn::completion
