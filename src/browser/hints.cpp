/*
 * Puts short labels on page elements and acts on the one that is picked. start() checks the
 * request, stores a fresh HintContext and asks the page for elements; the answer reaches
 * start_hinting(), which chooses strings, builds labels, binds the strings in the key parser and
 * enters hint mode. Typing then narrows the labels through handle_partial_key() or filter_hints(),
 * and fire() hands the picked element to act(). m_context is the shared state: null means no
 * session, a context without an overlay means the search is still running.
 */
#include "browser/hints.h"

#include "browser/browsertab.h"
#include "browser/history.h"
#include "browser/qtnetworkdownloads.h"
#include "browser/webelem.h"
#include "commands/cmdexc.h"
#include "commands/command.h"
#include "commands/parser.h"
#include "config/config.h"
#include "config/stylesheet.h"
#include "keyinput/modeman.h"
#include "keyinput/modeparsers.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/statusbar/command.h"
#include "mainwindow/tabbedbrowser.h"
#include "utils/clipboard.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/objreg.h"
#include "utils/utils.h"

#include <QColor>
#include <QFile>
#include <QTextCodec>
#include <QEvent>
#include <QLabel>
#include <QRegularExpression>

#include <QVector>

#include <algorithm>

namespace tarn::hints {

// Writes number in a positional system whose digits are chars, with the first character as zero.
// For "abc", 7 gives 7 % 3 = 1 ("b"), then 2 ("c"), so "cb"; with digits = 3 it is padded to
// "acb". chars must not be empty.
QString number_to_hint_str(int number, const QString &chars, int digits)
{
    const int base = chars.size();
    QString result;
    // The body has to run once even for 0, which is a single digit and not an empty string.
    do {
        result.prepend(chars.at(number % base));
        number /= base;
    } while (number > 0);
    if (result.size() < digits)
        result.prepend(QString(digits - result.size(), chars.at(0)));
    return result;
}

// Finds the shortest length whose combinations cover count, but not below min_chars. For 30 hints
// and 9 characters, 9 is too few and 81 is enough, so the length is 2. The alphabet needs at least
// two characters, since the capacity of a single one would not grow.
int needed_chars(int count, int alphabet_size, int min_chars)
{
    int needed = 1;
    qint64 capacity = alphabet_size;
    while (capacity < count) {
        capacity *= alphabet_size;
        ++needed;
    }
    return std::max(needed, min_chars);
}

// All strings get the same length, so none can be the beginning of another. Twelve hints over the
// digits with min_chars 1 run from "00" to "11".
QStringList hint_strings_linear(int count, const QString &chars, int min_chars)
{
    const int needed = needed_chars(count, chars.size(), min_chars);
    QStringList strings;
    strings.reserve(count);
    for (int i = 0; i < count; ++i)
        strings << number_to_hint_str(i, chars, needed);
    return strings;
}

// Uses up spare combinations by making some strings one character shorter, then mixes the order.
// With "abc", 5 hints and min_chars 1 the steps below give "a", "b", "ca", "cb", "cc" and finally
// "a", "cb", "b", "cc", "ca".
QStringList hint_strings_scattered(int count, const QString &chars, int min_chars)
{
    const int base = chars.size();
    const int needed = needed_chars(count, base, min_chars);
    int short_count = 0;
    // Shorter strings are possible only if they still meet min_chars and have at least one
    // character.
    if (needed > min_chars && needed > 1) {
        qint64 capacity = 1;
        for (int i = 0; i < needed; ++i)
            capacity *= base;
        // A short string uses up the base long ones that begin with it and gives one back, a net
        // cost of base - 1. In the example 9 - 5 = 4 spare combinations pay for 4 / 2 = 2 short
        // strings.
        short_count = static_cast<int>((capacity - count) / (base - 1));
    }
    const int long_count = count - short_count;

    QStringList ordered;
    ordered.reserve(count);
    if (needed > 1) {
        for (int i = 0; i < short_count; ++i)
            ordered << number_to_hint_str(i, chars, needed - 1);
    }
    // Skips the long strings that begin with a short one, which keeps the set free of prefixes.
    // With 2 short strings in base 3, numbers 0 to 5 begin with "a" or "b", so the long ones start
    // at 6, "ca".
    const int start = short_count * base;
    for (int i = start; i < start + long_count; ++i)
        ordered << number_to_hint_str(i, chars, needed);

    QStringList spread;
    spread.reserve(count);
    // Picking every base-th string makes neighbouring elements tend to start with different
    // characters, so one key press thins out a crowded spot.
    for (int bucket = 0; bucket < base; ++bucket) {
        for (int i = bucket; i < ordered.size(); i += base)
            spread << ordered.at(i);
    }
    return spread;
}

QStringList HintContext::get_args(const QString &url) const
{
    QStringList result;
    result.reserve(args.size());
    // Each word is copied because replace() changes it in place, and the stored args are needed
    // again for the next hint of a rapid run. The words were split beforehand, so whatever the URL
    // contains stays in its word.
    for (QString arg : args)
        result << arg.replace(QLatin1String("{hint-url}"), url);
    return result;
}

QStringList hint_strings(int count, const QString &mode)
{
    const int min_chars = config::cache()[QStringLiteral("hints.min_chars")].toInt();
    // Number mode ignores both hints.chars and hints.scatter, so its labels count up in the order
    // of the elements.
    if (mode == QLatin1String("number"))
        return hint_strings_linear(count, QStringLiteral("0123456789"), min_chars);
    const QString chars = config::cache()[QStringLiteral("hints.chars")].toString();
    if (config::cache()[QStringLiteral("hints.scatter")].toBool())
        return hint_strings_scattered(count, chars, min_chars);
    return hint_strings_linear(count, chars, min_chars);
}

void WordHinter::ensure_initialized(const QString &path)
{
    // The word list is kept as long as the path stays the same; edits to the file itself are not
    // noticed. A list that came out empty is read again on the next call.
    if (!m_words.isEmpty() && path == m_dictionary)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw HintingError(QStringLiteral("Word hints requires reading the file at %1: %2")
                               .arg(path, file.errorString()));
    // The converter state counts invalid sequences, which toUnicode() would otherwise replace
    // without a word.
    const QByteArray data = file.readAll();
    QTextCodec::ConverterState state;
    const QString text =
        QTextCodec::codecForName("UTF-8")->toUnicode(data.constData(), data.size(), &state);
    if (state.invalidChars > 0)
        throw HintingError(
            QStringLiteral("Word hints expects the file at %1 to be encoded as UTF-8: %2")
                .arg(path, QStringLiteral("invalid byte sequence")));
    QSet<QString> words;
    static const QRegularExpression letters_only(QStringLiteral("^[a-z]+$"));
    for (QString line : text.split(QLatin1Char('\n'))) {
        int end = line.size();
        // Only trailing space is cut, such as the "\r" of Windows line ends. Leading space makes
        // the line fail the letters-only test below.
        while (end > 0 && line.at(end - 1).isSpace())
            --end;
        line = line.left(end).toLower();
        if (line.isEmpty() || line.size() > 4 || !letters_only.match(line).hasMatch())
            continue;
        // A longer word pushes out its beginnings read earlier: "car" goes when "cart" comes. In
        // the opposite order both stay, and the clash test in hint() keeps them from being used
        // together.
        for (int i = 1; i <= line.size(); ++i)
            words.remove(line.left(i));
        words.insert(line);
    }
    // Both members are set only at the end, so a throw above leaves the previous list and its path
    // in place.
    m_words = words;
    m_dictionary = path;
}

// Looks at the first run of three or more letters and at no later one. "2 Login now" gives
// "login", but "Read stories" gives nothing because "Read" has only 4 letters.
std::optional<QString> WordHinter::extract_tag_word(const QString &text)
{
    static const QRegularExpression run(QStringLiteral("[A-Za-z]{3,}"));
    const QRegularExpressionMatch match = run.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString word = match.captured(0);
    if (word.size() < 5 || word.size() > 7)
        return std::nullopt;
    return word.toLower();
}

QStringList WordHinter::tag_words_to_hints(const QString &tag,
                                           const QHash<QString, QString> &attributes,
                                           const QString &text)
{
    // Without a slash lastIndexOf() is -1 and the whole value is kept. "/img/banner.png" becomes
    // "banner.png", from which "banner" is taken later.
    const auto last_segment = [](const QString &value) {
        return value.mid(value.lastIndexOf(QLatin1Char('/')) + 1);
    };
    // The order of the sources is the order of preference, as hint() takes the first word that
    // does not clash. Tags not named below yield no words and get one from the dictionary.
    QStringList sources;
    const auto attr = [&](const QString &name) {
        if (attributes.contains(name))
            sources << attributes.value(name);
    };
    if (tag == QLatin1String("img")) {
        attr(QStringLiteral("alt"));
        attr(QStringLiteral("title"));
        if (attributes.contains(QStringLiteral("src")))
            sources << last_segment(attributes.value(QStringLiteral("src")));
    } else if (tag == QLatin1String("a")) {
        attr(QStringLiteral("title"));
        if (attributes.contains(QStringLiteral("href")))
            sources << last_segment(attributes.value(QStringLiteral("href")));
        sources << text;
    } else if (tag == QLatin1String("input") || tag == QLatin1String("textarea")) {
        attr(QStringLiteral("name"));
        attr(QStringLiteral("placeholder"));
    } else if (tag == QLatin1String("button")) {
        sources << text;
    }
    QStringList words;
    for (const QString &source : qAsConst(sources)) {
        if (source.isEmpty())
            continue;
        if (const std::optional<QString> word = extract_tag_word(source))
            words << *word;
    }
    return words;
}

// Returns one word per element, in the same order, trying the element's own words before the
// dictionary. It throws when the dictionary runs out, and start_hinting() then falls back to
// letters.
QStringList WordHinter::hint(const QVector<browsertab::ElementPtr> &elements)
{
    QStringList used;
    // Equal words and beginnings clash in both directions. With "car" and "cart" both in use,
    // typing "car" would already complete the first.
    const auto clashes = [&used](const QString &word) {
        return std::any_of(used.cbegin(), used.cend(), [&word](const QString &other) {
            return other.startsWith(word) || word.startsWith(other);
        });
    };
    // The position is shared by all elements and only moves forward. A word passed over clashed
    // with one in use, and since used only grows, it would clash again.
    auto next_word = m_words.cbegin();
    for (const browsertab::ElementPtr &element : elements) {
        QHash<QString, QString> attributes;
        for (const QString &name : element->attribute_names())
            attributes.insert(name, element->attribute(name).value_or(QString()));
        std::optional<QString> chosen;
        for (const QString &word :
             tag_words_to_hints(element->tag_name(), attributes, element->text())) {
            if (!clashes(word)) {
                chosen = word;
                break;
            }
        }
        while (!chosen && next_word != m_words.cend()) {
            if (!clashes(*next_word))
                chosen = *next_word;
            ++next_word;
        }
        if (!chosen)
            throw HintingError(QStringLiteral("Not enough words in the dictionary."));
        used << *chosen;
    }
    return used;
}

namespace hints_detail {

using commands::CommandError;

// The status text of each target, in the order :hint lists them.
const QList<QPair<QString, QString>> &target_texts()
{
    // This one table feeds the choices of the command, the check in start() and the status text,
    // so a target missing here is refused before act() sees it.
    static const QList<QPair<QString, QString>> texts = {
        {QStringLiteral("normal"), QStringLiteral("Follow hint")},
        {QStringLiteral("current"), QStringLiteral("Follow hint in current tab")},
        {QStringLiteral("tab"), QStringLiteral("Follow hint in new tab")},
        {QStringLiteral("tab-fg"), QStringLiteral("Follow hint in foreground tab")},
        {QStringLiteral("tab-bg"), QStringLiteral("Follow hint in background tab")},
        {QStringLiteral("window"), QStringLiteral("Follow hint in new window")},
        {QStringLiteral("yank"), QStringLiteral("Yank hint to clipboard")},
        {QStringLiteral("yank-primary"), QStringLiteral("Yank hint to primary selection")},
        {QStringLiteral("run"), QStringLiteral("Run a command on a hint")},
        {QStringLiteral("fill"), QStringLiteral("Set hint in commandline")},
        {QStringLiteral("hover"), QStringLiteral("Hover over a hint")},
        {QStringLiteral("right-click"), QStringLiteral("Right-click hint")},
        {QStringLiteral("download"), QStringLiteral("Download hint")},
        {QStringLiteral("userscript"), QStringLiteral("Call userscript via hint")},
        {QStringLiteral("spawn"), QStringLiteral("Spawn command via hint")},
        {QStringLiteral("delete"), QStringLiteral("Delete an element")},
    };
    return texts;
}

QString target_text(const QString &target)
{
    for (const auto &entry : target_texts()) {
        if (entry.first == target)
            return entry.second;
    }
    return QString();
}

QStringList target_names()
{
    QStringList names;
    for (const auto &entry : target_texts())
        names << entry.first;
    return names;
}

// For these targets act() resolves the URL up front and may add it to the history. "download" is
// left out and resolves its link in its own branch, so add_history has no effect on it.
bool is_url_target(const QString &target)
{
    static const QStringList url_targets = {QStringLiteral("yank"), QStringLiteral("yank-primary"),
                                            QStringLiteral("run"), QStringLiteral("fill"),
                                            QStringLiteral("spawn")};
    return url_targets.contains(target);
}

bool rapid_allowed(const QString &target)
{
    static const QStringList allowed = {
        QStringLiteral("normal"), QStringLiteral("current"), QStringLiteral("tab-bg"),
        QStringLiteral("window"), QStringLiteral("run"), QStringLiteral("hover"),
        QStringLiteral("userscript"), QStringLiteral("spawn"), QStringLiteral("download"),
        QStringLiteral("yank"), QStringLiteral("yank-primary")};
    // A tab opened in the foreground would take the hinted page out of view after the first hint,
    // so "tab" qualifies only while tabs open in the background.
    if (target == QLatin1String("tab"))
        return config::cache()[QStringLiteral("tabs.background")].toBool();
    return allowed.contains(target);
}

bool takes_args(const QString &target)
{
    return target == QLatin1String("userscript") || target == QLatin1String("spawn") ||
           target == QLatin1String("run") || target == QLatin1String("fill");
}

keyinput::HintKeyParser *hint_parser(int win_id)
{
    // The cast gives null if the mode has a parser of another type, which update_parser_bindings()
    // tests for.
    return qobject_cast<keyinput::HintKeyParser *>(
        modeman::instance(win_id).parser(usertypes::KeyMode::hint));
}

// The style of all labels, set once on the overlay holding them.
const QString &label_stylesheet()
{
    static const QString stylesheet = QStringLiteral(
        "QLabel {"
        " background-color: {{ conf.colors.hints.bg }};"
        " color: {{ conf.colors.hints.fg }};"
        " font: {{ conf.fonts.hints }};"
        " border: {{ conf.hints.border }};"
        " border-radius: {{ conf.hints.radius }}px;"
        " padding-top: {{ conf.hints.padding.top }}px;"
        " padding-left: {{ conf.hints.padding.left }}px;"
        " padding-right: {{ conf.hints.padding.right }}px;"
        " padding-bottom: {{ conf.hints.padding.bottom }}px;"
        " }");
    return stylesheet;
}

// A transparent widget over the whole tab holding the labels; mouse events
// go through it to the page.
class LabelOverlay : public QWidget
{
public:
    explicit LabelOverlay(QWidget *tab) : QWidget(tab)
    {
        setObjectName(QStringLiteral("HintOverlay"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(tab->rect());
        stylesheet::set_register(this, label_stylesheet());
        // The overlay is not in a layout, so it has to watch the tab's resize events to keep
        // covering it. Qt drops the filter by itself when the overlay is destroyed.
        tab->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(static_cast<QWidget *>(watched)->rect());
        // The tab still has to handle the resize itself.
        return false;
    }
};

// Runs the command named by the first word with the other words as its
// arguments, as they are: nothing in them is split again, so a word taken
// from a page can never start another command.
void run_words(int win_id, const QStringList &words)
{
    if (words.isEmpty())
        return;
    QString name = words.first();
    // All leading colons are dropped, so "open", ":open" and "::open" name the same command.
    while (name.startsWith(QLatin1Char(':')))
        name.remove(0, 1);
    const commands::Command *command = commands::find(name);
    if (!command)
        throw HintingError(QStringLiteral("%1: no such command").arg(name));
    try {
        // The first word is the name, so only the words after it are passed on. Errors from the
        // command are shown here, while an unknown name is thrown to the caller.
        command->run(win_id, words.mid(1));
    } catch (const Error &error) {
        message::error(error.text());
    }
}

void set_command_text(int win_id, const QString &text)
{
    auto *command = objreg::get_as<statusbar::Command>(QStringLiteral("status-command"),
                                                       objreg::Options::in_window(win_id));
    if (!command)
        throw HintingError(QStringLiteral("No command line in this window"));
    command->set_cmd_text(text);
}

HintManager &manager(const commands::CommandCall &call)
{
    auto *receiver = call.receiver_as<HintManager>();
    if (!receiver)
        throw ProgrammingError(QStringLiteral("%1 called without a hint manager")
                                   .arg(call.command().name()));
    return *receiver;
}

const commands::Registration hint_command(
    commands::declare("hint",
                      [](const commands::CommandCall &call) {
                          // An empty mode counts as not given, which makes start() use hints.mode.
                          std::optional<QString> mode;
                          if (call.has(QStringLiteral("mode")) && !call.text(QStringLiteral("mode")).isEmpty())
                              mode = call.text(QStringLiteral("mode"));
                          // start() takes the arguments as one string and splits them itself,
                          // hence the join.
                          manager(call).start(call.text(QStringLiteral("group")),
                                              call.text(QStringLiteral("target")),
                                              call.list(QStringLiteral("args")).join(QLatin1Char(' ')),
                                              mode, call.flag(QStringLiteral("add_history")),
                                              call.flag(QStringLiteral("rapid")),
                                              call.flag(QStringLiteral("first")));
                      })
        .desc("Start hinting.")
        .window_instance(QStringLiteral("hintmanager"))
        .maxsplit(2)
        .star_args_optional()
        .opt("group", commands::ArgType::text(), QStringLiteral("all"),
             "The element types to hint (a group of hints.selectors).")
        .opt("target", commands::ArgType::text(), QStringLiteral("normal"),
             "What to do with the selected element.")
        .choices(target_names())
        .var("args", "Arguments for spawn/userscript/run/fill.")
        .flag("mode", commands::ArgType::text(), QString(),
              "The hinting mode to use (number, letter or word).")
        .flag("add_history", commands::ArgType::boolean(), false,
              "Whether to add the spawned or yanked link to the browsing history.")
        .flag("rapid", commands::ArgType::boolean(), false,
              "Whether to do rapid hinting.")
        .flag("first", commands::ArgType::boolean(), false,
              "Click the first hinted element without prompting."));

const commands::Registration hint_follow_command(
    commands::declare("hint_follow",
                      [](const commands::CommandCall &call) {
                          // Left unset for an empty string, so that follow_hint() takes the
                          // remembered hint instead of looking for one named "".
                          std::optional<QString> keystring;
                          if (call.has(QStringLiteral("keystring")) &&
                              !call.text(QStringLiteral("keystring")).isEmpty())
                              keystring = call.text(QStringLiteral("keystring"));
                          manager(call).follow_hint(keystring, call.flag(QStringLiteral("select")));
                      })
        .name(QStringLiteral("hint-follow"))
        .desc("Follow a hint.")
        .window_instance(QStringLiteral("hintmanager"))
        .modes({usertypes::KeyMode::hint})
        .opt("keystring", commands::ArgType::text(), QString(), "The hint to follow.")
        .flag("select", commands::ArgType::boolean(), false,
              "Only select the given hint, don't necessarily follow it."));

}  // namespace hints_detail

HintManager::HintManager(int win_id, QObject *parent) : QObject(parent), m_win_id(win_id)
{
    setObjectName(QStringLiteral("hintmanager-%1").arg(win_id));
}

HintManager::~HintManager()
{
    // The overlay is a child of the tab and would outlive this manager. The lambda that
    // start_hinting() ties to the overlay captures this, so the overlay has to go first.
    if (m_context && m_context->overlay)
        delete m_context->overlay;
}

std::optional<QString> HintManager::current_mode() const
{
    if (!m_context)
        return std::nullopt;
    return m_context->hint_mode;
}

QString HintManager::label_html(const QString &typed, const QString &rest) const
{
    QString shown_typed = typed;
    QString shown_rest = rest;
    // Upper case is for display only; the strings used for matching and for the parser keep their
    // case.
    if (config::cache()[QStringLiteral("hints.uppercase")].toBool() && m_context &&
        (m_context->hint_mode == QLatin1String("letter") ||
         m_context->hint_mode == QLatin1String("word"))) {
        shown_typed = shown_typed.toUpper();
        shown_rest = shown_rest.toUpper();
    }
    // The result is shown as rich text, so a label character such as "<" or "&" has to be escaped
    // here and below.
    if (shown_typed.isEmpty())
        return html_escape(shown_rest);
    const QString color =
        config::cache()[QStringLiteral("colors.hints.match.fg")].value<QColor>().name();
    return QStringLiteral("<font color=\"%1\">%2</font>%3")
        .arg(color, html_escape(shown_typed), html_escape(shown_rest));
}

void HintManager::update_label(HintLabel &label, const QString &typed, const QString &rest)
{
    // Runs for many labels on each key, so unchanged ones skip the costly new text and size.
    if (label.typed == typed && label.rest == rest)
        return;
    label.typed = typed;
    label.rest = rest;
    label.widget->setText(label_html(typed, rest));
    label.widget->adjustSize();
}

void HintManager::place_label(HintLabel &label)
{
    // Without a frame there is no position to ask for. This can happen during a session, as labels
    // are placed again whenever the contents change size.
    if (!label.element->has_frame()) {
        label.widget->hide();
        return;
    }
    // Any value other than "javascript" asks for the position without scripts.
    const bool no_js =
        config::cache()[QStringLiteral("hints.find_implementation")].toString() !=
        QLatin1String("javascript");
    label.widget->move(label.element->rect_on_view(false, no_js).topLeft());
}

void HintManager::set_label_shown(HintLabel &label, bool shown)
{
    // The wanted state is tracked apart from isVisible(), which also depends on whether the
    // overlay is on screen.
    if (label.shown == shown)
        return;
    label.shown = shown;
    label.widget->setVisible(shown);
}

// Runs all checks before m_context is replaced, so a refused request throws without leaving a
// half-built session. The elements arrive later through the callbacks, and hint mode is entered
// only then.
void HintManager::start(const QString &group, const QString &target, const QString &args,
                        const std::optional<QString> &mode, bool add_history, bool rapid,
                        bool first)
{
    using hints_detail::CommandError;
    TabbedBrowser *browser = tabbed_browser_of(m_win_id);
    browsertab::AbstractTab *tab = browser ? browser->current_widget() : nullptr;
    if (!tab)
        throw CommandError(QStringLiteral("No WebView available yet!"));

    // Comes before the checks, so hint mode is left even if the new request is refused.
    if (modeman::instance(m_win_id).mode() == usertypes::KeyMode::hint)
        modeman::leave(m_win_id, usertypes::KeyMode::hint, QStringLiteral("re-hinting"));

    if (!hints_detail::target_names().contains(target))
        throw CommandError(QStringLiteral("Invalid target: %1").arg(target));
    if (rapid && !hints_detail::rapid_allowed(target))
        throw CommandError(QStringLiteral("Rapid hinting makes no sense with target %1!").arg(target));

    // Arguments of nothing but spaces count as missing here and as absent in the opposite check
    // below.
    if (hints_detail::takes_args(target) && args.trimmed().isEmpty())
        throw CommandError(
            QStringLiteral("'args' is required with target userscript/spawn/run/fill."));
    if (!hints_detail::takes_args(target) && !args.trimmed().isEmpty())
        throw CommandError(
            QStringLiteral("'args' is only allowed with target userscript/spawn/run/fill."));

    if (target == QLatin1String("userscript"))
        throw CommandError(
            QStringLiteral("Hint target userscript needs the userscript runner, which is not there yet."));
    if (target == QLatin1String("spawn"))
        throw CommandError(
            QStringLiteral("Hint target spawn needs :spawn, which is not there yet."));
    // Links are resolved against this URL later, and the selector lookup takes it too, so hinting
    // cannot begin without one.
    const QUrl baseurl = tab->url();
    if (baseurl.isEmpty() || !baseurl.isValid())
        throw CommandError(QStringLiteral("No URL set for this page yet!"));

    // An explicit mode overrides the setting and is the only one checked against the list.
    QString hint_mode = config::cache()[QStringLiteral("hints.mode")].toString();
    if (mode) {
        static const QStringList modes = {QStringLiteral("number"), QStringLiteral("letter"),
                                          QStringLiteral("word")};
        if (!modes.contains(*mode))
            throw CommandError(QStringLiteral("Invalid mode: Invalid value '%1' - valid values: %2")
                                   .arg(*mode, modes.join(QStringLiteral(", "))));
        hint_mode = *mode;
    }

    QString selector;
    try {
        // The error is turned into a CommandError, so a bad group reaches the caller like the
        // other refusals.
        selector = webelem::css_selector(group, baseurl);
    } catch (const webelem::Error &error) {
        throw CommandError(error.text());
    }

    auto context = std::make_shared<HintContext>();
    context->tab = tab;
    context->target = target;
    context->rapid = rapid;
    context->hint_mode = hint_mode;
    context->add_history = add_history;
    context->first = first;
    context->baseurl = baseurl;
    context->group = group;
    if (!args.trimmed().isEmpty()) {
        if (target == QLatin1String("userscript"))
            context->args = QStringList{args.trimmed()};
        else
            context->args = commands::split_args(args);
    }
    // An earlier search that is still running loses its context here, and its answer then no
    // longer matches.
    m_context = std::move(context);
    // The raw pointer is only compared, not followed: it tells whether an answer belongs to the
    // session now in m_context.
    const HintContext *started = m_context.get();
    const QPointer<HintManager> self(this);
    tab->elements().find_css(
        selector,
        [self, started](const QVector<browsertab::ElementPtr> &elements) {
            if (self && self->m_context.get() == started)
                self->start_hinting(elements);
        },
        [self, started](const Error &error) {
            message::error(error.text());
            // The context is dropped only while there is no overlay, so an error does not tear
            // down labels already on screen.
            if (self && self->m_context.get() == started && !self->m_context->overlay)
                self->m_context.reset();
        },
        true);
}

// True between start() and the arrival of the elements, and only while the hinted tab is still
// alive and in front. Keys typed into another tab are therefore not held back.
bool HintManager::is_searching() const
{
    if (!m_context || m_context->overlay || !m_context->tab)
        return false;
    TabbedBrowser *browser = tabbed_browser_of(m_win_id);
    return browser && browser->current_widget() == m_context->tab;
}

void HintManager::keep_key(const QKeyEvent &event)
{
    if (!is_searching())
        return;
    TLOG_DEBUG(log::hints(), QStringLiteral("Keeping a key typed before the labels are shown"));
    // The event is stored as a copy, as the original is gone by the time start_hinting() replays
    // it.
    m_context->kept_keys.push_back(event);
}

void HintManager::cancel_search()
{
    if (!is_searching())
        return;
    TLOG_DEBUG(log::hints(), QStringLiteral("Hinting ended before the labels were shown"));
    // With the context gone, the answer still under way matches nothing and is dropped.
    m_context.reset();
}

// Sends the keys through the mode manager as if typed just now. One of them can complete a hint
// and end the session, so the vector is owned here and not read from the context.
void HintManager::replay_keys(std::vector<QKeyEvent> keys)
{
    for (QKeyEvent &key : keys)
        modeman::instance(m_win_id).handle_event(&key);
}

void HintManager::start_hinting(const QVector<browsertab::ElementPtr> &elements)
{
    // Later steps rely on at least one element, such as strings.first() for the first flag.
    if (elements.isEmpty()) {
        m_context.reset();
        message::error(QStringLiteral("No elements found."));
        return;
    }
    TabbedBrowser *browser = tabbed_browser_of(m_win_id);
    // The user can switch or close the tab while the page is searched; labels would then belong to
    // a page that is not in view.
    if (!browser || !m_context->tab || browser->current_widget() != m_context->tab) {
        TLOG_DEBUG(log::hints(), QStringLiteral("Current tab changed before the elements arrived"));
        m_context.reset();
        return;
    }

    HintContext &context = *m_context;
    std::vector<QKeyEvent> kept_keys;
    // Taken out of the context now, because entering hint mode or firing a hint can destroy it
    // before the keys are replayed.
    kept_keys.swap(context.kept_keys);
    QStringList strings;
    if (context.hint_mode == QLatin1String("word")) {
        try {
            m_word_hinter.ensure_initialized(
                config::cache()[QStringLiteral("hints.dictionary")].toString());
            strings = m_word_hinter.hint(elements);
        } catch (const HintingError &error) {
            message::error(error.text());
            // Only the strings change to letters; hint_mode stays "word" for the rest of the
            // session.
            strings = hint_strings(elements.size(), QStringLiteral("letter"));
        }
    } else {
        strings = hint_strings(elements.size(), context.hint_mode);
    }

    auto *overlay = new hints_detail::LabelOverlay(context.tab.data());
    context.overlay = overlay;
    // Labels keep their place in this vector for the whole session. The map from string to index
    // refers to it, so filtering hides entries and does not erase them.
    context.all_labels.reserve(elements.size());
    for (int i = 0; i < elements.size(); ++i) {
        HintLabel label;
        label.element = elements.at(i);
        label.widget = new QLabel(overlay);
        label.widget->setTextFormat(Qt::RichText);
        label.widget->setIndent(0);
        label.widget->setAttribute(Qt::WA_StyledBackground, true);
        // rest is set by hand to match the text, so that update_label() can compare against it on
        // the first key.
        label.widget->setText(label_html(QString(), strings.at(i)));
        label.rest = strings.at(i);
        label.widget->adjustSize();
        context.all_labels.push_back(label);
        place_label(context.all_labels.back());
        context.labels.insert(strings.at(i), i);
    }
    context.strings = strings;
    // The labels were created while the overlay was hidden, so they all appear together with it.
    // raise() puts it above the page's own widget.
    overlay->show();
    overlay->raise();
    // With the overlay as context object the connection ends when the overlay is destroyed. As
    // that happens by deleteLater(), a signal can still arrive after the session ended, hence the
    // test.
    connect(context.tab.data(), &browsertab::AbstractTab::contents_size_changed, overlay, [this] {
        if (!m_context)
            return;
        for (HintLabel &label : m_context->all_labels)
            place_label(label);
    });

    // Bound before hint mode starts, so the first key already finds the strings.
    update_parser_bindings(strings, false);
    modeman::enter(m_win_id, usertypes::KeyMode::hint, QStringLiteral("HintManager.start"));
    // Entering the mode can end the session again, and the reference context would then dangle.
    if (!m_context)
        return;
    QString text = hints_detail::target_text(context.target);
    if (context.rapid)
        text += QStringLiteral(" (rapid mode)");
    Q_EMIT set_text(text + QStringLiteral("..."));

    // The first string belongs to the first element. Otherwise a lone label may be followed right
    // away, depending on hints.auto_follow.
    if (context.first)
        fire(strings.first());
    else
        handle_auto_follow();
    // Comes last: firing or a replayed key may have ended the session, so the context must not be
    // used from here on.
    replay_keys(std::move(kept_keys));
}

void HintManager::update_parser_bindings(const QStringList &strings, bool preserve_filter)
{
    if (keyinput::HintKeyParser *parser = hints_detail::hint_parser(m_win_id))
        parser->update_bindings(strings, preserve_filter);
}

void HintManager::cleanup()
{
    if (!m_context)
        return;
    // Moving the context out first makes m_context null, so whatever runs during the cleanup
    // already sees no session.
    const std::shared_ptr<HintContext> context = std::move(m_context);
    if (context->overlay) {
        // Hidden at once but deleted later, since this can run while an event is still being
        // handled.
        context->overlay->hide();
        context->overlay->deleteLater();
    }
    // The empty text takes the hint prompt off the status display.
    Q_EMIT set_text(QString());
}

void HintManager::on_mode_left(usertypes::KeyMode mode)
{
    // After a normal follow fire() has already reset the context, and cleanup() then returns at
    // once.
    if (mode == usertypes::KeyMode::hint)
        cleanup();
}

// Splits each matching label into a typed and an open part and hides the others. With "as", "ad"
// and "sa", typing "a" leaves "s" and "d" open on the first two and hides "sa"; a shorter keystr
// brings labels back.
void HintManager::handle_partial_key(const QString &keystr)
{
    if (!m_context || !m_context->overlay) {
        TLOG_DEBUG(log::hints(), QStringLiteral("No hinting session, ignoring typed keys"));
        return;
    }
    HintContext &context = *m_context;
    // In a rapid run unmatched labels can stay in view, ready for the next hint. They then count
    // as shown, so handle_auto_follow() does not take the match for the only one left.
    const bool keep_unmatched =
        context.rapid &&
        !config::cache()[QStringLiteral("hints.hide_unmatched_rapid_hints")].toBool();
    for (const QString &string : qAsConst(context.strings)) {
        HintLabel &label = context.all_labels[context.labels.value(string)];
        if (string.startsWith(keystr)) {
            update_label(label, keystr, string.mid(keystr.size()));
            set_label_shown(label, true);
        } else if (!keep_unmatched) {
            set_label_shown(label, false);
        }
    }
    // Has to be the last step, as it may fire the hint and end the session that context refers to.
    handle_auto_follow(keystr);
}

// Fires the hint if it is the only one left and hints.auto_follow allows it. visible, when given,
// holds label indexes and replaces the shown flags; keystr and filterstr say what the user typed
// to get here.
void HintManager::handle_auto_follow(const QString &keystr, const QString &filterstr,
                                     std::optional<QVector<int>> visible)
{
    if (!m_context)
        return;
    HintContext &context = *m_context;
    QVector<QString> shown;
    for (const QString &string : qAsConst(context.strings)) {
        const int index = context.labels.value(string);
        if (visible ? visible->contains(index) : context.all_labels[index].shown)
            shown << string;
    }
    if (shown.size() != 1)
        return;
    // A copy of its own, since fire() may relabel the session while it still needs the string.
    const QString string = shown.first();
    const HintLabel &label = context.all_labels[context.labels.value(string)];
    const QString rule = config::cache()[QStringLiteral("hints.auto_follow")].toString();
    bool follow = false;
    if (rule == QLatin1String("always")) {
        follow = true;
    } else if (rule == QLatin1String("unique-match")) {
        // Something must have been typed, so a page with a single element is not followed as soon
        // as its label appears.
        follow = !keystr.isEmpty() || !filterstr.isEmpty();
    } else if (rule == QLatin1String("full-match")) {
        // Either the whole label or the element's whole text must have been typed, ignoring case
        // for the text. The filter "log in" follows "Log in" but not "Log in now".
        follow = keystr == string ||
                 (!filterstr.isEmpty() &&
                  filterstr.toCaseFolded() == label.element->text().toCaseFolded());
    } else {
        // Any other rule only remembers the hint, for follow_hint() called without a string.
        context.to_follow = string;
        return;
    }
    if (!follow)
        return;
    // Set before fire(), which leaves hint mode unless the run is rapid; keys still being typed
    // would then land in normal mode.
    const int timeout = config::cache()[QStringLiteral("hints.auto_follow_timeout")].toInt();
    if (auto *normal = qobject_cast<keyinput::NormalKeyParser *>(
            modeman::instance(m_win_id).parser(usertypes::KeyMode::normal)))
        normal->set_inhibited_timeout(timeout);
    fire(string);
}

void HintManager::filter_hints(const std::optional<QString> &filterstr)
{
    if (!m_context || !m_context->overlay) {
        TLOG_DEBUG(log::hints(), QStringLiteral("No hinting session, ignoring filter"));
        return;
    }
    apply_filter(filterstr, true);
}

// Expects a session to exist. Without a filterstr the stored filter is applied again, as fire()
// does in a rapid run, while an empty string clears it and shows every label.
void HintManager::apply_filter(const std::optional<QString> &filterstr, bool auto_follow)
{
    HintContext &context = *m_context;
    if (filterstr)
        context.filterstr = *filterstr;
    const QString filter = context.filterstr.value_or(QString());
    // Each word must occur somewhere in the text, in any order, so "in log" matches "Log in".
    // Skipping empty parts makes a filter of only spaces match everything.
    const QStringList words = filter.toCaseFolded().split(QRegularExpression(QStringLiteral("\\s+")),
                                                         Qt::SkipEmptyParts);
    QVector<int> matching;
    for (int i = 0; i < static_cast<int>(context.all_labels.size()); ++i) {
        HintLabel &label = context.all_labels[i];
        bool matches = true;
        if (!words.isEmpty()) {
            const QString text = label.element->text().toCaseFolded();
            matches = std::all_of(words.cbegin(), words.cend(),
                                  [&text](const QString &word) { return text.contains(word); });
        }
        set_label_shown(label, matches);
        if (matches)
            matching << i;
    }
    if (matching.isEmpty()) {
        // Leaving the mode can end the session, so context must not be touched after this call.
        modeman::leave(m_win_id, usertypes::KeyMode::hint, QStringLiteral("all filtered"));
        return;
    }
    // Numbers are handed out afresh to the remaining labels. If labels 4, 7 and 12 match and
    // min_chars is 1, they become "0", "1" and "2", and the map sends these back to 4, 7 and 12.
    // Other modes keep their strings.
    if (context.hint_mode == QLatin1String("number")) {
        const QStringList strings = hint_strings(matching.size(), QStringLiteral("number"));
        // Old strings would otherwise still lead to labels that are now hidden.
        context.labels.clear();
        for (int i = 0; i < matching.size(); ++i) {
            update_label(context.all_labels[matching.at(i)], QString(), strings.at(i));
            context.labels.insert(strings.at(i), matching.at(i));
        }
        context.strings = strings;
        // Passing true asks the parser to keep the filter, because this call comes from typing it;
        // the first binding in start_hinting() passes false.
        update_parser_bindings(strings, true);
        // An empty filter must not follow anything, even if only one label exists.
        if (auto_follow && !filter.isEmpty())
            handle_auto_follow(QString(), filter, matching);
    }
}

// Ends the session first unless it is rapid, then runs the action. Unknown strings are ignored
// without a message; follow_hint() reports them before calling here.
void HintManager::fire(const QString &keystr)
{
    if (!m_context)
        return;
    // Kept for the action even when the run ends on the way.
    const std::shared_ptr<HintContext> kept = m_context;
    HintContext *context = kept.get();
    if (!context->labels.contains(keystr))
        return;
    const browsertab::ElementPtr element =
        context->all_labels[context->labels.value(keystr)].element;
    // The page may have dropped the frame since the labels were made. The session stays open, so
    // another hint can be chosen.
    if (!element->has_frame()) {
        message::error(QStringLiteral("This element has no webframe."));
        return;
    }
    if (!context->rapid) {
        // The action runs after hint mode was left.
        if (context->overlay) {
            context->overlay->hide();
            context->overlay->deleteLater();
        }
        // Reset before leaving the mode, so that cleanup() finds nothing to do. That is why the
        // overlay and the status text are dealt with here as well.
        m_context.reset();
        modeman::leave(m_win_id, usertypes::KeyMode::hint, QStringLiteral("followed"));
        Q_EMIT set_text(QString());
    } else {
        // The element left alone by the filter is the one acted on now;
        // following it again would never end.
        apply_filter(std::nullopt, false);
        // The filter pass has brought back labels hidden by typing; this takes back the typed part
        // of their text, so the next hint starts from its first character. If that pass ended the
        // session, kept still holds the context.
        for (const QString &string : qAsConst(context->strings))
            update_label(context->all_labels[context->labels.value(string)], QString(), string);
    }
    try {
        // Errors are shown and not thrown on, since a hint can also fire from a key press or a
        // callback with no command waiting for the error.
        act(element, *context);
    } catch (const Error &error) {
        message::error(error.text());
    }
    // The action can end or replace the session, for example by running a command, so the flag is
    // changed only if this context is still the current one.
    if (m_context.get() == context)
        context->first_run = false;
}

void HintManager::act(const browsertab::ElementPtr &element, HintContext &context)
{
    using usertypes::ClickTarget;
    const QString &target = context.target;
    QUrl url;
    if (hints_detail::is_url_target(target)) {
        // Relative links are resolved against the URL the page had when hinting started.
        url = element->resolve_url(context.baseurl);
        if (!url.isValid())
            throw HintingError(QStringLiteral("No suitable link found for this element."));
        if (context.add_history) {
            if (history::WebHistory *history = history::web_history())
                history->add_url(url);
        }
    }

    if (target == QLatin1String("yank") || target == QLatin1String("yank-primary")) {
        // Where the platform has no primary selection, the clipboard is used and the message below
        // says so.
        const bool selection =
            target == QLatin1String("yank-primary") && supports_selection();
        QString text = url.toString(QUrl::FullyEncoded | QUrl::RemovePassword);
        // For a mail link only the bare address is copied, without "mailto:".
        if (url.scheme() == QLatin1String("mailto"))
            text = url.toString(QUrl::FullyEncoded | QUrl::RemovePassword | QUrl::RemoveScheme);
        QString content = text;
        // From the second hint of a rapid run on, the link goes on a new line below the current
        // content. The first one replaces what was there before, and an empty or unreadable
        // clipboard gets the new link alone.
        if (context.rapid && !context.first_run) {
            QString current;
            try {
                current = get_clipboard(selection);
            } catch (const Error &) {
            }
            if (!current.isEmpty())
                content = current + QLatin1Char('\n') + text;
        }
        set_clipboard(content, selection);
        const QString where = selection ? QStringLiteral("primary selection")
                                        : QStringLiteral("clipboard");
        message::info(QStringLiteral("Yanked URL to %1: %2").arg(where, text),
                      context.rapid ? QStringLiteral("rapid-hints") : QString());
    } else if (target == QLatin1String("run")) {
        // run_words() gets the words as a list, so the inserted URL is not split.
        const QStringList words =
            context.get_args(url.toString(QUrl::FullyEncoded));
        hints_detail::run_words(m_win_id, words);
    } else if (target == QLatin1String("fill")) {
        // The display form leaves out a password, as this text is shown in the command line.
        const QString text = context.get_args(url.toDisplayString(QUrl::FullyEncoded))
                                 .join(QLatin1Char(' '));
        // The text must start with one of the command line's own prefixes. "fill :open {hint-url}"
        // passes, while "fill open {hint-url}" is refused.
        if (!text.startsWith(QLatin1Char(':')) && !text.startsWith(QLatin1Char('/')) &&
            !text.startsWith(QLatin1Char('?')))
            throw HintingError(QStringLiteral("Invalid command text '%1'.").arg(text));
        hints_detail::set_command_text(m_win_id, text);
    } else if (target == QLatin1String("download")) {
        const QUrl link = element->resolve_url(context.baseurl);
        if (!link.isValid())
            throw HintingError(QStringLiteral("No suitable link found for this element."));
        // Rapid downloads go straight to the default directory instead of
        // asking for each one.
        const std::optional<bool> prompt =
            context.rapid ? std::optional<bool>(false) : std::nullopt;
        downloads::QtNetworkDownloadManager *downloads = downloads::qtnetwork_download_manager();
        downloads->get(link, std::nullopt, true, std::nullopt, prompt, false,
                       downloads->window_network_manager(m_win_id));
    } else if (target == QLatin1String("hover")) {
        element->hover();
    } else if (target == QLatin1String("right-click")) {
        element->right_click();
    } else if (target == QLatin1String("delete")) {
        element->delete_element();
    } else if (target == QLatin1String("current")) {
        // Emitted before the click, while the old scroll position is still current, because the
        // link may jump within the same page.
        if (context.tab)
            Q_EMIT context.tab->scroller().before_jump_requested();
        // Must come before the click, or a link that asks for a new window would not stay in this
        // tab. The "normal" target leaves that wish alone.
        element->remove_blank_target();
        element->click(ClickTarget::normal);
    } else {
        // Only "normal" can move this page; the tab and window targets that share this branch open
        // the link elsewhere.
        if (target == QLatin1String("normal") && context.tab)
            Q_EMIT context.tab->scroller().before_jump_requested();
        ClickTarget click_target = ClickTarget::normal;
        if (target == QLatin1String("tab-fg"))
            click_target = ClickTarget::tab;
        else if (target == QLatin1String("tab-bg"))
            click_target = ClickTarget::tab_bg;
        else if (target == QLatin1String("window"))
            click_target = ClickTarget::window;
        else if (target == QLatin1String("tab"))
            click_target = config::cache()[QStringLiteral("tabs.background")].toBool()
                               ? ClickTarget::tab_bg
                               : ClickTarget::tab;
        element->click(click_target);
    }
}

// Without a string this follows the hint that handle_auto_follow() remembered; with one it follows
// or selects that label. The string must match a whole label, so "a" is refused if only "as" and
// "ad" exist.
void HintManager::follow_hint(const std::optional<QString> &keystring, bool select)
{
    using hints_detail::CommandError;
    if (!m_context)
        throw CommandError(QStringLiteral("No hint to follow"));
    if (!keystring) {
        if (select)
            throw CommandError(QStringLiteral("Can't use --select without hint."));
        if (m_context->to_follow.isEmpty())
            throw CommandError(QStringLiteral("No hint to follow"));
        fire(m_context->to_follow);
        return;
    }
    if (!m_context->labels.contains(*keystring))
        throw CommandError(QStringLiteral("No hint %1!").arg(*keystring));
    // Selecting works like typing the whole label, so the auto-follow rules still apply and may
    // fire it at once. Under a rule that only remembers hints it waits for a later call without a
    // string.
    if (select)
        handle_partial_key(*keystring);
    else
        fire(*keystring);
}

}  // namespace tarn::hints
