/*
 * Drives prompts from question to answer. A Question goes through the global message bridge to the
 * PromptQueue, which shows it in the open windows and puts them into a prompt mode; a command line
 * run in one of the windows answers or cancels it. The outcome is read from the question's
 * signals, the recorded messages and the state of queue and windows. The queue is created before
 * the windows and deleted after them, and the process-wide configuration is cleared after each
 * test. Several file name tests build a prompt directly on a temporary directory instead, without
 * asking through the queue.
 */
#include "mainwindow/prompt.h"

#include "browser/downloadtargets.h"
#include "browser/urlmarks.h"
#include "commands/runners.h"
#include "config/config.h"
#include "config/configfiles.h"
#include "keyinput/modeman.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow_testenv.h"
#include "support/messages.h"
#include "support/testenv.h"
#include "utils/loghandlers.h"
#include "utils/message.h"
#include "utils/urlmatch.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>
#include <variant>

namespace tarn::test_prompt {

using prompt::Prompt;
using prompt::PromptQueue;
using usertypes::KeyMode;
using usertypes::MessageLevel;
using usertypes::PromptMode;
using usertypes::Question;

// An answer as text, for comparisons.
QString describe(const QVariant &answer)
{
    // Checked first, because toString() would turn an invalid answer into an empty string, which
    // must stay distinct from an empty text answer.
    if (!answer.isValid())
        return QStringLiteral("<none>");
    if (answer.userType() == QMetaType::Bool)
        return answer.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (answer.userType() == qMetaTypeId<usertypes::UserPassword>()) {
        const auto login = answer.value<usertypes::UserPassword>();
        return QStringLiteral("user %1 password %2").arg(login.user, login.password);
    }
    if (answer.userType() == qMetaTypeId<downloads::DownloadTarget>()) {
        const auto target = answer.value<downloads::DownloadTarget>();
        if (const auto *file = std::get_if<downloads::FileDownloadTarget>(&target))
            return QStringLiteral("file ") + file->filename;
        if (const auto *open = std::get_if<downloads::OpenFileDownloadTarget>(&target))
            return QStringLiteral("open ") + open->cmdline.value_or(QStringLiteral("<default>"));
        return QStringLiteral("pdfjs");
    }
    // The prefix keeps a text answer "true" apart from a yes/no answer, and an empty text shows up
    // as the prefix alone.
    return QStringLiteral("text ") + answer.toString();
}

// Tests fill this as an aggregate, from the left and by position: a case that gives mode, title,
// default and URL leaves option and text at their defaults. A new field in the middle would shift
// the values of existing cases. An invalid default_value means that the question has no default.
struct QuestionSpec
{
    PromptMode mode = PromptMode::yesno;
    QString title = QStringLiteral("Question?");
    QVariant default_value;
    QString url;
    QString option;
    QString text;
};

// Real windows and a fresh prompt queue per test. Questions asked through
// ask_async() belong to the fixture and record what happens to them.
class PromptTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { mainwindow_test::init_environment(); }

    void SetUp() override { queue = prompt::init(nullptr); }

    void TearDown() override
    {
        // Comes before the windows are closed: with "always" left over from a test, close() would
        // ask and wait for an answer that nobody gives.
        config::instance().set_obj("confirm_quit", QVariantList{"never"});
        delete filter;
        for (const QPointer<MainWindow> &window : qAsConst(windows)) {
            if (window)
                window->close();
        }
        // Lets the closed windows be destroyed while the queue still exists.
        settle();
        delete queue;
        // Destroys the questions last, after the queue that may still point to them.
        owner.reset();
        settle();
        config::instance().clear();
    }

    static void settle()
    {
        // Deferred deletions are sent explicitly, because processEvents() outside a running event
        // loop doesn't carry them out. Afterwards the events these deletions cause are handled.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    MainWindow *make_shown()
    {
        auto *window = new MainWindow(false);
        windows << window;
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        QCoreApplication::processEvents();
        return window;
    }

    // An asynchronous question; events[question] records its signals.
    Question *ask_async(const QuestionSpec &spec)
    {
        // Owned by the fixture, so the pointer can still be used for checks after the question is
        // completed.
        auto *question = new Question(owner.get());
        question->set_mode(spec.mode);
        question->set_title(spec.title);
        question->set_text(spec.text);
        question->set_default_value(spec.default_value);
        question->set_url(spec.url);
        question->set_option(spec.option);
        // Creates the entry even if no signal ever comes. The lambdas keep a reference to it, so
        // it must stay in events as long as the question can signal.
        QStringList &log = events[question];
        QObject::connect(question, &Question::answered, question,
                         [&log](const QVariant &answer) { log << "answered " + describe(answer); });
        QObject::connect(question, &Question::cancelled, question, [&log] { log << "cancelled"; });
        QObject::connect(question, &Question::aborted, question, [&log] { log << "aborted"; });
        QObject::connect(question, &Question::completed, question, [&log] { log << "completed"; });
        // Asked after the connections are made, since a queue that is shutting down aborts the
        // question within this call. With a window open and nothing else shown, the prompt is up
        // when it returns. The false makes the question asynchronous.
        message::global_bridge().ask(question, false);
        return question;
    }

    // Runs a command line in the window, as a key binding would; errors
    // become error messages.
    static void run(MainWindow *window, const QString &line)
    {
        window->command_runner()->run_safely(line);
    }

    static KeyMode mode(MainWindow *window) { return modeman::instance(window->win_id()).mode(); }

    static Prompt *shown(MainWindow *window) { return window->prompt_container()->prompt(); }

    static QString shown_title(MainWindow *window)
    {
        Prompt *prompt = shown(window);
        // A prompt in a hidden container counts as not shown, as does a missing one.
        if (!prompt || !window->prompt_container()->isVisible())
            return QStringLiteral("<none>");
        return prompt->question()->title();
    }

    // Routes real key events to the windows' mode managers.
    static bool show_active(QWidget *widget)
    {
        widget->activateWindow();
        // Not every platform activates a window on request, so the activation is forced after 2
        // seconds. The return value says whether it worked.
        if (!QTest::qWaitForWindowActive(widget, 2000))
            QApplication::setActiveWindow(widget);
        return QApplication::activeWindow() == widget;
    }

    PromptQueue *queue = nullptr;
    modeman::EventFilter *filter = nullptr;
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    QHash<Question *, QStringList> events;
    QVector<QPointer<MainWindow>> windows;
    test::MessageRecorder messages;
};

// ---------------------------------------------------------------- answering

TEST_F(PromptTest, EachKindIsAnsweredThroughTheCommandRunner)
{
    // A case asks one question and runs one command line. Either the line is accepted and the
    // events match, or it has no effect and the question must still be open.
    struct Case
    {
        const char *name;
        QuestionSpec spec;
        QString line;
        QStringList events;  // empty: the question stays
        QString error;
    };
    const QuestionSpec text{PromptMode::text, "Text?", "def"};
    const QuestionSpec yesno{PromptMode::yesno, "Yes or no?"};
    const QuestionSpec yes_default{PromptMode::yesno, "Yes or no?", true};
    const QuestionSpec no_default{PromptMode::yesno, "Yes or no?", false};
    const QuestionSpec login{PromptMode::user_pwd, "Login", "alice"};
    const QuestionSpec download{PromptMode::download, "Save file to:", "/tmp/file.pdf",
                                "https://example.com/file.pdf"};
    const QuestionSpec alert{PromptMode::alert, "Alert"};
    const QString done = QStringLiteral("completed");
    // A login value is split at the first colon, so bob:pa:ss gives user bob and password pa:ss.
    // In a text prompt an empty quoted value answers with an empty text instead of the default,
    // while no value at all takes what the field holds. prompt-open-download on a text prompt
    // leaves the question open without an error.
    const Case cases[] = {
        {"text, typed", text, "prompt-accept", {"answered text def", done}, {}},
        {"text, value", text, "prompt-accept other", {"answered text other", done}, {}},
        {"text, empty value", text, "prompt-accept ''", {"answered text ", done}, {}},
        {"text, save", text, "prompt-accept --save x", {},
         "Saving answers is only possible with yes/no prompts."},
        {"text, no download", text, "prompt-open-download", {}, {}},
        {"yesno, yes", yesno, "prompt-accept yes", {"answered true", done}, {}},
        {"yesno, no", yesno, "prompt-accept no", {"answered false", done}, {}},
        {"yesno, default yes", yes_default, "prompt-accept", {"answered true", done}, {}},
        {"yesno, default no", no_default, "prompt-accept", {"answered false", done}, {}},
        {"yesno, no default", yesno, "prompt-accept", {},
         "No default value was set for this question!"},
        {"yesno, bad value", yesno, "prompt-accept maybe", {},
         "Invalid value maybe - expected yes/no!"},
        {"yesno, save without option", yesno, "prompt-accept --save yes", {},
         "No setting available to save the answer for this question."},
        {"login, value", login, "prompt-accept bob:pa:ss", {"answered user bob password pa:ss", done},
         {}},
        {"login, no colon", login, "prompt-accept bob", {},
         "Value needs to be in the format username:password"},
        {"download, typed", download, "prompt-accept", {"answered file /tmp/file.pdf", done}, {}},
        {"download, value", download, "prompt-accept /tmp/other", {"answered file /tmp/other", done},
         {}},
        {"download, open", download, "prompt-open-download", {"answered open <default>", done}, {}},
        {"download, open with", download, "prompt-open-download gimp --new {}",
         {"answered open gimp --new {}", done}, {}},
        {"download, pdfjs", download, "prompt-open-download --pdfjs", {"answered pdfjs", done}, {}},
        {"alert", alert, "prompt-accept", {"cancelled", done, "answered <none>", done}, {}},
        {"alert, value", alert, "prompt-accept x", {}, "No value is permitted with alert prompts!"},
    };
    MainWindow *window = make_shown();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        messages.messages.clear();
        Question *question = ask_async(c.spec);
        const KeyMode prompt_mode = c.spec.mode == PromptMode::yesno ? KeyMode::yesno : KeyMode::prompt;
        ASSERT_EQ(mode(window), prompt_mode);
        run(window, c.line);
        EXPECT_EQ(events.value(question), c.events);
        EXPECT_EQ(messages.texts(MessageLevel::error),
                  c.error.isEmpty() ? QStringList() : QStringList{c.error});
        // Such a line must leave everything as it was. Leaving the mode then cancels the question,
        // which frees the window for the next case.
        if (c.events.isEmpty()) {
            EXPECT_EQ(queue->question(), question);
            EXPECT_EQ(mode(window), prompt_mode);
            EXPECT_EQ(shown(window)->question(), question);
            run(window, "mode-leave");
            EXPECT_EQ(events.value(question), QStringList({"cancelled", done}));
        }
        // Whichever way the question ended, nothing may be left over, or the next question would
        // have to wait in the queue.
        EXPECT_EQ(queue->question(), nullptr);
        EXPECT_EQ(mode(window), KeyMode::normal);
        EXPECT_TRUE(window->prompt_container()->isHidden());
    }
}

TEST_F(PromptTest, SavedAnswerIsStoredForThePageAndWrittenToAutoconfig)
{
    QTemporaryDir dir;
    configfiles::YamlConfig yaml(dir.filePath("autoconfig.yml"));
    // The configuration gets a plain pointer to a local object, so it is detached below, before
    // the object goes out of scope.
    config::instance().set_yaml_config(&yaml);
    MainWindow *window = make_shown();
    const QString url = QStringLiteral("https://example.com/");
    // The option names the setting that --save writes and the URL the page it applies to; without
    // an option the line would be refused.
    Question *question = ask_async({PromptMode::yesno, "Allow?", QVariant(), url, "content.geolocation"});
    run(window, "prompt-accept --save no");
    config::instance().set_yaml_config(nullptr);
    EXPECT_EQ(events.value(question), QStringList({"answered false", "completed"}));
    const config::Pattern pattern{urlmatch::UrlPattern(url)};
    EXPECT_EQ(config::instance().get_obj_for_pattern("content.geolocation", pattern), QVariant(false));
    yaml.save();
    // A second object reads the file back, so the value is proven to be on disk and not just in
    // memory.
    configfiles::YamlConfig reread(yaml.filename());
    reread.load();
    EXPECT_EQ(reread.values("content.geolocation").get_for_pattern(pattern, false), QVariant(false));
}

TEST_F(PromptTest, AcceptInTheUserFieldMovesToThePasswordField)
{
    MainWindow *window = make_shown();
    Question *question = ask_async({PromptMode::user_pwd, "Login", "alice"});
    auto *login = dynamic_cast<prompt::AuthenticationPrompt *>(shown(window));
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->user_edit()->text(), "alice");
    // focusWidget() of the prompt names the child that has or would get the focus, so the window
    // need not be active.
    EXPECT_EQ(login->focusWidget(), login->user_edit());
    // With the user field focused, accepting moves on to the password instead of answering, so the
    // question has no events yet.
    run(window, "prompt-accept");
    EXPECT_TRUE(events.value(question).isEmpty());
    EXPECT_EQ(login->focusWidget(), login->password_edit());
    EXPECT_EQ(login->password_edit()->echoMode(), QLineEdit::Password);
    QTest::keyClicks(login->password_edit(), "s3cret");
    run(window, "prompt-accept");
    EXPECT_EQ(events.value(question), QStringList({"answered user alice password s3cret", "completed"}));
}

TEST_F(PromptTest, PasswordsReachNeitherTheLogNorRepeatNorMacros)
{
    MainWindow *window = make_shown();
    QStringList recorded;
    // The recorder is a global hook. It is saved and put back before the checks, because the
    // replacement refers to the local list recorded.
    const auto saved_recorder = commands::macro_recorder();
    commands::macro_recorder() = [&recorded](const QString &text, std::optional<int>) {
        recorded << text;
    };
    commands::last_command().clear();
    log::LogCapture capture;

    Question *typed = ask_async({PromptMode::user_pwd, "Login"});
    auto *login = dynamic_cast<prompt::AuthenticationPrompt *>(shown(window));
    ASSERT_NE(login, nullptr);
    QTest::keyClicks(login->user_edit(), "alice");
    run(window, "prompt-accept");
    QTest::keyClicks(login->password_edit(), "typedpass");
    run(window, "prompt-accept");

    Question *given = ask_async({PromptMode::user_pwd, "Login"});
    // The same line is secret or not depending on what is shown: it counts as secret while a login
    // prompt is open and no longer after mode-leave.
    EXPECT_TRUE(commands::is_secret_line("prompt-accept bob:givenpass"));
    run(window, "prompt-accept bob:givenpass");
    // A runner of a window in normal mode records its lines as a macro; the
    // run fails (wrong mode) but stays secret.
    ask_async({PromptMode::user_pwd, "Login"});
    commands::CommandRunner elsewhere(window->win_id() + 1000);
    elsewhere.run_safely("prompt-accept bob:strayedpass");
    elsewhere.run_safely("prompt-accept bob:strayedpass extra");
    run(window, "mode-leave");
    EXPECT_FALSE(commands::is_secret_line("prompt-accept bob:givenpass"));

    commands::macro_recorder() = saved_recorder;
    EXPECT_EQ(events.value(typed), QStringList({"answered user alice password typedpass", "completed"}));
    EXPECT_EQ(events.value(given), QStringList({"answered user bob password givenpass", "completed"}));
    EXPECT_TRUE(recorded.isEmpty()) << recorded.join('\n').toStdString();
    // All three passwords contain "pass", so one search covers them.
    for (const commands::LastCommand &last : commands::last_command())
        EXPECT_FALSE(last.first.contains("pass")) << last.first.toStdString();
    // Without this, a capture that recorded nothing would let the loop pass.
    ASSERT_FALSE(capture.records().isEmpty());
    for (const log::LogRecord &record : capture.records()) {
        for (const char *secret : {"typedpass", "givenpass", "strayedpass"}) {
            EXPECT_FALSE(record.message.contains(secret)) << record.message.toStdString();
            EXPECT_FALSE(record.exc_text.contains(secret)) << record.exc_text.toStdString();
        }
    }
    for (const QString &text : messages.texts())
        EXPECT_FALSE(text.contains("pass")) << text.toStdString();
    commands::last_command().clear();
}

// ---------------------------------------------------------------- the queue

TEST_F(PromptTest, BlockingQuestionInterruptsAnAsynchronousOneWhichComesBack)
{
    MainWindow *window = make_shown();
    Question *waiting = ask_async({PromptMode::yesno, "Async?"});
    EXPECT_EQ(shown_title(window), "Async?");

    QString shown_while_blocking;
    bool interrupted = false;
    // message::ask() blocks in an event loop of its own. The timer, queued before the call, fires
    // inside that loop and is what answers; without it the call would not return.
    QTimer::singleShot(0, window, [&] {
        shown_while_blocking = shown_title(window);
        interrupted = waiting->interrupted();
        EXPECT_EQ(queue->blocking_depth(), 1);
        run(window, "prompt-accept typed");
    });
    const QVariant answer = message::ask("Blocking?", PromptMode::text);
    EXPECT_EQ(answer, QVariant("typed"));
    EXPECT_EQ(shown_while_blocking, "Blocking?");
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(queue->blocking_depth(), 0);

    // Back from the blocking call, the first question is current again with its own key mode.
    // Being interrupted left no signal on it.
    EXPECT_EQ(queue->question(), waiting);
    EXPECT_EQ(shown_title(window), "Async?");
    EXPECT_EQ(mode(window), KeyMode::yesno);
    EXPECT_TRUE(events.value(waiting).isEmpty());
    run(window, "prompt-accept yes");
    EXPECT_EQ(events.value(waiting), QStringList({"answered true", "completed"}));
}

TEST_F(PromptTest, WaitingQuestionsComeInOrderAndAbortedOnesNever)
{
    MainWindow *window = make_shown();
    QStringList shown_titles;
    // The signal can carry a null question when there is nothing to show, which is left out of the
    // list.
    QObject::connect(queue, &PromptQueue::show_prompts, window, [&](Question *question) {
        if (question)
            shown_titles << question->title();
    });
    Question *first = ask_async({PromptMode::yesno, "First?"});
    Question *second = ask_async({PromptMode::yesno, "Second?"});
    Question *third = ask_async({PromptMode::text, "Third?"});
    EXPECT_EQ(queue->waiting(), QVector<Question *>({second, third}));
    // Completes the question while it waits; it must then be skipped when its turn comes.
    second->abort();

    run(window, "prompt-accept yes");
    // The next question may follow in a later event-loop turn, not within the command that
    // answered the first, so the test waits for it.
    ASSERT_TRUE(test::wait_until([&] { return queue->question() == third; }));
    EXPECT_EQ(shown_title(window), "Third?");
    EXPECT_EQ(mode(window), KeyMode::prompt);
    run(window, "prompt-accept");
    QCoreApplication::processEvents();

    EXPECT_EQ(shown_titles, QStringList({"First?", "Third?"}));
    EXPECT_EQ(events.value(first), QStringList({"answered true", "completed"}));
    EXPECT_EQ(events.value(second), QStringList({"aborted", "completed"}));
    EXPECT_EQ(events.value(third), QStringList({"answered text ", "completed"}));
    EXPECT_TRUE(queue->waiting().isEmpty());
}

TEST_F(PromptTest, AbortingTheShownQuestionHidesItWithoutCancelling)
{
    MainWindow *window = make_shown();
    MainWindow *other = make_shown();
    Question *question = ask_async({PromptMode::text, "Text?"});
    ASSERT_EQ(mode(other), KeyMode::prompt);
    // Aborting is done on the question itself and not by a user in a window, so listeners get
    // aborted and not cancelled, though the prompt closes in both windows all the same.
    question->abort();
    EXPECT_EQ(events.value(question), QStringList({"aborted", "completed"}));
    for (MainWindow *w : {window, other}) {
        EXPECT_EQ(mode(w), KeyMode::normal);
        EXPECT_EQ(shown_title(w), "<none>");
    }
    EXPECT_EQ(queue->question(), nullptr);
}

TEST_F(PromptTest, EscapeInOneOfTwoWindowsClosesThePromptInBothAndCancels)
{
    MainWindow *window = make_shown();
    MainWindow *other = make_shown();
    Question *question = ask_async({PromptMode::yesno, "Really?", true});
    for (MainWindow *w : {window, other}) {
        EXPECT_EQ(mode(w), KeyMode::yesno);
        EXPECT_EQ(shown_title(w), "Really?");
    }
    // A real key needs an active window and the event filter to reach the mode manager; run() goes
    // past both.
    ASSERT_TRUE(show_active(other));
    filter = modeman::install_event_filter(qApp);
    // Sent to the native window, so the key passes through the application and its filter as a
    // real one would.
    QTest::keyClick(other->windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(events.value(question), QStringList({"cancelled", "completed"}));
    for (MainWindow *w : {window, other}) {
        EXPECT_EQ(mode(w), KeyMode::normal);
        EXPECT_EQ(shown_title(w), "<none>");
    }
}

TEST_F(PromptTest, AnAnswerArrivesOnceThePromptIsClosedEverywhere)
{
    MainWindow *window = make_shown();
    MainWindow *other = make_shown();
    Question *question = ask_async({PromptMode::text, "Text?"});
    QStringList seen;
    // Takes a snapshot at the moment of the signal: the stored answer, the delivered one, mode and
    // title of both windows, then the queue.
    QObject::connect(question, &Question::answered, question, [&](const QVariant &answer) {
        seen << describe(question->answer()) << describe(answer);
        for (MainWindow *w : {window, other})
            seen << usertypes::enum_name(mode(w)) << shown_title(w);
        seen << (queue->question() ? "current" : "no current");
    });
    run(other, "prompt-accept hi");
    // Both windows are back in normal mode and the queue has no current question before listeners
    // hear the answer, so a listener that asks the next question finds no prompt in its way.
    EXPECT_EQ(seen, QStringList({"text hi", "text hi", "normal", "<none>", "normal", "<none>",
                                 "no current"}));
}

TEST_F(PromptTest, AWindowOpenedLaterShowsTheQuestionToo)
{
    MainWindow *window = make_shown();
    Question *question = ask_async({PromptMode::text, "Text?"});
    // The question is already open when this window is made, so the window has to pick it up
    // without being told by a new question.
    MainWindow *later = make_shown();
    EXPECT_EQ(shown_title(later), "Text?");
    EXPECT_EQ(mode(later), KeyMode::prompt);
    run(later, "prompt-accept typed");
    EXPECT_EQ(events.value(question), QStringList({"answered text typed", "completed"}));
    EXPECT_EQ(shown_title(window), "<none>");
    EXPECT_EQ(mode(window), KeyMode::normal);
}

TEST_F(PromptTest, WithoutAWindowBlockingQuestionsAreRefusedAndOthersWait)
{
    // Nobody could answer without a window, so the call returns an invalid value at once instead
    // of blocking, and an error says so.
    EXPECT_EQ(message::ask("Blocking?", PromptMode::yesno), QVariant());
    EXPECT_EQ(messages.texts(MessageLevel::error),
              QStringList{"Can't ask \"Blocking?\" without a window, so nothing was done"});
    // An asynchronous question blocks nobody, so it is kept until a window opens.
    Question *question = ask_async({PromptMode::yesno, "Async?"});
    MainWindow *window = make_shown();
    EXPECT_EQ(shown_title(window), "Async?");
    run(window, "prompt-accept no");
    EXPECT_EQ(events.value(question), QStringList({"answered false", "completed"}));
}

TEST_F(PromptTest, ShutdownEndsBlockingQuestionsAndAbortsLaterOnes)
{
    // Without a window the blocking question would be refused before it ever ran a loop.
    make_shown();
    bool had_loops = false;
    // Runs inside the loop of the blocking question below; true reports that such a loop was
    // running and has been told to end.
    QTimer::singleShot(0, queue, [&] { had_loops = queue->shutdown(); });
    EXPECT_EQ(message::ask("Blocking?", PromptMode::yesno), QVariant());
    EXPECT_TRUE(had_loops);
    EXPECT_TRUE(queue->is_shutting_down());
    // No timer would answer this one, so it must return by itself during shutdown.
    EXPECT_EQ(message::ask("Later?", PromptMode::yesno), QVariant());
    Question *later = ask_async({PromptMode::text, "Later too?"});
    EXPECT_EQ(events.value(later), QStringList({"aborted", "completed"}));
    EXPECT_FALSE(queue->shutdown());
}

TEST_F(PromptTest, ConfirmQuitIsAskedInTheWindow)
{
    config::instance().set_obj("confirm_quit", QVariantList{"always"});
    MainWindow *window = make_shown();
    QStringList shown_titles;
    // The window survives "no", so the same one is closed again with "yes".
    for (const char *answer : {"no", "yes"}) {
        // close() waits for the answer in a nested event loop, where this timer fires.
        QTimer::singleShot(0, window, [&, answer] {
            shown_titles << shown_title(window);
            run(window, QStringLiteral("prompt-accept ") + answer);
        });
        const bool closed = window->close();
        EXPECT_EQ(closed, QByteArray(answer) == "yes");
    }
    EXPECT_EQ(shown_titles, QStringList({"Really quit?", "Really quit?"}));
}

// ---------------------------------------------------------------- what a prompt shows

TEST_F(PromptTest, KeyListShowsTheBoundKeyOfEachCommand)
{
    struct Case
    {
        const char *name;
        QuestionSpec spec;
        QStringList rows;
    };
    const QString url = QStringLiteral("https://example.com/");
    // The rows depend on the question: "Always" and "Never" appear in the case with an option and
    // a URL, "Use default" needs a default value, and an alert can just be hidden. The order of
    // the rows is part of the comparison.
    const Case cases[] = {
        {"yes/no with option and default",
         {PromptMode::yesno, "Q", true, url, "content.geolocation"},
         {"y Yes", "Y Always", "n No", "N Never", "<Return> Use default (yes)", "<Escape> Abort",
          "<Alt+y> Yank URL"}},
        {"plain yes/no", {PromptMode::yesno, "Q"}, {"y Yes", "n No", "<Escape> Abort", "<Alt+y> Yank URL"}},
        {"text", {PromptMode::text, "Q"}, {"<Return> Accept", "<Escape> Abort"}},
        {"login", {PromptMode::user_pwd, "Q"}, {"<Return> Accept", "<Escape> Abort"}},
        {"alert", {PromptMode::alert, "Q"}, {"<Return> Hide"}},
        {"download",
         {PromptMode::download, "Q", "/tmp/x", url},
         {"<Return> Accept", "<Escape> Abort", "<Ctrl+x> Open download",
          "<Ctrl+p> Open download via PDF.js", "<Alt+y> Yank URL"}},
    };
    MainWindow *window = make_shown();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ask_async(c.spec);
        Prompt *prompt = shown(window);
        ASSERT_NE(prompt, nullptr);
        const QList<QLabel *> keys = prompt->findChildren<QLabel *>("prompt-key");
        const QList<QLabel *> descriptions = prompt->findChildren<QLabel *>("prompt-key-description");
        ASSERT_EQ(keys.size(), descriptions.size());
        QStringList rows;
        for (int i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys.at(i)->textFormat(), Qt::RichText);
            // The key label holds rich text in which the angle brackets around a name such as
            // Return are escaped, so it is rendered to get the characters the user sees.
            QTextDocument doc;
            doc.setHtml(keys.at(i)->text());
            rows << doc.toPlainText() + ' ' + descriptions.at(i)->text();
        }
        EXPECT_EQ(rows, c.rows);
        run(window, "mode-leave");
    }
}

TEST_F(PromptTest, ContainerRoundsTheCornersAwayFromTheStatusBar)
{
    config::instance().set_obj("prompt.radius", 7);
    MainWindow *window = make_shown();
    // With the status bar at the bottom the prompt stands on it, so just its upper corners are
    // rounded; with the bar at the top it is the lower ones.
    const QString sheet = window->prompt_container()->styleSheet();
    EXPECT_TRUE(sheet.contains("border-top-left-radius: 7px")) << sheet.toStdString();
    EXPECT_FALSE(sheet.contains("border-bottom-left-radius"));
    config::instance().set_obj("statusbar.position", "top");
    const QString top = window->prompt_container()->styleSheet();
    EXPECT_TRUE(top.contains("border-bottom-right-radius: 7px")) << top.toStdString();
    EXPECT_FALSE(top.contains("border-top-left-radius"));
    EXPECT_EQ(window->prompt_container()->objectName(), "PromptContainer");
}

TEST_F(PromptTest, TitlesAreTextAndTextsAreRichText)
{
    MainWindow *window = make_shown();
    struct Case
    {
        QString title;
        QString text;
        QString shown_text;
    };
    // Titles are shown character by character, so markup stays visible, while texts are rendered:
    // the break becomes a new line and the bold tags vanish.
    const Case cases[] = {
        {"<img src=x>", "Line<br/><b>bold</b>", "Line\nbold"},
        {"Rich", message::rich_text("<b>%1</b> asks", {"<img src=x>"}), "<img src=x> asks"},
    };
    for (const Case &c : cases) {
        ask_async({PromptMode::alert, c.title, QVariant(), QString(), QString(), c.text});
        Prompt *prompt = shown(window);
        ASSERT_NE(prompt, nullptr);
        auto *title = prompt->findChild<QLabel *>("prompt-title");
        auto *text = prompt->findChild<QLabel *>("prompt-text");
        ASSERT_NE(title, nullptr);
        ASSERT_NE(text, nullptr);
        QTextDocument rendered;
        rendered.setHtml(title->text());
        EXPECT_EQ(rendered.toPlainText(), c.title);
        EXPECT_EQ(text->textFormat(), Qt::RichText);
        rendered.setHtml(text->text());
        EXPECT_EQ(rendered.toPlainText(), c.shown_text);
        run(window, "prompt-accept");
    }
    EXPECT_EQ(message::rich_text("<b>%1</b> asks", {"<img src=x>"}), "<b>&lt;img src=x&gt;</b> asks");
}

TEST_F(PromptTest, QuickmarkQuestionShowsTheEscapedUrlInFull)
{
    const QString url = "http://127.0.0.1:8765/a/somewhat/longer/path/to/the/page.html?a=1&b=2";
    QTemporaryDir dir;
    // Kept in a temporary directory, so no real quickmark file is touched.
    urlmarks::QuickmarkManager quickmarks(dir.path());
    struct Case
    {
        int window_width;
        bool url_on_one_line;
    };
    // At 900 px the URL has to fit on one line, at 360 px it has to wrap without being cut off.
    for (const Case &c : {Case{900, true}, Case{360, false}}) {
        SCOPED_TRACE(c.window_width);
        MainWindow *window = make_shown();
        window->resize(c.window_width, 600);
        quickmarks.prompt_save(QUrl(url));
        Prompt *prompt = shown(window);
        ASSERT_NE(prompt, nullptr);
        auto *text = prompt->findChild<QLabel *>("prompt-text");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->textFormat(), Qt::RichText);
        QTextDocument rendered;
        rendered.setHtml(text->text());
        EXPECT_EQ(rendered.toPlainText(), "Please enter a quickmark name for\n" + url);

        // Placed, the text shows in full inside the window.
        QWidget *container = window->prompt_container();
        // Layout settles after event-loop turns. The label must be at least as high as its wrapped
        // text needs, and right() is the last column, so it must be below the window's width.
        EXPECT_TRUE(test::wait_until([&] {
            return text->height() >= text->heightForWidth(text->width()) &&
                   container->geometry().left() >= 0 &&
                   container->geometry().right() < window->width();
        })) << text->height() << " px for " << text->heightForWidth(text->width()) << " at "
            << text->width() << " px; prompt from " << container->geometry().left() << " to "
            << container->geometry().right();
        if (c.url_on_one_line) {
            QFont bold = text->font();
            bold.setBold(true);
            EXPECT_GE(text->contentsRect().width(), QFontMetrics(bold).horizontalAdvance(url));
        }
        run(window, "mode-leave");
        window->close();
    }
}

TEST_F(PromptTest, YankCopiesTheUrlOfTheQuestion)
{
    MainWindow *window = make_shown();
    ask_async({PromptMode::yesno, "Q", QVariant(), "https://example.com/a"});
    run(window, "prompt-yank");
    EXPECT_EQ(QApplication::clipboard()->text(), "https://example.com/a");
    run(window, "prompt-yank --sel");
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Selection), "https://example.com/a");
    run(window, "mode-leave");
    ask_async({PromptMode::yesno, "Q"});
    run(window, "prompt-yank");
    EXPECT_EQ(messages.texts(), QStringList({"Yanked to clipboard: https://example.com/a",
                                             "Yanked to primary selection: https://example.com/a",
                                             "No URL found."}));
}

TEST_F(PromptTest, LineEditsHoldTheDefaultSelectedAndPasteTheSelection)
{
    MainWindow *window = make_shown();
    ask_async({PromptMode::text, "Text?", "default"});
    auto *text = dynamic_cast<prompt::LineEditPrompt *>(shown(window));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->lineedit()->selectedText(), "default");
    // Different texts in the two clipboards show which one is pasted.
    QApplication::clipboard()->setText("from selection", QClipboard::Selection);
    QApplication::clipboard()->setText("from clipboard");
    // Drops the selection and puts the cursor at the end, so the paste is added instead of
    // replacing the default.
    text->lineedit()->end(false);
    QTest::keyClick(text->lineedit(), Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(text->lineedit()->text(), "defaultfrom selection");
}

// ---------------------------------------------------------------- file names

class FilenamePromptTest : public PromptTest
{
protected:
    void SetUp() override
    {
        PromptTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // Cleaned, since the paths are compared with those of the file model.
        root = QDir::cleanPath(dir.path());
        // One directory and three files: the four rows the tests wait for. Two of the file names
        // share the prefix "al", the third doesn't.
        QDir(root).mkdir("sub");
        for (const char *name : {"alpha", "alpine", "beta"}) {
            QFile file(QDir(root).filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }

    // A filename prompt of its own (no question mode shows one).
    std::unique_ptr<prompt::FilenamePrompt> make_prompt(const QString &path)
    {
        // Not passed to the queue, so no window or key mode takes part. The owner keeps it alive
        // longer than the prompt, which tests drop at their end.
        auto *question = new Question(owner.get());
        question->set_mode(PromptMode::text);
        question->set_default_value(path);
        auto prompt = std::make_unique<prompt::FilenamePrompt>(question);
        prompt->init_key_list();
        prompt->resize(400, 400);
        prompt->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(prompt.get()));
        return prompt;
    }

    static bool wait_loaded(prompt::FilenamePrompt &prompt, int rows)
    {
        // The file system model fills its rows in the background, so the number is checked until
        // it is reached.
        return test::wait_until([&] {
            return prompt.file_model()->rowCount(prompt.file_view()->rootIndex()) == rows;
        });
    }

    static QString shown_dir(prompt::FilenamePrompt &prompt)
    {
        // Empty for an invalid root index, which is how an emptied field shows up.
        return prompt.file_model()->filePath(prompt.file_view()->rootIndex());
    }

    QTemporaryDir dir;
    QString root;
};

TEST_F(FilenamePromptTest, ListFollowsTheTypedPath)
{
    struct Case
    {
        QString typed;
        QString shown;  // the directory listed afterwards
        QString prefix;
    };
    const Case cases[] = {
        {root + "/", root, ""},
        {root + "/al", root, "al"},
        {root + "/sub/", root + "/sub", ""},
        {root + "/missing/x", root, ""},  // left as typing "/m" made it
        {"/", "/", ""},
        {"", "", ""},
    };
    // One prompt serves all cases, so a case starts from the directory the one before left. Paths
    // are typed key by key, and the list follows the intermediate states too.
    auto prompt = make_prompt(QString());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        prompt->lineedit()->clear();
        QTest::keyClicks(prompt->lineedit(), c.typed);
        // clear() isn't an edit by the user, and typing nothing sends no keys, so the signal is
        // emitted by hand.
        if (c.typed.isEmpty())
            Q_EMIT prompt->lineedit()->textEdited(QString());
        EXPECT_EQ(shown_dir(*prompt), c.shown);
        EXPECT_EQ(prompt->to_complete(), c.prefix);
    }
}

TEST_F(FilenamePromptTest, ItemFocusWalksTheEntriesWithThePrefix)
{
    auto prompt = make_prompt(root + "/al");
    ASSERT_TRUE(wait_loaded(*prompt, 4));
    EXPECT_FALSE(prompt->file_view()->currentIndex().isValid());
    struct Step
    {
        const char *which;
        QString text;
    };
    // The typed text itself is a stop in the round: after alpine comes "al" again, then alpha, and
    // prev goes the same way back.
    const Step steps[] = {
        {"next", root + "/alpha"}, {"next", root + "/alpine"}, {"next", root + "/al"},
        {"next", root + "/alpha"}, {"prev", root + "/al"},     {"prev", root + "/alpine"},
    };
    for (const Step &step : steps) {
        prompt->item_focus(step.which);
        EXPECT_EQ(prompt->lineedit()->text(), step.text) << step.which;
    }
    // With an empty prefix all entries take part, and the directory comes before the files
    // although its name sorts last.
    auto unfiltered = make_prompt(root + "/");
    ASSERT_TRUE(wait_loaded(*unfiltered, 4));
    unfiltered->item_focus("next");
    EXPECT_EQ(unfiltered->lineedit()->text(), root + "/sub");
}

TEST_F(FilenamePromptTest, ClickingAnEntryTakesItsPath)
{
    auto prompt = make_prompt(root + "/");
    ASSERT_TRUE(wait_loaded(*prompt, 4));
    QTreeView *view = prompt->file_view();
    const QModelIndex sub = prompt->file_model()->index(root + "/sub");
    view->scrollTo(sub);
    // Clicks reach an item view through its viewport, whose coordinates visualRect() uses.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(sub).center());
    // Clicking a directory adds a slash and enters it, and no entry of the new list is current
    // yet.
    EXPECT_EQ(prompt->lineedit()->text(), root + "/sub/");
    EXPECT_EQ(shown_dir(*prompt), root + "/sub");
    EXPECT_FALSE(view->currentIndex().isValid());
}

TEST_F(FilenamePromptTest, AcceptAnswersWithThePath)
{
    auto prompt = make_prompt(root + "/alpha");
    // Without a value the line edit's text is the answer; false means that it isn't saved.
    EXPECT_TRUE(prompt->accept(std::nullopt, false));
    EXPECT_EQ(prompt->question()->answer(), QVariant(root + "/alpha"));
    // Under Windows rules a bare drive gets its backslash, while a path relative to a drive's
    // current directory and the reserved name nul, even with an extension, give no path. Under
    // Posix rules the colon is an ordinary character.
    EXPECT_EQ(downloads::transform_path("E:", FilenameRules::Windows), QString("E:\\"));
    EXPECT_EQ(downloads::transform_path("E:foo", FilenameRules::Windows), std::nullopt);
    EXPECT_EQ(downloads::transform_path("C:\\x\\nul.txt", FilenameRules::Windows), std::nullopt);
    EXPECT_EQ(downloads::transform_path("E:foo", FilenameRules::Posix), QString("E:foo"));
}

TEST_F(FilenamePromptTest, DownloadPromptListsDirectoriesOnly)
{
    config::instance().set_obj("prompt.filebrowser", true);
    MainWindow *window = make_shown();
    ask_async({PromptMode::download, "Save file to:", root + "/", "https://example.com/f"});
    auto *download = dynamic_cast<prompt::DownloadFilenamePrompt *>(shown(window));
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(window->prompt_container()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    // The three files are left out, so the parent entry and "sub" are the two rows.
    ASSERT_TRUE(wait_loaded(*download, 2));
    QStringList names;
    const QModelIndex parent = download->file_view()->rootIndex();
    for (int row = 0; row < download->file_model()->rowCount(parent); ++row)
        names << download->file_model()->index(row, 0, parent).data().toString();
    names.sort();
    EXPECT_EQ(names, QStringList({"..", "sub"}));
    QCoreApplication::processEvents();
    // The container spans the window with 10 px at the sides: for a width of 600 it runs from
    // column 10 to column 590.
    EXPECT_EQ(window->prompt_container()->geometry().left(), 10);
    EXPECT_EQ(window->prompt_container()->geometry().right(), window->width() - 10);
}

TEST_F(FilenamePromptTest, ExternalChooserFillsTheDownloadPath)
{
    // The chooser writes the folder into its temporary file.
    config::instance().set_obj(
        "fileselect.folder.command",
        QVariantList{"sh", "-c", "printf '%s\\n' \"$1\" > \"$2\"", "sh", root + "/sub", "{}"});
    MainWindow *window = make_shown();
    ask_async({PromptMode::download, "Save file to:", "/somewhere/file.pdf", "https://example.com/f"});
    auto *download = dynamic_cast<prompt::DownloadFilenamePrompt *>(shown(window));
    ASSERT_NE(download, nullptr);
    // In the command above, the word after the script is $0, the folder $1 and the path put in for
    // the braces $2, so the script writes the folder into that file.
    run(window, "prompt-fileselect-external");
    ASSERT_TRUE(test::wait_until([&] { return download->lineedit()->text() != "/somewhere/file.pdf"; }));
    // The folder replaces the directory part and the suggested file name is kept.
    EXPECT_EQ(download->lineedit()->text(), root + "/sub/file.pdf");
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('\n').toStdString();
}

}  // namespace tarn::test_prompt
