#pragma once

// Key parsers: each keyboard mode of a window collects key presses into a
// key sequence, matches it against the mode's bindings (a trie of key
// sequences), collects a count typed before or within a sequence, and runs
// the bound command line when a binding matches completely.

#include "config/keyconfig.h"
#include "keyinput/keyutils.h"
#include "utils/usertypes.h"

#include <QHash>
#include <QKeyEvent>
#include <QKeySequence>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace tarn::commands {
class CommandRunner;
}

namespace tarn::keyinput {

using keyutils::KeyInfo;
using keyutils::KeySequence;
using usertypes::KeyMode;

// The outcome of matching a key sequence against bindings. `command` is
// present exactly for an exact match; `sequence` is the sequence that was
// matched (the typed one, or its variant without keypad modifiers or with
// key mappings applied).
class MatchResult
{
public:
    // A command with anything but an exact match (or none with an exact
    // match) is a ProgrammingError.
    MatchResult(QKeySequence::SequenceMatch match_type, std::optional<QString> command,
                KeySequence sequence);

    QKeySequence::SequenceMatch match_type() const { return m_match_type; }
    const std::optional<QString> &command() const { return m_command; }
    const KeySequence &sequence() const { return m_sequence; }

    bool is_exact() const { return m_match_type == QKeySequence::ExactMatch; }
    bool is_partial() const { return m_match_type == QKeySequence::PartialMatch; }
    bool is_none() const { return m_match_type == QKeySequence::NoMatch; }

private:
    QKeySequence::SequenceMatch m_match_type;
    std::optional<QString> m_command;
    KeySequence m_sequence;
};

// A trie of key sequences: each node maps a key press to a child node and
// may hold the command line bound to the sequence leading to it. A node has
// both a command and children when one bound sequence is a prefix of
// another ("g" and "gg").
class BindingTrie
{
public:
    using Children = std::map<KeyInfo, std::unique_ptr<BindingTrie>>;

    BindingTrie() = default;
    BindingTrie(BindingTrie &&) = default;
    BindingTrie &operator=(BindingTrie &&) = default;

    const Children &children() const { return m_children; }
    const std::optional<QString> &command() const { return m_command; }
    bool is_empty() const { return m_children.empty() && !m_command; }

    // Binds (or rebinds) a non-empty sequence; an empty one is a
    // ProgrammingError.
    void add(const KeySequence &sequence, const QString &command);
    void update(const config::KeyConfig::Bindings &bindings);

    // Walks the trie along `sequence`: a node with a command is an exact
    // match even when longer bindings continue from it; a node with only
    // children is a partial match; leaving the trie is no match.
    MatchResult matches(const KeySequence &sequence) const;
    // Whether the sequence matches exactly.
    bool contains(const KeySequence &sequence) const;

    // Debug form: "=> {command}" for a node's command and "{key}:" for each
    // child (sorted by key), indented by two spaces per level.
    QString to_string() const;

private:
    void append_lines(QStringList &lines, const QString &indent) const;

    Children m_children;
    std::optional<QString> m_command;
};

// How a parser treats presses.
struct ParserOptions
{
    // Presses that match nothing still reach the focused widget.
    bool passthrough = false;
    // Digits typed before or within a sequence form a count.
    bool supports_count = false;
    // Key presses are logged (at debug level).
    bool do_log = true;
    // The mode whose bindings the parser uses; its own mode when not given.
    std::optional<KeyMode> bindings_mode;
};

// The common part of every key parser. Subclasses define what an exact
// match does (`execute`).
class BaseKeyParser : public QObject
{
    Q_OBJECT

public:
    BaseKeyParser(KeyMode mode, int win_id, const ParserOptions &options,
                  QObject *parent = nullptr);

    KeyMode mode() const { return m_mode; }
    int win_id() const { return m_win_id; }
    const KeySequence &sequence() const { return m_sequence; }
    const QString &count() const { return m_count; }
    bool do_log() const { return m_options.do_log; }
    bool passthrough() const { return m_options.passthrough; }
    bool supports_count() const { return m_options.supports_count; }
    const BindingTrie &bindings() const { return m_bindings; }
    const QHash<KeySequence, KeySequence> &key_mappings() const { return m_mappings; }

    // Handles a key press and answers how it matched. With `dry_run` only
    // the answer is computed; nothing changes and nothing runs.
    virtual QKeySequence::SequenceMatch handle(const QKeyEvent &event, bool dry_run = false);

    // Forgets the entered keys and count and reports an empty key string;
    // does nothing while no key (other than count digits) was entered.
    virtual void clear_keystring();

    // What an exact match does.
    virtual void execute(const QString &command, std::optional<int> count) = 0;

Q_SIGNALS:
    // The pending key string: count digits and the sequence, or empty.
    void keystring_updated(const QString &keystring);
    // Asks the mode manager to leave `mode`; with `maybe` a mode that is no
    // longer current is not an error.
    void request_leave(tarn::usertypes::KeyMode mode, const QString &reason, bool maybe);

protected:
    // Rebuilds the bindings (and key mappings) from the configuration; runs
    // at construction and whenever an option starting with "bindings"
    // changes.
    virtual void read_config();

    // The configured bindings of the parser's bindings mode.
    config::KeyConfig::Bindings configured_bindings() const;
    BindingTrie &mutable_bindings() { return m_bindings; }

    // The sequence and count are set by handle(); subclasses that edit the
    // sequence (hint Backspace) use this.
    void set_sequence(const KeySequence &sequence) { m_sequence = sequence; }

private:
    MatchResult match(const KeySequence &sequence) const;
    bool match_count(const KeySequence &sequence, bool dry_run);
    void run_exact(const MatchResult &result);
    QString keystring() const;

    KeyMode m_mode;
    int m_win_id;
    ParserOptions m_options;
    KeySequence m_sequence;
    QString m_count;
    BindingTrie m_bindings;
    QHash<KeySequence, KeySequence> m_mappings;
};

// Runs bound command lines through the window's command runner.
class CommandKeyParser : public BaseKeyParser
{
    Q_OBJECT

public:
    CommandKeyParser(KeyMode mode, int win_id, commands::CommandRunner *runner,
                     const ParserOptions &options, QObject *parent = nullptr);

    // Runs the line; a command error becomes an error message and ends a
    // ";;" chain.
    void execute(const QString &command, std::optional<int> count) override;

protected:
    commands::CommandRunner *runner() const { return m_runner; }

private:
    commands::CommandRunner *m_runner;
};

}  // namespace tarn::keyinput
