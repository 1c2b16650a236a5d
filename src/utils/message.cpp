/*
 * Shows messages and asks questions through one global bridge, so callers need not know the user
 * interface. error(), warning() and info() write to the log and then to the bridge, which caches
 * messages until flush() and emits them as signals from then on. Questions are built and checked
 * by one helper and sent as a signal too, but are aborted rather than cached when nothing is
 * connected to it. Connections to a question must be made before it goes to the bridge, because it
 * may end during that call.
 */
#include "utils/message.h"

#include "utils/error.h"
#include "utils/log.h"
#include "utils/stacktrace.h"
#include "utils/utils.h"

#include <QMetaMethod>
#include <QRegularExpression>

#include <utility>

namespace tarn {
namespace message {

namespace message_detail {

// Logs the stack that led to a message. The stack text is only built when
// debug records are produced at all.
void log_stack(const QString &kind, const std::optional<QString> &stack)
{
    if (!log::message().enabled(log::Level::Debug))
        return;
    // Leave out this function and the message function that called it.
    const QString text = stack ? *stack : current_stack(2);
    // Both values go in with one arg() call, which replaces in a single pass, so a "%1" inside the
    // stack text stays as it is.
    TLOG_DEBUG(log::message(), QStringLiteral("Stack for %1 message:\n%2").arg(kind, text));
}

// The question has no parent, so the caller must arrange its deletion. Throws ProgrammingError
// when the options do not fit together or an abort signal cannot be connected.
usertypes::Question *build_question(const QString &title, usertypes::PromptMode mode,
                                    const QuestionOptions &options)
{
    // An option needs a yes/no question and a URL. Both checks come before the allocation, so a
    // throw here leaves nothing to free.
    if (!options.option.isEmpty()) {
        if (mode != usertypes::PromptMode::yesno)
            throw ProgrammingError(QStringLiteral("Can only 'option' with PromptMode.yesno"));
        if (options.url.isEmpty())
            throw ProgrammingError(QStringLiteral("Need 'url' given when 'option' is given"));
    }
    auto *question = new usertypes::Question;
    question->set_title(title);
    question->set_text(options.text);
    question->set_mode(mode);
    question->set_default_value(options.default_value);
    question->set_url(options.url);
    question->set_option(options.option);

    const QMetaObject *meta = question->metaObject();
    // The abort signals arrive as QMetaMethod values, so the slot is needed in that form too. Such
    // a connection is only checked at run time, which is why its result is tested below.
    const QMetaMethod abort = meta->method(meta->indexOfSlot("abort()"));
    for (const AbortSignal &abort_on : options.abort_on) {
        if (!QObject::connect(abort_on.sender, abort_on.signal, question, abort)) {
            // No caller has seen the question yet, so it can be deleted directly; that also ends
            // the connections made in earlier rounds.
            delete question;
            throw ProgrammingError(QStringLiteral("Can't abort a question on signal %1 of %2!")
                                       .arg(QString::fromLatin1(abort_on.signal.methodSignature()),
                                            abort_on.sender ? QString::fromLatin1(
                                                abort_on.sender->metaObject()->className())
                                                            : QStringLiteral("null")));
        }
    }
    return question;
}

void delete_when_completed(usertypes::Question *question)
{
    // Deletion waits for the event loop, so other slots connected to completed can still use the
    // question.
    QObject::connect(question, &usertypes::Question::completed, question, &QObject::deleteLater);
}

}  // namespace message_detail

// ---------------------------------------------------------------- bridge

GlobalMessageBridge::GlobalMessageBridge(QObject *parent) : QObject(parent)
{
    usertypes::register_metatypes();
}

void GlobalMessageBridge::show(usertypes::MessageLevel level, const QString &text,
                               const QString &replace, bool rich)
{
    if (m_connected)
        Q_EMIT show_message(level, text, replace, rich);
    else
        m_cache.append(Cached{level, text, replace, rich});
}

void GlobalMessageBridge::ask(usertypes::Question *question, bool blocking)
{
    if (!can_ask()) {
        error(QStringLiteral("Can't ask \"%1\" yet, so nothing was done").arg(question->title()));
        question->abort();
        return;
    }
    Q_EMIT ask_question(question, blocking);
}

bool GlobalMessageBridge::can_ask() const
{
    // Looks at the signal itself and not at m_connected: flush() alone does not make questions
    // possible.
    return isSignalConnected(QMetaMethod::fromSignal(&GlobalMessageBridge::ask_question));
}

void GlobalMessageBridge::flush()
{
    // Set before the replay, as show() would otherwise put each message back into the cache. The
    // exchange empties the cache first, so a second flush() repeats nothing.
    m_connected = true;
    const QVector<Cached> cached = std::exchange(m_cache, {});
    for (const Cached &message : cached)
        show(message.level, message.text, message.replace, message.rich);
}

GlobalMessageBridge &global_bridge()
{
    // Built at first use, so messages from early startup already have a bridge to wait in.
    static GlobalMessageBridge bridge;
    return bridge;
}

// ---------------------------------------------------------------- messages

void error(const QString &text, const std::optional<QString> &stack, const QString &replace,
           bool rich)
{
    // A given stack marks the error as coming from an exception and is logged in place of the
    // current one.
    message_detail::log_stack(stack ? QStringLiteral("error (from exception)")
                                    : QStringLiteral("error"),
                              stack);
    TLOG_ERROR(log::message(), text);
    global_bridge().show(usertypes::MessageLevel::error, text, replace, rich);
}

void warning(const QString &text, const QString &replace, bool rich)
{
    message_detail::log_stack(QStringLiteral("warning"), std::nullopt);
    TLOG_WARNING(log::message(), text);
    global_bridge().show(usertypes::MessageLevel::warning, text, replace, rich);
}

void info(const QString &text, const QString &replace, bool rich)
{
    TLOG_INFO(log::message(), text);
    global_bridge().show(usertypes::MessageLevel::info, text, replace, rich);
}

// ---------------------------------------------------------------- questions

QString rich_text(const QString &pattern, const QStringList &values)
{
    // Takes one or two digits, as many as it can: "%12" means value 12, not value 1 followed by a
    // 2. "%0" is no placeholder.
    static const QRegularExpression placeholder(QStringLiteral("%([1-9][0-9]?)"));
    QString result;
    int last = 0;
    auto it = placeholder.globalMatch(pattern);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const int index = match.captured(1).toInt() - 1;
        // A placeholder without a value stays in the text, because last does not move. For "%1 of
        // %3" with the single value "x", "%1" sets last to 2, "%3" has index 2 and is skipped, and
        // the tail " of %3" is added after the loop.
        if (index >= values.size())
            continue;
        result += pattern.midRef(last, match.capturedStart() - last);
        // Only the values are escaped; the pattern is copied as markup. Inserted values are not
        // scanned again, so a "%2" inside one is kept.
        result += html_escape(values.at(index));
        last = match.capturedEnd();
    }
    result += pattern.midRef(last);
    return result;
}

QVariant ask(const QString &title, usertypes::PromptMode mode, const QuestionOptions &options)
{
    usertypes::Question *question = message_detail::build_question(title, mode, options);
    // Tells a real answer from a question that ended without one, for which a null QVariant is
    // returned.
    bool answered = false;
    const QMetaObject::Connection connection = QObject::connect(
        question, &usertypes::Question::answered, [&answered] { answered = true; });
    // The answer is read right after this call, so the receiver of a blocking question must not
    // return before the question is done.
    global_bridge().ask(question, true);
    // The lambda refers to a local variable and must not outlive this function, while the question
    // lives on until its deferred deletion.
    QObject::disconnect(connection);
    const QVariant answer = answered ? question->answer() : QVariant();
    question->deleteLater();
    return answer;
}

void ask_async(const QString &title, usertypes::PromptMode mode,
               std::function<void(const QVariant &)> handler, const QuestionOptions &options)
{
    usertypes::Question *question = message_detail::build_question(title, mode, options);
    // The question is also the context object, so the connection and the stored handler go away
    // with it.
    QObject::connect(question, &usertypes::Question::answered, question, std::move(handler));
    message_detail::delete_when_completed(question);
    global_bridge().ask(question, false);
}

// The returned question deletes itself after completed, so the caller must not delete it, and a
// pointer kept for longer can go stale.
usertypes::Question *confirm_async(const QString &title, std::function<void()> yes_action,
                                   const QuestionOptions &options, std::function<void()> no_action,
                                   std::function<void()> cancel_action)
{
    usertypes::Question *question =
        message_detail::build_question(title, usertypes::PromptMode::yesno, options);
    // Each action is optional; an empty std::function is not connected, since calling it would
    // throw.
    if (yes_action)
        QObject::connect(question, &usertypes::Question::answered_yes, question,
                         std::move(yes_action));
    if (no_action)
        QObject::connect(question, &usertypes::Question::answered_no, question,
                         std::move(no_action));
    if (cancel_action)
        QObject::connect(question, &usertypes::Question::cancelled, question,
                         std::move(cancel_action));
    message_detail::delete_when_completed(question);
    global_bridge().ask(question, false);
    return question;
}

}  // namespace message
}  // namespace tarn
