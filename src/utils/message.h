#pragma once

// Messages and questions for the user, shown by whichever windows exist.
//
// Message texts are plain text. A caller that builds rich text must say so
// (`rich`) and escape everything it inserts (titles, URLs, file names).

#include "utils/usertypes.h"

#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <optional>

namespace tarn {
namespace message {

// Carries messages and questions from any code to the windows and the
// prompt queue.
class GlobalMessageBridge : public QObject
{
    Q_OBJECT

public:
    explicit GlobalMessageBridge(QObject *parent = nullptr);

    // Shows a message; until flush() was called the message is kept back.
    void show(tarn::usertypes::MessageLevel level, const QString &text,
              const QString &replace = QString(), bool rich = false);

    // Asks a question. With `blocking`, the receiver answers it before this
    // returns (it runs a nested event loop).
    // A question that nothing can show yet is refused with an error message
    // and aborted, never taken as an answer.
    void ask(tarn::usertypes::Question *question, bool blocking);
    // Whether something shows questions (a receiver of ask_question).
    bool can_ask() const;

    // Marks the bridge as connected and shows the kept-back messages in
    // order. Called by every window once its message view is connected.
    void flush();

    bool is_connected() const { return m_connected; }

Q_SIGNALS:
    // Messages with the same non-empty `replace` id replace each other.
    void show_message(tarn::usertypes::MessageLevel level, const QString &text,
                      const QString &replace, bool rich);
    // Receivers must use direct connections: a blocking question runs a
    // nested event loop inside the receiver.
    void ask_question(tarn::usertypes::Question *question, bool blocking);
    void prompt_done(tarn::usertypes::KeyMode mode);
    void mode_left(tarn::usertypes::KeyMode mode);
    void clear_messages();

private:
    struct Cached
    {
        tarn::usertypes::MessageLevel level;
        QString text;
        QString replace;
        bool rich;
    };

    bool m_connected = false;
    QVector<Cached> m_cache;
};

// The process-wide bridge.
GlobalMessageBridge &global_bridge();

// Shows an error. `stack` is the stack of a caught exception, if any;
// without it the current stack is logged (at debug level).
void error(const QString &text, const std::optional<QString> &stack = std::nullopt,
           const QString &replace = QString(), bool rich = false);
void warning(const QString &text, const QString &replace = QString(), bool rich = false);
void info(const QString &text, const QString &replace = QString(), bool rich = false);

// A signal that withdraws (aborts) a question when emitted.
struct AbortSignal
{
    const QObject *sender = nullptr;
    QMetaMethod signal;
};

// abort_signal(tab, &Tab::load_started)
template <typename Sender, typename Signal>
AbortSignal abort_signal(const Sender *sender, Signal signal)
{
    return AbortSignal{sender, QMetaMethod::fromSignal(signal)};
}

// Asking the user.
//
// Every question goes through the process-wide prompt queue, which shows it
// in every window (one question at a time) and delivers the answer:
//
//   - ask(): blocks (a nested event loop runs) until answered; returns the
//     answer or null when the user cancelled or the program aborted it.
//     Use it only where the caller must have the answer before it returns
//     (engine callbacks such as authentication or certificate errors).
//     A blocking question interrupts an asynchronous one being shown; that
//     one comes back afterwards. Without any window it is refused (an
//     error message, null).
//   - ask_async() / confirm_async(): return at once; the handler or action
//     runs later. Questions asked while another is shown (or before the
//     first window) wait in order.
//
// Answers by mode: yesno a bool; text a QString; user_pwd a
// usertypes::UserPassword; download a downloads::DownloadTarget
// (browser/downloadtargets.h); alert nothing.
//
// `abort_on` withdraws a question when a signal fires (the tab that asked
// closes, the page navigates away); an aborted question is hidden, or never
// shown when it was still waiting, and counts as no answer. With `option` and `url` set on a yesno question, the
// user may answer "always"/"never", which stores the answer in that boolean
// option for the URL's pattern.
//
// The title is always plain text. The text is always rich text, built with
// every inserted value (page titles, URLs, file names) escaped, e.g.
//   options.text = message::rich_text("<b>%1</b> asks:<br/>%2", {host, text});
struct QuestionOptions
{
    // Rich text.
    QString text;
    // yesno: null, true or false; text: a default text; user_pwd: a user name.
    QVariant default_value;
    QString url;
    // A boolean setting to set on "always"/"never"; yesno only, needs `url`.
    QString option;
    QVector<AbortSignal> abort_on;
};

// Rich text from a trusted `pattern` in which %1, %2, ... (up to %99) are
// replaced, in one pass, by the matching values HTML-escaped. For question
// texts and messages shown as rich text.
QString rich_text(const QString &pattern, const QStringList &values);

// Asks a blocking question and returns its answer, or null when it was
// cancelled or aborted.
QVariant ask(const QString &title, tarn::usertypes::PromptMode mode,
             const QuestionOptions &options = {});

// Asks without blocking; `handler` gets the answer. The question deletes
// itself once completed.
void ask_async(const QString &title, tarn::usertypes::PromptMode mode,
               std::function<void(const QVariant &)> handler,
               const QuestionOptions &options = {});

// Asks a yes/no question without blocking and runs the matching action. The
// question deletes itself once completed; it is returned so that the caller
// can abort it (hold it in a QPointer).
tarn::usertypes::Question *confirm_async(const QString &title, std::function<void()> yes_action,
                                         const QuestionOptions &options = {},
                                         std::function<void()> no_action = {},
                                         std::function<void()> cancel_action = {});

}  // namespace message
}  // namespace tarn
