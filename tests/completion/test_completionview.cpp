// The completion model's tree of categories and rows, and the list that
// shows it: moving the selection, when it shows, its height, deleting and
// the drawing of rows.

#include "commands/cmdexc.h"
#include "completion/completionmodel.h"
#include "completion/completionwidget.h"
#include "config/config.h"
#include "support/programenv.h"
#include "support/testenv.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

namespace tarn::test_completionview {

using completion::Category;
using completion::CompletionModel;
using completion::CompletionView;

// A category over fixed rows, filtered by substring.
class FixedCategory : public QStandardItemModel, public Category
{
public:
    FixedCategory(const QString &name, const QVector<QStringList> &rows, DeleteFunc delete_func = {})
        : Category(name, {0, 1}, std::move(delete_func)), m_rows(rows)
    {
        fill(QString());
    }

    QAbstractItemModel *model() override { return this; }
    void set_pattern(const QString &pattern) override { fill(pattern); }
    void remove_deleted_row(int row) override
    {
        m_rows.removeAt(row);
        removeRow(row);
    }

private:
    void fill(const QString &pattern)
    {
        clear();
        for (const QStringList &row : qAsConst(m_rows)) {
            if (!row.join(' ').contains(pattern, Qt::CaseInsensitive))
                continue;
            QList<QStandardItem *> items;
            for (const QString &text : row)
                items << new QStandardItem(text);
            appendRow(items);
        }
    }

    QVector<QStringList> m_rows;
};

class CompletionViewTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::init_program_environment(); }

    void SetUp() override
    {
        view = std::make_unique<CompletionView>(0);
        view->resize(600, 400);
    }
    void TearDown() override
    {
        view.reset();
        config::instance().clear();
    }

    // Categories "A" (a1, a2, a3), an empty "E", and "B" (b1, b2).
    CompletionModel *make_model(Category::DeleteFunc delete_func = {})
    {
        auto *model = new CompletionModel({30, 70, 0});
        model->add_category(new FixedCategory(
            "A", {{"a1", "first"}, {"a2", "second"}, {"a3", "third"}}, delete_func));
        model->add_category(new FixedCategory("E", {}));
        model->add_category(new FixedCategory("B", {{"b1", "fourth"}, {"b2", "fifth"}}));
        return model;
    }

    QString selected() const
    {
        const QModelIndex index = view->currentIndex();
        return index.isValid() ? index.sibling(index.row(), 0).data().toString() : QString();
    }

    static void set(const char *option, const QVariant &value)
    {
        config::instance().set_obj(option, value);
    }

    std::unique_ptr<CompletionView> view;
};

TEST_F(CompletionViewTest, ModelIsATreeOfCategories)
{
    CompletionModel *model = make_model();
    view->set_model(model);
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(0, 0).data().toString(), "A");
    EXPECT_FALSE(model->index(0, 1).data().isValid());
    EXPECT_EQ(model->flags(model->index(0, 0)), Qt::NoItemFlags);
    const QModelIndex a2 = model->index(1, 1, model->index(0, 0));
    EXPECT_EQ(a2.data().toString(), "second");
    EXPECT_EQ(a2.parent(), model->index(0, 0));
    EXPECT_TRUE(model->flags(a2) & Qt::ItemIsSelectable);
    EXPECT_EQ(model->count(), 5);
    EXPECT_EQ(model->first_item().data().toString(), "a1");
    EXPECT_EQ(model->last_item().data().toString(), "b2");
    EXPECT_EQ(model->columns_to_filter(a2), QVector<int>({0, 1}));

    model->set_pattern("2");
    EXPECT_EQ(model->count(), 2);
    EXPECT_EQ(model->first_item().data().toString(), "a2");
    model->set_pattern("nothing");
    EXPECT_FALSE(model->first_item().isValid());
    EXPECT_FALSE(model->last_item().isValid());
}

TEST_F(CompletionViewTest, MovingTheSelection)
{
    view->set_model(make_model());
    const struct
    {
        const char *which;
        const char *expected;
    } steps[] = {{"prev", "b2"},           {"next", "a1"},          {"prev", "b2"},
                 {"next", "a1"},           {"next", "a2"},          {"next-category", "b1"},
                 {"next-category", "a1"},  {"prev-category", "b1"}, {"prev-category", "a1"},
                 {"next", "a2"},           {"next", "a3"},          {"next", "b1"},
                 {"next", "b2"},           {"next", "a1"}};
    for (const auto &step : steps) {
        view->completion_item_focus(step.which);
        EXPECT_EQ(selected().toStdString(), step.expected) << step.which << " step " << (&step - steps);
    }
}

TEST_F(CompletionViewTest, PagesOfThreeRows)
{
    QWidget window;
    view->setParent(&window);
    window.show();
    view->set_model(make_model());
    view->completion_item_focus("next");
    const int row = view->visualRect(view->currentIndex()).height();
    view->resize(600, 3 * row + 2 * view->frameWidth());
    ASSERT_EQ(view->viewport()->height() / row, 3);
    const struct
    {
        const char *which;
        const char *expected;
    } steps[] = {// Two rows on within the category; past its end the last
                 // item; from there around to the first.
                 {"next-page", "a3"},
                 {"next-page", "b2"},
                 {"next-page", "a1"},
                 {"prev-page", "b2"},
                 {"prev-page", "a1"}};
    for (const auto &step : steps) {
        view->completion_item_focus(step.which);
        EXPECT_EQ(selected().toStdString(), step.expected) << step.which << " step " << (&step - steps);
    }
    view->setParent(nullptr);
}

TEST_F(CompletionViewTest, FocusStartsFromNoSelection)
{
    const struct
    {
        const char *which;
        const char *expected;
    } cases[] = {{"next", "a1"},          {"prev", "b2"},          {"next-category", "a1"},
                 {"prev-category", "b1"}, {"next-page", "a1"},     {"prev-page", "b2"}};
    for (const auto &c : cases) {
        view->set_model(make_model());
        view->completion_item_focus(c.which);
        EXPECT_EQ(selected(), c.expected) << c.which;
    }
}

TEST_F(CompletionViewTest, SelectingEmitsTheFirstColumn)
{
    view->set_model(make_model());
    QSignalSpy changed(view.get(), &CompletionView::selection_changed);
    view->completion_item_focus("next");
    view->completion_item_focus("next");
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).toString(), "a2");
    view->on_clear_completion_selection();
    EXPECT_FALSE(view->currentIndex().isValid());
    EXPECT_TRUE(view->isHidden());
}

TEST_F(CompletionViewTest, WhenTheListShows)
{
    QWidget window;
    window.resize(600, 400);
    view->setParent(&window);
    window.show();
    const struct
    {
        const char *show;
        bool after_model;
        bool after_focus;
    } cases[] = {{"always", true, true}, {"auto", false, true}, {"never", false, false}};
    for (const auto &c : cases) {
        set("completion.show", c.show);
        view->set_model(make_model());
        EXPECT_EQ(view->isVisible(), c.after_model) << c.show;
        view->completion_item_focus("next");
        EXPECT_EQ(view->isVisible(), c.after_focus) << c.show;
    }
    // A single row with completion.quick: the list goes.
    set("completion.show", "always");
    view->set_model(make_model());
    view->set_pattern("a3");
    EXPECT_TRUE(view->isVisible());
    view->completion_item_focus("next");
    EXPECT_TRUE(view->isHidden());
    // No rows: hidden.
    view->set_model(make_model());
    view->set_pattern("nothing");
    EXPECT_TRUE(view->isHidden());
    view->setParent(nullptr);
}

TEST_F(CompletionViewTest, ShrunkListIsOnlyAsHighAsItsRows)
{
    QWidget window;
    window.resize(600, 800);
    view->setParent(&window);
    set("completion.height", "50%");
    view->set_model(make_model());
    EXPECT_EQ(view->sizeHint().height(), 400);
    set("completion.shrink", true);
    QSignalSpy geometry(view.get(), &CompletionView::update_geometry);
    view->set_pattern("a3");
    EXPECT_EQ(geometry.count(), 1);
    const int rows = view->sizeHint().height();
    EXPECT_LT(rows, 200);
    // The header of the only category with a row, and that row: the
    // categories without rows are hidden.
    const int row = view->visualRect(view->completion_model()->index(0, 0)).height();
    EXPECT_GE(rows, 2 * row);
    EXPECT_LT(rows, 3 * row + view->horizontalScrollBar()->sizeHint().height());
    view->setParent(nullptr);
}

TEST_F(CompletionViewTest, DeletingItems)
{
    QStringList deleted;
    view->set_model(make_model([&deleted](const QStringList &columns) { deleted << columns; }));
    EXPECT_THROW(
        {
            try {
                view->completion_item_del();
            } catch (const commands::CommandError &e) {
                EXPECT_EQ(e.text(), "No item selected!");
                throw;
            }
        },
        commands::CommandError);
    view->completion_item_focus("next");
    view->completion_item_focus("next");
    view->completion_item_del();
    EXPECT_EQ(deleted, QStringList({"a2", "second"}));
    EXPECT_EQ(view->completion_model()->count(), 4);

    view->completion_item_focus("next-category");
    EXPECT_EQ(selected(), "b1");
    try {
        view->completion_item_del();
        ADD_FAILURE() << "deleted";
    } catch (const commands::CommandError &e) {
        EXPECT_EQ(e.text(), "Cannot delete this item.");
    }
}

TEST_F(CompletionViewTest, RowsAreTextWithTheTypedWordsHighlighted)
{
    const QColor red("#ff0000");
    const struct
    {
        const char *text;
        const char *pattern;
        const char *html;
    } cases[] = {
        {"<b>Title</b> & more", "", "&lt;b&gt;Title&lt;/b&gt; &amp; more"},
        {"Open the door", "o", "<span style=\"color: #ff0000\">O</span>pen the d<span "
                               "style=\"color: #ff0000\">o</span><span style=\"color: "
                               "#ff0000\">o</span>r"},
        {"tab-close", "tab cl", "<span style=\"color: #ff0000\">tab</span>-<span "
                                "style=\"color: #ff0000\">cl</span>ose"},
        {"a<b", "<", "a<span style=\"color: #ff0000\">&lt;</span>b"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(completion::CompletionItemDelegate::highlighted(c.text, c.pattern, red), c.html)
            << c.text;
    }
}

TEST_F(CompletionViewTest, HeadersSpanTheRowAndEmptyCategoriesAreHidden)
{
    QWidget window;
    view->setParent(&window);
    window.show();
    view->set_model(make_model([](const QStringList &) {}));
    CompletionModel *model = view->completion_model();
    const auto shown = [&] {
        QStringList names;
        for (int i = 0; i < model->rowCount(); ++i) {
            if (!view->isRowHidden(i, QModelIndex()))
                names << model->index(i, 0).data().toString();
        }
        return names;
    };
    EXPECT_EQ(shown(), QStringList({"A", "B"}));
    for (int i = 0; i < model->rowCount(); ++i) {
        EXPECT_TRUE(view->isFirstColumnSpanned(i, QModelIndex())) << i;
        if (!view->isRowHidden(i, QModelIndex())) {
            EXPECT_GE(view->visualRect(model->index(i, 0)).width(), view->viewport()->width()) << i;
        }
    }
    // Categories follow the pattern.
    const struct
    {
        const char *pattern;
        QStringList shown;
    } cases[] = {{"a3", {"A"}}, {"fifth", {"B"}}, {"nothing", {}}, {"", {"A", "B"}}};
    for (const auto &c : cases) {
        view->set_pattern(c.pattern);
        EXPECT_EQ(shown(), c.shown) << c.pattern;
    }
    // A category that loses its last row goes.
    view->set_pattern("a3");
    view->completion_item_focus("next");
    model->delete_cur_item(view->currentIndex());
    EXPECT_EQ(shown(), QStringList());
    view->setParent(nullptr);
}

TEST_F(CompletionViewTest, TextThatDoesNotFitEndsWithAnEllipsis)
{
    QWidget window;
    view->setParent(&window);
    window.show();
    const QString long_text = QString("colors.completion.item.selected.").repeated(8);
    auto *model = new CompletionModel({30, 70, 0});
    model->add_category(new FixedCategory(
        QString("A category name that is much longer than the list is wide ").repeated(4),
        {{long_text + "bg", "short"},
         {"short", QString("A description of colors.completion that goes on ").repeated(6)}}));
    view->set_model(model);
    view->set_pattern("colors.completion");

    const auto *delegate = qobject_cast<const completion::CompletionItemDelegate *>(view->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    // The options the view paints a row with.
    const auto layout = [&](const QModelIndex &index, QTextDocument &document) {
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.font = view->font();
        option.rect = view->visualRect(index);
        option.widget = view.get();
        option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        option.decorationSize = QSize(16, 16);
        option.showDecorationSelected =
            view->style()->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, nullptr, view.get());
        return delegate->layout_row(document, option, index);
    };
    const QModelIndex category = model->index(0, 0);
    // Headers and descriptions keep their beginning; the first column keeps
    // both ends (option names differ at the end).
    enum class Cut { none, end, middle };
    const struct
    {
        QModelIndex index;
        Cut cut;
    } cases[] = {{category, Cut::end},
                 {model->index(0, 0, category), Cut::middle},
                 {model->index(0, 1, category), Cut::none},
                 {model->index(1, 0, category), Cut::none},
                 {model->index(1, 1, category), Cut::end}};
    for (const auto &c : cases) {
        QTextDocument document;
        const QRect rect = layout(c.index, document);
        const QString text = document.toPlainText();
        const QString full = c.index.data().toString();
        EXPECT_LE(document.size().width(), rect.width()) << full.toStdString();
        if (c.cut == Cut::none) {
            EXPECT_EQ(text, full);
            continue;
        }
        const int ellipsis = text.indexOf(QChar(0x2026));
        ASSERT_GE(ellipsis, 0) << text.toStdString();
        EXPECT_TRUE(full.startsWith(text.left(ellipsis))) << text.toStdString();
        EXPECT_TRUE(full.endsWith(text.mid(ellipsis + 1))) << text.toStdString();
        EXPECT_GT(ellipsis, 5) << text.toStdString();
        if (c.cut == Cut::end)
            EXPECT_EQ(ellipsis, text.size() - 1) << text.toStdString();
        else
            EXPECT_TRUE(text.endsWith("selected.bg")) << text.toStdString();
    }
    // What is left of a match in a cut text keeps its colour.
    const QColor match = config::cache()["colors.completion.match.fg"].value<QColor>();
    const auto coloured = [&](const QModelIndex &index) {
        QTextDocument document;
        layout(index, document);
        QStringList parts;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().foreground().color() == match)
                    parts << it.fragment().text();
            }
        }
        return qMakePair(document.toPlainText(), parts);
    };
    const auto [name, name_parts] = coloured(model->index(0, 0, category));
    const int ellipsis = name.indexOf(QChar(0x2026));
    ASSERT_GT(ellipsis, 0);
    EXPECT_EQ(name_parts, QStringList({name.left(std::min(ellipsis, 17))})) << name.toStdString();
    const auto [description, description_parts] = coloured(model->index(1, 1, category));
    ASSERT_FALSE(description_parts.isEmpty()) << description.toStdString();
    for (const QString &part : description_parts)
        EXPECT_TRUE(QString("colors.completion").startsWith(part)) << part.toStdString();
    view->setParent(nullptr);
}

}  // namespace tarn::test_completionview
