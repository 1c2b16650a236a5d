/*
 * Turns key presses into bound command lines. A press enters through handle(), which extends the
 * pending sequence and looks it up in a trie of bindings; a press that finds nothing there may
 * still count as a digit. The pending sequence and count are the state shared by these steps: a
 * partial match keeps them for the next press, while an exact match empties them before execute()
 * runs the command. Bindings and key mappings are read from the configuration at construction and
 * again when it changes.
 */
#include "keyinput/basekeyparser.h"

#include "commands/cmdexc.h"
#include "commands/command.h"
#include "commands/runners.h"
#include "config/config.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/orderedmap.h"
#include "utils/stacktrace.h"

#include <climits>

namespace tarn::keyinput {

namespace basekeyparser_detail {

// The press in key notation, for the debug log.
QString key_text(const QKeyEvent &event)
{
    // from_event() throws for a surrogate key whose text is not one character. Catching that here
    // keeps the log line from ending handle(), which deals with such a key in a later step.
    try {
        return KeyInfo::from_event(event).to_string();
    } catch (const keyutils::KeyParseError &e) {
        return QStringLiteral("<%1>").arg(e.text());
    }
}

QString match_name(QKeySequence::SequenceMatch match)
{
    switch (match) {
    case QKeySequence::ExactMatch:
        return QStringLiteral("exact");
    case QKeySequence::PartialMatch:
        return QStringLiteral("partial");
    case QKeySequence::NoMatch:
        break;
    }
    return QStringLiteral("no");
}

// The value may hold a parsed sequence already or plain text; text with an invalid key makes
// parse() throw KeyParseError.
KeySequence key_of(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<KeySequence>())
        return value.value<KeySequence>();
    return KeySequence::parse(value.toString());
}

// The bindings.key_mappings value as a map of parsed sequences.
QHash<KeySequence, KeySequence> read_mappings()
{
    const QVariant value = config::instance().get(QStringLiteral("bindings.key_mappings"));
    QHash<KeySequence, KeySequence> mappings;
    auto add = [&mappings](const QString &from, const QVariant &to) {
        // Entries without a value are skipped. Spellings that parse alike, such as "<Ctrl-a>" and
        // "<Control-a>", share one entry, and the last one read wins.
        if (to.isValid())
            mappings.insert(KeySequence::parse(from), key_of(to));
    };
    if (value.userType() == qMetaTypeId<OrderedMap>()) {
        for (const auto &entry : value.value<OrderedMap>())
            add(entry.first, entry.second);
    } else {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            add(it.key(), it.value());
    }
    return mappings;
}

// Goes by the printed form: "5" is a digit, while Ctrl+5 prints as "<Ctrl+5>" and is not. Keypad
// digits qualify because match() has stripped their keypad modifier by then.
bool is_count_digit(const KeyInfo &info)
{
    const QString text = info.to_string();
    return text.size() == 1 && text.at(0) >= '0' && text.at(0) <= '9';
}

}  // namespace basekeyparser_detail

// ---------------------------------------------------------------- MatchResult

MatchResult::MatchResult(QKeySequence::SequenceMatch match_type, std::optional<QString> command,
                         KeySequence sequence)
    : m_match_type(match_type), m_command(std::move(command)), m_sequence(std::move(sequence))
{
    // Checks the members because the parameters have been moved from. run_exact() relies on this
    // rule when it dereferences the command.
    if (m_command.has_value() != (m_match_type == QKeySequence::ExactMatch))
        throw ProgrammingError(QStringLiteral("A command goes with an exact match only (%1)")
                                   .arg(m_command.value_or(QStringLiteral("no command"))));
}

// ---------------------------------------------------------------- BindingTrie

void BindingTrie::add(const KeySequence &sequence, const QString &command)
{
    if (sequence.is_empty())
        throw ProgrammingError(QStringLiteral("Can't bind the empty key sequence"));
    BindingTrie *node = this;
    for (const KeyInfo &key : sequence) {
        // A new key gets an empty slot that is filled at once, so the map holds no null child;
        // matches() follows children without checking.
        std::unique_ptr<BindingTrie> &child = node->m_children[key];
        if (!child)
            child = std::make_unique<BindingTrie>();
        node = child.get();
    }
    node->m_command = command;
}

// Adds and replaces but does not remove, so dropping old bindings takes a new trie, as
// read_config() makes.
void BindingTrie::update(const config::KeyConfig::Bindings &bindings)
{
    for (const auto &entry : bindings)
        add(entry.first, entry.second);
}

MatchResult BindingTrie::matches(const KeySequence &sequence) const
{
    // No position is kept between calls. Each lookup walks from the root, so the trie can be
    // replaced while a sequence is pending.
    const BindingTrie *node = this;
    for (const KeyInfo &key : sequence) {
        const auto it = node->m_children.find(key);
        if (it == node->m_children.end())
            return MatchResult(QKeySequence::NoMatch, std::nullopt, sequence);
        node = it->second.get();
    }
    if (node->m_command)
        return MatchResult(QKeySequence::ExactMatch, node->m_command, sequence);
    if (!node->m_children.empty())
        return MatchResult(QKeySequence::PartialMatch, std::nullopt, sequence);
    return MatchResult(QKeySequence::NoMatch, std::nullopt, sequence);
}

bool BindingTrie::contains(const KeySequence &sequence) const
{
    return matches(sequence).is_exact();
}

QString BindingTrie::to_string() const
{
    QStringList lines;
    append_lines(lines, QString());
    return lines.join('\n');
}

// Depth first, a node's command before its children. With "g" bound to x and "gg" to y the lines
// are "g:", "  => x", "  g:" and "    => y".
void BindingTrie::append_lines(QStringList &lines, const QString &indent) const
{
    if (m_command)
        lines << indent + QStringLiteral("=> ") + *m_command;
    for (const auto &entry : m_children) {
        lines << indent + entry.first.to_string() + ':';
        entry.second->append_lines(lines, indent + QStringLiteral("  "));
    }
}

// ---------------------------------------------------------------- BaseKeyParser

BaseKeyParser::BaseKeyParser(KeyMode mode, int win_id, const ParserOptions &options,
                             QObject *parent)
    : QObject(parent), m_mode(mode), m_win_id(win_id), m_options(options)
{
    setObjectName(QStringLiteral("%1-parser-%2").arg(usertypes::enum_name(mode)).arg(win_id));
    // A virtual call in a constructor reaches this class's version, not a subclass override, and
    // the qualified name makes that plain. The callback below runs later and does reach the
    // override.
    BaseKeyParser::read_config();
    config::on_change(QStringLiteral("bindings"), this, [this] { read_config(); });
}

config::KeyConfig::Bindings BaseKeyParser::configured_bindings() const
{
    const KeyMode mode = m_options.bindings_mode.value_or(m_mode);
    return config::key_instance().get_bindings_for(usertypes::enum_name(mode));
}

void BaseKeyParser::read_config()
{
    // Built aside and then moved in, so an exception while the bindings are read leaves the old
    // trie in place. A pending sequence and count are not touched.
    BindingTrie trie;
    trie.update(configured_bindings());
    m_bindings = std::move(trie);
    m_mappings = basekeyparser_detail::read_mappings();
}

// Tries the sequence as typed, then without keypad modifiers, then with the mappings applied to
// that stripped form. A later variant is tried only after no match, so a mapping does not override
// even a partial match. The result carries the last variant tried: an unbound keypad 5 comes back
// as "5", which handle() can then take as a count digit.
MatchResult BaseKeyParser::match(const KeySequence &sequence) const
{
    MatchResult result = m_bindings.matches(sequence);
    if (result.is_none())
        result = m_bindings.matches(sequence.strip_modifiers());
    if (result.is_none() && !m_mappings.isEmpty()) {
        const KeySequence mapped = result.sequence().with_mappings(m_mappings);
        if (mapped != result.sequence())
            result = m_bindings.matches(mapped);
    }
    return result;
}

bool BaseKeyParser::match_count(const KeySequence &sequence, bool dry_run)
{
    if (!m_options.supports_count || sequence.is_empty())
        return false;
    const KeyInfo &last = sequence[sequence.size() - 1];
    if (!basekeyparser_detail::is_count_digit(last))
        return false;
    const QString digit = last.to_string();
    // A zero can continue a count but not start one: "1", "0" gives 10, while a first "0" is
    // refused here.
    if (m_count.isEmpty() && digit == QLatin1String("0"))
        return false;
    if (!dry_run) {
        m_count += digit;
        if (m_options.do_log)
            TLOG_DEBUG(log::keyboard(), QStringLiteral("Count so far: %1").arg(m_count));
        Q_EMIT keystring_updated(keystring());
    }
    return true;
}

QString BaseKeyParser::keystring() const
{
    return m_count + m_sequence.to_string();
}

QKeySequence::SequenceMatch BaseKeyParser::handle(const QKeyEvent &event, bool dry_run)
{
    const bool log = m_options.do_log;
    if (log) {
        TLOG_DEBUG(log::keyboard(), QStringLiteral("Got key: %1 (dry_run %2)")
                                        .arg(basekeyparser_detail::key_text(event),
                                             QVariant(dry_run).toString()));
    }
    // Shift and the like arrive as presses of their own. Returning before any state changes keeps
    // "g" pending while Shift goes down for the "G" of "gG".
    if (keyutils::is_modifier_key(event.key()))
        return QKeySequence::NoMatch;

    KeySequence sequence;
    try {
        sequence = m_sequence.append_event(event);
    } catch (const keyutils::KeyParseError &e) {
        if (log)
            TLOG_DEBUG(log::keyboard(), QStringLiteral("Ignoring key: %1").arg(e.text()));
        if (!dry_run)
            clear_keystring();
        return QKeySequence::NoMatch;
    }

    const MatchResult result = match(sequence);
    // Bindings come first, so a bound digit is no count; but a bound "0"
    // typed right after count digits continues the count ("10").
    const bool zero_in_count = result.is_exact() && !m_count.isEmpty() &&
                               m_sequence.is_empty() &&
                               result.sequence().to_string() == QLatin1String("0");
    // A count digit is answered as an exact match and returns before m_sequence is replaced. So
    // with only "gg" bound, typing "g", "2", "g" runs it with count 2.
    if ((result.is_none() || zero_in_count) && match_count(result.sequence(), dry_run))
        return QKeySequence::ExactMatch;
    if (dry_run)
        return result.match_type();

    // Stored even for no match, because clear_keystring() does nothing while the sequence is
    // empty. Without this, "5" and then an unbound "x" would leave the count 5 behind.
    m_sequence = result.sequence();
    if (log) {
        TLOG_DEBUG(log::keyboard(), QStringLiteral("%1 match for '%2'")
                                        .arg(basekeyparser_detail::match_name(result.match_type()),
                                             m_sequence.to_string()));
    }
    if (result.is_exact()) {
        run_exact(result);
    } else if (result.is_partial()) {
        Q_EMIT keystring_updated(keystring());
    } else {
        clear_keystring();
    }
    return result.match_type();
}

void BaseKeyParser::run_exact(const MatchResult &result)
{
    std::optional<int> count;
    if (!m_count.isEmpty()) {
        // The digits have no length limit; the runners take an int.
        bool ok = false;
        const qlonglong value = m_count.toLongLong(&ok);
        try {
            // Digits too long for 64 bits leave ok false and value 0. LLONG_MAX takes their place
            // so that the check sees a number beyond int instead of a zero.
            commands::check_overflow(ok ? value : LLONG_MAX, QStringLiteral("int"));
        } catch (const commands::CommandError &e) {
            clear_keystring();
            message::error(e.text());
            return;
        }
        count = static_cast<int>(value);
    }
    // State is emptied before the command runs, so a key handled during the command starts a new
    // sequence. The result belongs to handle() and the count is a local, so both outlast the
    // clearing.
    clear_keystring();
    execute(*result.command(), count);
}

void BaseKeyParser::clear_keystring()
{
    if (m_sequence.is_empty())
        return;
    if (m_options.do_log) {
        TLOG_DEBUG(log::keyboard(),
                   QStringLiteral("Clearing keystring (was: %1)").arg(keystring()));
    }
    m_sequence = KeySequence();
    m_count.clear();
    Q_EMIT keystring_updated(QString());
}

// ---------------------------------------------------------------- CommandKeyParser

CommandKeyParser::CommandKeyParser(KeyMode mode, int win_id, commands::CommandRunner *runner,
                                   const ParserOptions &options, QObject *parent)
    : BaseKeyParser(mode, win_id, options, parent), m_runner(runner)
{
}

void CommandKeyParser::execute(const QString &command, std::optional<int> count)
{
    try {
        // The runner is used without a null check, so it has to stay valid while the parser
        // handles keys. Exceptions not derived from CommandBaseError pass on through handle().
        m_runner->run(command, count);
    } catch (const commands::CommandBaseError &e) {
        message::error(e.text(), current_stack());
    }
}

}  // namespace tarn::keyinput
