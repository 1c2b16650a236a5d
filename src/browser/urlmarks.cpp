/*
 * Keeps quickmarks (name to URL) and bookmarks (URL to title) in memory and mirrors them to text
 * files with one mark per line. UrlMarkManager ties together the ordered marks, the lines of the
 * file and an index from each key to its place in both: read() fills them, set() and take() change
 * them in step, save() rebuilds the file. The subclasses supply the line format, check new marks
 * and emit changed, the signal handed to the save manager. Commands, completion and hooks look the
 * managers up when they run, so they find one only after init().
 */
#include "browser/urlmarks.h"

#include "browser/browsertab.h"
#include "browser/commands.h"
#include "commands/cmdexc.h"
#include "commands/command.h"
#include "completion/models/completionfuncs.h"
#include "mainwindow/tabbedbrowser.h"
#include "misc/lineparser.h"
#include "misc/savemanager.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/objreg.h"
#include "utils/standarddir.h"
#include "utils/urlutils.h"
#include "utils/utils.h"

#include <QDir>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>

namespace tarn::urlmarks {

namespace urlmarks_detail {

// Returned by reference so that init() can set it. The QPointer turns null when the manager is
// destroyed, which is why users of quickmark_manager() check for null.
QPointer<QuickmarkManager> &quickmarks()
{
    static QPointer<QuickmarkManager> manager;
    return manager;
}

QPointer<BookmarkManager> &bookmarks()
{
    static QPointer<BookmarkManager> manager;
    return manager;
}

bool has_white_space(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

// `text` without the white space at its end.
QString chopped_white_space(const QString &text)
{
    int end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

// Whether `text` is empty or white space only.
bool is_blank(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

// `text` without the white space at its start.
QString without_leading_white_space(const QString &text)
{
    int start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    return text.mid(start);
}

// `text` with every lone surrogate replaced by U+FFFD, as the file would
// give it back; those that stand for undecodable bytes of the file stay.
QString without_lone_surrogates(const QString &text)
{
    QString result = text;
    const int size = result.size();
    for (int i = 0; i < size; ++i) {
        // A high surrogate followed by a low one is a valid character and is skipped as a pair.
        // Replacing a lone one swaps one unit for another, so the size taken above stays right.
        const QChar c = result.at(i);
        if (c.isHighSurrogate() && i + 1 < size && result.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate() && !LineParser::is_undecodable_byte(c))
            result[i] = QChar(QChar::ReplacementCharacter);
    }
    return result;
}

// How many invalid lines a message names by number.
constexpr int reported_line_numbers = 5;
// How much of an invalid line a message shows.
constexpr int reported_line_length = 100;

}  // namespace urlmarks_detail

// The one form in which page URLs are stored and compared. Encoding turns spaces into %20, so the
// result is a single word, which both line formats need to find the URL again. Changing this form
// would keep marks already in the files from being found.
QString url_key(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword | QUrl::FullyEncoded);
}

// ---------------------------------------------------------------- UrlMarkManager

UrlMarkManager::UrlMarkManager(const QString &directory, const QString &filename,
                               const QString &what, QObject *parent)
    : QObject(parent),
      m_directory(directory),
      m_filename(filename),
      m_path(QDir(directory).filePath(filename)),
      m_what(what)
{
}

// Gives up writing for the rest of the run: save() returns at once while m_lineparser is null. The
// marks in memory can still be used and changed. `action` is the verb of the message, "read" or
// "save" here.
void UrlMarkManager::stop_saving(const QString &action, const QString &error)
{
    if (m_lineparser) {
        m_lineparser->deleteLater();
        m_lineparser = nullptr;
    }
    message::error(QStringLiteral("Failed to %1 the %2, changes to them are not saved: %3")
                       .arg(action, m_what + QLatin1Char('s'), error));
}

// An unknown key gives a null string, and a bookmark without a title gives an empty one, so
// callers that need to tell these apart ask contains() first.
QString UrlMarkManager::value(const QString &key) const
{
    const auto place = m_places.constFind(key);
    return place == m_places.cend() ? QString() : m_marks.at(place->mark).second;
}

void UrlMarkManager::set(const QString &key, const QString &value)
{
    const auto place = m_places.constFind(key);
    if (place != m_places.cend()) {
        m_marks[place->mark].second = value;
        return;
    }
    m_marks.append({key, value});
    m_lines.append({FileLine::Form::from_mark, key, QString()});
    m_places.insert(key, {m_marks.size() - 1, m_lines.size() - 1, false});
}

bool UrlMarkManager::take(const QString &key)
{
    const auto found = m_places.constFind(key);
    if (found == m_places.cend())
        return false;
    // Copied, since the entry is erased below while its numbers are still needed.
    const Place place = *found;
    // Earlier lines of the key would give the mark again on the next
    // start: they become comments. (Before the mark goes: `key` may be
    // the mark's own.)
    if (place.repeated) {
        // Only the lines before the mark's own can repeat the key, because take_line() moves the
        // place to the latest one. They kept their key and text when they were set to as_is, so
        // they can be found and commented out here.
        for (int i = 0; i < place.line; ++i) {
            FileLine &line = m_lines[i];
            if (line.key == key)
                line = {FileLine::Form::as_is, QString(), QLatin1Char('#') + line.text};
        }
    }
    // The line stays in the list as an empty slot that save() skips. Removing it would shift the
    // line indexes of all later marks in m_places.
    m_lines[place.line] = {FileLine::Form::gone, QString(), QString()};
    m_places.erase(found);
    m_marks.removeAt(place.mark);
    // Marks do move up, unlike lines. With a, b and c at 0, 1 and 2, taking b leaves c at 1, so
    // its index has to follow.
    for (Place &other : m_places) {
        if (other.mark > place.mark)
            --other.mark;
    }
    return true;
}

// Loads the file through a LineParser that hands over each line as it is read. Lines that cannot
// be parsed are collected and reported in one message, so a damaged file does not raise one error
// per line. It has to run once, on an empty manager, since take_line() only adds.
void UrlMarkManager::read()
{
    QVector<int> invalid;
    QString first_invalid;
    int number = 0;
    try {
        m_lineparser = new LineParser(
            m_directory, m_filename, false,
            [&](QString &line) {
                // Counts comments and blank lines too, so the number in the message is the line's
                // number in the file.
                ++number;
                if (take_line(line))
                    return;
                if (invalid.isEmpty())
                    first_invalid = line;
                invalid.append(number);
            },
            this);
    } catch (const FileError &e) {
        // Leaves m_lineparser null, so a file that could not be read is not overwritten by a later
        // save().
        stop_saving(QStringLiteral("read"), e.text());
        return;
    }
    if (!invalid.isEmpty())
        report_invalid_lines(invalid, first_invalid);
}

// Sorts one line of the file into m_lines and, if it holds a mark, into m_marks and m_places.
// Returns false only for a line that parse_line() refuses; that line is still kept word for word,
// so saving does not drop what the user wrote. Carriage returns at the end are cut off first, so
// they do not end up in a value or in the saved text.
bool UrlMarkManager::take_line(QString &line)
{
    int end = line.size();
    while (end > 0 && line.at(end - 1) == QLatin1Char('\r'))
        --end;
    line.truncate(end);
    if (urlmarks_detail::is_blank(line) || line.startsWith(QLatin1Char('#'))) {
        m_lines.append({FileLine::Form::as_is, QString(), line});
        return true;
    }
    const std::optional<QPair<QString, QString>> mark = parse_line(line);
    if (!mark) {
        m_lines.append({FileLine::Form::as_is, QString(), line});
        return false;
    }
    // In both branches m_lines.size() is the index that this line gets from the append at the end,
    // so nothing else may be appended in between.
    const auto place = m_places.find(mark->first);
    if (place == m_places.end()) {
        m_marks.append(*mark);
        m_places.insert(mark->first, {m_marks.size() - 1, m_lines.size(), false});
    } else {
        // The earlier line stays as it is; this one gives the value.
        FileLine &earlier = m_lines[place->line];
        // A line in its mark's own form was stored without text, so its text is rebuilt from the
        // old value. This must happen before the value is replaced. With "a x" followed by "a y",
        // the first line keeps the text "a x" and the mark a then has the value y.
        if (earlier.text.isNull())
            earlier.text = format_line(mark->first, m_marks.at(place->mark).second);
        earlier.form = FileLine::Form::as_is;
        m_marks[place->mark].second = mark->second;
        place->line = m_lines.size();
        // Tells take() that earlier lines hold this key, so it searches for them only when there
        // are some.
        place->repeated = true;
    }
    // Most lines are in their mark's own form and need not be kept.
    const bool own_form = format_line(mark->first, mark->second) == line;
    // The text is kept for one case: a later line repeating the key, which turns this one into
    // as_is. save() formats from_mark lines anew, so unusual spacing in them is evened out when
    // the file is written.
    m_lines.append({FileLine::Form::from_mark, mark->first, own_form ? QString() : line});
    return true;
}

// Shows the first invalid line, shortened, and at most five line numbers. With seven invalid lines
// the list is five numbers and "...", while the count at the start says 7. Each message is filled
// by one arg() call, so a percent sign in the quoted line is not replaced.
void UrlMarkManager::report_invalid_lines(const QVector<int> &numbers, const QString &first) const
{
    const QString shown = elide(first, urlmarks_detail::reported_line_length);
    if (numbers.size() == 1) {
        message::error(QStringLiteral("Invalid %1 '%2' (line %3 of %4)")
                           .arg(m_what, shown, QString::number(numbers.first()), m_path));
        return;
    }
    QStringList listed;
    for (int i = 0; i < numbers.size() && i < urlmarks_detail::reported_line_numbers; ++i)
        listed << QString::number(numbers.at(i));
    if (numbers.size() > urlmarks_detail::reported_line_numbers)
        listed << QStringLiteral("...");
    message::error(QStringLiteral("%1 invalid %2s (lines %3 of %4), the first: '%5'")
                       .arg(QString::number(numbers.size()), m_what,
                            listed.join(QStringLiteral(", ")), m_path, shown));
}

// Builds the file's lines in their old order: comments, invalid and repeated lines as they were,
// marks from their current values, removed ones left out. Does nothing after stop_saving(). A
// FileError of the parser goes on to the caller.
void UrlMarkManager::save()
{
    if (!m_lineparser)
        return;
    QStringList &lines = m_lineparser->data();
    lines.clear();
    lines.reserve(m_lines.size());
    for (const FileLine &line : qAsConst(m_lines)) {
        switch (line.form) {
        case FileLine::Form::as_is:
            lines << line.text;
            break;
        case FileLine::Form::from_mark:
            // Relies on the rule that the key of a from_mark line is in m_places. set(), take()
            // and take_line() keep it: a key has exactly one such line, and that line changes its
            // form when the mark goes or is repeated.
            lines << format_line(line.key, m_marks.at(m_places.value(line.key).mark).second);
            break;
        case FileLine::Form::gone:
            break;
        }
    }
    // The parser's copy is needed only while writing. The guard empties it also when save()
    // throws, so the text is not held twice between saves.
    auto release = qScopeGuard([&lines] { lines.clear(); });
    m_lineparser->save();
}

// Makes a text fit on one line of the file. Each break character becomes a space of its own, so
// "a\r\nb" turns into "a", two spaces and "b".
QString UrlMarkManager::one_line(const QString &text)
{
    QString result = urlmarks_detail::without_lone_surrogates(text);
    result.replace(QLatin1Char('\r'), QLatin1Char(' '));
    result.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return result;
}

// ---------------------------------------------------------------- QuickmarkManager

QuickmarkManager::QuickmarkManager(const QString &directory, QObject *parent)
    : UrlMarkManager(directory, QStringLiteral("quickmarks"), QStringLiteral("quickmark"), parent)
{
    // Called here and not in the base constructor, because read() uses parse_line() and
    // format_line() of this class, which virtual calls cannot reach while the base is being built.
    read();
}

std::optional<QPair<QString, QString>> QuickmarkManager::parse_line(const QString &line) const
{
    // The URL is the last word; everything before it (less the white
    // space at its end) is the name.
    int end = line.size();
    // For "my page about:blank" the three loops stop at end 19, url_start 8 and name_end 7, giving
    // the name "my page" and the URL "about:blank". White space inside or before the name is kept.
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    int url_start = end;
    while (url_start > 0 && !line.at(url_start - 1).isSpace())
        --url_start;
    int name_end = url_start;
    while (name_end > 0 && line.at(name_end - 1).isSpace())
        --name_end;
    // A single word has nothing before it that could be the name, so the line is invalid.
    if (name_end == 0)
        return std::nullopt;
    return qMakePair(line.left(name_end), line.mid(url_start, end - url_start));
}

QString QuickmarkManager::format_line(const QString &key, const QString &value) const
{
    return key + QLatin1Char(' ') + value;
}

// Asks for a name and returns at once; the answer passes through quickmark_add() and its checks.
// The question shows the display form of the URL, while the mark gets the url_key() form, which
// get_by_qurl() can find again.
void QuickmarkManager::prompt_save(const QUrl &url)
{
    if (!url.isValid()) {
        urlutils::invalid_url_error(url, QStringLiteral("save quickmark"));
        return;
    }
    const QString urlstr = url_key(url);
    message::QuestionOptions options;
    options.text = message::rich_text(QStringLiteral("Please enter a quickmark name for<br/><b>%1</b>"),
                                      {url.toDisplayString()});
    options.url = urlstr;
    // The answer may come after the manager is gone, in which case it is ignored.
    const QPointer<QuickmarkManager> guard(this);
    message::ask_async(
        QStringLiteral("Add quickmark:"), usertypes::PromptMode::text,
        [guard, urlstr](const QVariant &answer) {
            if (guard)
                guard->quickmark_add(urlstr, answer.toString());
        },
        options);
}

// Checks that the mark will read back from its line as the same name and URL, then stores it.
// Problems are shown as messages and not thrown, since the call may come from an answered prompt
// as well as from a command.
void QuickmarkManager::quickmark_add(const QString &url, const QString &name)
{
    // A name ends where the URL starts on its line: spaces at its end and
    // line breaks cannot be kept.
    const QString key = urlmarks_detail::chopped_white_space(one_line(name));
    if (key.trimmed().isEmpty()) {
        message::error(QStringLiteral("Can't set mark with empty name!"));
        return;
    }
    if (url.isEmpty()) {
        message::error(QStringLiteral("Can't set mark with empty URL!"));
        return;
    }
    // take_line() would read such a line as a comment, and the mark would be missing after the
    // next start.
    if (key.startsWith(QLatin1Char('#'))) {
        message::error(QStringLiteral("Can't set mark with a name starting with '#': '%1'").arg(key));
        return;
    }
    // parse_line() takes the last word as the URL: the name "a" with the URL "b c" would come back
    // as the name "a b" with the URL "c".
    if (urlmarks_detail::has_white_space(url)) {
        message::error(QStringLiteral("Can't set mark with white space in the URL: '%1'").arg(url));
        return;
    }
    const QPointer<QuickmarkManager> guard(this);
    // Shared by the direct path and the confirmed one. It holds copies of name and URL, because
    // the answer may come after this method has returned. If the old mark was deleted in the
    // meantime, set() adds a new one.
    auto set_mark = [guard, key, url = urlmarks_detail::without_lone_surrogates(url)] {
        if (!guard)
            return;
        guard->set(key, url);
        Q_EMIT guard->changed();
    };
    if (!contains(key)) {
        set_mark();
        return;
    }
    message::QuestionOptions options;
    options.default_value = true;
    options.url = url;
    message::confirm_async(QStringLiteral("Override existing quickmark?"), set_mark, options);
}

// Throws when the name is unknown or its stored text does not give a URL. The error from urlutils
// is replaced by one that names the quickmark, so the user can tell which entry to correct.
QUrl QuickmarkManager::get(const QString &name) const
{
    if (!contains(name))
        throw DoesNotExistError(QStringLiteral("Quickmark '%1' does not exist!").arg(name));
    const QString urlstr = value(name);
    try {
        return urlutils::fuzzy_url(urlstr, QString(), false, /*do_search=*/false);
    } catch (const urlutils::InvalidUrlError &e) {
        throw InvalidUrlError(QStringLiteral("Invalid URL for quickmark %1: %2").arg(name, e.text()));
    }
}

// Compares the stored text exactly, so a quickmark added with another spelling of the URL is not
// found. With several names for one URL, the first in list order wins.
QString QuickmarkManager::get_by_qurl(const QUrl &url) const
{
    const QString urlstr = url_key(url);
    for (const auto &[name, stored] : marks()) {
        if (stored == urlstr)
            return name;
    }
    throw DoesNotExistError(QStringLiteral("Quickmark for '%1' not found!").arg(urlstr));
}

void QuickmarkManager::remove(const QString &name)
{
    if (!take(name))
        throw DoesNotExistError(QStringLiteral("Quickmark '%1' not found!").arg(name));
    Q_EMIT changed();
}

// ---------------------------------------------------------------- BookmarkManager

BookmarkManager::BookmarkManager(const QString &directory, QObject *parent)
    : UrlMarkManager(directory, QStringLiteral("urls"), QStringLiteral("bookmark"), parent)
{
    read();
}

// Accepts each line it is given: a URL alone becomes a bookmark with an empty title. take_line()
// has already sorted out blank lines, so the first word is not empty.
std::optional<QPair<QString, QString>> BookmarkManager::parse_line(const QString &line) const
{
    // The URL is the first word; the rest is the title.
    int start = 0;
    while (start < line.size() && line.at(start).isSpace())
        ++start;
    int end = start;
    while (end < line.size() && !line.at(end).isSpace())
        ++end;
    int title_start = end;
    while (title_start < line.size() && line.at(title_start).isSpace())
        ++title_start;
    return qMakePair(line.mid(start, end - start), line.mid(title_start));
}

// parse_line() skips the space put in front: the key "#x" with the title "T" is written as " #x T"
// and read back with start at 1, again as "#x".
QString BookmarkManager::format_line(const QString &key, const QString &value) const
{
    // A line starting with "#" would be a comment.
    const QString line = key + QLatin1Char(' ') + value;
    return key.startsWith(QLatin1Char('#')) ? QLatin1Char(' ') + line : line;
}

// Returns true when the bookmark was added and false when `toggle` removed an existing one. White
// space at the start of the title is dropped before storing, because parse_line() would skip it on
// the next start and the title would differ.
bool BookmarkManager::add(const QUrl &url, const QString &title, bool toggle)
{
    if (!url.isValid())
        throw InvalidUrlError(urlutils::get_errstring(url));
    const QString key = url_key(url);
    if (contains(key)) {
        if (!toggle)
            throw AlreadyExistsError(QStringLiteral("Bookmark already exists!"));
        // remove() emits changed itself, so this path must not emit it again.
        remove(key);
        return false;
    }
    set(key, urlmarks_detail::without_leading_white_space(one_line(title)));
    Q_EMIT changed();
    return true;
}

void BookmarkManager::remove(const QString &url)
{
    if (!take(url))
        throw DoesNotExistError(QStringLiteral("Bookmark '%1' not found!").arg(url));
    Q_EMIT changed();
}

// ---------------------------------------------------------------- init

QuickmarkManager *quickmark_manager()
{
    return urlmarks_detail::quickmarks();
}

BookmarkManager *bookmark_manager()
{
    return urlmarks_detail::bookmarks();
}

namespace urlmarks_detail {

void register_saveable(const QString &name, UrlMarkManager *manager)
{
    savemanager::SaveManager *save_manager = savemanager::instance();
    if (!save_manager)
        return;
    // A missing file is written at once: one that cannot be written is
    // reported, and the start goes on without it.
    try {
        // The lambda holds the bare pointer, so the manager has to live for as long as the save
        // manager may call it.
        save_manager->add_saveable(
            name, [manager] { manager->save(); },
            savemanager::SaveManager::change_signal(manager, &UrlMarkManager::changed), QString(),
            manager->path());
    } catch (const FileError &e) {
        manager->stop_saving(QStringLiteral("save"), e.text());
    }
}

// The completion deletes marks as a command would.
template <typename Function>
void as_command(Function function)
{
    try {
        function();
    } catch (const Error &e) {
        throw commands::CommandError(e.text());
    }
}

// Connects the completion and the command hooks to the managers. The callbacks fetch the manager
// on each call and do not capture it, so without one they give empty lists or do nothing. Rows
// come in the order of marks(), that is, with new marks last.
void connect_sources()
{
    completion::Sources &sources = completion::sources();
    sources.quickmarks = [] {
        QVector<QPair<QString, QUrl>> rows;
        if (QuickmarkManager *manager = quickmark_manager()) {
            for (const auto &[name, url] : manager->marks())
                rows << qMakePair(name, QUrl(url));
        }
        return rows;
    };
    sources.delete_quickmark = [](const QString &name) {
        if (QuickmarkManager *manager = quickmark_manager())
            as_command([&] { manager->remove(name); });
    };
    sources.bookmarks = [] {
        QVector<QPair<QUrl, QString>> rows;
        if (BookmarkManager *manager = bookmark_manager()) {
            for (const auto &[url, title] : manager->marks())
                rows << qMakePair(QUrl(url), title);
        }
        return rows;
    };
    sources.delete_bookmark = [](const QString &url) {
        if (BookmarkManager *manager = bookmark_manager())
            as_command([&] { manager->remove(url); });
    };
    // An unknown name and an invalid stored URL both become "no URL" here, so the hook's caller
    // gets no exception from get().
    CommandDispatcher::hooks().quickmark_url = [](const QString &name) -> std::optional<QUrl> {
        QuickmarkManager *manager = quickmark_manager();
        if (!manager)
            return std::nullopt;
        try {
            return manager->get(name);
        } catch (const Error &) {
            return std::nullopt;
        }
    };
}

}  // namespace urlmarks_detail

// Creates both managers, whose constructors read their files, and then makes them known. The
// directory must exist before the bookmarks are registered for saving, as a missing file is
// written then. Failing to create it is only logged, and the start goes on. Quickmarks lie
// directly in the config directory, bookmarks in "urls" inside the subdirectory.
void init(QObject *parent)
{
    const QString config = standarddir::config();
    const QString bookmarks_dir = QDir(config).filePath(QStringLiteral("bookmarks"));
    if (!QDir().mkpath(bookmarks_dir))
        TLOG_ERROR(log::init(), QStringLiteral("Failed to create %1").arg(bookmarks_dir));

    auto *quickmarks = new QuickmarkManager(config, parent);
    urlmarks_detail::quickmarks() = quickmarks;
    objreg::register_object(QStringLiteral("quickmark-manager"), quickmarks);
    urlmarks_detail::register_saveable(QStringLiteral("quickmark-manager"), quickmarks);

    auto *bookmarks = new BookmarkManager(bookmarks_dir, parent);
    urlmarks_detail::bookmarks() = bookmarks;
    objreg::register_object(QStringLiteral("bookmark-manager"), bookmarks);
    urlmarks_detail::register_saveable(QStringLiteral("bookmark-manager"), bookmarks);

    urlmarks_detail::connect_sources();
}

// ---------------------------------------------------------------- commands

namespace urlmarks_commands {

using commands::ArgType;
using commands::CommandCall;
using commands::CommandError;

// Turns a missing manager into an error for the user, so the command handlers can use the
// reference without a check.
QuickmarkManager &quickmarks()
{
    QuickmarkManager *manager = quickmark_manager();
    if (!manager)
        throw CommandError(QStringLiteral("Quickmarks are not available"));
    return *manager;
}

BookmarkManager &bookmarks()
{
    BookmarkManager *manager = bookmark_manager();
    if (!manager)
        throw CommandError(QStringLiteral("Bookmarks are not available"));
    return *manager;
}

// A wrong receiver means the command was declared without the window's dispatcher, which is a
// mistake in the program and not in the user's input; hence ProgrammingError.
CommandDispatcher &dispatcher(const CommandCall &call)
{
    auto *receiver = call.receiver_as<CommandDispatcher>();
    if (!receiver)
        throw ProgrammingError(QStringLiteral("%1 called without a command dispatcher")
                                   .arg(call.command().name()));
    return *receiver;
}

// The URL of the window's current tab.
QUrl current_url(const CommandCall &call)
{
    // Adds the URL's own error text in brackets if there is one; otherwise the message is just
    // "Current URL is invalid!".
    try {
        return dispatcher(call).tabbed_browser()->current_url();
    } catch (const urlutils::InvalidUrlError &error) {
        QString text = QStringLiteral("Current URL is invalid");
        if (!error.url().errorString().isEmpty())
            text += QStringLiteral(" (%1)").arg(error.url().errorString());
        throw CommandError(text + QLatin1Char('!'));
    }
}

CommandDispatcher::Targets targets_of(const CommandCall &call)
{
    CommandDispatcher::Targets targets;
    targets.tab = call.flag("tab");
    targets.background = call.flag("bg");
    targets.window = call.flag("window");
    return targets;
}

// Hands on the function's result, unlike the helper of the same name above, so it can wrap a
// lookup as well as a removal. The error text is kept.
template <typename Function>
auto as_command(Function function)
{
    try {
        return function();
    } catch (const Error &e) {
        throw CommandError(e.text());
    }
}

// The message appears only after a removal, since an unknown URL throws on the line before. `url`
// has to be the stored key, character for character.
void bookmark_del(const QString &url)
{
    as_command([&] { bookmarks().remove(url); });
    message::info(QStringLiteral("Removed bookmark %1").arg(url));
}

// Adds the three flags that targets_of() reads; a command using one of the two needs the other as
// well.
commands::CommandDecl &with_targets(commands::CommandDecl &decl)
{
    return decl.flag("tab", ArgType::boolean(), false, "Open in a new tab.")
        .flag("bg", ArgType::boolean(), false, "Open in a new background tab.")
        .flag("window", ArgType::boolean(), false, "Open in a new window.");
}

// This and the following constants are built during static initialization, before init() has made
// the managers. The handlers therefore fetch a manager when the command runs.
const commands::Registration quickmark_add_command(
    commands::declare("quickmark_add",
                      [](const CommandCall &call) {
                          quickmarks().quickmark_add(call.text("url"), call.text("name"));
                      })
        .desc("Add a new quickmark.")
        .instance(QStringLiteral("quickmark-manager"))
        .pos("url", ArgType::text(), "The url to add as quickmark.")
        .pos("name", ArgType::text(), "The name for the new quickmark."));

const commands::Registration quickmark_save_command(
    commands::declare("quickmark_save",
                      [](const CommandCall &call) { quickmarks().prompt_save(current_url(call)); })
        .desc("Save the current page as a quickmark.")
        .window_instance(CommandDispatcher::registry_name));

const commands::Registration quickmark_load_command(with_targets(
    commands::declare("quickmark_load",
                      [](const CommandCall &call) {
                          // The name is looked up before anything is opened, so an unknown
                          // quickmark ends the command without a new tab or window.
                          const QUrl url =
                              as_command([&] { return quickmarks().get(call.text("name")); });
                          dispatcher(call).open_url(url, targets_of(call));
                      })
        .desc("Load a quickmark.")
        .window_instance(CommandDispatcher::registry_name)
        .maxsplit(0)
        .pos("name", ArgType::text(), "The name of the quickmark to load.")
        .completion(QStringLiteral("quickmark"))));

const commands::Registration quickmark_del_command(
    commands::declare("quickmark_del",
                      [](const CommandCall &call) {
                          QString name = call.text("name");
                          // Without a name, the quickmark of the current page is looked up by its
                          // URL, and the name found goes through the same removal as a typed one.
                          if (name.isEmpty()) {
                              name = as_command(
                                  [&] { return quickmarks().get_by_qurl(current_url(call)); });
                          }
                          as_command([&] { quickmarks().remove(name); });
                      })
        .desc("Delete a quickmark.")
        .window_instance(CommandDispatcher::registry_name)
        .maxsplit(0)
        .opt("name", ArgType::text(), QString(),
             "The name of the quickmark to delete. If not given, delete the quickmark for the "
             "current page (choosing one arbitrarily if there are more than one).")
        .completion(QStringLiteral("quickmark")));

const commands::Registration bookmark_add_command(
    commands::declare("bookmark_add",
                      [](const CommandCall &call) {
                          const QString url_text = call.text("url");
                          QString title = call.text("title");
                          // The current page's title would not belong to another URL, so a URL
                          // needs its own title. A title alone is accepted and goes with the
                          // current page's URL.
                          if (!url_text.isEmpty() && title.isEmpty())
                              throw CommandError(
                                  QStringLiteral("Title must be provided if url has been provided"));
                          QUrl url;
                          if (url_text.isEmpty()) {
                              url = current_url(call);
                          } else {
                              url = as_command([&] { return urlutils::fuzzy_url(url_text); });
                          }
                          // Reached with an empty title only when no URL was given, so the tab is
                          // the page being bookmarked. Without a tab the title stays empty.
                          if (title.isEmpty()) {
                              browsertab::AbstractTab *tab =
                                  dispatcher(call).tabbed_browser()->current_widget();
                              title = tab ? tab->title() : QString();
                          }
                          const bool added = as_command(
                              [&] { return bookmarks().add(url, title, call.flag("toggle")); });
                          // With the toggle flag the same command may have removed the bookmark,
                          // so the result of add() picks the message.
                          message::info((added ? QStringLiteral("Bookmarked %1")
                                               : QStringLiteral("Removed bookmark %1"))
                                            .arg(url.toDisplayString()));
                      })
        .desc("Save the current page as a bookmark, or a specific url.")
        .window_instance(CommandDispatcher::registry_name)
        .opt("url", ArgType::text(), QString(), "url to save as a bookmark. If not given, use url of "
                                                "current page.")
        .opt("title", ArgType::text(), QString(),
             "title of the new bookmark. If not given, use the title of the current page.")
        .flag("toggle", ArgType::boolean(), false,
              "remove the bookmark instead of raising an error if it already exists."));

const commands::Registration bookmark_load_command(with_targets(
    commands::declare("bookmark_load",
                      [](const CommandCall &call) {
                          const QString text = call.text("url");
                          const QUrl url =
                              as_command([&] { return urlutils::fuzzy_url(text); });
                          dispatcher(call).open_url(url, targets_of(call));
                          // The removal uses the text as given, not the URL made from it, because
                          // bookmarks are found by their stored key. It comes after opening: a
                          // text that is no bookmark's key still opens the page and then ends in
                          // an error.
                          if (call.flag("delete"))
                              bookmark_del(text);
                      })
        .desc("Load a bookmark.")
        .window_instance(CommandDispatcher::registry_name)
        .maxsplit(0)
        .pos("url", ArgType::text(), "The url of the bookmark to load.")
        .completion(QStringLiteral("bookmark")))
        .flag("delete", ArgType::boolean(), false, "Whether to delete the bookmark afterwards."));

const commands::Registration bookmark_del_command(
    commands::declare("bookmark_del",
                      [](const CommandCall &call) {
                          QString url = call.text("url");
                          // The current page's URL is brought into the form that add() stores; a
                          // typed one is taken as it is.
                          if (url.isEmpty())
                              url = url_key(current_url(call));
                          bookmark_del(url);
                      })
        .desc("Delete a bookmark.")
        .window_instance(CommandDispatcher::registry_name)
        .maxsplit(0)
        .opt("url", ArgType::text(), QString(),
             "The url of the bookmark to delete. If not given, use the current page's url.")
        .completion(QStringLiteral("bookmark")));

}  // namespace urlmarks_commands

}  // namespace tarn::urlmarks
