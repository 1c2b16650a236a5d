/*
 * Follows messages and questions from the calling function to the signal that a window would
 * receive. Messages are logged and go through one shared bridge, which holds them back until it is
 * flushed. Questions leave through the same bridge, and a receiver object plays the user by
 * setting an answer and then finishing the question. Since the bridge outlives each test, tests
 * that spy on its messages flush it first. Finished questions are deleted later, so tests run the
 * pending deletions themselves before they check that a question is gone.
 */
#include "utils/message.h"

#include "utils/error.h"
#include "utils/log.h"
#include "utils/loghandlers.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace tarn::test_message_detail {

namespace ut = tarn::usertypes;
using tarn::message::GlobalMessageBridge;

// The records of the "message" logger that `capture` got, as
// "LEVEL: message" lines.
QStringList message_records(const tarn::log::LogCapture &capture)
{
    QStringList lines;
    for (const tarn::log::LogRecord &record : capture.records()) {
        if (record.name == QLatin1String("message"))
            lines << record.level_name() + QStringLiteral(": ") + record.message;
    }
    return lines;
}

// Stands in for the prompt queue: receives every question asked through the
// global bridge (directly, as the real receiver must) and reacts with
// `respond`.
class QuestionReceiver
{
public:
    // Without `respond` the question stays open, and the test has to finish it through the
    // `question` member.
    explicit QuestionReceiver(std::function<void(ut::Question *)> respond = {})
    {
        // The direct connection runs the lambda inside the emit, so `respond` has done its work by
        // the time the emit returns.
        QObject::connect(
            &tarn::message::global_bridge(), &GlobalMessageBridge::ask_question, &m_context,
            [this, respond](ut::Question *question, bool blocking) {
                this->question = question;
                this->blocking = blocking;
                ++count;
                if (respond)
                    respond(question);
            },
            Qt::DirectConnection);
    }

    // Turns null when the question is deleted, which is how the tests notice its release; a raw
    // pointer would dangle.
    QPointer<ut::Question> question;
    bool blocking = false;
    int count = 0;

private:
    // Declared last and therefore destroyed first: the connection ends before the members that the
    // lambda writes to are gone. Without it, a question from a later test would reach a dead
    // receiver.
    QObject m_context;
};

void process_deferred_deletes()
{
    // `deleteLater` normally waits for the event loop, which these tests do not run themselves.
    // The null receiver means that pending deletions of all objects are carried out, not just
    // those of one question.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace tarn::test_message_detail

namespace tmd = tarn::test_message_detail;
namespace tmsg = tarn::message;
namespace ut = tarn::usertypes;

// ---------------------------------------------------------------- bridge

TEST(MessageBridge, MessagesBeforeFirstWindowAreShownOnFlush)
{
    // A bridge of its own starts unconnected, whatever other tests did to the global one.
    tmsg::GlobalMessageBridge bridge;
    QSignalSpy spy(&bridge, &tmsg::GlobalMessageBridge::show_message);
    bridge.show(ut::MessageLevel::error, QStringLiteral("early error"));
    bridge.show(ut::MessageLevel::info, QStringLiteral("early info"), QStringLiteral("zoom"));
    EXPECT_FALSE(bridge.is_connected());
    EXPECT_EQ(spy.count(), 0);

    // The first window connects its message view and flushes.
    bridge.flush();
    EXPECT_TRUE(bridge.is_connected());
    ASSERT_EQ(spy.count(), 2);
    // Held-back messages come out in the order of the calls with their arguments intact. Arguments
    // left out arrive as an empty string and false.
    EXPECT_EQ(spy.at(0), QVariantList({QVariant::fromValue(ut::MessageLevel::error),
                                       "early error", QString(), false}));
    EXPECT_EQ(spy.at(1), QVariantList({QVariant::fromValue(ut::MessageLevel::info), "early info",
                                       "zoom", false}));

    // After the flush a message is emitted at once instead of being held back.
    bridge.show(ut::MessageLevel::warning, QStringLiteral("late"), QString(), true);
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(2), QVariantList({QVariant::fromValue(ut::MessageLevel::warning), "late",
                                       QString(), true}));

    // Nothing is shown twice.
    bridge.flush();
    EXPECT_EQ(spy.count(), 3);
}

TEST(MessageBridge, GlobalBridgeIsOneInstance)
{
    EXPECT_EQ(&tmsg::global_bridge(), &tmsg::global_bridge());
}

// ---------------------------------------------------------------- messages

TEST(MessageFunctions, ShowAndLog)
{
    // Has to come before the spy is attached: it connects the bridge and gets rid of messages left
    // by earlier tests, which the spy would otherwise count.
    tmsg::global_bridge().flush();
    QSignalSpy spy(&tmsg::global_bridge(), &tmsg::GlobalMessageBridge::show_message);
    // Capturing from Info upwards leaves out the stacks, which error and warning log at debug
    // level.
    const tarn::log::LogCapture capture(tarn::log::Level::Info);

    // The skipped second argument is the stack text; `r1` must reach the signal unchanged.
    tmsg::error(QStringLiteral("an error"), std::nullopt, QStringLiteral("r1"));
    tmsg::warning(QStringLiteral("a warning"));
    tmsg::info(QStringLiteral("an info"), QStringLiteral("zoom"));
    tmsg::info(QStringLiteral("<b>rich</b>"), QString(), true);

    const QList<QVariantList> expected = {
        {QVariant::fromValue(ut::MessageLevel::error), "an error", "r1", false},
        {QVariant::fromValue(ut::MessageLevel::warning), "a warning", QString(), false},
        {QVariant::fromValue(ut::MessageLevel::info), "an info", "zoom", false},
        {QVariant::fromValue(ut::MessageLevel::info), "<b>rich</b>", QString(), true},
    };
    // Must end the test on a mismatch, because the loop below indexes the spy by the expected
    // size.
    ASSERT_EQ(spy.count(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(spy.at(i), expected.at(i)) << i;

    EXPECT_EQ(tmd::message_records(capture),
              QStringList({"ERROR: an error", "WARNING: a warning", "INFO: an info",
                           "INFO: <b>rich</b>"}));
}

// Error and warning write two records each, first the stack at debug level and then the message,
// while info writes only its message. A stack given by the caller appears unchanged under a
// different heading.
TEST(MessageLog, StackLoggedBeforeTheMessage)
{
    struct Case
    {
        const char *name;
        std::function<void()> call;
        QString stack_head;  // empty: no stack logged
        QString logged;
    };
    const std::vector<Case> cases = {
        {"error", [] { tmsg::error(QStringLiteral("boom")); }, "Stack for error message:\n",
         "ERROR: boom"},
        {"error with stack",
         [] { tmsg::error(QStringLiteral("boom"), QStringLiteral("frame one\nframe two")); },
         "Stack for error (from exception) message:\nframe one\nframe two", "ERROR: boom"},
        {"warning", [] { tmsg::warning(QStringLiteral("careful")); },
         "Stack for warning message:\n", "WARNING: careful"},
        {"info", [] { tmsg::info(QStringLiteral("fyi")); }, QString(), "INFO: fyi"},
    };
    tmsg::global_bridge().flush();
    for (const Case &c : cases) {
        // A new capture for each row, so that records of one row are not counted in the next.
        const tarn::log::LogCapture capture(tarn::log::Level::Debug);
        c.call();
        const QStringList records = tmd::message_records(capture);
        if (c.stack_head.isEmpty()) {
            EXPECT_EQ(records, QStringList({c.logged})) << c.name;
            continue;
        }
        ASSERT_EQ(records.size(), 2) << c.name;
        // Only the start is compared, which leaves open what frames follow the heading. In the row
        // with a given stack, that start includes both of its frames.
        EXPECT_TRUE(records.at(0).startsWith(QStringLiteral("DEBUG: ") + c.stack_head))
            << c.name << ": " << records.at(0).toStdString();
        EXPECT_EQ(records.at(1), c.logged) << c.name;
    }
}

TEST(MessageLog, SecondAbortIsLogged)
{
    ut::Question question;
    QSignalSpy aborted(&question, &ut::Question::aborted);
    const tarn::log::LogCapture capture(tarn::log::Level::Debug);
    question.abort();
    EXPECT_FALSE(capture.messages().contains(QStringLiteral("Question was already aborted")));
    // A repeated abort leaves a log line but emits no signal, so listeners hear of the abort once.
    question.abort();
    EXPECT_EQ(capture.messages().count(QStringLiteral("Question was already aborted")), 1);
    EXPECT_EQ(aborted.count(), 1);
}

// ---------------------------------------------------------------- questions

TEST(MessageAsk, BlockingQuestionReturnsTheAnswer)
{
    struct Case
    {
        const char *name;
        ut::PromptMode mode;
        // Set on the question in each row, even where it is then cancelled or aborted, to show
        // that only `done` delivers it: `typed` must come back as an invalid QVariant.
        QVariant answer;
        void (ut::Question::*action)();
        QVariant expected;
    };
    const QVariant credentials = QVariant::fromValue(ut::UserPassword{"me", "secret"});
    const std::vector<Case> cases = {
        {"yes", ut::PromptMode::yesno, true, &ut::Question::done, true},
        {"no", ut::PromptMode::yesno, false, &ut::Question::done, false},
        {"text", ut::PromptMode::text, QStringLiteral("hello"), &ut::Question::done,
         QStringLiteral("hello")},
        {"user_pwd", ut::PromptMode::user_pwd, credentials, &ut::Question::done, credentials},
        {"cancelled", ut::PromptMode::text, QStringLiteral("typed"), &ut::Question::cancel,
         QVariant()},
        {"aborted", ut::PromptMode::text, QStringLiteral("typed"), &ut::Question::abort,
         QVariant()},
    };
    for (const Case &c : cases) {
        // The handler has to finish the question, since nothing else in this test could end the
        // blocking call below.
        tmd::QuestionReceiver receiver([&c](ut::Question *question) {
            question->set_answer(c.answer);
            (question->*c.action)();
        });
        const QVariant answer = tmsg::ask(QStringLiteral("Title"), c.mode);
        EXPECT_EQ(receiver.count, 1) << c.name;
        EXPECT_TRUE(receiver.blocking) << c.name;
        if (c.mode == ut::PromptMode::user_pwd) {
            // Unpacked first, so that the comparison is the one UserPassword defines.
            EXPECT_TRUE(answer.value<ut::UserPassword>() == c.expected.value<ut::UserPassword>());
        } else {
            EXPECT_EQ(answer, c.expected) << c.name;
        }
        // The question is released afterwards.
        EXPECT_FALSE(receiver.question.isNull()) << c.name;
        // The question still exists when the answer is returned; its deletion waits for this step.
        tmd::process_deferred_deletes();
        EXPECT_TRUE(receiver.question.isNull()) << c.name;
    }
}

TEST(MessageAsk, QuestionCarriesTheOptions)
{
    QStringList seen;
    tmd::QuestionReceiver receiver([&seen](ut::Question *question) {
        seen << question->title() << question->text() << question->url() << question->option()
             << ut::enum_name(question->mode()) << question->default_value().toString();
        // Lets the blocking call return. The options have been read by now, so the missing answer
        // does not matter.
        question->cancel();
    });
    tmsg::QuestionOptions options;
    options.text = QStringLiteral("Allow this?");
    options.default_value = true;
    options.url = QStringLiteral("https://example.org");
    // An `option` is accepted only for a yes/no question with a url, so both are given here.
    options.option = QStringLiteral("content.notifications.enabled");
    tmsg::ask(QStringLiteral("Permission"), ut::PromptMode::yesno, options);
    EXPECT_EQ(seen, QStringList({"Permission", "Allow this?", "https://example.org",
                                 "content.notifications.enabled", "yesno", "true"}));
}

TEST(MessageAsk, AsyncHandlerGetsTheAnswer)
{
    // With no `respond`, the question is still open when `ask_async` returns, and the handler must
    // not have run yet.
    tmd::QuestionReceiver receiver;
    QVariantList answers;
    tmsg::ask_async(QStringLiteral("Name?"), ut::PromptMode::text,
                       [&answers](const QVariant &answer) { answers << answer; });
    ASSERT_EQ(receiver.count, 1);
    EXPECT_FALSE(receiver.blocking);
    ASSERT_FALSE(receiver.question.isNull());
    EXPECT_TRUE(answers.isEmpty());

    receiver.question->set_answer(QStringLiteral("tarn"));
    // The handler has to run within this call, as the answer is checked before any events are
    // processed.
    receiver.question->done();
    EXPECT_EQ(answers, QVariantList({"tarn"}));
    tmd::process_deferred_deletes();
    EXPECT_TRUE(receiver.question.isNull());
}

// An abort is not a cancel: it runs none of the three actions, while a cancel runs its own. A no
// is a finished question with the answer false.
TEST(MessageAsk, ConfirmAsyncRunsTheMatchingAction)
{
    struct Case
    {
        const char *name;
        QVariant answer;
        void (ut::Question::*action)();
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"yes", true, &ut::Question::done, {"yes"}},
        {"no", false, &ut::Question::done, {"no"}},
        {"cancel", QVariant(), &ut::Question::cancel, {"cancel"}},
        {"abort", QVariant(), &ut::Question::abort, {}},
    };
    for (const Case &c : cases) {
        tmd::QuestionReceiver receiver;
        QStringList ran;
        // The returned pointer is the same object the receiver got. The caller does not own it:
        // once finished, the question is deleted with the pending deletions, and the pointer must
        // not be used after that.
        ut::Question *question = tmsg::confirm_async(
            QStringLiteral("Sure?"), [&ran] { ran << "yes"; }, {}, [&ran] { ran << "no"; },
            [&ran] { ran << "cancel"; });
        ASSERT_EQ(receiver.question, question) << c.name;
        EXPECT_EQ(question->mode(), ut::PromptMode::yesno);
        EXPECT_FALSE(receiver.blocking);

        question->set_answer(c.answer);
        (question->*c.action)();
        EXPECT_EQ(ran, c.expected) << c.name;
        tmd::process_deferred_deletes();
        EXPECT_TRUE(receiver.question.isNull()) << c.name;
    }
}

TEST(MessageAsk, QuestionsNothingCanShowAreRefusedNotAnswered)
{
    // Holds only while no receiver is connected. Those of earlier tests disconnected when they
    // were destroyed; one left over would take the questions below.
    ASSERT_FALSE(tmsg::global_bridge().can_ask());
    tmsg::global_bridge().flush();
    QSignalSpy shown(&tmsg::global_bridge(), &tmsg::GlobalMessageBridge::show_message);
    // The call must return although nobody can answer. The result is an invalid QVariant and not
    // false, so a refusal can be told from a user's no.
    EXPECT_EQ(tmsg::ask(QStringLiteral("Overwrite?"), ut::PromptMode::yesno), QVariant());

    QStringList ran;
    // A refused question is still returned, already aborted and due for deletion, so the pointer
    // can be used until events are processed.
    QPointer<ut::Question> question = tmsg::confirm_async(
        QStringLiteral("Sure?"), [&ran] { ran << "yes"; }, {}, [&ran] { ran << "no"; },
        [&ran] { ran << "cancel"; });
    // Not even the cancel action may run, because nobody has decided anything.
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_TRUE(question->is_aborted());
    tmd::process_deferred_deletes();
    EXPECT_TRUE(question.isNull());

    QStringList texts;
    // Each refusal is reported as one error message that quotes the title of the question.
    for (const QList<QVariant> &args : shown) {
        EXPECT_EQ(args.at(0).value<ut::MessageLevel>(), ut::MessageLevel::error);
        texts << args.at(1).toString();
    }
    EXPECT_EQ(texts, QStringList({"Can't ask \"Overwrite?\" yet, so nothing was done",
                                  "Can't ask \"Sure?\" yet, so nothing was done"}));
    // A single connected receiver is enough to make asking possible.
    tmd::QuestionReceiver receiver;
    EXPECT_TRUE(tmsg::global_bridge().can_ask());
}

TEST(MessageAsk, ConfirmAsyncWithoutOptionalActions)
{
    tmd::QuestionReceiver receiver;
    bool yes = false;
    QPointer<ut::Question> question =
        tmsg::confirm_async(QStringLiteral("Sure?"), [&yes] { yes = true; });
    question->set_answer(false);
    // There is no action for a no here, yet `done` must still end and release the question without
    // running the yes action.
    question->done();
    EXPECT_FALSE(yes);
    tmd::process_deferred_deletes();
    EXPECT_TRUE(question.isNull());
}

TEST(MessageAsk, AbortOnSignals)
{
    tmd::QuestionReceiver receiver;
    // Plain objects are enough as signal sources, since `setObjectName` emits `objectNameChanged`
    // when the name changes.
    QObject tab;
    QObject window;
    tmsg::QuestionOptions options;
    options.abort_on = {tmsg::abort_signal(&tab, &QObject::objectNameChanged),
                        tmsg::abort_signal(&window, &QObject::objectNameChanged)};
    bool handled = false;
    tmsg::ask_async(QStringLiteral("Name?"), ut::PromptMode::text,
                       [&handled](const QVariant &) { handled = true; }, options);
    ASSERT_FALSE(receiver.question.isNull());
    QSignalSpy aborted(receiver.question.data(), &ut::Question::aborted);

    // Fires the second signal of the list first, to show that either one aborts the question on
    // its own.
    window.setObjectName(QStringLiteral("navigated"));
    EXPECT_EQ(aborted.count(), 1);
    EXPECT_TRUE(receiver.question->is_aborted());
    // The question still exists here because its deletion is deferred, but the other signal must
    // not make it emit `aborted` again.
    tab.setObjectName(QStringLiteral("again"));
    EXPECT_EQ(aborted.count(), 1);
    // The answer handler is for answers only and is not told about the abort.
    EXPECT_FALSE(handled);
    tmd::process_deferred_deletes();
    EXPECT_TRUE(receiver.question.isNull());
}

// Each row breaks one rule and keeps the other: the first has a url but is no yes/no question, the
// second is a yes/no question without a url.
TEST(MessageAsk, OptionRules)
{
    struct Case
    {
        const char *name;
        ut::PromptMode mode;
        QString url;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"not yesno", ut::PromptMode::text, QStringLiteral("https://example.org"),
         "Can only 'option' with PromptMode.yesno"},
        {"no url", ut::PromptMode::yesno, QString(), "Need 'url' given when 'option' is given"},
    };
    // Connected so that a question let through by mistake would be counted. The zero at the end
    // shows that the rules are checked before anything is asked.
    tmd::QuestionReceiver receiver;
    for (const Case &c : cases) {
        tmsg::QuestionOptions options;
        options.option = QStringLiteral("content.geolocation");
        options.url = c.url;
        try {
            tmsg::ask_async(QStringLiteral("Allow?"), c.mode, [](const QVariant &) {}, options);
            // Unlike `FAIL`, this does not leave the test, so the remaining rows still run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const tarn::ProgrammingError &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), c.expected) << c.name;
        }
    }
    EXPECT_EQ(receiver.count, 0);
}
