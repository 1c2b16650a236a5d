#pragma once

// Key presses and key sequences in the angle-bracket notation used by
// bindings, mappings, :fake-key and macros ("gg", "<Ctrl-x>", "<Escape>",
// "<Shift-Tab>"), and their conversion from and to Qt key events.

#include "utils/error.h"

#include <QEvent>
#include <QHash>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <initializer_list>
#include <memory>
#include <optional>

namespace tarn::keyutils {

// A key string that cannot be parsed, or a key event that cannot be
// converted: "Could not parse '{keystr}': {reason}", or "Could not parse
// keystring: {reason}" without a key string.
class KeyParseError : public Error
{
public:
    KeyParseError(const std::optional<QString> &keystr, const QString &reason);
    QString type_name() const override { return QStringLiteral("KeyParseError"); }

    const std::optional<QString> &keystr() const { return m_keystr; }
    const QString &reason() const { return m_reason; }

private:
    std::optional<QString> m_keystr;
    QString m_reason;
};

// Whether `key` is Shift, Control, Alt, Meta, AltGr or Mode_switch.
bool is_modifier_key(int key);

// Whether a key press is written in brackets: a key that is not printable
// (printable: a code up to 255 other than Space and the nil key), or a
// printable key with modifiers other than Shift alone.
bool is_special(int key, Qt::KeyboardModifiers modifiers);

// One key press: a Qt key code without modifier bits, and modifier bits.
// The default value is the nil key (code 0) without modifiers.
class KeyInfo
{
public:
    KeyInfo() = default;
    explicit KeyInfo(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    // Splits a combined key-or-modifiers integer.
    static KeyInfo from_int(int combined);

    // The event's key and modifiers. A key code that is a UTF-16 surrogate
    // (Qt's code for characters outside the basic plane) is replaced by the
    // code point of the event's text; throws KeyParseError when that text is
    // not exactly one character.
    static KeyInfo from_event(const QKeyEvent &event);

    int key() const { return m_key; }
    Qt::KeyboardModifiers modifiers() const { return m_modifiers; }

    // Key or modifiers as one integer.
    int to_int() const { return m_key | int(m_modifiers); }

    // The canonical notation: "x", "X", "<Ctrl+x>", "<Escape>", "<Shift>";
    // the keys "<" and ">" are "less" and "greater" inside brackets
    // ("<Ctrl+less>").
    QString to_string() const;

    // The text the press types: " ", "\t", "\b", "\r", "\x1b" for Space, Tab,
    // Backspace, Return/Enter and Escape, the key's character for printable
    // keys (lower case unless Shift is held), else empty.
    QString text() const;

    // A synthetic key event with the key, modifiers and text().
    std::unique_ptr<QKeyEvent> to_event(QEvent::Type type = QEvent::KeyPress) const;

    friend bool operator==(const KeyInfo &a, const KeyInfo &b)
    {
        return a.m_key == b.m_key && a.m_modifiers == b.m_modifiers;
    }
    friend bool operator!=(const KeyInfo &a, const KeyInfo &b) { return !(a == b); }
    // Key first, then modifiers.
    friend bool operator<(const KeyInfo &a, const KeyInfo &b);
    friend uint qHash(const KeyInfo &info, uint seed = 0) { return qHash(info.to_int(), seed); }

private:
    int m_key = 0;
    Qt::KeyboardModifiers m_modifiers = Qt::NoModifier;
};

// An immutable sequence of key presses.
class KeySequence
{
public:
    using const_iterator = QVector<KeyInfo>::const_iterator;

    KeySequence() = default;
    KeySequence(std::initializer_list<KeyInfo> keys) : m_keys(keys) {}
    explicit KeySequence(QVector<KeyInfo> keys) : m_keys(std::move(keys)) {}

    // Parses the notation; an empty text is the empty sequence. Throws
    // KeyParseError ("Got invalid key!").
    static KeySequence parse(const QString &keystr);

    // The canonical notation: the presses' forms concatenated, except that a
    // "<" press followed by others is written "<less>", so that the text
    // reads back as the same presses.
    QString to_string() const;

    int size() const { return m_keys.size(); }
    bool is_empty() const { return m_keys.isEmpty(); }
    // The press at `index` (0 <= index < size()).
    const KeyInfo &operator[](int index) const { return m_keys.at(index); }
    // The presses from `pos` on, at most `length` of them (all with -1).
    KeySequence mid(int pos, int length = -1) const { return KeySequence(m_keys.mid(pos, length)); }
    const QVector<KeyInfo> &keys() const { return m_keys; }
    const_iterator begin() const { return m_keys.cbegin(); }
    const_iterator end() const { return m_keys.cend(); }

    // The presses as Qt key sequences of at most 4 presses each.
    QVector<QKeySequence> chunks() const;

    // How this (entered) sequence matches a configured one: ExactMatch when
    // equal, PartialMatch when it is a proper prefix of `configured`, else
    // NoMatch.
    QKeySequence::SequenceMatch matches(const KeySequence &configured) const;

    // A new sequence with the event's press appended: surrogate codes
    // repaired, AltGr dropped, Backtab+Shift as Tab+Shift, Shift dropped
    // from printable keys whose text is not upper case (Shift+1 typing "!"
    // is "!"), and on macOS Control and Meta exchanged. Throws
    // KeyParseError for the nil key and for bad surrogate events.
    KeySequence append_event(const QKeyEvent &event) const;

    // A new sequence without the keypad modifier on any press.
    KeySequence strip_modifiers() const;

    // A new sequence in which every press that is a key of `mappings` (as a
    // one-press sequence) is replaced by all presses of its value.
    KeySequence with_mappings(const QHash<KeySequence, KeySequence> &mappings) const;

    friend bool operator==(const KeySequence &a, const KeySequence &b) { return a.m_keys == b.m_keys; }
    friend bool operator!=(const KeySequence &a, const KeySequence &b) { return !(a == b); }
    // Lexicographic by the combined integers, a proper prefix first.
    friend bool operator<(const KeySequence &a, const KeySequence &b);
    friend uint qHash(const KeySequence &sequence, uint seed = 0)
    {
        return qHashRange(sequence.m_keys.cbegin(), sequence.m_keys.cend(), seed);
    }

private:
    QVector<KeyInfo> m_keys;
};

}  // namespace tarn::keyutils

Q_DECLARE_METATYPE(tarn::keyutils::KeyInfo)
Q_DECLARE_METATYPE(tarn::keyutils::KeySequence)
