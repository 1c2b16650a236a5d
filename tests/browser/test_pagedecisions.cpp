// What pages ask of a QtWebEngine tab, with the real engine and local
// servers: feature permissions, JavaScript dialogs, HTTP authentication
// (netrc and questions) and certificate errors of a self-signed HTTPS
// server. Questions are answered where they arrive, at the message bridge.

#include "browser/shared.h"
#include "browser/webengine/webenginetab.h"
#include "browser/webengine/webview.h"
#include "browser_testutil.h"
#include "config/config.h"
#include "mainwindow/prompt.h"
#include "support/httpserver.h"
#include "support/messages.h"
#include "utils/loghandlers.h"
#include "utils/message.h"
#include "utils/urlmatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tarn::test_pagedecisions {

using browser_test::WebEngineTabTest;
using usertypes::PromptMode;
using usertypes::Question;

// Answers every question as it is asked (or leaves it open without an
// answer function) and records what was asked.
class Answerer
{
public:
    // Values are copied out while the question is being delivered, so a test can still check them
    // after the question has been answered or destroyed.
    struct Asked
    {
        QString title;
        QString text;
        QString url;
        QString option;
        PromptMode mode;
        QVariant default_value;
    };

    // The connection is direct, so the answer function runs inside the emit. A dialog that blocks
    // the page has its answer before the emit returns, and no event loop turn is needed in
    // between.
    Answerer()
    {
        QObject::connect(
            &message::global_bridge(), &message::GlobalMessageBridge::ask_question, &m_context,
            [this](Question *question, bool) {
                // Recording comes before answering, because the answer function finishes the
                // question and the fields are read from the live object.
                asked.append({question->title(), question->text(), question->url(), question->option(),
                              question->mode(), question->default_value()});
                // The function is looked up at each question, so a test may set it after
                // construction.
                if (answer)
                    answer(question);
                else
                    open.append(question);
            },
            Qt::DirectConnection);
    }

    // The value is set first and the question finished second, so the answer is in place by the
    // time done() runs. Tests that refuse call cancel() on the question instead.
    static void reply(Question *question, const QVariant &value)
    {
        question->set_answer(value);
        question->done();
    }

    std::function<void(Question *)> answer;
    QVector<Asked> asked;
    // Guarded pointers: an entry turns null when its question is destroyed, so a test has to check
    // it before use.
    QVector<QPointer<Question>> open;

private:
    // The receiver of the connection. When an Answerer goes out of scope the connection ends with
    // it, so one made in a loop no longer hears the next round. Being the last member it is
    // destroyed first, before the lists that the lambda writes to.
    QObject m_context;
};

// Adds to the tab fixture a way to set options, to wait for a title that a script sets, and to
// swap HOME and have it put back.
class PageDecisionsTest : public WebEngineTabTest
{
protected:
    // HOME is restored only if set_home() ran. It happens after the base class has finished, so
    // the base teardown still sees the test's own HOME.
    void TearDown() override
    {
        WebEngineTabTest::TearDown();
        if (home)
            qputenv("HOME", *home);
    }

    void set(const char *option, const QVariant &value) { config::instance().set_obj(option, value); }

    // The page's title once it is not `not_this` (or the last one).
    QString title_after(const QString &not_this = QString())
    {
        // An empty title counts as not there yet. The result of the wait is dropped on purpose:
        // after 10 seconds the current title is returned, and the caller's comparison fails
        // showing it.
        test::wait_until([&] { return tab->title() != not_this && !tab->title().isEmpty(); }, 10000);
        return tab->title();
    }

    // HOME for this test only.
    void set_home(const QString &path)
    {
        // Only the first call saves the old value. A second call in the same test would otherwise
        // store the temporary path as the one to restore.
        if (!home)
            home = qgetenv("HOME");
        qputenv("HOME", path.toLocal8Bit());
    }

    // Without a value while HOME is untouched, which is what TearDown() tests.
    std::optional<QByteArray> home;
};

// ---------------------------------------------------------------- permissions

TEST_F(PageDecisionsTest, NotificationPermissionFollowsTheSettingOrTheAnswer)
{
    // A setting of true or false decides alone; "ask" leaves it to the question. Cancelling must
    // end like a no: the page gets "denied" in both cases.
    const struct
    {
        const char *name;
        QVariant setting;
        std::function<void(Question *)> answer;  // null: no question expected
        const char *result;
    } cases[] = {
        {"setting true", true, nullptr, "granted"},
        {"setting false", false, nullptr, "denied"},
        {"ask, yes", "ask", [](Question *q) { Answerer::reply(q, true); }, "granted"},
        {"ask, no", "ask", [](Question *q) { Answerer::reply(q, false); }, "denied"},
        {"ask, cancelled", "ask", [](Question *q) { q->cancel(); }, "denied"},
    };
    for (const auto &c : cases) {
        // Every case on an origin of its own: the engine remembers answers
        // per origin.
        test::HttpServer origin;
        // Declared inside the loop, so its record starts empty for each case and the size checks
        // below count one case only.
        Answerer answerer;
        // Cases that expect no question still get a function. Should one be asked after all, it is
        // cancelled at once and shows up in the record, instead of staying open.
        answerer.answer = c.answer ? c.answer : [](Question *q) { q->cancel(); };
        set("content.notifications.enabled", c.setting);
        // The known title "start" gives title_after() something to wait away from.
        ASSERT_EQ(load(origin.url("/html?body=<title>start</title>")), true);
        // The result of the promise becomes the title, which is how it gets back to the test. The
        // trailing 1 makes the script evaluate to a plain number and not to a promise.
        run_js("Notification.requestPermission().then(r => { document.title = r; }); 1");
        EXPECT_EQ(title_after("start"), c.result) << c.name;
        if (!c.answer) {
            EXPECT_TRUE(answerer.asked.isEmpty()) << c.name;
            continue;
        }
        // An assertion and not an expectation, since first() below needs an element.
        ASSERT_EQ(answerer.asked.size(), 1) << c.name;
        const Answerer::Asked &asked = answerer.asked.first();
        const QString origin_text = QString("http://127.0.0.1:%1").arg(origin.port());
        EXPECT_EQ(asked.title, "Permission request");
        EXPECT_EQ(asked.text, "Allow the website at <b>" + origin_text + "</b> to show notifications?");
        EXPECT_EQ(asked.url, origin_text);
        EXPECT_EQ(asked.option, "content.notifications.enabled");
        EXPECT_EQ(asked.mode, PromptMode::yesno);
    }
}

// The page's request is real, but the cancellation is played by emitting the engine's own signal
// by hand, so the test decides when it happens.
TEST_F(PageDecisionsTest, ACancelledPermissionRequestClosesItsQuestion)
{
    test::HttpServer origin;
    Answerer answerer;  // leaves questions open
    set("content.notifications.enabled", "ask");
    // Taken from the engine's signal and not built by hand, so the cancellation below carries
    // exactly the URL that the request came with.
    QUrl requested;
    QObject::connect(tab->page(), &QWebEnginePage::featurePermissionRequested,
                     [&](const QUrl &url, QWebEnginePage::Feature) { requested = url; });
    ASSERT_EQ(load(origin.url("/html?body=<title>start</title>")), true);
    run_js("Notification.requestPermission(); 1");
    // The request reaches the bridge some time after the script has returned, so the test waits
    // for it.
    ASSERT_TRUE(test::wait_until([&] { return !answerer.open.isEmpty(); }, 10000));
    QPointer<Question> question = answerer.open.first();
    ASSERT_TRUE(question);
    // The spy has to exist before the cancellation, as the abort is counted right after the emit
    // without any waiting.
    QSignalSpy aborted(question.data(), &Question::aborted);
    Q_EMIT tab->page()->featurePermissionRequestCanceled(requested, QWebEnginePage::Notifications);
    // The first cancellation aborts the open question once, and the count must still be 1 after
    // the second.
    EXPECT_EQ(aborted.size(), 1);
    // A second cancellation finds nothing to close.
    Q_EMIT tab->page()->featurePermissionRequestCanceled(requested, QWebEnginePage::Notifications);
    EXPECT_EQ(aborted.size(), 1);
}

// Answered through the window's prompt with "Always": the answer is stored
// for the origin and decides the next request without a question.
TEST_F(PageDecisionsTest, AlwaysIsStoredForTheOrigin)
{
    // A window made once the queue exists shows its questions.
    std::unique_ptr<prompt::PromptQueue> queue(prompt::init(nullptr));
    // The fixture's window was made before the queue, so it is replaced. The members themselves
    // are reassigned, because helpers such as title_after() work on the tab stored there.
    delete window;
    window = new MainWindow();
    window->resize(800, 600);
    browser = new browser_test::TestTabbedBrowser(window);
    window->show();
    tab = qobject_cast<webengine::WebEngineTab *>(browser->tabopen(std::nullopt, false));
    ASSERT_NE(tab, nullptr);

    // A second server besides the fixture's own. Both are on the same host and differ in the port,
    // which makes them two origins for the check on stored values.
    test::HttpServer origin;
    set("content.notifications.enabled", "ask");
    ASSERT_EQ(load(origin.url("/html?body=<title>start</title>")), true);
    run_js("Notification.requestPermission().then(r => { document.title = r; }); 1");
    // The question goes to a real prompt here and no Answerer is involved, so the test waits until
    // the window shows it.
    ASSERT_TRUE(test::wait_until([&] { return window->prompt_container()->prompt() != nullptr; }, 10000));
    EXPECT_EQ(window->prompt_container()->prompt()->question()->title(), "Permission request");
    // Runs through the window's command runner as typed input would, so the prompt command and its
    // option for storing the answer are tested too.
    window->command_runner()->run_safely("prompt-accept --save yes");
    EXPECT_EQ(title_after("start"), "granted");
    // This path is never loaded. Finding the value there shows that it was stored for the origin
    // and not just for the page that asked.
    const QUrl page_url = origin.url("/other");
    EXPECT_EQ(config::instance().get("content.notifications.enabled", page_url), QVariant(true));
    // The other origin still gets the global value, so the stored answer has not leaked beyond the
    // port it was given for.
    EXPECT_EQ(config::instance().get("content.notifications.enabled", this->server->url("/")), QVariant("ask"));
    EXPECT_EQ(window->prompt_container()->prompt(), nullptr);
}

// Blocking decisions: the page waits for the answer.
TEST_F(PageDecisionsTest, ProtocolHandlerRegistrationIsAsked)
{
    // A new server for each answer gives a new port and so a new origin, on which no earlier
    // decision can apply.
    for (const bool yes : {false, true}) {
        test::HttpServer origin;
        Answerer answerer;
        answerer.answer = [yes](Question *q) { Answerer::reply(q, yes); };
        set("content.register_protocol_handler", "ask");
        QSignalSpy requested(tab->page(), &QWebEnginePage::registerProtocolHandlerRequested);
        ASSERT_EQ(load(origin.url("/html?body=<title>start</title>")), true);
        // Custom schemes have to begin with web+, and the handler address must be on the page's
        // own origin and contain %s. Otherwise the engine refuses the call before anything is
        // asked.
        run_js("navigator.registerProtocolHandler('web+tarn', location.origin + '/?%s', 'x'); 1");
        ASSERT_TRUE(test::wait_until([&] { return !answerer.asked.isEmpty(); }, 10000)) << yes;
        // The question shows the scheme that the page wants to handle, next to the origin without
        // its path.
        EXPECT_EQ(answerer.asked.first().text, QString("Allow the website at <b>http://127.0.0.1:%1</b> to "
                                                       "open all web+tarn links?")
                                                   .arg(origin.port()));
        EXPECT_EQ(answerer.asked.first().option, "content.register_protocol_handler");
    }
}

// ---------------------------------------------------------------- JavaScript dialogs

TEST_F(PageDecisionsTest, JavaScriptDialogsAreQuestions)
{
    ASSERT_EQ(load(page("one.html")), true);
    // Dialogs name the full address of the page, unlike the permission questions, which name only
    // its origin.
    const QString from = "<b>" + page("one.html").toDisplayString() + "</b>";
    // Page text is escaped before it goes into the question. The doubled backslash leaves \n for
    // JavaScript, so the page sends a real line break: <img src=x> becomes &lt;img src=x&gt;, the
    // break becomes <br />, and & becomes &amp;.
    const struct
    {
        const char *name;
        const char *code;
        std::function<void(Question *)> answer;
        bool prompt_enabled;
        // What the script evaluates to: the typed text or a bool, and an empty QVariant where
        // prompt() gives null because it was cancelled or is switched off.
        QVariant result;
        QString title;  // empty: no question
        QString text;
        PromptMode mode;
    } cases[] = {
        {"prompt answered", "prompt('Name?', 'def')", [](Question *q) { Answerer::reply(q, "typed"); }, true,
         "typed", "Javascript prompt", from + " asks:<br/>Name?", PromptMode::text},
        {"prompt cancelled", "prompt('Name?')", [](Question *q) { q->cancel(); }, true, QVariant(),
         "Javascript prompt", from + " asks:<br/>Name?", PromptMode::text},
        {"prompt switched off", "prompt('Name?')", nullptr, false, QVariant(), "", "", PromptMode::text},
        {"page text is escaped", "prompt('<img src=x>\\nline & more')",
         [](Question *q) { Answerer::reply(q, ""); }, true, "", "Javascript prompt",
         from + " asks:<br/>&lt;img src=x&gt;<br />line &amp; more", PromptMode::text},
        {"confirm yes", "confirm('Sure?')", [](Question *q) { Answerer::reply(q, true); }, true, true,
         "Javascript confirm", "From " + from + ":<br/>Sure?", PromptMode::yesno},
        {"confirm no", "confirm('Sure?')", [](Question *q) { Answerer::reply(q, false); }, true, false,
         "Javascript confirm", "From " + from + ":<br/>Sure?", PromptMode::yesno},
        {"alert", "alert('Hi'); 'after'", [](Question *q) { q->done(); }, true, "after", "Javascript alert",
         "From " + from + ":<br/>Hi", PromptMode::alert},
    };
    for (const auto &c : cases) {
        Answerer answerer;
        answerer.answer = c.answer;
        set("content.javascript.prompt", c.prompt_enabled);
        // The dialog holds up the script, so the result arrives only after the question is
        // finished. The alert case shows this with 'after', which is evaluated once the alert has
        // been closed.
        EXPECT_EQ(run_js(c.code), c.result) << c.name;
        if (c.title.isEmpty()) {
            EXPECT_TRUE(answerer.asked.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(answerer.asked.size(), 1) << c.name;
        EXPECT_EQ(answerer.asked.first().title, c.title) << c.name;
        EXPECT_EQ(answerer.asked.first().text, c.text) << c.name;
        EXPECT_EQ(answerer.asked.first().mode, c.mode) << c.name;
    }
    // With alerts switched off the script must run on to 'after' without a question. The function
    // is there so that an unexpected alert would be closed and recorded.
    Answerer answerer;
    answerer.answer = [](Question *q) { q->done(); };
    set("content.javascript.alert", false);
    EXPECT_EQ(run_js("alert('Hi'); 'after'"), "after");
    EXPECT_TRUE(answerer.asked.isEmpty());
}

// ---------------------------------------------------------------- authentication

// A page behind HTTP Basic authentication that accepts one user.
void add_protected_page(test::HttpServer &server, const QByteArray &user, const QByteArray &password)
{
    // Basic credentials are the Base64 form of user:password, so alice with pw1 is accepted as
    // "Basic " plus the encoding of alice:pw1.
    const QByteArray expected = "Basic " + (user + ':' + password).toBase64();
    // The expected header is captured by value, because the handler is called long after this
    // function has returned.
    server.route("/secret", [expected](const test::HttpServer::Request &request) {
        test::HttpServer::Response response;
        // Header names are looked up in lower case. A request without credentials yields an empty
        // value, which never matches, and so gets the challenge below.
        if (request.headers.value("authorization") == expected) {
            response.body = "<title>inside</title>";
            return response;
        }
        response.status = 401;
        // The challenge is what makes the engine ask for credentials. The angle brackets in the
        // realm let the test see that the realm is escaped in the question.
        response.headers.insert("WWW-Authenticate", "Basic realm=\"Tarn <realm>\"");
        response.body = "<title>denied</title>";
        return response;
    });
}

TEST_F(PageDecisionsTest, AuthenticationFromNetrcThenByAsking)
{
    // An entry with the port wins over one for the host alone, even if it comes later: in the
    // first case "other" is passed over for "alice". In the third case the file's wrong password
    // is refused, so the server challenges again, and that second request is asked instead of
    // reading the file once more.
    const struct
    {
        const char *name;
        const char *netrc;  // %1: the port
        bool asked;
    } cases[] = {
        {"host and port entry first",
         "machine 127.0.0.1 login other password wrong\nmachine 127.0.0.1:%1 login alice password pw1\n",
         false},
        {"host entry without a port entry", "machine 127.0.0.1 login alice password pw1\n", false},
        {"a second request of the load is asked", "machine 127.0.0.1:%1 login alice password wrong\n", true},
        {"no entry is asked", "machine example.org login alice password pw1\n", true},
    };
    QTemporaryDir home_dir;
    // The .netrc file is looked for in HOME, so this keeps the user's own file out of the test.
    set_home(home_dir.path());
    for (const auto &c : cases) {
        // A new port for each case, as the engine remembers credentials for an origin and would
        // otherwise send them without a challenge.
        test::HttpServer server;
        add_protected_page(server, "alice", "pw1");
        QFile netrc(home_dir.filePath(".netrc"));
        ASSERT_TRUE(netrc.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QString text = c.netrc;
        // Fills in the port, which is known only now that the server exists. Entries without %1
        // are written unchanged.
        netrc.write(text.replace("%1", QString::number(server.port())).toUtf8());
        netrc.close();
        Answerer answerer;
        // The right credentials are given in each case, so the page opens either way. Whether the
        // file or the question supplied them shows only in the number of questions.
        answerer.answer = [](Question *q) {
            Answerer::reply(q, QVariant::fromValue(usertypes::UserPassword{"alice", "pw1"}));
        };
        // Captures down to the most detailed level and starts before the load, so that the check
        // on passwords below covers what is logged while credentials are looked up and sent.
        const log::LogCapture capture(log::Level::VDebug);
        EXPECT_EQ(load(server.url("/secret")), true) << c.name;
        EXPECT_EQ(tab->title(), "inside") << c.name;
        EXPECT_EQ(answerer.asked.size(), c.asked ? 1 : 0) << c.name;
        if (c.asked) {
            EXPECT_EQ(answerer.asked.first().title, "Authentication required");
            // Here the question shows the full address, and the realm as escaped text.
            EXPECT_EQ(answerer.asked.first().text,
                      "<b>" + server.url("/secret").toDisplayString() + "</b> says:<br/>Tarn &lt;realm&gt;");
            EXPECT_EQ(answerer.asked.first().mode, PromptMode::user_pwd);
        }
        // The password must not reach the log, whether it came from the file or from an answer.
        for (const QString &line : capture.messages())
            EXPECT_FALSE(line.contains("pw1")) << line.toStdString();
    }

    // Refusing to answer cancels the authentication.
    test::HttpServer server;
    add_protected_page(server, "alice", "pw1");
    // The last case left its file behind. Without it the question is certain to be reached.
    QFile::remove(home_dir.filePath(".netrc"));
    Answerer answerer;
    answerer.answer = [](Question *q) { q->cancel(); };
    // The outcome of the load is not checked. What counts is that the body of the 401 response is
    // shown, which its title proves.
    load(server.url("/secret"));
    EXPECT_EQ(title_after(), "denied");
    // One question only: a refusal must not lead to being asked again.
    EXPECT_EQ(answerer.asked.size(), 1);
}

// ---------------------------------------------------------------- certificate errors

class CertificateErrorsTest : public PageDecisionsTest
{
protected:
    // A new HTTPS server with a new self-signed certificate: the engine
    // remembers an accepted certificate for the host for the rest of the
    // run.
    std::unique_ptr<test::HttpServer> https_server()
    {
        auto server = std::make_unique<test::HttpServer>(test::source_path("tests/browser/data"));
        // The certificate files go into the fixture's directory. The check below is an expectation
        // because a fatal assertion cannot be used in a function that returns a value.
        const auto certificate = test::HttpServer::self_signed_certificate(cert_dir.path());
        EXPECT_FALSE(certificate.first.isNull());
        server->use_tls(certificate.first, certificate.second);
        return server;
    }

    // Lives as long as the fixture, so the files outlast the servers that a test makes from them.
    QTemporaryDir cert_dir;
};

TEST_F(CertificateErrorsTest, ThePageItselfIsAskedAbout)
{
    // Each answer gets its own server and certificate, so the first decision cannot settle the
    // second.
    for (const bool yes : {false, true}) {
        const auto server = https_server();
        Answerer answerer;
        answerer.answer = [yes](Question *q) { Answerer::reply(q, yes); };
        set("content.tls.certificate_errors", "ask-block-thirdparty");
        const std::optional<bool> loaded = load(server->url("/data/one.html"));
        // The load gives an optional, and one without a value equals neither true nor false. A
        // load that never reported a result therefore fails for both answers.
        EXPECT_EQ(loaded, yes);
        ASSERT_EQ(answerer.asked.size(), 1);
        const Answerer::Asked &asked = answerer.asked.first();
        EXPECT_EQ(asked.title, "Certificate error");
        EXPECT_EQ(asked.mode, PromptMode::yesno);
        // The default must be the refusing answer, so that confirming without a choice does not
        // accept the certificate.
        EXPECT_EQ(asked.default_value, QVariant(false));
        // Only the start and the end of the text are compared, as the part between them describes
        // the errors.
        EXPECT_TRUE(asked.text.startsWith("<p>Error while loading page <b>" +
                                          server->url("/data/one.html").toDisplayString() + "</b>:</p><p>"))
            << asked.text.toStdString();
        EXPECT_TRUE(asked.text.endsWith(
            "Do you want to ignore these errors and continue loading the page <b>insecurely</b>?"));
    }
}

TEST_F(CertificateErrorsTest, AThirdPartyResourceIsRefusedSilently)
{
    const auto server = https_server();
    Answerer answerer;
    // Would accept if asked, so the refusal cannot come from the answer.
    answerer.answer = [](Question *q) { Answerer::reply(q, true); };
    set("content.tls.certificate_errors", "ask-block-thirdparty");
    // Starts before the load, because the error may be logged while the page is still loading.
    const log::LogCapture capture(log::Level::Error);
    // An HTML page in a frame, despite the variable's name. The outer page comes from the
    // fixture's plain HTTP server, which makes this address a third party to it.
    const QUrl image = server->url("/data/one.html");
    // The outer page must still load: the refusal concerns only the frame.
    ASSERT_EQ(load(this->server->url("/html?body=<title>page</title><iframe src='" + image.toString() + "'>")),
              true);
    // The outer load may finish before the frame's certificate is judged, so the log is polled.
    ASSERT_TRUE(test::wait_until(
        [&] { return capture.messages().join('\n').contains("Certificate error in resource load: "); }, 10000));
    EXPECT_TRUE(answerer.asked.isEmpty());
    const QString logged = capture.messages().join('\n');
    EXPECT_TRUE(logged.contains("  request URL:     " + image.toDisplayString())) << logged.toStdString();
}

TEST_F(CertificateErrorsTest, BlockAndLoadInsecurely)
{
    // One Answerer for both parts: neither setting may ask, and a yes would let the blocked page
    // load, which the first part would notice.
    Answerer answerer;
    answerer.answer = [](Question *q) { Answerer::reply(q, true); };
    {
        const auto server = https_server();
        set("content.tls.certificate_errors", "block");
        EXPECT_EQ(load(server->url("/data/one.html")), false);
    }
    {
        // A new certificate again, so that nothing decided about the first one applies here.
        const auto server = https_server();
        set("content.tls.certificate_errors", "load-insecurely");
        test::MessageRecorder messages;
        EXPECT_EQ(load(server->url("/data/one.html")), true);
        // Messages that the bridge is still holding are delivered before the recorder is read.
        message::global_bridge().flush();
        // The page loads, but the certificate problem is still reported to the user as an error.
        ASSERT_FALSE(messages.texts(usertypes::MessageLevel::error).isEmpty());
        EXPECT_TRUE(messages.texts(usertypes::MessageLevel::error).first().startsWith("Certificate error: "));
    }
    EXPECT_TRUE(answerer.asked.isEmpty());
}

// ---------------------------------------------------------------- external file chooser

class ExternalFileChooserTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { browser_test::init_environment(); }
    // The chooser commands are options in the shared configuration and would otherwise carry over
    // into the next test.
    void TearDown() override { config::instance().clear(); }

    QStringList choose(shared::FileSelectionMode mode, const QStringList &command)
    {
        // Each mode has a command option of its own. The command is stored under the one that
        // belongs to the mode, and choose_file() then reads it from the configuration.
        config::instance().set_obj(mode == shared::FileSelectionMode::folder ? "fileselect.folder.command"
                                   : mode == shared::FileSelectionMode::single_file
                                       ? "fileselect.single_file.command"
                                       : "fileselect.multiple_files.command",
                                   command);
        return shared::choose_file(mode);
    }

    QString file(const QString &name)
    {
        // Opening for writing creates an empty file, which is enough, since the chooser's results
        // are checked for existence and kind and not for content.
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        return f.fileName();
    }

    QTemporaryDir dir;
};

TEST_F(ExternalFileChooserTest, PathsAreCheckedAndOnlyOneIsTakenWhereOneIsAsked)
{
    using Mode = shared::FileSelectionMode;
    const QString a = file("a.txt");
    const QString b = file("b.txt");
    // Only a name: the file is never created.
    const QString missing = dir.filePath("missing.txt");
    const QString folder = dir.path();
    const struct
    {
        const char *name;
        Mode mode;
        QStringList printed;
        QStringList result;
        QStringList warnings;
    } cases[] = {
        {"two in single mode", Mode::single_file, {a, b}, {a}, {"More than one file/folder chosen, using only the first"}},
        {"two in multiple mode", Mode::multiple_files, {a, b}, {a, b}, {}},
        {"missing dropped", Mode::multiple_files, {missing, b}, {b}, {"Ignoring non-existent file '" + missing + "'"}},
        {"folder in file mode", Mode::single_file, {folder}, {}, {"Expected file but got folder, ignoring '" + folder + "'"}},
        {"file in folder mode", Mode::folder, {a}, {}, {"Expected folder but got file, ignoring '" + a + "'"}},
        {"folder", Mode::folder, {folder}, {folder}, {}},
    };
    for (const auto &c : cases) {
        // Both ways of handing over the paths must give the same results and the same warnings.
        for (const bool through_file : {false, true}) {
            test::MessageRecorder messages;
            // The chooser prints the paths, or writes them to the file it
            // is given in place of {}.
            const QString script = through_file ? "printf '%s\\n' \"$@\" > \"$0\"" : "printf '%s\\n' \"$@\"";
            // With sh -c the first argument after the script is $0 and the rest are "$@". So {}
            // ends up as $0, the file to write to, while for standard output the word sh just
            // fills that place. For a and b the script prints two lines, one path on each.
            const QStringList command = QStringList{"sh", "-c", script, through_file ? "{}" : "sh"} + c.printed;
            EXPECT_EQ(choose(c.mode, command), c.result) << c.name << through_file;
            message::global_bridge().flush();
            // The whole list is compared, so a warning too many fails as well. The recorder is new
            // for each run and holds nothing from the one before.
            EXPECT_EQ(messages.texts(usertypes::MessageLevel::warning), c.warnings) << c.name << through_file;
        }
    }
}

TEST_F(ExternalFileChooserTest, TheTemporaryFileIsPrivateAndRemoved)
{
    const QString a = file("a.txt");
    const QString seen = dir.filePath("seen");
    // Records the file's name and mode, then writes the choice into it.
    const QString script = "printf '%s %s' \"$0\" \"$(stat -c %a \"$0\")\" > \"$1\"; printf '%s\\n' \"$2\" > \"$0\"";
    // Here $0 is the temporary file, $1 the record and $2 the chosen path. The mode has to be
    // noted while the chooser runs, because the file is gone once choose() returns.
    EXPECT_EQ(choose(shared::FileSelectionMode::single_file, {"sh", "-c", script, "{}", seen, a}), QStringList{a});
    QFile record(seen);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QStringList parts = QString::fromUtf8(record.readAll()).split(' ');
    ASSERT_EQ(parts.size(), 2);
    EXPECT_TRUE(QFileInfo(parts[0]).fileName().startsWith("tarnwick-fileselect-")) << parts[0].toStdString();
    // Read and write for the owner, nothing for group and others.
    EXPECT_EQ(parts[1], "600");
    EXPECT_FALSE(QFile::exists(parts[0]));

    // A chooser that fails still leaves nothing behind, and one that
    // cannot start says so.
    test::MessageRecorder messages;
    // This chooser writes only the name of the temporary file into the record and then fails with
    // status 3. Its file stays empty, so nothing is chosen.
    EXPECT_EQ(choose(shared::FileSelectionMode::single_file, {"sh", "-c", "echo \"$0\" > \"$1\"; exit 3", "{}", seen}),
              QStringList());
    // Closed and opened again so that reading starts at the beginning of the new content.
    record.close();
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(record.readAll()).trimmed()));
    EXPECT_EQ(choose(shared::FileSelectionMode::single_file, {"/nonexistent/chooser"}), QStringList());
    message::global_bridge().flush();
    // The recorder covers both calls, so the single error belongs to the chooser that cannot
    // start. The exit status of 3 adds none.
    ASSERT_EQ(messages.texts(usertypes::MessageLevel::error).size(), 1);
    EXPECT_TRUE(messages.texts(usertypes::MessageLevel::error).first().startsWith(
        "Choose-file '/nonexistent/chooser' failed to start: "));
}

}  // namespace tarn::test_pagedecisions
