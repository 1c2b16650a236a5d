/*
 * Answers questions that come up while pages load and run, from the settings where they decide and
 * otherwise by asking the user: permissions, logins, certificates, script dialogs and file
 * choices. It also builds the extra request headers for a URL. The prompting functions share a
 * pattern: text from outside is escaped into a QuestionOptions, message::ask returns a QVariant,
 * and an answer of an unexpected type counts as a refusal or as no credentials. File choices
 * instead run a configured external command, whose output is split into lines and then checked
 * against the requested mode. Nothing is kept between calls; settings are read anew on each one.
 */
#include "browser/shared.h"

#include "config/config.h"
#include "utils/log.h"
#include "utils/netrc.h"
#include "utils/utils.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryFile>

namespace tarn::shared {

// Collects headers in a map, so a later insert replaces an earlier one of the same name: a custom
// "DNT" wins over the do-not-track setting, and the accept-language setting wins over a custom
// "Accept-Language". Names are compared byte by byte, so "dnt" and "DNT" would both be kept. The
// result is ordered by name.
QVector<QPair<QByteArray, QByteArray>> custom_headers(const QUrl &url)
{
    QMap<QByteArray, QByteArray> headers;
    const QVariant dnt = config::instance().get(QStringLiteral("content.headers.do_not_track"), url);
    // A null setting sends no header at all, which differs from false, sent as "0".
    if (dnt.isValid() && !dnt.isNull())
        headers.insert("DNT", dnt.toBool() ? "1" : "0");
    const QVariantMap custom =
        config::instance().get(QStringLiteral("content.headers.custom"), url).toMap();
    for (auto it = custom.cbegin(); it != custom.cend(); ++it)
        headers.insert(it.key().toLatin1(), it.value().toString().toLatin1());
    const QVariant language =
        config::instance().get(QStringLiteral("content.headers.accept_language"), url);
    if (language.isValid() && !language.isNull())
        headers.insert("Accept-Language", language.toString().toLatin1());
    QVector<QPair<QByteArray, QByteArray>> result;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        result.append({it.key(), it.value()});
    return result;
}

namespace shared_detail {

using usertypes::PromptMode;

QString escaped_url(const QUrl &url)
{
    // toDisplayString() leaves out a password in the URL. Escaping is needed because the result is
    // placed inside rich text.
    return html_escape(url.toDisplayString());
}

// Page text for a question: escaped, line feeds as line breaks.
QString page_text(const QString &text)
{
    // Escaping has to come first; done afterwards it would turn the inserted line breaks into
    // visible text.
    return html_escape(text).replace(QLatin1Char('\n'), QLatin1String("<br />"));
}

// Unpacks the answer to a user_pwd question. An answer that holds no UserPassword, such as an
// invalid variant, gives nothing.
std::optional<usertypes::UserPassword> credentials(const QVariant &answer)
{
    if (!answer.canConvert<usertypes::UserPassword>())
        return std::nullopt;
    return answer.value<usertypes::UserPassword>();
}

// The configured path wins over .netrc in the home directory. netrc_credentials returns early when
// HOME is empty, so the fallback is not built from an empty directory name.
QString netrc_path()
{
    const QString configured = config::get(QStringLiteral("content.netrc_file")).toString();
    if (!configured.isEmpty())
        return configured;
    return QDir(qEnvironmentVariable("HOME")).filePath(QStringLiteral(".netrc"));
}

QString command_option(FileSelectionMode mode)
{
    switch (mode) {
    case FileSelectionMode::single_file:
        return QStringLiteral("fileselect.single_file.command");
    case FileSelectionMode::multiple_files:
        return QStringLiteral("fileselect.multiple_files.command");
    // Folder mode leaves the switch for the return below, so the function returns a value on each
    // path. Without a default label, a compiler can warn when a new mode is not handled.
    case FileSelectionMode::folder:
        break;
    }
    return QStringLiteral("fileselect.folder.command");
}

// "Choose-file 'prog' failed to start: {error}", with the hint for a
// program that is missing or not executable.
QString start_error(const QString &program, const QString &error)
{
    // Both values go into one arg() call, so a "%2" inside the program name is not taken for a
    // placeholder.
    QString text = QStringLiteral("Choose-file '%1' failed to start: %2").arg(program, error);
    if (error.endsWith(QLatin1String(": No such file or directory")) ||
        error.endsWith(QLatin1String(": Permission denied")))
        text += QStringLiteral("\n(Hint: Make sure '%1' exists and is executable)").arg(program);
    return text;
}

// Runs the command and waits for it without blocking the GUI; its
// standard output, or nothing when it did not run.
std::optional<QByteArray> run_chooser(const QStringList &command)
{
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    // finished() is not emitted for a program that could not be started, so without this handler
    // the loop would wait forever. A crash is followed by finished(), which is why other errors
    // are ignored here.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    TLOG_DEBUG(log::procs(), QStringLiteral("Executing: %1").arg(command.join(' ')));
    process.start(command.first(), command.mid(1));
    // A start that fails inside start() has already called quit(), which has no effect on a loop
    // that is not running yet. Entering exec() then would never return, so that case skips the
    // loop.
    if (process.state() != QProcess::NotRunning || process.error() != QProcess::FailedToStart)
        loop.exec();
    if (process.error() == QProcess::FailedToStart) {
        message::error(start_error(command.first(), process.errorString()));
        return std::nullopt;
    }
    // The process collects its output while the loop runs, so all of it can be read at the end.
    // The exit code is not looked at: a chooser that exits with 1 still has its output used.
    return process.readAllStandardOutput();
}

// Splits chooser output into paths, one per line, decoded as file names. "a\r\n\nb\n" first splits
// into "a\r", "", "b" and "", and ends up as "a" and "b".
QStringList lines_of(const QByteArray &data)
{
    QStringList lines = QFile::decodeName(data).split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    // QString() compares equal to an empty string, so this drops blank lines and the empty piece
    // after the final line feed.
    lines.removeAll(QString());
    return lines;
}

// Keeps the paths that exist and fit the mode, in their order, with a warning for each one
// dropped. The result may be empty.
QStringList validated(QStringList paths, FileSelectionMode mode)
{
    // The cut comes before the checks: given a missing file followed by an existing one,
    // single-file mode keeps the first, rejects it and returns an empty list.
    if (mode != FileSelectionMode::multiple_files && paths.size() > 1) {
        message::warning(QStringLiteral("More than one file/folder chosen, using only the first"));
        paths = paths.mid(0, 1);
    }
    QStringList result;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.exists()) {
            message::warning(QStringLiteral("Ignoring non-existent file '%1'").arg(path));
        } else if (mode == FileSelectionMode::folder && !info.isDir()) {
            message::warning(QStringLiteral("Expected folder but got file, ignoring '%1'").arg(path));
        } else if (mode != FileSelectionMode::folder && !info.isFile()) {
            message::warning(QStringLiteral("Expected file but got folder, ignoring '%1'").arg(path));
        } else {
            result << path;
        }
    }
    return result;
}

}  // namespace shared_detail

namespace d = shared_detail;

// Gives the URL in encoded form and without its password, for the question's url field. Text shown
// to the user goes through escaped_url instead.
QString question_url(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword | QUrl::FullyEncoded);
}

// Returns a question only when it is asked without blocking. With nullptr the matter is already
// settled: exactly one of the two actions has run before the return, so callers must have
// everything the actions use ready beforehand.
usertypes::Question *feature_permission(const QUrl &url, const QString &option, const QString &msg,
                                        const std::function<void()> &yes_action,
                                        const std::function<void()> &no_action,
                                        const AbortSignals &abort_on, bool blocking)
{
    // An invalid URL is passed on as no URL, so the option is looked up without one.
    const QVariant value = config::instance().get(option, url.isValid() ? std::optional<QUrl>(url)
                                                                      : std::nullopt);
    // Only the string "ask" leads to a question. Other values are read as a boolean, and a null
    // one ends in no_action.
    if (value.userType() != QMetaType::QString || value.toString() != QLatin1String("ask")) {
        if (value.toBool())
            yes_action();
        else
            no_action();
        return nullptr;
    }

    message::QuestionOptions options;
    options.abort_on = abort_on;
    // The url and option fields are filled only for a valid URL, since without one there is no
    // site that the answer could be tied to.
    if (url.isValid()) {
        options.text = QStringLiteral("Allow the website at <b>%1</b> to %2?").arg(d::escaped_url(url), msg);
        options.url = question_url(url);
        options.option = option;
    } else {
        options.text = QStringLiteral("Allow the website to %1?").arg(msg);
    }
    const QString title = QStringLiteral("Permission request");
    if (blocking) {
        const QVariant answer = message::ask(title, usertypes::PromptMode::yesno, options);
        // A question that ends without a yes or no gives a variant that is not a bool, and is
        // handled like a no.
        if (answer.userType() == QMetaType::Bool && answer.toBool())
            yes_action();
        else
            no_action();
        return nullptr;
    }
    return message::confirm_async(title, yes_action, options, no_action, no_action);
}

// Looks up a login without asking the user. A missing, unreadable or malformed file is only logged
// and gives nothing, the same result as a host without an entry.
std::optional<usertypes::UserPassword> netrc_credentials(const QUrl &url)
{
    if (qEnvironmentVariableIsEmpty("HOME"))
        return std::nullopt;
    const QString path = d::netrc_path();
    if (!QFileInfo::exists(path)) {
        TLOG_DEBUG(log::network(), QStringLiteral("No .netrc file found"));
        return std::nullopt;
    }
    netrc::Netrc file;
    try {
        file = netrc::Netrc::read(path);
    } catch (const netrc::ParseError &e) {
        TLOG_WARNING(log::network(), QStringLiteral("Error when parsing the netrc file: %1").arg(e.text()));
        return std::nullopt;
    } catch (const FileError &e) {
        TLOG_WARNING(log::network(), QStringLiteral("Unable to read the netrc file: %1").arg(e.text()));
        return std::nullopt;
    }
    std::optional<netrc::Entry> entry;
    // port() is -1 unless the URL names a port. For "example.org:8080" the entry
    // "example.org:8080" is tried first and then "example.org"; with no port in the URL only the
    // host is tried.
    if (url.port() != -1)
        entry = file.authenticators(QStringLiteral("%1:%2").arg(url.host()).arg(url.port()));
    if (!entry)
        entry = file.authenticators(url.host());
    if (!entry)
        return std::nullopt;
    return usertypes::UserPassword{entry->login, entry->password};
}

// Waits for the user's answer and does not consult the netrc file; a caller that wants both calls
// netrc_credentials itself. Nothing is returned when the question yields no credentials.
std::optional<usertypes::UserPassword> ask_authentication(const QUrl &url, const QString &realm,
                                                          const AbortSignals &abort_on)
{
    message::QuestionOptions options;
    options.abort_on = abort_on;
    // The realm is text sent by the server, so it is escaped before it goes into the rich text. An
    // empty one switches to a sentence that does not quote it.
    options.text = realm.isEmpty()
                       ? QStringLiteral("<b>%1</b> needs authentication").arg(d::escaped_url(url))
                       : QStringLiteral("<b>%1</b> says:<br/>%2").arg(d::escaped_url(url), html_escape(realm));
    return d::credentials(
        message::ask(QStringLiteral("Authentication required"), usertypes::PromptMode::user_pwd, options));
}

std::optional<usertypes::UserPassword> ask_proxy_authentication(const QString &proxy_host,
                                                                const AbortSignals &abort_on)
{
    message::QuestionOptions options;
    options.abort_on = abort_on;
    options.text =
        QStringLiteral("<b>%1</b> requires a username and password.").arg(html_escape(proxy_host));
    return d::credentials(message::ask(QStringLiteral("Proxy authentication required"),
                                       usertypes::PromptMode::user_pwd, options));
}

// Returns true when loading may go on despite the error. The setting is looked up for the request
// URL, not for the page that contains it.
bool ignore_certificate_error(const QUrl &request_url, const QUrl &first_party_url,
                              const usertypes::AbstractCertificateErrorWrapper &error,
                              const AbortSignals &abort_on)
{
    const QString setting =
        config::instance().get(QStringLiteral("content.tls.certificate_errors"), request_url).toString();
    const bool is_resource = first_party_url.isValid() &&
                             !first_party_url.matches(request_url, QUrl::RemoveScheme);
    // "ask" prompts for pages and resources, "ask-block-thirdparty" for pages only. Inside this
    // branch a resource therefore implies "ask", which is why the hint below can suggest the other
    // value.
    if (setting == QLatin1String("ask") ||
        (setting == QLatin1String("ask-block-thirdparty") && !is_resource)) {
        QString text;
        if (is_resource) {
            text = QStringLiteral("<p>Error while loading resource <b>%1</b><br/>on page <b>%2</b>:</p>")
                       .arg(d::escaped_url(request_url), d::escaped_url(first_party_url));
        } else {
            text = QStringLiteral("<p>Error while loading page <b>%1</b>:</p>").arg(d::escaped_url(request_url));
        }
        text += error.html();
        if (is_resource) {
            text += QStringLiteral(
                "<p><i>Consider reporting this to the website operator, or set "
                "<tt>content.tls.certificate_errors</tt> to <tt>ask-block-thirdparty</tt> to "
                "always block invalid resource loads.</i></p>");
        }
        text += QStringLiteral(
            "Do you want to ignore these errors and continue loading the page <b>insecurely</b>?");
        message::QuestionOptions options;
        options.text = text;
        options.default_value = false;
        options.abort_on = abort_on;
        const QVariant answer =
            message::ask(QStringLiteral("Certificate error"), usertypes::PromptMode::yesno, options);
        // Anything but an explicit yes, including a question that was aborted, rejects the
        // certificate.
        return answer.userType() == QMetaType::Bool && answer.toBool();
    }
    // The load is accepted without a question, but the error is still shown to the user.
    if (setting == QLatin1String("load-insecurely")) {
        message::error(QStringLiteral("Certificate error: %1").arg(error.text()));
        return true;
    }
    // Pages with this setting have returned above, so only resources get here. They are refused
    // with a log entry instead of a prompt; remaining setting values reach the final return with
    // no message.
    if (setting == QLatin1String("ask-block-thirdparty")) {
        TLOG_ERROR(log::network(), QStringLiteral("Certificate error in resource load: %1\n"
                                                  "  request URL:     %2\n"
                                                  "  first party URL: %3")
                                       .arg(error.text(), request_url.toDisplayString(),
                                            first_party_url.toDisplayString()));
    }
    return false;
}

// Shows the certificate's details and returns true only on an explicit yes. The fields are escaped
// because they become part of rich text.
bool present_client_certificate(const QString &host, const QString &subject, const QString &issuer,
                                const QString &serial, int matching, const AbortSignals &abort_on)
{
    QString text = QStringLiteral("<b>Subject:</b> %1<br/><b>Issuer:</b> %2<br/><b>Serial:</b> %3")
                       .arg(html_escape(subject), html_escape(issuer), html_escape(serial));
    // The user cannot pick between certificates, so the note tells them that the one shown is not
    // the only match.
    if (matching > 1) {
        text += QStringLiteral("<br/><br/><b>Note:</b> Multiple matching certificates were found, but "
                               "certificate selection is not implemented yet!");
    }
    message::QuestionOptions options;
    options.text = text;
    options.abort_on = abort_on;
    const QVariant answer = message::ask(QStringLiteral("Present client certificate to %1?").arg(host),
                                         usertypes::PromptMode::yesno, options);
    return answer.userType() == QMetaType::Bool && answer.toBool();
}

// Returns true only for a yes; a dismissed or aborted dialog looks the same to the caller as a no.
// The message comes from the page, so page_text escapes it and keeps its line breaks.
bool javascript_confirm(const QUrl &url, const QString &js_msg, const AbortSignals &abort_on)
{
    message::QuestionOptions options;
    options.text = QStringLiteral("From <b>%1</b>:<br/>%2").arg(d::escaped_url(url), d::page_text(js_msg));
    options.abort_on = abort_on;
    const QVariant answer =
        message::ask(QStringLiteral("Javascript confirm"), usertypes::PromptMode::yesno, options);
    return answer.userType() == QMetaType::Bool && answer.toBool();
}

// Returns nothing both when prompts are switched off and when the question gives no answer. An
// empty but non-null string is an answer and is returned as such.
std::optional<QString> javascript_prompt(const QUrl &url, const QString &js_msg,
                                         const QString &default_value, const AbortSignals &abort_on)
{
    if (!config::cache()[QStringLiteral("content.javascript.prompt")].toBool())
        return std::nullopt;
    message::QuestionOptions options;
    options.text = QStringLiteral("<b>%1</b> asks:<br/>%2").arg(d::escaped_url(url), d::page_text(js_msg));
    options.default_value = default_value;
    options.abort_on = abort_on;
    const QVariant answer =
        message::ask(QStringLiteral("Javascript prompt"), usertypes::PromptMode::text, options);
    if (answer.isNull())
        return std::nullopt;
    return answer.toString();
}

// Does nothing when alerts are switched off. Otherwise it returns once the question is over, and
// the answer is dropped because an alert has no result.
void javascript_alert(const QUrl &url, const QString &js_msg, const AbortSignals &abort_on)
{
    if (!config::cache()[QStringLiteral("content.javascript.alert")].toBool())
        return;
    message::QuestionOptions options;
    options.text = QStringLiteral("From <b>%1</b>:<br/>%2").arg(d::escaped_url(url), d::page_text(js_msg));
    options.abort_on = abort_on;
    message::ask(QStringLiteral("Javascript alert"), usertypes::PromptMode::alert, options);
}

// Runs the configured command in one of two ways: with "{}" in an argument the chooser writes its
// paths to a temporary file, otherwise to standard output. An empty list stands for nothing chosen
// as well as for a failure. Events are handled while the chooser runs, so other program state may
// change before this returns.
QStringList choose_file(FileSelectionMode mode)
{
    QStringList command = config::get(d::command_option(mode)).toStringList();
    // The search below starts at begin() + 1, which needs at least the program name in the list.
    if (command.isEmpty())
        return {};
    const bool uses_file =
        std::any_of(command.begin() + 1, command.end(), [](const QString &arg) { return arg.contains("{}"); });
    if (!uses_file) {
        const std::optional<QByteArray> output = d::run_chooser(command);
        return output ? d::validated(d::lines_of(*output), mode) : QStringList();
    }

    // Created for the owner only; removed when this returns, whatever
    // happened.
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("tarnwick-fileselect-XXXXXX")));
    if (!file.open()) {
        message::error(QStringLiteral("Failed to create a temporary file: %1").arg(file.errorString()));
        return {};
    }
    // Closing does not remove the file; it stays on disk under its name for the chooser until the
    // object is destroyed.
    file.close();
    // Starts at 1 to leave the program name untouched. An argument such as "--out={}" has just the
    // braces replaced by the path.
    for (int i = 1; i < command.size(); ++i)
        command[i].replace(QLatin1String("{}"), file.fileName());
    // Only success matters here: standard output is ignored in this mode, and run_chooser has
    // already reported a failed start.
    if (!d::run_chooser(command))
        return {};
    // Opened afresh by name, so that a file the chooser moved into place of the original is read
    // as well.
    QFile result(file.fileName());
    if (!result.open(QIODevice::ReadOnly)) {
        message::error(QStringLiteral("Failed to open tempfile %1 (%2)!").arg(file.fileName(), result.errorString()));
        return {};
    }
    return d::validated(d::lines_of(result.readAll()), mode);
}

}  // namespace tarn::shared
