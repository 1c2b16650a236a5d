// The in-memory list category: which rows a pattern shows, in which order,
// long patterns, and rows removed after their entry was deleted.

#include "completion/models/listcategory.h"
#include "utils/loghandlers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tarn::test_listcategory {

using completion::ListCategory;

// Rows as command completion shows them: name, description, bindings.
QVector<QStringList> command_rows()
{
    return {
        {"tab-close", "Close the current tab.", "d"},
        {"open", "Open a URL in the current/[count]th tab.", "o"},
        {"tab-clone", "Duplicate the current tab.", ""},
        {"close", "Close the current window.", ""},
        {"back", "Go back in the history of the current tab.", "H"},
        {"tab-only", "Close all tabs except for the current one.", ""},
        {"open-editor", "Open an external editor with the currently selected form field.", ""},
        {"zoom", "Set the zoom level for the current tab.", "="},
        {"a.b", "A name with a dot.", ""},
        {"Options", "Upper case name.", ""},
    };
}

// The first column of the shown rows, in order.
QStringList shown(const ListCategory &category)
{
    QStringList names;
    for (int row = 0; row < category.rowCount(); ++row)
        names << category.index(row, 0).data().toString();
    return names;
}

struct FilterCase
{
    const char *pattern;
    bool sort;
    QStringList expected;
};

class ListCategoryFilter : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P(ListCategoryFilter, ShowsMatchingRowsInOrder)
{
    const FilterCase &param = GetParam();
    ListCategory category(QStringLiteral("Commands"), command_rows(), param.sort);
    category.set_pattern(QString::fromUtf8(param.pattern));
    EXPECT_EQ(shown(category), param.expected) << "pattern: " << param.pattern;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, ListCategoryFilter,
    ::testing::Values(
        // Everything, by code points (upper case before lower case).
        FilterCase{"", true,
                   {"Options", "a.b", "back", "close", "open", "open-editor", "tab-clone",
                    "tab-close", "tab-only", "zoom"}},
        // Given order without sorting.
        FilterCase{"", false,
                   {"tab-close", "open", "tab-clone", "close", "back", "tab-only", "open-editor",
                    "zoom", "a.b", "Options"}},
        // The words in order with anything between them, in any column.
        FilterCase{"tab cl", true, {"tab-clone", "tab-close"}},
        FilterCase{"tab   cl", true, {"tab-clone", "tab-close"}},
        FilterCase{" tab cl ", true, {"tab-clone", "tab-close"}},
        // In their order only (here through the descriptions), not
        // overlapping.
        FilterCase{"cl tab", true, {"tab-close", "tab-only"}},
        FilterCase{"tabtab", true, {}},
        // Case does not matter for matching; the description matches too.
        FilterCase{"CURRENT WINDOW", true, {"close"}},
        // Names starting with the pattern first, then the others.
        FilterCase{"o", true,
                   {"open", "open-editor", "Options", "a.b", "back", "close", "tab-clone",
                    "tab-close", "tab-only", "zoom"}},
        // The starting letters count with their case.
        FilterCase{"O", true,
                   {"Options", "a.b", "back", "close", "open", "open-editor", "tab-clone",
                    "tab-close", "tab-only", "zoom"}},
        FilterCase{"o", false,
                   {"open", "open-editor", "tab-close", "tab-clone", "close", "back", "tab-only",
                    "zoom", "a.b", "Options"}},
        FilterCase{"tab", false, {"tab-close", "tab-clone", "tab-only", "open", "back", "zoom"}},
        // Characters are literal: a dot is a dot, brackets are brackets.
        FilterCase{"a.b", true, {"a.b"}},
        FilterCase{"a.", true, {"a.b"}},
        FilterCase{"[count]", true, {"open"}},
        FilterCase{"(", true, {}},
        FilterCase{"t*b", true, {}}));

TEST(ListCategory, SortsByCodePoints)
{
    // U+1F600 is above U+FF21 although its first UTF-16 unit is below.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const QString fullwidth = QString::fromUcs4(U"\uFF21");
    ListCategory category(QStringLiteral("Sorted"), {{emoji}, {fullwidth}, {"b"}, {"a"}});
    category.set_pattern(QString());
    EXPECT_EQ(shown(category), QStringList({"a", "b", fullwidth, emoji}));
    EXPECT_TRUE(completion::codepoint_less(fullwidth, emoji));
    EXPECT_FALSE(completion::codepoint_less(emoji, fullwidth));
    EXPECT_TRUE(completion::codepoint_less("ab", "abc"));
}

TEST(ListCategory, RowsOfDifferentLengths)
{
    ListCategory category(QStringLiteral("Mixed"), {{"one"}, {"two", "second", "third"}});
    EXPECT_EQ(category.columnCount(), 3);
    category.set_pattern(QStringLiteral("third"));
    EXPECT_EQ(shown(category), QStringList({"two"}));
    category.set_pattern(QStringLiteral("one"));
    EXPECT_EQ(shown(category), QStringList({"one"}));
    EXPECT_EQ(category.index(0, 2).data().toString(), QString());
}

TEST(ListCategory, LongPatternsAreCut)
{
    const QString kept(ListCategory::max_pattern_length, QLatin1Char('a'));
    ListCategory category(QStringLiteral("Long"), {{kept + "b"}, {"short"}});
    const log::LogCapture capture(log::Level::Warning);
    // The part after 5000 characters no longer counts.
    category.set_pattern(kept + QString(1000, QLatin1Char('x')));
    EXPECT_EQ(capture.messages(), QStringList({"Trimming 6000-char pattern to 5000"}));
    EXPECT_EQ(category.pattern(), kept);
    EXPECT_EQ(shown(category), QStringList({kept + "b"}));
    ASSERT_EQ(capture.records().size(), 1);
    EXPECT_EQ(capture.records().at(0).name, QStringLiteral("completion"));

    // Characters, not UTF-16 units: 5000 emoji are not cut.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    QString emojis;
    for (int i = 0; i < ListCategory::max_pattern_length; ++i)
        emojis += emoji;
    category.set_pattern(emojis);
    EXPECT_EQ(capture.messages().size(), 1);
    EXPECT_EQ(category.pattern(), emojis);
    category.set_pattern(emojis + emoji);
    EXPECT_EQ(capture.messages().value(1), QStringLiteral("Trimming 5001-char pattern to 5000"));
    EXPECT_EQ(category.pattern(), emojis);
}

TEST(ListCategory, DeletedRowLeavesTheList)
{
    QStringList deleted;
    ListCategory category(QStringLiteral("Commands"), command_rows(), true,
                          [&](const QStringList &columns) { deleted = columns; });
    EXPECT_EQ(category.name(), QStringLiteral("Commands"));
    EXPECT_EQ(category.columns_to_filter(), QVector<int>({0, 1, 2}));
    category.set_pattern(QStringLiteral("tab"));
    ASSERT_EQ(shown(category), QStringList({"tab-clone", "tab-close", "tab-only", "back", "open", "zoom"}));

    QSignalSpy removed(&category, &QAbstractItemModel::rowsRemoved);
    category.delete_func()({"tab-close", "Close the current tab.", "d"});
    category.remove_deleted_row(1);
    EXPECT_EQ(deleted.value(0), QStringLiteral("tab-close"));
    EXPECT_EQ(shown(category), QStringList({"tab-clone", "tab-only", "back", "open", "zoom"}));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 1);
    // Gone from the rows, not only from this filter.
    category.set_pattern(QString());
    EXPECT_FALSE(shown(category).contains(QStringLiteral("tab-close")));
    EXPECT_EQ(shown(category).size(), 9);
}

TEST(ListCategory, WithoutDeleteFunction)
{
    ListCategory category(QStringLiteral("Plain"), {{"x"}});
    EXPECT_FALSE(category.delete_func());
    EXPECT_EQ(category.model(), &category);
}

}  // namespace tarn::test_listcategory
