/*
 * Draws and drives the completion list. The delegate renders each cell through a QTextDocument:
 * the cell's text becomes escaped HTML with the pattern's matches coloured, is shortened if it is
 * wider than the cell, and is painted over the background the style draws. The view owns the
 * current model, hands it the pattern, hides categories without rows and works out which row is
 * focused next. Focusing a row selects it, and that selection is announced as the text of its
 * column 0. A model must be set before a pattern or a focus move has any effect. The commands
 * registered at the end forward to the view of the window they are called in.
 */
#include "completion/completionwidget.h"

#include "commands/cmdexc.h"
#include "commands/command.h"
#include "config/config.h"
#include "config/stylesheet.h"
#include "mainwindow/statusbar/command.h"
#include "misc/cmdhistory.h"
#include "utils/clipboard.h"
#include "utils/log.h"
#include "utils/objreg.h"
#include "utils/utils.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace tarn::completion {

namespace completionwidget_detail {

// An option that doesn't convert to a colour gives an invalid QColor.
QColor color_option(const QString &name)
{
    return config::cache()[name].value<QColor>();
}

// The pattern's words as one expression, longer words tried first.
QRegularExpression words_expression(const QString &pattern)
{
    // The regular expression takes the first alternative that matches, not the longest. With the
    // pattern "foo foobar" the expression is "foobar|foo", so "foobar" is coloured as a whole; in
    // typed order only its "foo" would be.
    QStringList words = pattern.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    std::stable_sort(words.begin(), words.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    // Words are taken literally: "c++" must match its plus signs, not act as a quantifier.
    QStringList escaped;
    for (const QString &word : qAsConst(words))
        escaped << QRegularExpression::escape(word);
    return QRegularExpression(escaped.join(QLatin1Char('|')),
                              QRegularExpression::CaseInsensitiveOption);
}

using Ranges = QVector<QPair<int, int>>;

// Where the pattern's words occur in `text`: [start, end) of each match, in
// order.
Ranges match_ranges(const QString &text, const QString &pattern)
{
    // The ranges come out ascending and without overlaps, because globalMatch continues after each
    // match. coloured() relies on this, as it walks the text once from left to right.
    Ranges ranges;
    // A pattern without words would give an empty expression, which matches at every position.
    if (pattern.trimmed().isEmpty())
        return ranges;
    auto it = words_expression(pattern).globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedLength() > 0)
            ranges << qMakePair(match.capturedStart(), match.capturedEnd());
    }
    return ranges;
}

// Characters [from, to) of `text`, escaped, with the parts of `ranges`
// among them in `color`.
QString coloured(const QString &text, int from, int to, const Ranges &ranges, const QColor &color)
{
    // Ranges are clipped to [from, to), so a match that is cut in two keeps its colour on the part
    // that is shown. For "foobar" with from 0, to 3 and the range [2, 5), start is 2 and end is 3:
    // the result is "fo" followed by a coloured "o". Text is escaped piece by piece, after
    // slicing, because the ranges count characters of the raw text and escaping changes its
    // length.
    QString result;
    int position = from;
    for (const auto &range : ranges) {
        const int start = std::max(range.first, position);
        const int end = std::min(range.second, to);
        if (start >= end)
            continue;
        result += html_escape(text.mid(position, start - position));
        result += QStringLiteral("<span style=\"color: %1\">%2</span>")
                      .arg(color.name(QColor::HexRgb), html_escape(text.mid(start, end - start)));
        position = end;
    }
    return result + html_escape(text.mid(position, to - position));
}

constexpr QChar ellipsis(0x2026);

// How many characters of `text` its elided form keeps before and after the
// ellipsis.
QPair<int, int> kept_ends(const QString &text, const QString &elided)
{
    // Nothing was cut: the whole text counts as the beginning, so left + right equals the size and
    // row_html() adds no ellipsis.
    if (elided == text)
        return {text.size(), 0};
    if (elided.isEmpty())
        return {0, 0};
    // For "completion" elided to "com…ion" the common beginning is 3 characters long, the ellipsis
    // is at 3, and 7 - 1 - 3 = 3 characters remain at the end. The loop stops before the last
    // character of the elided text, so the position stays valid for the check below. If the text
    // has its own ellipsis, as "a…bcdef" elided to "a…ef", the common beginning runs one too far,
    // to 2; the second loop steps back to 1, where the rest, "ef", is the end of the text.
    int left = 0;
    while (left < elided.size() - 1 && left < text.size() && elided.at(left) == text.at(left))
        ++left;
    // Where they part is the ellipsis, unless the text has one of its own.
    while (left > 0 &&
           !(elided.at(left) == ellipsis && text.endsWith(QStringView(elided).mid(left + 1))))
        --left;
    return {left, int(elided.size()) - 1 - left};
}

}  // namespace completionwidget_detail

// ---------------------------------------------------------------- the delegate

QString CompletionItemDelegate::highlighted(const QString &text, const QString &pattern,
                                            const QColor &color)
{
    namespace d = completionwidget_detail;
    // Uses neither the view nor the configuration, so callers supply both the pattern and the
    // colour.
    return d::coloured(text, 0, text.size(), d::match_ranges(text, pattern), color);
}

// Builds the HTML for one cell from the first `left` and the last `right` characters of the text,
// with an ellipsis between them if they don't cover all of it. layout_document() calls it first
// with the full text and then with shorter ends.
QString CompletionItemDelegate::row_html(const QString &text, int left, int right,
                                         const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    namespace d = completionwidget_detail;
    const bool cut = left + right < text.size();
    if (CompletionModel::is_category(index)) {
        const QString shown = cut ? text.left(left) + d::ellipsis + text.right(right) : text;
        // The font goes into a quoted attribute, so it is escaped like the text: a quote in a font
        // name would otherwise end the attribute.
        const QString font = config::cache()[QStringLiteral("fonts.completion.category")].toString();
        return QStringLiteral("<span style=\"font: %1\">%2</span>")
            .arg(html_escape(font), html_escape(shown));
    }
    const auto *model = qobject_cast<const CompletionModel *>(index.model());
    // The constructor of the view makes itself the delegate's parent. Under another parent the
    // pattern is empty and nothing is highlighted.
    const auto *view = qobject_cast<const CompletionView *>(parent());
    const QString pattern = view ? view->pattern() : QString();
    // Without a pattern, or in a column that isn't filtered, the ranges stay empty and the invalid
    // colour is never used: coloured() then only escapes the text.
    d::Ranges ranges;
    QColor match;
    if (model && !pattern.isEmpty() && model->columns_to_filter(index).contains(index.column())) {
        // Matched on the whole text: what is left of a match stays coloured.
        ranges = d::match_ranges(text, pattern);
        match = d::color_option(option.state & QStyle::State_Selected
                                    ? QStringLiteral("colors.completion.item.selected.match.fg")
                                    : QStringLiteral("colors.completion.match.fg"));
    }
    if (!cut)
        return d::coloured(text, 0, text.size(), ranges, match);
    return d::coloured(text, 0, left, ranges, match) + d::ellipsis +
           d::coloured(text, text.size() - right, text.size(), ranges, match);
}

// Fills `document` with the cell's text, ready to be measured or drawn. A negative width means no
// limit; otherwise text wider than `width` is shortened. The font, text options and style sheet
// are set before the first setHtml(), since a default style sheet applies only to HTML set after
// it.
void CompletionItemDelegate::layout_document(QTextDocument &document,
                                             const QStyleOptionViewItem &option,
                                             const QModelIndex &index, int width) const
{
    namespace d = completionwidget_detail;
    document.setDocumentMargin(2);
    document.setDefaultFont(option.font);
    QTextOption text_option;
    text_option.setTextDirection(option.direction);
    text_option.setAlignment(QStyle::visualAlignment(option.direction, option.displayAlignment));
    text_option.setWrapMode(option.features & QStyleOptionViewItem::WrapText
                                ? QTextOption::WordWrap
                                : QTextOption::ManualWrap);
    document.setDefaultTextOption(text_option);

    // Category rows come first, then the selection, then the colour of the column. The column
    // colours repeat when there are fewer than columns: with two of them, column 2 gets the first
    // again. An empty list falls back to the palette.
    QColor color;
    if (CompletionModel::is_category(index)) {
        color = d::color_option(QStringLiteral("colors.completion.category.fg"));
    } else if (option.state & QStyle::State_Selected) {
        color = d::color_option(QStringLiteral("colors.completion.item.selected.fg"));
    } else {
        const QVariantList colors = config::cache()[QStringLiteral("colors.completion.fg")].toList();
        color = colors.isEmpty() ? option.palette.color(QPalette::Text)
                                 : colors.at(index.column() % colors.size()).value<QColor>();
    }
    document.setDefaultStyleSheet(
        QStringLiteral("body { color: %1; }").arg(color.name(QColor::HexRgb)));

    const QString text = index.data().toString();
    // Replaces the whole content, so each attempt below starts from clean HTML and the document's
    // size is that of the latest text.
    const auto set_text = [&](int left, int right) {
        document.setHtml(
            QStringLiteral("<body>%1</body>").arg(row_html(text, left, right, option, index)));
    };
    set_text(text.size(), 0);
    if (width < 0 || document.size().width() <= width)
        return;
    // Cut the text, measured in the font it is drawn in (the category
    // font for headers); highlighting applies to what is left of it. The
    // first column names things (options, URLs, commands) that often share
    // a long beginning and differ at the end, so it keeps both ends; other
    // columns (titles, descriptions, values) keep their beginning.
    const Qt::TextElideMode mode = !CompletionModel::is_category(index) && index.column() == 0
                                       ? Qt::ElideMiddle
                                       : Qt::ElideRight;
    // charFormat() describes the character before the cursor, so the cursor must move past the
    // first one to see the font the HTML gave it. What that format leaves unset is filled in from
    // the document's default font.
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::NextCharacter);
    const QFontMetricsF metrics(cursor.charFormat().font().resolve(document.defaultFont()));
    // The margin is on both sides. The metrics can differ from the width the document ends up
    // with, so each attempt takes the overshoot off the room: with a width of 100 and a margin of
    // 2 it starts at 96, and if the document is then 106 wide, the next attempt gets 90. Three
    // attempts bound the cost per cell; whatever still sticks out is clipped in paint().
    qreal room = width - 2 * document.documentMargin();
    for (int attempt = 0; attempt < 3 && room > 0 && document.size().width() > width; ++attempt) {
        const QPair<int, int> kept = d::kept_ends(text, metrics.elidedText(text, mode, room));
        set_text(kept.first, kept.second);
        room -= document.size().width() - width;
    }
}

// Lays the document out for the space the style leaves for text and returns that rectangle in the
// coordinates of `base.rect`. It takes the option as the view passed it and runs initStyleOption()
// itself. The width has to be settled before layout_document() runs, as it decides where the text
// is cut.
QRect CompletionItemDelegate::layout_row(QTextDocument &document,
                                         const QStyleOptionViewItem &base,
                                         const QModelIndex &index) const
{
    QStyleOptionViewItem option = base;
    initStyleOption(&option, index);
    option.text.clear();
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &option, option.widget);
    // Insets the text by the style's focus frame margin plus one pixel on each side.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, option.widget) + 1;
    rect.adjust(margin, 0, -margin, 0);
    rect.translate(0, CompletionModel::is_category(index) ? -2 : -1);
    if (option.state & QStyle::State_Selected)
        rect.adjust(0, -1, 0, 0);
    layout_document(document, option, index, rect.width());
    return rect;
}

void CompletionItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &base,
                                   const QModelIndex &index) const
{
    QStyleOptionViewItem option = base;
    initStyleOption(&option, index);
    // Without text the style draws only the rest of the item; otherwise the plain text would show
    // beneath the document's.
    option.text.clear();
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();

    painter->save();
    // Background, selection and focus frame; the text comes below.
    style->drawControl(QStyle::CE_ItemViewItem, &option, painter, option.widget);

    QTextDocument document;
    // Gets `base`, not the option prepared above, because layout_row() prepares its own copy.
    const QRect rect = layout_row(document, base, index);
    painter->translate(rect.topLeft());
    // The painter's origin is now the text's top left corner, so the clip rectangle is moved to
    // start at (0, 0) as well. It keeps long text out of the neighbouring column.
    painter->setClipRect(rect.translated(-rect.topLeft()));
    document.drawContents(painter);
    painter->restore();
}

// Measures the uncut text, then lets the style add its own margins around it, plus a fixed 10 by 3
// pixels. The matches are included, but they change only colours, not the size.
QSize CompletionItemDelegate::sizeHint(const QStyleOptionViewItem &base,
                                       const QModelIndex &index) const
{
    QStyleOptionViewItem option = base;
    initStyleOption(&option, index);
    QTextDocument document;
    layout_document(document, option, index);
    const QSize doc_size = document.size().toSize();
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    const QSize size =
        style->sizeFromContents(QStyle::CT_ItemViewItem, &option, doc_size, option.widget);
    return size + QSize(10, 3);
}

// ---------------------------------------------------------------- the view

const QString CompletionView::STYLESHEET = QStringLiteral(
    "QTreeView {\n"
    "    font: {{ conf.fonts.completion.entry }};\n"
    "    background-color: {{ conf.colors.completion.even.bg }};\n"
    "    alternate-background-color: {{ conf.colors.completion.odd.bg }};\n"
    "    outline: 0;\n"
    "    border: 0px;\n"
    "}\n"
    "QTreeView::item:disabled {\n"
    "    background-color: {{ conf.colors.completion.category.bg }};\n"
    "    border-top: 1px solid {{ conf.colors.completion.category.border.top }};\n"
    "    border-bottom: 1px solid {{ conf.colors.completion.category.border.bottom }};\n"
    "}\n"
    "QTreeView::item:selected, QTreeView::item:selected:hover {\n"
    "    border-top: 1px solid {{ conf.colors.completion.item.selected.border.top }};\n"
    "    border-bottom: 1px solid {{ conf.colors.completion.item.selected.border.bottom }};\n"
    "    background-color: {{ conf.colors.completion.item.selected.bg }};\n"
    "}\n"
    "QTreeView:item::hover {\n"
    "    border: 0px;\n"
    "}\n"
    "QTreeView QScrollBar {\n"
    "    width: {{ conf.completion.scrollbar.width }}px;\n"
    "    background: {{ conf.colors.completion.scrollbar.bg }};\n"
    "}\n"
    "QTreeView QScrollBar::handle {\n"
    "    background: {{ conf.colors.completion.scrollbar.fg }};\n"
    "    border: {{ conf.completion.scrollbar.padding }}px solid\n"
    "            {{ conf.colors.completion.scrollbar.bg }};\n"
    "    min-height: 10px;\n"
    "}\n"
    "QTreeView QScrollBar::sub-line, QScrollBar::add-line {\n"
    "    border: none;\n"
    "    background: none;\n"
    "}\n");

// The view starts hidden and without a model; set_model() brings it to life. It never takes the
// keyboard focus, and its rows can't be collapsed by the user, since the focus is moved by
// commands.
CompletionView::CompletionView(int win_id, QWidget *parent)
    : QTreeView(parent), m_win_id(win_id), m_delegate(new CompletionItemDelegate(this))
{
    setObjectName(QStringLiteral("CompletionView"));
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // setStyle() doesn't take ownership of the style, so the view becomes its parent and deletes
    // it along with itself.
    style()->setParent(this);
    stylesheet::set_register(this, STYLESHEET);
    setItemDelegate(m_delegate);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setHeaderHidden(true);
    setAlternatingRowColors(true);
    setIndentation(0);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setAnimated(false);
    setUniformRowHeights(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    hide();
    // Both options feed into sizeHint(). The view doesn't resize itself: it only signals that its
    // geometry should be worked out again.
    for (const char *option : {"completion.height", "completion.shrink"})
        config::on_change(QString::fromLatin1(option), this, [this] { Q_EMIT update_geometry(); });
}

// The height is either a percentage of the window's height or a number of pixels: "50%" in a
// window 800 pixels high gives 400. With completion.shrink this is only the upper limit, and a
// shorter list takes just what its rows need. The width of -1 states no preference.
QSize CompletionView::sizeHint() const
{
    const QVariant height = config::instance().get(QStringLiteral("completion.height"));
    const int window_height = window() ? window()->height() : 0;
    const QString text = height.toString();
    int pixels = text.endsWith(QLatin1Char('%')) ? window_height * text.chopped(1).toInt() / 100
                                                 : height.toInt();
    if (config::instance().get(QStringLiteral("completion.shrink")).toBool() && m_model) {
        int contents = 0;
        for (int i = 0; i < m_model->rowCount(); ++i) {
            if (isRowHidden(i, QModelIndex()))
                continue;
            const QModelIndex category = m_model->index(i, 0);
            contents += rowHeight(category);
            const int rows = m_model->rowCount(category);
            // Takes the height of the first row for all rows of the category, which the uniform
            // row heights set in the constructor allow, instead of asking for each one.
            if (rows > 0)
                contents += rows * rowHeight(m_model->index(0, 0, category));
        }
        contents += horizontalScrollBar()->sizeHint().height();
        pixels = std::min(pixels, contents);
    }
    return QSize(-1, pixels);
}

// Takes ownership of `model` and disposes of the one before; null empties and hides the view.
// Setting the same model again deletes nothing and, through the unique connections, doesn't
// connect twice.
void CompletionView::set_model(CompletionModel *model)
{
    if (m_model && m_model != model) {
        // Qt creates a new selection model for each model and leaves the old one to the caller, so
        // it must be fetched before setModel() replaces it. Both are deleted later rather than
        // here, because the view still uses them until setModel() has run.
        QItemSelectionModel *old_selection = selectionModel();
        m_model->deleteLater();
        if (old_selection)
            old_selection->deleteLater();
    }
    m_model = model;
    if (!model) {
        setModel(nullptr);
        m_active = false;
        hide();
        return;
    }
    model->setParent(this);
    setModel(model);
    // After the view's own handlers, which forget hidden and spanning rows
    // on a reset.
    connect(model, &QAbstractItemModel::layoutChanged, this, &CompletionView::update_categories,
            Qt::UniqueConnection);
    connect(model, &QAbstractItemModel::modelReset, this, &CompletionView::update_categories,
            Qt::UniqueConnection);
    connect(model, &QAbstractItemModel::rowsInserted, this, &CompletionView::update_categories,
            Qt::UniqueConnection);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &CompletionView::update_categories,
            Qt::UniqueConnection);
    m_active = true;
    // Forgets the pattern of the previous model; otherwise set_pattern() would take the same
    // pattern for unchanged and leave the new model unfiltered.
    m_pattern.reset();
    update_categories();
    maybe_show();
    resize_columns();
    expandAll();
}

// Lets each category's name span all columns and hides categories without rows. Both are settings
// of the view by row, so they are applied again whenever rows come, go or move.
void CompletionView::update_categories()
{
    if (!m_model)
        return;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        setFirstColumnSpanned(i, QModelIndex(), true);
        setRowHidden(i, QModelIndex(), m_model->rowCount(m_model->index(i, 0)) == 0);
    }
}

// Filters the model and drops the selection, so the next focus move starts from the first or last
// row of the new results. An unchanged pattern returns early and keeps the selection.
void CompletionView::set_pattern(const QString &pattern)
{
    if (!m_model || pattern == m_pattern)
        return;
    m_pattern = pattern;
    m_model->set_pattern(pattern);
    clearSelection();
    selectionModel()->clearCurrentIndex();
    // Only with completion.shrink does the height depend on how many rows are left.
    if (config::cache()[QStringLiteral("completion.shrink")].toBool())
        Q_EMIT update_geometry();
    maybe_show();
    expandAll();
}

// Decides visibility after a new model or pattern. In "auto" mode this hides the view, and
// completion_item_focus() shows it once a row is focused.
void CompletionView::maybe_show()
{
    const QString mode = config::cache()[QStringLiteral("completion.show")].toString();
    if (mode == QLatin1String("always") && m_model && m_model->count() > 0)
        show();
    else
        hide();
}

// Turns the model's percentages into pixels and takes the width of the vertical scroll bar off the
// last column that is wider than it. With {30, 70, 0}, a width of 1000 and a bar of 15, the
// columns are 300, 700 and 0; column 2 is too narrow, so column 1 shrinks to 685.
void CompletionView::resize_columns()
{
    if (!m_model)
        return;
    const QVector<int> &widths = m_model->column_widths();
    const int total = width();
    QVector<int> pixels;
    for (int percent : widths)
        pixels << total * percent / 100;
    const int bar = verticalScrollBar()->sizeHint().width();
    for (int i = pixels.size() - 1; i >= 0; --i) {
        if (pixels.at(i) > bar) {
            pixels[i] -= bar;
            break;
        }
    }
    for (int i = 0; i < pixels.size(); ++i)
        setColumnWidth(i, pixels.at(i));
}

void CompletionView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    resize_columns();
}

void CompletionView::showEvent(QShowEvent *event)
{
    QTreeView::showEvent(event);
    Q_EMIT update_geometry();
    scrollToTop();
}

// The current index is cleared along with the selection: the focus moves start from it, not from
// what is selected.
void CompletionView::on_clear_completion_selection()
{
    hide();
    if (QItemSelectionModel *selection = selectionModel()) {
        selection->clearSelection();
        selection->clearCurrentIndex();
    }
}

// Announces column 0 of the newly selected row, whichever column comes first in the selection.
// Clearing the selection announces nothing, nor does any change while no model is set.
void CompletionView::selectionChanged(const QItemSelection &selected,
                                      const QItemSelection &deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    if (!m_active)
        return;
    const QModelIndexList indexes = selected.indexes();
    if (indexes.isEmpty())
        return;
    Q_EMIT selection_changed(indexes.first().sibling(indexes.first().row(), 0).data().toString());
}

// The next row above or below, skipping category rows and wrapping at the ends. Below the last row
// of one category comes the next category's header, then its first row, which is returned. Without
// a current row the walk starts at the end it would wrap to. The result is invalid if the model
// has no rows.
QModelIndex CompletionView::next_idx(bool upwards) const
{
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return upwards ? m_model->last_item() : m_model->first_item();
    QModelIndex index = current;
    while (true) {
        index = upwards ? indexAbove(index) : indexBelow(index);
        if (!index.isValid())
            return upwards ? m_model->last_item() : m_model->first_item();
        if (!CompletionModel::is_category(index))
            return index;
    }
}

QModelIndex CompletionView::next_page_idx(bool upwards) const
{
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return upwards ? m_model->last_item() : m_model->first_item();
    const QModelIndex category = current.parent();
    // The step is one row less than fits the viewport, so one row stays in sight as context: 200
    // pixels with rows of 20 make a page of 10, and row 5 leads to row 14. The lower bounds of 1
    // prevent a division by zero and a step in the wrong direction.
    const int row_height = std::max(1, rowHeight(current));
    const int page = std::max(1, viewport()->height() / row_height);
    const int offset = (page - 1) * (upwards ? -1 : 1);
    const int target = current.row() + offset;
    const QModelIndex edge = upwards ? m_model->first_item() : m_model->last_item();
    if (target < 0 || target >= m_model->rowCount(category)) {
        if (current == edge)
            return next_idx(upwards);
        return edge;
    }
    return m_model->index(target, 0, category);
}

// The first row of the nearest category with rows in the given direction, wrapping at the ends.
// With no current row, going up picks the first row of the last such category, not the last row of
// the list.
QModelIndex CompletionView::next_category_idx(bool upwards) const
{
    const QModelIndex current = currentIndex();
    const int categories = m_model->rowCount();
    const auto first_of = [this](int category) {
        return m_model->index(0, 0, m_model->index(category, 0));
    };
    const auto has_rows = [this](int category) {
        return m_model->rowCount(m_model->index(category, 0)) > 0;
    };
    if (!current.isValid()) {
        const QModelIndex item = upwards ? m_model->last_item() : m_model->first_item();
        return item.isValid() ? first_of(item.parent().row()) : QModelIndex();
    }
    const int position = current.parent().row();
    if (upwards) {
        for (int i = position - 1; i >= 0; --i) {
            if (has_rows(i))
                return first_of(i);
        }
        // Nothing above has rows, so the search wraps to the bottom. It runs through the current
        // category too: if that is the only one with rows, its own first row is returned.
        for (int i = categories - 1; i >= 0; --i) {
            if (has_rows(i))
                return first_of(i);
        }
    } else {
        for (int i = position + 1; i < categories; ++i) {
            if (has_rows(i))
                return first_of(i);
        }
        return m_model->first_item();
    }
    return QModelIndex();
}

void CompletionView::completion_item_focus(const QString &which, bool history)
{
    // With `history`, next and prev move through the command history as long as nothing but ":" is
    // typed, history is already being browsed, or no completion is active. Otherwise the call goes
    // on to move the focus in the list as usual.
    if (history) {
        auto *cmd = objreg::get_as<statusbar::Command>(
            QStringLiteral("status-command"), objreg::Options::in_window(m_win_id));
        if (cmd && (cmd->text() == QLatin1String(":") || cmd->history()->is_browsing() ||
                    !m_active)) {
            if (which == QLatin1String("next")) {
                cmd->command_history_next();
                return;
            }
            if (which == QLatin1String("prev")) {
                cmd->command_history_prev();
                return;
            }
            throw commands::CommandError(QStringLiteral("Can't combine --history with %1!").arg(which));
        }
    }
    if (!m_model)
        return;

    QModelIndex index;
    bool scroll_header = false;
    if (which == QLatin1String("next") || which == QLatin1String("prev")) {
        const bool upwards = which == QLatin1String("prev");
        index = next_idx(upwards);
        // True when next has wrapped from a row to the top. The current index is still the old one
        // here, so this must be worked out before setCurrentIndex().
        scroll_header = !upwards && index == m_model->first_item() && currentIndex().isValid();
    } else if (which == QLatin1String("next-page") || which == QLatin1String("prev-page")) {
        index = next_page_idx(which == QLatin1String("prev-page"));
    } else if (which == QLatin1String("next-category") || which == QLatin1String("prev-category")) {
        index = next_category_idx(which == QLatin1String("prev-category"));
        scroll_header = true;
    } else {
        throw ProgrammingError(QStringLiteral("Invalid completion focus target %1").arg(which));
    }
    if (!index.isValid())
        return;

    // Selects the whole row, which leads to selectionChanged() and so announces the text.
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The header is scrolled to first and the row second, so the row is sure to be in view even if
    // both don't fit.
    if (scroll_header)
        scrollTo(index.parent());
    scrollTo(index);
    const QModelIndex below = indexBelow(index);
    if (below.isValid() && visualRect(below).isEmpty())
        expandAll();

    // With completion.quick a single row needs no list, as it has just been selected. In "auto"
    // mode this is where the list appears.
    const int count = m_model->count();
    if (count == 0) {
        hide();
    } else if (count == 1 && config::cache()[QStringLiteral("completion.quick")].toBool()) {
        hide();
    } else if (config::cache()[QStringLiteral("completion.show")].toString() ==
               QLatin1String("auto")) {
        show();
    }
}

// A valid current index implies a model, so m_model isn't checked separately.
void CompletionView::completion_item_del()
{
    const QModelIndex index = currentIndex();
    if (!index.isValid())
        throw commands::CommandError(QStringLiteral("No item selected!"));
    m_model->delete_cur_item(index);
}

// Text selected in the command line takes precedence over the current row; the error is raised
// only when there is neither. `sel` falls back to the normal clipboard where there is no primary
// selection.
void CompletionView::completion_item_yank(bool sel)
{
    QString text;
    auto *cmd = objreg::get_as<statusbar::Command>(QStringLiteral("status-command"),
                                                   objreg::Options::in_window(m_win_id));
    if (cmd)
        text = cmd->selectedText();
    if (text.isEmpty()) {
        const QModelIndex index = currentIndex();
        if (!index.isValid())
            throw commands::CommandError(QStringLiteral("No item selected!"));
        text = index.sibling(index.row(), 0).data().toString();
    }
    set_clipboard(text, sel && supports_selection());
}

// ---------------------------------------------------------------- commands

namespace completionwidget_detail {

// The view the command was called on. Failing to find one is a programming error, not one reported
// as the user's.
CompletionView &receiver(const commands::CommandCall &call)
{
    auto *view = call.receiver_as<CompletionView>();
    if (!view)
        throw ProgrammingError(
            QStringLiteral("%1 called without a completion view").arg(call.command().name()));
    return *view;
}

// Registered while the program's static objects are constructed, before any view exists; the
// handler therefore looks up the view on each call. The choices must match the names
// completion_item_focus() compares with, since it throws a ProgrammingError for others.
const commands::Registration completion_item_focus_command(
    commands::declare("completion_item_focus",
                      [](const commands::CommandCall &call) {
                          receiver(call).completion_item_focus(call.text("which"),
                                                               call.flag("history"));
                      })
        .desc("Shift the focus of the completion menu to another item.")
        .window_instance(QStringLiteral("completion"))
        .modes({usertypes::KeyMode::command})
        .pos("which", commands::ArgType::text(),
             "'next', 'prev', 'next-category', 'prev-category', 'next-page', or 'prev-page'.")
        .choices({QStringLiteral("next"), QStringLiteral("prev"), QStringLiteral("next-category"),
                  QStringLiteral("prev-category"), QStringLiteral("next-page"),
                  QStringLiteral("prev-page")})
        .flag("history", commands::ArgType::boolean(), false,
              "Navigate through command history if no text was typed.")
        .short_flag(QLatin1Char('H')));

const commands::Registration completion_item_del_command(
    commands::declare("completion_item_del",
                      [](const commands::CommandCall &call) { receiver(call).completion_item_del(); })
        .desc("Delete the current completion item.")
        .window_instance(QStringLiteral("completion"))
        .modes({usertypes::KeyMode::command}));

const commands::Registration completion_item_yank_command(
    commands::declare("completion_item_yank",
                      [](const commands::CommandCall &call) {
                          receiver(call).completion_item_yank(call.flag("sel"));
                      })
        .desc("Yank the current completion item into the clipboard.")
        .window_instance(QStringLiteral("completion"))
        .modes({usertypes::KeyMode::command})
        .flag("sel", commands::ArgType::boolean(), false, "Use the primary selection instead of the clipboard."));

}  // namespace completionwidget_detail

}  // namespace tarn::completion
