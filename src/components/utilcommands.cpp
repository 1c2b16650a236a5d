// Commands that run other commands (later, repeatedly, with a count, once
// more), clear the messages, and the debugging commands.

#include "api/cmdutils.h"
#include "api/hook.h"
#include "api/debug.h"
#include "api/log.h"
#include "api/message.h"
#include "api/runners.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineUrlScheme>
#include <QWidget>

#include <csignal>
#include <stdexcept>

namespace tarn::utilcommands {

// Registers commands through static Registration objects; the work itself happens in the lambdas,
// when a command is invoked with a CommandCall. The wrapping commands take another command as text
// and pass it to api::runners: later and repeat through run_safely, run_with_count and
// repeat_command through run. Bad arguments are thrown as CommandError before anything is run. The
// debugging commands share one piece of state, the pointer behind key_tester(), and the object
// dump goes from all_objects() through dump_tree() to describe(). Objects at namespace scope are
// built in the order written, so the component object exists before the registrations below it.
static const api::hook::component utilcommands_component("utilcommands");

using api::cmdutils::ArgType;
using api::cmdutils::CommandCall;
using api::cmdutils::CommandError;
using api::cmdutils::Registration;
using api::cmdutils::check_overflow;
using api::cmdutils::register_command;
using api::cmdutils::Value;
namespace log = api::log;

// ---------------------------------------------------------------- running commands

// The number of milliseconds a duration stands for: decimal digits alone are
// milliseconds; otherwise hours, minutes and seconds ("1h30m", "1.5s",
// "2h 5s"), each with at most one decimal, in that order, blanks allowed
// between them. The result is a whole number, possibly too large for any
// integer type. Throws CommandError for a text that is neither.
double parse_duration(const QString &duration)
{
    // Digits alone must be handled first, because the pattern below demands a unit letter after
    // each number. "500" is 500 ms, while a lone "1.5" fits neither pattern and is refused.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (digits.match(duration).hasMatch())
        return duration.toDouble();

    // Each unit is optional, so this also matches an empty text, and blanks may stand where a unit
    // is left out: " 5s" and "5m " both match. The length check below turns those down.
    static const QRegularExpression parts(QStringLiteral(
        "^(?:([0-9]+(?:\\.[0-9])?)h)?[ \\t]*(?:([0-9]+(?:\\.[0-9])?)m)?[ \\t]*"
        "(?:([0-9]+(?:\\.[0-9])?)s)?$"));
    const QRegularExpressionMatch match = parts.match(duration);
    // Trimming must leave the length unchanged. That refuses outer blanks and also a final line
    // break, which "$" would let through.
    const QString trimmed = duration.trimmed();
    if (!match.hasMatch() || trimmed.isEmpty() || trimmed.size() != duration.size())
        throw CommandError(
            QStringLiteral("Invalid duration: %1 - expected XhYmZs or a number of milliseconds")
                .arg(duration));

    // In tenths of a unit, so that "0.3m" is exactly 18000 ms.
    auto tenths = [&](int group) {
        // A unit that was not typed is captured as an empty string and counts as zero.
        const QString number = match.captured(group);
        if (number.isEmpty())
            return 0.0;
        // The pattern allows at most one decimal, so removing the point multiplies by ten without
        // any rounding: "1.5" becomes 15. Without a point the factor is applied directly, so "2"
        // becomes 20.
        const int point = number.indexOf(QLatin1Char('.'));
        return point < 0 ? number.toDouble() * 10 : QString(number).remove(point, 1).toDouble();
    };
    // The factors are milliseconds per tenth of an hour, a minute and a second. "1h30m" gives 10 *
    // 360000 + 300 * 6000 = 5400000.
    return tenths(1) * 360000 + tenths(2) * 6000 + tenths(3) * 100;
}

// maxsplit(1) goes with the two positionals: the duration first, then the rest of the line as one
// command text with its own arguments. repeat and run_with_count are declared the same way.
static const Registration later_command(
    register_command("later",
                     [](const CommandCall &call) {
                         // An invalid duration throws here, before a timer has been created.
                         const double ms = parse_duration(call.text("duration"));
                         // The range check has to come before the cast to int below, since
                         // converting a double that is out of range for int is undefined
                         // behaviour.
                         check_overflow(ms, QStringLiteral("int"));
                         // The command returns at once and the application object owns the waiting
                         // timer, so one that has not fired is destroyed with the application. The
                         // object name makes it recognisable in debug_all_objects, as QTimer
                         // "later".
                         auto *timer = new QTimer(QCoreApplication::instance());
                         timer->setObjectName(QStringLiteral("later"));
                         timer->setSingleShot(true);
                         timer->setInterval(static_cast<int>(ms));
                         // The window id and the command are captured by value because the
                         // CommandCall is only borrowed for the duration of this lambda. With the
                         // timer as context, the connection ends together with it.
                         QObject::connect(timer, &QTimer::timeout, timer,
                                          [timer, win_id = call.win_id(),
                                           command = call.text("command")] {
                                              // Scheduled before the command runs, so the timer
                                              // goes away however the command ends. The deletion
                                              // itself waits for the event loop, which keeps the
                                              // captured values valid during the call below.
                                              timer->deleteLater();
                                              api::runners::run_safely(win_id, command);
                                          });
                         timer->start();
                     })
        .desc("Execute a command after some time.")
        .maxsplit(1)
        .no_cmd_split()
        .no_replace_variables()
        .pos("duration", ArgType::text(),
             "Duration to wait in format XhYmZs or a number for milliseconds.")
        .pos("command", ArgType::text(), "The command to run, with optional args.")
        .value("win_id", Value::win_id));

static const Registration repeat_command(
    register_command("repeat",
                     [](const CommandCall &call) {
                         // Held in 64 bits so that multiplying by the count is done in 64-bit
                         // arithmetic. "repeat 3" with a count of 2 runs the command 6 times.
                         qint64 times = call.integer("times");
                         if (call.count())
                             times *= *call.count();
                         // Tested on the product, so a negative 'times' is caught with or without
                         // a count. Zero is accepted and runs nothing.
                         if (times < 0)
                             throw CommandError(
                                 QStringLiteral("A negative count doesn't make sense."));
                         const QString command = call.text("command");
                         for (qint64 i = 0; i < times; ++i)
                             api::runners::run_safely(call.win_id(), command);
                     })
        .desc("Repeat a given command.")
        .maxsplit(1)
        .no_cmd_split()
        .no_replace_variables()
        .pos("times", ArgType::integer(), "How many times to repeat.")
        .pos("command", ArgType::text(), "The command to run, with optional args.")
        .value("win_id", Value::win_id)
        .value("count", Value::count, 1, "Multiplies with 'times' when given."));

static const Registration run_with_count_command(
    register_command("run_with_count",
                     [](const CommandCall &call) {
                         // One factor is widened first so that the product is computed in 64 bits:
                         // 100000 * 100000 would not fit in an int. The own count defaults to 1,
                         // which passes count_arg on unchanged.
                         const qint64 count =
                             qint64(call.integer("count_arg")) * call.integer("count");
                         // Must stay ahead of the narrowing cast in the run() call, which would
                         // otherwise pass on a different number.
                         check_overflow(count, QStringLiteral("int"));
                         // Unlike repeat, this runs the command once and leaves the meaning of the
                         // count to it.
                         api::runners::run(call.win_id(), call.text("command"),
                                           static_cast<int>(count));
                     })
        .desc("Run a command with the given count.")
        .maxsplit(1)
        .no_cmd_split()
        .no_replace_variables()
        .pos("count_arg", ArgType::integer(), "The count to pass to the command.")
        .pos("command", ArgType::text(), "The command to run, with optional args.")
        .value("win_id", Value::win_id)
        .value("count", Value::count, 1, "The count that run_with_count itself received."));

static const Registration repeat_command_command(
    register_command("repeat_command",
                     [](const CommandCall &call) {
                         // The last command is looked up for the calling window and held by value,
                         // so its text stays valid while the command runs again.
                         const std::optional<api::runners::LastCommand> last =
                             api::runners::last_command(call.win_id());
                         if (!last)
                             throw CommandError(QStringLiteral("You didn't do anything yet."));
                         // A count given now replaces the remembered one; they are not multiplied.
                         // After a command run with count 5, repeating it plainly passes 5 and
                         // repeating it with count 2 passes 2.
                         api::runners::run(call.win_id(), last->text,
                                           call.count() ? call.count() : last->count);
                     })
        .desc("Repeat the last executed command.")
        .value("win_id", Value::win_id)
        .value("count", Value::count, 1, "Which count to pass the command."));

// ---------------------------------------------------------------- messages and version

static const Registration clear_messages_command(
    register_command("clear_messages",
                     [](const CommandCall &) { api::message::clear_messages(); })
        .desc("Clear all message notifications."));

static const Registration version_command(
    register_command("version",
                     [](const CommandCall &call) {
                         // The version page is an internal page; without the
                         // scheme it would be an error page.
                         if (QWebEngineUrlScheme::schemeByName(QByteArrayLiteral("tarn"))
                                 .name()
                                 .isEmpty())
                             throw CommandError(QStringLiteral(
                                 "The version page (tarn://version/) is not supported in this "
                                 "version yet"));
                         // Refused before the page is opened, so a call with --paste has no
                         // partial effect.
                         if (call.flag("paste"))
                             throw CommandError(QStringLiteral(
                                 "Pasting the version report is not supported in this version "
                                 "yet"));
                         // Opening goes through the ordinary open command in the calling window
                         // instead of creating a tab here.
                         api::runners::run(call.win_id(),
                                           QStringLiteral("open --tab tarn://version/"));
                     })
        .desc("Show version information.")
        .flag("paste", ArgType::boolean(), false,
              "Also send the version report to the paste service.")
        .value("win_id", Value::win_id));

// ---------------------------------------------------------------- debugging

static const Registration debug_crash_command(
    register_command("debug_crash",
                     [](const CommandCall &call) {
                         // 'kind' defaults to "exception", so a plain debug_crash skips this
                         // branch and reaches the throw at the end.
                         if (call.text("kind") == QLatin1String("segfault")) {
                             std::raise(SIGSEGV);
                             // Only reached when the signal is ignored.
                             throw CommandError(QStringLiteral("Segfault failed"));
                         }
                         // A plain std::runtime_error on purpose: handlers that catch CommandError
                         // do not match it, so it is not treated as an ordinary command failure
                         // there.
                         throw std::runtime_error("Forced crash");
                     })
        .desc("Crash for debugging purposes.")
        .debug()
        .opt("kind", ArgType::text(), QStringLiteral("exception"),
             "Either 'exception' or 'segfault'.")
        .choices({QStringLiteral("exception"), QStringLiteral("segfault")}));

// Shows the key sequence of every key pressed into it, one per line.
class KeyTesterWidget : public QWidget
{
public:
    KeyTesterWidget()
    {
        setObjectName(QStringLiteral("key-tester"));
        setWindowTitle(QStringLiteral("Key tester"));
        // Closing the window deletes it, which in turn clears the QPointer in key_tester(). The
        // widget must therefore be created with new.
        setAttribute(Qt::WA_DeleteOnClose);
        // The outer widget has to hold the focus, since its keyPressEvent() does the recording.
        // The text view gets NoFocus below, so clicking on it does not draw the keys away.
        setFocusPolicy(Qt::StrongFocus);
        m_text = new QPlainTextEdit(this);
        m_text->setReadOnly(true);
        m_text->setFocusPolicy(Qt::NoFocus);
        m_text->setPlaceholderText(QStringLiteral("Press keys to see their key sequences."));
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(m_text);
        resize(300, 300);
    }

    // The key sequences shown, oldest first.
    QStringList lines() const
    {
        // Splitting an empty string would give a list with one empty entry, so the case before the
        // first key press is handled separately.
        const QString text = m_text->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

protected:
    // The base implementation is not called, because it would mark the event as ignored. Each
    // append starts a new paragraph, which is what lines() splits on.
    void keyPressEvent(QKeyEvent *event) override
    {
        m_text->appendPlainText(api::debug::key_text(*event));
    }

private:
    QPlainTextEdit *m_text;
};

// Returns a reference so that debug_keytester can store a new widget in it. The QPointer turns
// null by itself when the widget is deleted, also when the user closes the window by hand.
QPointer<KeyTesterWidget> &key_tester()
{
    static QPointer<KeyTesterWidget> widget;
    return widget;
}

static const Registration debug_keytester_command(
    register_command("debug_keytester",
                     [](const CommandCall &) {
                         QPointer<KeyTesterWidget> &widget = key_tester();
                         // The command is a toggle: with a tester open it only closes it, so at
                         // most one is tracked at a time.
                         if (widget) {
                             widget->close();
                             return;
                         }
                         // Created without a parent, so it is a window of its own and nothing but
                         // closing it releases it.
                         widget = new KeyTesterWidget;
                         widget->show();
                         widget->activateWindow();
                         // Key events go to the focus widget of the active window, hence both the
                         // activation and the focus request.
                         widget->setFocus();
                     })
        .desc("Show a keytester widget.")
        .debug());

// The class name comes from the meta-object, so a class without Q_OBJECT appears under its nearest
// base that has one. KeyTesterWidget is shown as QWidget "key-tester".
QString describe(const QObject &object)
{
    QString text = QString::fromLatin1(object.metaObject()->className());
    // Unnamed objects get the class name alone, without an empty pair of quotes.
    if (!object.objectName().isEmpty())
        text += QStringLiteral(" \"%1\"").arg(object.objectName());
    return text;
}

// One line per object, indented by depth; `count` grows by the objects seen.
void dump_tree(const QObject &object, int depth, QStringList &lines, int &count)
{
    // The object counts itself before its children, and the same counter and list are passed down,
    // so parents are listed directly above their subtrees.
    ++count;
    // Four blanks per level; all_objects() starts at depth 1, which leaves its headings alone at
    // the left margin.
    lines << QString(depth * 4, QLatin1Char(' ')) + describe(object);
    for (const QObject *child : object.children())
        dump_tree(*child, depth + 1, lines, count);
}

QString all_objects()
{
    // Each section is collected first because its heading, which is placed above the lines,
    // contains the final count.
    QStringList widget_lines;
    int widget_count = 0;
    for (const QWidget *widget : QApplication::topLevelWidgets())
        dump_tree(*widget, 1, widget_lines, widget_count);

    QStringList object_lines;
    int object_count = 0;
    // There may be no application object, in which case the second section stays empty with a
    // count of 0.
    if (const QObject *app = QCoreApplication::instance()) {
        for (const QObject *child : app->children()) {
            // Widgets are the subject of the first section, so only the other direct children of
            // the application start a tree here.
            if (!child->isWidgetType())
                dump_tree(*child, 1, object_lines, object_count);
        }
    }

    QStringList lines;
    lines << QStringLiteral("Qt widgets - %1 objects:").arg(widget_count) << widget_lines
          << QStringLiteral("Qt objects - %1 objects:").arg(object_count) << object_lines;
    return lines.join(QLatin1Char('\n'));
}

// The dump is logged as a single message with line breaks in it, not as one message per object.
static const Registration debug_all_objects_command(
    register_command("debug_all_objects",
                     [](const CommandCall &) { TLOG_INFO(log::misc(), all_objects()); })
        .desc("Print a list of all objects to the debug log.")
        .debug());

static const Registration debug_cache_stats_command(
    register_command("debug_cache_stats",
                     [](const CommandCall &) {
                         // One log message per cache; without any cache nothing is logged.
                         for (const api::debug::CacheInfo &info : api::debug::cache_infos()) {
                             TLOG_INFO(log::misc(),
                                       QStringLiteral("%1: hits=%2, misses=%3, maxsize=%4, "
                                                      "currsize=%5")
                                           .arg(info.name)
                                           .arg(info.hits)
                                           .arg(info.misses)
                                           .arg(info.maxsize)
                                           .arg(info.currsize));
                         }
                     })
        .desc("Print LRU cache stats.")
        .debug());

static const Registration debug_set_fake_clipboard_command(
    register_command("debug_set_fake_clipboard",
                     [](const CommandCall &call) {
                         // The option's default is an invalid QVariant, so leaving the text out is
                         // a request of its own: it switches clipboard logging on instead of
                         // storing something.
                         if (call.has("text"))
                             api::debug::set_fake_clipboard(call.text("text"));
                         else
                             api::debug::set_log_clipboard(true);
                     })
        .desc("Put data into the fake clipboard and enable logging, used for tests.")
        .debug()
        .opt("text", ArgType::text(), QVariant(), "The text to put into the fake clipboard."));

}  // namespace tarn::utilcommands
