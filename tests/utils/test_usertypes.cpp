/*
 * Checks the types in tarn::usertypes against fixed expectations: enum names and numbers, the
 * unset marker, timers with a range check, questions and the stepping list. The helpers in the
 * detail namespace supply what the tests share: a minimal certificate error, a recorder that turns
 * question signals into a list of names, and a factory for a four-item zoom list. Many tests are
 * tables of cases looped over with EXPECT checks, so one bad row is reported and the others still
 * run. Each test builds its own objects, so no state passes between tests.
 */
#include "utils/neighborlist.h"
#include "utils/usertypes.h"

#include "support/testenv.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

namespace tarn::test_usertypes_detail {

namespace ut = tarn::usertypes;

// One row of the enum table. Rows are filled by position, so the two lists must stay in this order
// for failure output to label them correctly; type serves only that output.
struct EnumCase
{
    const char *type;
    QStringList actual;
    QStringList expected;
};

// The smallest concrete certificate error. It supplies text() and leaves html() to the base class,
// so the HTML test exercises the inherited conversion rather than code written here.
class TextCertificateError : public ut::AbstractCertificateErrorWrapper
{
public:
    explicit TextCertificateError(QString text) : m_text(std::move(text)) {}
    QString text() const override { return m_text; }
    bool is_overridable() const override { return false; }

private:
    QString m_text;
};

// Records the names of a question's signals in the order they arrive.
class SignalRecorder
{
public:
    // Signals emitted before construction are not recorded. Tests therefore set the mode and
    // answer first and create the recorder just before the action, which leaves only the action's
    // own signals in the list.
    explicit SignalRecorder(ut::Question &question)
    {
        add(question, &ut::Question::answered, "answered");
        add(question, &ut::Question::answered_yes, "answered_yes");
        add(question, &ut::Question::answered_no, "answered_no");
        add(question, &ut::Question::cancelled, "cancelled");
        add(question, &ut::Question::aborted, "aborted");
        add(question, &ut::Question::completed, "completed");
    }

    // Grows by one entry per emission, so a signal sent twice shows up twice.
    QStringList names;

private:
    // The signal type is a template parameter because the signals differ in their arguments. The
    // lambda takes none, which Qt allows for any signal. Only the name pointer is captured, so it
    // must outlive the connection; the string literals passed in do.
    template <typename Signal>
    void add(ut::Question &question, Signal signal, const char *name)
    {
        QObject::connect(&question, signal, &m_context,
                         [this, name] { names << QString::fromLatin1(name); });
    }

    // Receiver of the connections, which end when it is destroyed. It is declared after names, so
    // it is destroyed first and no lambda can append to a list that is already gone. As a QObject
    // it also makes the recorder non-copyable, which matters because the lambdas hold its address.
    QObject m_context;
};

using Zoom = ut::NeighborList<int>;

// Builds the list without a default, so it starts with no current position: a test must call
// firstitem(), lastitem() or set a fuzzy value before it can step. Indexes run from 0 for 25 to 3
// for 150.
Zoom zoom_levels(Zoom::Mode mode = Zoom::Mode::exception)
{
    return Zoom({25, 50, 100, 150}, std::nullopt, mode);
}

}  // namespace tarn::test_usertypes_detail

namespace tud = tarn::test_usertypes_detail;
namespace ut = tarn::usertypes;

// ---------------------------------------------------------------- enumerations

TEST(UsertypesEnum, MembersInDeclarationOrder)
{
    // Whole lists are compared, so an added, removed, renamed or moved enum member fails its row
    // until the row is updated too. The names are the public spellings: the member register_
    // appears as "register", since the bare word is reserved in C++.
    const std::vector<tud::EnumCase> cases = {
        {"KeyMode", ut::enum_names<ut::KeyMode>(),
         {"normal", "hint", "command", "yesno", "prompt", "insert", "passthrough", "caret",
          "set_mark", "jump_mark", "record_macro", "run_macro", "register"}},
        {"Exit", ut::enum_names<ut::Exit>(),
         {"ok", "reserved", "exception", "err_ipc", "err_init"}},
        {"PromptMode", ut::enum_names<ut::PromptMode>(),
         {"yesno", "text", "user_pwd", "alert", "download"}},
        {"ClickTarget", ut::enum_names<ut::ClickTarget>(),
         {"normal", "tab", "tab_bg", "window", "hover"}},
        {"LoadStatus", ut::enum_names<ut::LoadStatus>(),
         {"none", "success", "success_https", "error", "warn", "loading"}},
        {"Backend", ut::enum_names<ut::Backend>(), {"QtWebKit", "QtWebEngine"}},
        {"JsWorld", ut::enum_names<ut::JsWorld>(), {"main", "application", "user", "jseval"}},
        {"JsLogLevel", ut::enum_names<ut::JsLogLevel>(), {"unknown", "info", "warning", "error"}},
        {"MessageLevel", ut::enum_names<ut::MessageLevel>(), {"error", "warning", "info"}},
        {"IgnoreCase", ut::enum_names<ut::IgnoreCase>(), {"smart", "never", "always"}},
        {"CommandValue", ut::enum_names<ut::CommandValue>(),
         {"count", "win_id", "cur_tab", "count_tab"}},
        {"NavigationRequest::Type", ut::enum_names<ut::NavigationRequest::Type>(),
         {"link_clicked", "typed", "form_submitted", "form_resubmitted", "back_forward",
          "reloaded", "redirect", "other"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.type;
}

// Pins the numeric values as well as the order, so inserting a member in the middle is caught even
// if the name list was updated with it.
TEST(UsertypesEnum, FixedNumbers)
{
    EXPECT_EQ(static_cast<int>(ut::Exit::ok), 0);
    EXPECT_EQ(static_cast<int>(ut::Exit::reserved), 1);
    EXPECT_EQ(static_cast<int>(ut::Exit::exception), 2);
    EXPECT_EQ(static_cast<int>(ut::Exit::err_ipc), 3);
    EXPECT_EQ(static_cast<int>(ut::Exit::err_init), 4);
    using Type = ut::NavigationRequest::Type;
    // Unlike Exit, which starts at 0, this enum starts at 1, so a number taken from a position in
    // the name list would be one too low: link_clicked is at position 0 but has the value 1.
    const std::vector<std::pair<Type, int>> types = {
        {Type::link_clicked, 1}, {Type::typed, 2},    {Type::form_submitted, 3},
        {Type::form_resubmitted, 4}, {Type::back_forward, 5}, {Type::reloaded, 6},
        {Type::redirect, 7},     {Type::other, 8}};
    for (const auto &[type, number] : types)
        EXPECT_EQ(static_cast<int>(type), number) << ut::enum_name(type).toStdString();
}

TEST(UsertypesEnum, NameAndLookup)
{
    EXPECT_EQ(ut::enum_name(ut::KeyMode::normal), "normal");
    EXPECT_EQ(ut::enum_name(ut::ClickTarget::tab_bg), "tab_bg");
    EXPECT_EQ(ut::enum_name(ut::Backend::QtWebEngine), "QtWebEngine");
    EXPECT_EQ(ut::enum_name(ut::KeyMode::register_), "register");
    // A number that belongs to no member gives an empty name instead of an error.
    EXPECT_EQ(ut::enum_name(static_cast<ut::KeyMode>(99)), QString());

    EXPECT_EQ(ut::enum_from_name<ut::KeyMode>("register"), ut::KeyMode::register_);
    EXPECT_EQ(ut::enum_from_name<ut::LoadStatus>("success_https"), ut::LoadStatus::success_https);
    EXPECT_EQ(ut::enum_from_name<ut::Exit>("err_init"), ut::Exit::err_init);
    // Lookup takes the public name only, so the C++ spelling with the underscore is not found, and
    // case has to match as well. A failed lookup is an empty optional, not an exception.
    EXPECT_FALSE(ut::enum_from_name<ut::KeyMode>("register_"));
    EXPECT_FALSE(ut::enum_from_name<ut::KeyMode>("Normal"));
    EXPECT_FALSE(ut::enum_from_name<ut::Backend>(""));
}

// ---------------------------------------------------------------- small types

TEST(UsertypesUnset, DistinctFromNull)
{
    EXPECT_EQ(ut::Unset::text(), "<UNSET>");
    EXPECT_TRUE(ut::UNSET == ut::Unset());
    // The marker travels inside a QVariant as a real value, so such a variant is not null. Code
    // can thus tell "unset" from a null variant and from an ordinary value such as 0.
    EXPECT_TRUE(ut::is_unset(ut::unset_variant()));
    EXPECT_FALSE(ut::is_unset(QVariant()));
    EXPECT_FALSE(ut::is_unset(QVariant(0)));
    EXPECT_FALSE(ut::unset_variant().isNull());
}

TEST(UsertypesTimer, NameIsObjectName)
{
    ut::Timer unnamed;
    EXPECT_EQ(unnamed.name(), "unnamed");
    EXPECT_EQ(unnamed.objectName(), "unnamed");
    ut::Timer named(nullptr, QStringLiteral("autosave"));
    EXPECT_EQ(named.name(), "autosave");
    EXPECT_EQ(named.objectName(), "autosave");
}

TEST(UsertypesTimer, IntervalMustFit32Bits)
{
    ut::Timer timer;
    // Held in 64 bits so that max + 1 and min - 1 below are real out-of-range numbers, 2147483648
    // and -2147483649, and not the result of an overflow.
    const qint64 max = std::numeric_limits<qint32>::max();
    const qint64 min = std::numeric_limits<qint32>::min();
    timer.setInterval(max);
    EXPECT_EQ(timer.interval(), max);

    for (qint64 bad : {max + 1, min - 1, std::numeric_limits<qint64>::max()}) {
        // Both entry points have to refuse the value before changing anything: the earlier
        // interval survives and the timer stays stopped, even after a failed start().
        EXPECT_THROW(timer.setInterval(bad), tarn::ProgrammingError) << bad;
        EXPECT_THROW(timer.start(bad), tarn::ProgrammingError) << bad;
        EXPECT_EQ(timer.interval(), max);
        EXPECT_FALSE(timer.isActive());
    }
}

TEST(UsertypesTimer, FiresWithCheckedInterval)
{
    ut::Timer timer(nullptr, QStringLiteral("test"));
    // A repeating timer could fire twice between two looks at the count, and the wait for exactly
    // 1 would then never succeed.
    timer.setSingleShot(true);
    QSignalSpy spy(&timer, &QTimer::timeout);
    timer.start(qint64(5));
    EXPECT_TRUE(tarn::test::wait_until([&] { return spy.count() == 1; }, 10000));
}

TEST(UsertypesNavigationRequest, Defaults)
{
    ut::NavigationRequest request;
    request.url = QUrl(QStringLiteral("https://example.org/"));
    request.navigation_type = ut::NavigationRequest::Type::link_clicked;
    EXPECT_TRUE(request.accepted);
    EXPECT_TRUE(request.is_main_frame);
    // The round trip shows that the request can be carried in a QVariant; only the url is compared
    // afterwards.
    const QVariant copy = QVariant::fromValue(request);
    EXPECT_EQ(copy.value<ut::NavigationRequest>().url, request.url);
}

TEST(UsertypesCertificateError, HtmlIsEscapedParagraph)
{
    const tud::TextCertificateError error(QStringLiteral("<b>bad</b> & \"worse\""));
    EXPECT_EQ(error.html(), "<p>&lt;b&gt;bad&lt;/b&gt; &amp; &quot;worse&quot;</p>");
}

// ---------------------------------------------------------------- Question

TEST(UsertypesQuestion, Defaults)
{
    ut::Question question;
    EXPECT_FALSE(question.is_aborted());
    EXPECT_FALSE(question.interrupted());
    EXPECT_TRUE(question.answer().isNull());
    EXPECT_TRUE(question.default_value().isNull());
}

// Runs each way of finishing a question and compares the full signal sequence. The specific
// signals come first and completed comes last; a yes/no question adds answered_yes or answered_no
// depending on its boolean answer, while a text question sends plain answered.
TEST(UsertypesQuestion, SignalOrder)
{
    struct Case
    {
        const char *name;
        ut::PromptMode mode;
        QVariant answer;
        void (ut::Question::*action)();
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"yes", ut::PromptMode::yesno, true, &ut::Question::done,
         {"answered", "answered_yes", "completed"}},
        {"no", ut::PromptMode::yesno, false, &ut::Question::done,
         {"answered", "answered_no", "completed"}},
        {"text", ut::PromptMode::text, QStringLiteral("hello"), &ut::Question::done,
         {"answered", "completed"}},
        {"cancel", ut::PromptMode::yesno, QVariant(), &ut::Question::cancel,
         {"cancelled", "completed"}},
        {"abort", ut::PromptMode::text, QVariant(), &ut::Question::abort,
         {"aborted", "completed"}},
    };
    for (const Case &c : cases) {
        ut::Question question;
        question.set_mode(c.mode);
        question.set_answer(c.answer);
        const tud::SignalRecorder recorder(question);
        // The recorder keeps only names, so a separate spy is needed to see the value that
        // answered carries.
        QSignalSpy answered(&question, &ut::Question::answered);
        (question.*c.action)();
        EXPECT_EQ(recorder.names, c.expected) << c.name;
        // Cancelled and aborted questions never send answered, and at(0) on an empty spy would be
        // invalid. The name comparison above already fails if the signal is missing where it is
        // expected.
        if (!answered.isEmpty()) {
            EXPECT_EQ(answered.at(0).at(0), c.answer) << c.name;
        }
    }
}

// If the second call emitted again, the list would hold four names instead of two.
TEST(UsertypesQuestion, SecondAbortDoesNothing)
{
    ut::Question question;
    const tud::SignalRecorder recorder(question);
    question.abort();
    question.abort();
    EXPECT_TRUE(question.is_aborted());
    EXPECT_EQ(recorder.names, QStringList({"aborted", "completed"}));
}

TEST(UsertypesQuestion, UserPasswordAnswer)
{
    ut::Question question;
    question.set_mode(ut::PromptMode::user_pwd);
    question.set_answer(QVariant::fromValue(ut::UserPassword{"me", "secret"}));
    QSignalSpy answered(&question, &ut::Question::answered);
    question.done();
    // Must be an ASSERT, because the next line reads the first recorded emission and there has to
    // be one.
    ASSERT_EQ(answered.count(), 1);
    const auto answer = answered.at(0).at(0).value<ut::UserPassword>();
    EXPECT_EQ(answer.user, "me");
    EXPECT_EQ(answer.password, "secret");
}

// ---------------------------------------------------------------- NeighborList

TEST(NeighborList, FuzzyValueSnaps)
{
    struct Case
    {
        double fuzzyval;
        int offset;
        int expected;
    };
    const std::vector<Case> cases = {
        // Not in the list: the snap counts as the step.
        {110, 1, 150},
        {110, -1, 100},
        // In the list: snap to it, then step.
        {100, 1, 150},
        {100, -1, 50},
        // Outside all items: the largest / smallest item.
        {200, 1, 150},
        {10, -1, 25},
        // Outside all items on the other side: the nearest item is the step.
        {200, -1, 150},
        {10, 1, 25},
        // No move: only the snap.
        {75, 0, 100},
        // A two-step move from a value that is not in the list.
        {60, 2, 150},
    };
    // The list is in exception mode, yet 200 with offset 1 gives 150 and does not throw. For 75
    // with offset 0, the items 50 and 100 are equally near and the larger one is expected.
    for (const Case &c : cases) {
        tud::Zoom levels = tud::zoom_levels();
        levels.set_fuzzyval(c.fuzzyval);
        EXPECT_EQ(levels.getitem(c.offset), c.expected) << c.fuzzyval << " " << c.offset;
        EXPECT_EQ(levels.curitem(), c.expected);
        EXPECT_FALSE(levels.fuzzyval());
    }
}

TEST(NeighborList, FuzzyValueIsClearedAfterOneMove)
{
    tud::Zoom levels = tud::zoom_levels();
    levels.set_fuzzyval(110);
    EXPECT_EQ(levels.nextitem(), 150);
    // The last two steps prove the clearing together: a fuzzy value still at 110 would give 100
    // for both, whereas stepping from 150 gives 100 and then 50.
    EXPECT_EQ(levels.previtem(), 100);
    EXPECT_EQ(levels.previtem(), 50);
}

TEST(NeighborList, EdgeModeStaysAtTheEnds)
{
    tud::Zoom levels = tud::zoom_levels(tud::Zoom::Mode::edge);
    EXPECT_EQ(levels.lastitem(), 150);
    EXPECT_EQ(levels.nextitem(), 150);
    EXPECT_EQ(levels.index(), 3);
    EXPECT_EQ(levels.getitem(5), 150);
    EXPECT_EQ(levels.firstitem(), 25);
    EXPECT_EQ(levels.previtem(), 25);
    EXPECT_EQ(levels.index(), 0);
    // A large offset is also clamped when it starts from a fuzzy value: ten steps down from 110
    // stop at the first item.
    levels.set_fuzzyval(110);
    EXPECT_EQ(levels.getitem(-10), 25);
}

TEST(NeighborList, ExceptionModeFailsPastTheEnds)
{
    tud::Zoom levels = tud::zoom_levels();
    levels.lastitem();
    // A failed step leaves the index where it was, so the caller can catch the error and carry on
    // from the same item.
    EXPECT_THROW(levels.nextitem(), ut::IndexError);
    EXPECT_EQ(levels.index(), 3);
    levels.firstitem();
    EXPECT_THROW(levels.previtem(), ut::IndexError);
    EXPECT_EQ(levels.index(), 0);
    EXPECT_EQ(levels.nextitem(), 50);
}

TEST(NeighborList, DefaultAndReset)
{
    // The default selects the starting position, here index 2. reset() returns the default and
    // also moves back to it after the step to 150.
    tud::Zoom levels({25, 50, 100, 150}, 100);
    EXPECT_EQ(levels.index(), 2);
    EXPECT_EQ(levels.curitem(), 100);
    levels.nextitem();
    EXPECT_EQ(levels.reset(), 100);
    EXPECT_EQ(levels.index(), 2);
    // A default has to be one of the items; 30 is not, so construction itself fails.
    EXPECT_THROW(tud::Zoom({25, 50}, 30), tarn::ValueError);
}

TEST(NeighborList, Errors)
{
    struct Case
    {
        const char *name;
        std::function<void(tud::Zoom &)> call;
        QString message;
    };
    const std::vector<Case> cases = {
        {"getitem on empty", [](tud::Zoom &l) { l.getitem(1); }, "No items found!"},
        {"firstitem on empty", [](tud::Zoom &l) { l.firstitem(); }, "No items found!"},
        {"lastitem on empty", [](tud::Zoom &l) { l.lastitem(); }, "No items found!"},
        {"curitem on empty", [](tud::Zoom &l) { l.curitem(); }, "No current item!"},
        {"reset without default", [](tud::Zoom &l) { l.reset(); }, "No default set!"},
    };
    // The errors have different types, so they are caught by their common base and told apart by
    // message. The default-constructed list has neither items nor a default.
    for (const Case &c : cases) {
        tud::Zoom empty;
        try {
            c.call(empty);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const tarn::Error &e) {
            EXPECT_EQ(e.text(), c.message) << c.name;
        }
    }
    // Having items is not enough: with no position yet, reading the current item fails just as it
    // does on an empty list.
    tud::Zoom levels = tud::zoom_levels();
    EXPECT_THROW(levels.curitem(), ut::IndexError);
    // Moving needs a position (or a fuzzy value to snap from).
    EXPECT_THROW(levels.nextitem(), ut::IndexError);
    try {
        tud::Zoom({1}).reset();
        ADD_FAILURE() << "reset without default: no error";
    } catch (const tarn::ValueError &e) {
        EXPECT_EQ(e.text(), "No default set!");
    }
}

TEST(NeighborList, TextItems)
{
    ut::NeighborList<QString> history({"first", "second", "third"});
    EXPECT_EQ(history.lastitem(), "third");
    EXPECT_EQ(history.previtem(), "second");
    EXPECT_EQ(history.previtem(), "first");
    // The failed step keeps the position at the first item, which the next two checks confirm by
    // reading it and stepping forward again.
    EXPECT_THROW(history.previtem(), ut::IndexError);
    EXPECT_EQ(history.curitem(), "first");
    EXPECT_EQ(history.nextitem(), "second");
}
