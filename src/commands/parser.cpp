/*
 * Turns a command line into parse results, each pairing a registered command with its split
 * arguments, without calling a handler. parse_all() cleans the line, expands an alias and cuts the
 * line at ";;", then hands each piece to parse(). parse() looks up the first word in the registry
 * and lets split_command_args() choose between the quote-aware split_args() and the plain
 * split_limited(), depending on whether the command sets maxsplit. Aliases and options are read
 * through environment() at each use, so changes to them apply to the next parse.
 */
#include "commands/parser.h"

#include "utils/orderedmap.h"

#include <algorithm>

namespace tarn::commands {

namespace parser_detail {

// Not the same set as is_word_space(): here a newline is ordinary text and a carriage return
// separates, there it is the reverse.
bool is_split_space(QChar c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

bool is_word_space(QChar c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

bool is_blank(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

QString rstrip(const QString &text)
{
    int end = text.size();
    while (end > 0 && is_word_space(text.at(end - 1)))
        --end;
    return text.left(end);
}

// Splits at single whitespace characters, at most `maxsplit` times (all
// when negative); in keep mode each separator stays in front of the piece
// that follows it.
QStringList split_limited(const QString &text, int maxsplit, bool keep)
{
    QStringList pieces;
    QString current;
    int splits = 0;
    for (QChar c : text) {
        // Each separator uses up one split, even inside a run: "a  b c" with maxsplit 2 gives "a",
        // "" and "b c".
        if (is_word_space(c) && (maxsplit < 0 || splits < maxsplit)) {
            pieces << current;
            current = keep ? QString(c) : QString();
            ++splits;
        } else {
            current += c;
        }
    }
    pieces << current;
    if (keep)
        return pieces;
    // Strip before dropping empty pieces, so that a last piece made only of blanks disappears too.
    // Leading blanks of the last piece stay.
    if (!pieces.isEmpty())
        pieces.last() = rstrip(pieces.last());
    pieces.removeAll(QString());
    return pieces;
}

}  // namespace parser_detail

// A state machine over the characters. Inside single quotes only the closing quote is special, and
// an unclosed quote runs to the end of the text with its word still emitted. In keep mode quotes,
// backslashes and whitespace are all retained, so the words joined together give back the text.
QStringList split_args(const QString &text, bool keep)
{
    using parser_detail::is_split_space;
    enum class State { Normal, Single, Double };
    State state = State::Normal;
    QStringList words;
    QString word;
    QString pending_space;  // keep mode: whitespace before the next word
    // Tracked apart from the word's content because a quoted empty string is a word too: a '' b
    // gives three words, the middle one empty.
    bool in_word = false;

    auto emit_word = [&] {
        words << word;
        word.clear();
        in_word = false;
    };

    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (state) {
        case State::Normal:
            if (is_split_space(c)) {
                if (in_word)
                    emit_word();
                if (keep)
                    pending_space += c;
                break;
            }
            // The whitespace collected so far moves to the front of the word that starts here, as
            // split_limited() does with its separators.
            if (!in_word && keep) {
                word = pending_space;
                pending_space.clear();
            }
            in_word = true;
            if (c == '\'' || c == '"') {
                state = c == '\'' ? State::Single : State::Double;
                if (keep)
                    word += c;
            } else if (c == '\\') {
                if (keep)
                    word += c;
                // A backslash at the very end has nothing to escape and stays in the word in both
                // modes.
                if (i + 1 < text.size())
                    word += text.at(++i);
                else if (!keep)
                    word += c;
            } else {
                word += c;
            }
            break;
        case State::Single:
            if (c == '\'') {
                state = State::Normal;
                if (keep)
                    word += c;
            } else {
                word += c;
            }
            break;
        // Only a double quote or another backslash can be escaped here. Before any other character
        // the backslash is literal and stays in the word.
        case State::Double:
            if (c == '"') {
                state = State::Normal;
                if (keep)
                    word += c;
            } else if (c == '\\' && i + 1 < text.size() &&
                       (text.at(i + 1) == '"' || text.at(i + 1) == '\\')) {
                if (keep)
                    word += c;
                word += text.at(++i);
            } else {
                word += c;
            }
            break;
        }
    }
    if (in_word)
        emit_word();
    if (keep) {
        if (!pending_space.isEmpty())
            words << pending_space;
        return words;
    }
    // A word of quoted blanks belongs to the front of the word after it.
    QStringList joined;
    QString carry;
    for (int i = 0; i < words.size(); ++i) {
        const QString &current = words.at(i);
        // For example ' ' foo becomes the single word " foo", while a blank word at the end stays
        // on its own. Empty words need the extra test because is_blank() is true for them and they
        // would otherwise be lost.
        if (!current.isEmpty() && parser_detail::is_blank(current) && i + 1 < words.size()) {
            carry += current;
            continue;
        }
        joined << carry + current;
        carry.clear();
    }
    return joined;
}

// Replaces the first word once; the result is not looked up again, so an alias may expand to a
// command of its own name. Text that starts with whitespace or ";;" has no first word and comes
// back unchanged.
QString CommandParser::expand_alias(const QString &text) const
{
    const Environment &env = environment();
    if (!env.option)
        return text;
    // The first word ends at whitespace or at the ";;" of a chain.
    int end = 0;
    while (end < text.size() && !text.at(end).isSpace() &&
           !text.midRef(end).startsWith(QLatin1String(";;")))
        ++end;
    if (end == 0)
        return text;
    const QString word = text.left(end);
    const QVariant aliases = env.option(QStringLiteral("aliases"));
    QVariant alias;
    // The option may hold either map type, and toMap() is used for anything but an OrderedMap.
    if (aliases.userType() == qMetaTypeId<OrderedMap>())
        alias = aliases.value<OrderedMap>().value(word);
    else
        alias = aliases.toMap().value(word);
    if (!alias.isValid())
        return text;
    const QString rest = text.mid(end).trimmed();
    return rest.isEmpty() ? alias.toString() : alias.toString() + ' ' + rest;
}

// Matches the word anywhere in a name, not just at its start. Without a usable match the word
// itself is returned, so an exact name that is also part of longer names still resolves in
// parse(), and an unknown one is reported as typed.
QString CommandParser::match_partial(const QString &word) const
{
    QStringList matches;
    for (const QString &name : registry_order()) {
        if (name.contains(word))
            matches << name;
    }
    // Shortest first, so an exact name wins; the stable sort keeps registration order among names
    // of equal length.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const QString &a, const QString &b) { return a.size() < b.size(); });
    if (matches.size() == 1)
        return matches.first();
    const Environment &env = environment();
    const bool best_match =
        env.option && env.option(QStringLiteral("completion.use_best_match")).toBool();
    if (matches.size() > 1 && best_match)
        return matches.first();
    return word;
}

QStringList CommandParser::split_command_args(const Command &cmd, const QString &argstr,
                                              bool keep) const
{
    if (argstr.isEmpty())
        return {};
    if (!cmd.maxsplit())
        return split_args(argstr, keep);
    // A trial split, used only to find the first word that is not a flag; the real split starts
    // again from argstr.
    const QStringList words = parser_detail::split_limited(argstr, -1, false);
    int flag_values = 0;
    for (int i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        if (word.startsWith('-')) {
            if (cmd.flags_with_args().contains(word))
                ++flag_values;
            continue;
        }
        // Leading flags and a flag's value must not use up the command's own splits. With maxsplit
        // 0, "-t x a b" stops at "x" with i = 1 and, if -t takes a value, flag_values = 1, so two
        // splits give "-t", "x" and "a b".
        const int maxsplit = i + *cmd.maxsplit() + flag_values;
        // Trims both ends, whereas split_limited() would leave leading blanks in place.
        if (maxsplit == 0 && !keep)
            return {argstr.trimmed()};
        return parser_detail::split_limited(argstr, maxsplit, keep);
    }
    // Reached when there are only flags or blanks, so there is no free text to hold together.
    return parser_detail::split_limited(argstr, -1, keep);
}

ParseResult CommandParser::parse(const QString &text, bool keep) const
{
    // Only a space ends the command name; a tab would remain part of it.
    const int space = text.indexOf(' ');
    QString word = space < 0 ? text : text.left(space);
    const QString separator = space < 0 ? QString() : QStringLiteral(" ");
    const QString argstr = space < 0 ? QString() : text.mid(space + 1);
    if (word.isEmpty())
        throw NoSuchCommandError(QStringLiteral("No command given"));
    if (m_partial_match)
        word = match_partial(word);
    const Command *cmd = find(word);
    if (!cmd)
        throw NoSuchCommandError::for_cmd(word);

    ParseResult result;
    result.cmd = cmd;
    result.args = split_command_args(*cmd, argstr, keep);
    result.cmdline << word;
    // The separator goes in front of the first argument, or stands alone after a bare "open ", so
    // that the joined pieces keep the spacing of the text.
    if (keep) {
        if (result.args.isEmpty()) {
            if (!separator.isEmpty())
                result.cmdline << separator;
        } else {
            result.cmdline << separator + result.args.first() << result.args.mid(1);
        }
    } else {
        result.cmdline << result.args;
    }
    return result;
}

// Gives one result per chained command, in order. An error in one piece, including an empty piece
// as after a trailing ";;", throws and no results are returned.
QVector<ParseResult> CommandParser::parse_all(const QString &text, bool aliases, bool keep) const
{
    QString line = text.trimmed();
    while (line.startsWith(':'))
        line.remove(0, 1);
    line = line.trimmed();
    if (line.isEmpty())
        throw NoSuchCommandError(QStringLiteral("No command given"));
    // Must come before the search for ";;" because an alias may itself expand to a chain. Only the
    // first command of the line is expanded.
    if (aliases)
        line = expand_alias(line);

    QStringList pieces{line};
    const int chain = line.indexOf(QLatin1String(";;"));
    if (chain >= 0) {
        // The first command decides whether the line is a chain: with no_cmd_split() the ";;" and
        // what follows stay in its arguments. This result serves only that check, and the piece is
        // parsed again below.
        const ParseResult first = parse(line.left(chain).trimmed(), keep);
        if (!first.cmd->no_cmd_split()) {
            pieces = line.split(QStringLiteral(";;"));
            for (QString &piece : pieces)
                piece = piece.trimmed();
        }
    }
    QVector<ParseResult> results;
    for (const QString &piece : pieces)
        results << parse(piece, keep);
    return results;
}

}  // namespace tarn::commands
