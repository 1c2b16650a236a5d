/*
 * Converts key presses between Qt events, Qt's integer codes and the text notation used for
 * bindings. Text is cut into one string per press, brackets are rewritten in Qt's spelling, and Qt
 * decodes each piece into a key with modifiers. Events take another way in, through
 * append_event(), which adjusts key and modifiers so that a typed press equals the one parsed from
 * a binding. Printing goes back to text that parsing can read for ordinary keys, so the bracket
 * rules on both sides have to change together. The name table and the per-thread cache of decoded
 * strings are the only state kept between calls.
 */
#include "keyinput/keyutils.h"

#include <QChar>
#include <QHash>
#include <QStringList>

#include <algorithm>

namespace tarn::keyutils_detail {

// Key code 0 stands for no key. It has a name for printing, but append_event() refuses it.
constexpr int nil_key = 0;

// Covers codes 1 to 0xff without Space. Everything above, such as Escape or a Cyrillic letter,
// counts as special and is written in brackets, as is "<Space>".
bool is_printable(int key)
{
    return key > nil_key && key <= 0xff && key != Qt::Key_Space;
}

// The modifier bit a modifier key sets, or none.
Qt::KeyboardModifiers modifier_of_key(int key)
{
    switch (key) {
    case Qt::Key_Shift:
        return Qt::ShiftModifier;
    case Qt::Key_Control:
        return Qt::ControlModifier;
    case Qt::Key_Alt:
        return Qt::AltModifier;
    case Qt::Key_Meta:
        return Qt::MetaModifier;
    case Qt::Key_AltGr:
    case Qt::Key_Mode_switch:
        return Qt::GroupSwitchModifier;
    // Lock keys such as Caps Lock end up here, so is_modifier_key() is false for them.
    default:
        return Qt::NoModifier;
    }
}

// Names used instead of Qt's own (which are missing or unhelpful for these).
const QHash<int, QString> &special_names()
{
    struct Name
    {
        int key;
        const char *name;  // UTF-8
    };
    static const Name names[] = {
        {Qt::Key_Super_L, "Super L"},
        {Qt::Key_Super_R, "Super R"},
        {Qt::Key_Hyper_L, "Hyper L"},
        {Qt::Key_Hyper_R, "Hyper R"},
        {Qt::Key_Direction_L, "Direction L"},
        {Qt::Key_Direction_R, "Direction R"},
        {Qt::Key_Shift, "Shift"},
        {Qt::Key_Control, "Control"},
        {Qt::Key_Meta, "Meta"},
        {Qt::Key_Alt, "Alt"},
        {Qt::Key_AltGr, "AltGr"},
        {Qt::Key_Multi_key, "Multi key"},
        {Qt::Key_SingleCandidate, "Single Candidate"},
        {Qt::Key_Mode_switch, "Mode switch"},
        {Qt::Key_Memo, "Memo"},
        {Qt::Key_ToDoList, "To Do List"},
        {Qt::Key_Calendar, "Calendar"},
        {Qt::Key_ContrastAdjust, "Contrast Adjust"},
        {Qt::Key_LaunchG, "Launch (G)"},
        {Qt::Key_LaunchH, "Launch (H)"},
        {Qt::Key_MediaLast, "Media Last"},
        {Qt::Key_unknown, "Unknown"},
        {Qt::Key_Escape, "Escape"},
        {nil_key, "nil"},
        // Dead keys named by a word.
        {Qt::Key_Dead_Iota, "Iota"},
        {Qt::Key_Dead_Voiced_Sound, "Voiced Sound"},
        {Qt::Key_Dead_Semivoiced_Sound, "Semivoiced Sound"},
        {Qt::Key_Dead_Belowdot, "Belowdot"},
        {Qt::Key_Dead_Hook, "Hook"},
        {Qt::Key_Dead_Horn, "Horn"},
        {Qt::Key_Dead_Greek, "Greek"},
        // Dead keys named by the character they add.
        {Qt::Key_Dead_Grave, "`"},
        {Qt::Key_Dead_Acute, "\u00b4"},
        {Qt::Key_Dead_Circumflex, "^"},
        {Qt::Key_Dead_Tilde, "~"},
        {Qt::Key_Dead_Macron, "\u00af"},
        {Qt::Key_Dead_Breve, "\u02d8"},
        {Qt::Key_Dead_Abovedot, "\u02d9"},
        {Qt::Key_Dead_Diaeresis, "\u00a8"},
        {Qt::Key_Dead_Abovering, "\u02da"},
        {Qt::Key_Dead_Doubleacute, "\u02dd"},
        {Qt::Key_Dead_Caron, "\u02c7"},
        {Qt::Key_Dead_Cedilla, "\u00b8"},
        {Qt::Key_Dead_Ogonek, "\u02db"},
        {Qt::Key_Dead_Currency, "\u00a4"},
        {Qt::Key_Dead_Small_Schwa, "\u0259"},
        {Qt::Key_Dead_Capital_Schwa, "\u018f"},
        {Qt::Key_Dead_a, "a"},
        {Qt::Key_Dead_A, "A"},
        {Qt::Key_Dead_e, "e"},
        {Qt::Key_Dead_E, "E"},
        {Qt::Key_Dead_i, "i"},
        {Qt::Key_Dead_I, "I"},
        {Qt::Key_Dead_o, "o"},
        {Qt::Key_Dead_O, "O"},
        {Qt::Key_Dead_u, "u"},
        {Qt::Key_Dead_U, "U"},
        // Dead keys named by their combining mark.
        {Qt::Key_Dead_Stroke, "\u0335"},
        {Qt::Key_Dead_Abovecomma, "\u0313"},
        {Qt::Key_Dead_Abovereversedcomma, "\u0314"},
        {Qt::Key_Dead_Doublegrave, "\u030f"},
        {Qt::Key_Dead_Belowring, "\u0325"},
        {Qt::Key_Dead_Belowmacron, "\u0331"},
        {Qt::Key_Dead_Belowcircumflex, "\u032d"},
        {Qt::Key_Dead_Belowtilde, "\u0330"},
        {Qt::Key_Dead_Belowbreve, "\u032e"},
        {Qt::Key_Dead_Belowdiaeresis, "\u0324"},
        {Qt::Key_Dead_Invertedbreve, "\u0311"},
        {Qt::Key_Dead_Belowcomma, "\u0326"},
        {Qt::Key_Dead_Lowline, "\u0332"},
        {Qt::Key_Dead_Aboveverticalline, "\u030d"},
        {Qt::Key_Dead_Belowverticalline, "\u0329"},
        {Qt::Key_Dead_Longsolidusoverlay, "\u0338"},
    };
    static const QHash<int, QString> table = [] {
        QHash<int, QString> result;
        for (const Name &entry : names)
            result.insert(entry.key, QString::fromUtf8(entry.name));
        return result;
    }();
    return table;
}

// The character of a printable key, upper or lower case (one code point;
// "ß" stays "ß").
QString printable_char(int key, bool upper)
{
    // Qt's codes for letters are those of the capitals (Qt::Key_A is 0x41), so a press without
    // Shift has to be lowered to read "a". The key must fit one UTF-16 unit, which is_printable()
    // ensures for the callers.
    return QString(upper ? QChar(key).toUpper() : QChar(key).toLower());
}

// A printable key's name inside brackets: lower case, and "<" and ">" by
// their names, since the characters would end the brackets when the text is
// read again.
QString bracketed_char(int key)
{
    // normalize_special() turns these two words back into the characters, so "<Ctrl+less>" is read
    // as Ctrl with "<".
    if (key == Qt::Key_Less)
        return QStringLiteral("less");
    if (key == Qt::Key_Greater)
        return QStringLiteral("greater");
    return printable_char(key, false);
}

// The key's name: the special name, else Qt's.
QString key_name(int key)
{
    const auto &names = special_names();
    const auto it = names.constFind(key);
    if (it != names.constEnd())
        return *it;
    // The portable format does not depend on platform or language, and decode_keystring() reads
    // the same format.
    return QKeySequence(key).toString(QKeySequence::PortableText);
}

// Whether `text` has cased characters and all of them are upper case.
bool is_upper_text(const QString &text)
{
    // Text without cased characters is not upper case: "A1" gives true, but "1", "!" and empty
    // text give false. append_event() uses this to decide whether Shift stays.
    bool cased = false;
    for (const uint c : text.toUcs4()) {
        if (QChar::isLower(c) || QChar::isTitleCase(c))
            return false;
        cased = cased || QChar::isUpper(c);
    }
    return cased;
}

// The inside of "<...>" in Qt's spelling: lower case, alternative modifier
// names replaced, modifiers joined with "+".
QString normalize_special(const QString &inside)
{
    static const std::pair<const char *, const char *> replacements[] = {
        {"control", "ctrl"}, {"windows", "meta"}, {"mod4", "meta"}, {"command", "meta"},
        {"cmd", "meta"},     {"super", "meta"},   {"mod1", "alt"},  {"less", "<"},
        {"greater", ">"},
    };
    // Lower case comes first because the names in the table are lower case. The replacements come
    // before the separator step, which knows only the five final names: "Windows-X" becomes
    // "windows-x", "meta-x" and then "meta+x".
    QString text = inside.toLower();
    for (const auto &[from, to] : replacements)
        text.replace(QLatin1String(from), QLatin1String(to));
    for (const char *modifier : {"ctrl", "meta", "alt", "shift", "num"}) {
        const QString name = QLatin1String(modifier);
        // Only a dash right after a modifier name is a separator. That keeps the minus key usable:
        // "ctrl--" becomes "ctrl+-".
        text.replace(name + QLatin1Char('-'), name + QLatin1Char('+'));
    }
    return text;
}

// One character typed outside brackets as a key string: the character, with
// "Shift+" for an upper-case letter.
QString plain_keystring(const QString &character)
{
    const uint c = character.toUcs4().value(0);
    // Qt reads "a" and "A" as the same key, so the capital needs an explicit Shift. The second
    // test leaves out capitals that have no lower-case form.
    if (QChar::isUpper(c) && QChar::toLower(c) != c)
        return QStringLiteral("Shift+") + character;
    return character;
}

// The characters of `text`, a surrogate pair being one character.
QStringList characters(const QString &text)
{
    QStringList result;
    for (int i = 0; i < text.size();) {
        // The bound is checked before looking at the next unit. A lone surrogate stays a character
        // of its own.
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const int length = pair ? 2 : 1;
        result << text.mid(i, length);
        i += length;
    }
    return result;
}

// The text cut into one key string per press.
QStringList split_keystrings(const QString &keystr)
{
    QStringList result;
    QString inside;
    bool special = false;
    for (const QString &character : characters(keystr)) {
        if (character == QLatin1String(">")) {
            if (special)
                result << normalize_special(inside);
            else
                result << character;
            special = false;
            inside.clear();
        } else if (character == QLatin1String("<")) {
            special = true;
        } else if (special) {
            inside += character;
        } else {
            result << plain_keystring(character);
        }
    }
    if (special) {
        // Not closed: a "<" key and the characters as they were.
        result << QStringLiteral("<");
        for (const QString &character : characters(inside))
            result << plain_keystring(character);
    }
    return result;
}

// Qt's reading of one key string as key-or-modifiers, or nothing when it
// is not exactly one valid key. Results are remembered, since looking up a
// key name in Qt is slow.
std::optional<int> decode_keystring(const QString &keystring)
{
    // Commas separate presses for QKeySequence; only a trailing one is the
    // comma key itself. Checked here so that Qt only ever sees one press.
    const int comma = keystring.indexOf(QLatin1Char(','));
    // "ctrl+," passes because its comma is last; "a,b" is refused.
    if (keystring.isEmpty() || (comma >= 0 && comma != keystring.size() - 1))
        return std::nullopt;

    // One cache per thread, so no locking is needed. Failed lookups are remembered too, and at
    // 4096 entries the whole cache is dropped, which bounds its size when many different strings
    // are parsed.
    thread_local QHash<QString, int> cache;
    auto it = cache.constFind(keystring);
    if (it == cache.constEnd()) {
        if (cache.size() >= 4096)
            cache.clear();
        const QKeySequence sequence = QKeySequence::fromString(keystring, QKeySequence::PortableText);
        // Anything but one press is stored as 0, which the range check below turns into no result.
        it = cache.insert(keystring, sequence.count() == 1 ? sequence[0] : 0);
    }
    const int combined = *it;
    const int key = combined & ~int(Qt::KeyboardModifierMask);
    // The lower bound rejects 0 and control codes, the upper one Qt's unknown key. The modifier
    // bits are masked off first, as they would push every combination past the upper bound.
    if (key < Qt::Key_Space || key >= Qt::Key_unknown)
        return std::nullopt;
    return combined;
}

// An event's key code with surrogates repaired.
int event_key(const QKeyEvent &event)
{
    const int key = event.key();
    if (key < 0xd800 || key > 0xdfff)
        return key;
    const QVector<uint> chars = event.text().toUcs4();
    if (chars.size() != 1) {
        throw keyutils::KeyParseError(
            event.text(),
            QStringLiteral("Expected 1 character for surrogate, but got %1!").arg(chars.size()));
    }
    return int(chars[0]);
}

}  // namespace tarn::keyutils_detail

namespace tarn::keyutils {

KeyParseError::KeyParseError(const std::optional<QString> &keystr, const QString &reason)
    : Error(keystr ? QStringLiteral("Could not parse '%1': %2").arg(*keystr, reason)
                   : QStringLiteral("Could not parse keystring: %1").arg(reason)),
      m_keystr(keystr),
      m_reason(reason)
{
}

// Any key with an entry in modifier_of_key() counts. BaseKeyParser::handle() uses this to skip
// such presses.
bool is_modifier_key(int key)
{
    return keyutils_detail::modifier_of_key(key) != Qt::NoModifier;
}

// Decides between plain and bracketed notation. Shift alone does not need brackets on a printable
// key, since the case shows it: "A", but "<Ctrl+a>".
bool is_special(int key, Qt::KeyboardModifiers modifiers)
{
    return !keyutils_detail::is_printable(key)
        || (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier);
}

// ---- KeyInfo ----------------------------------------------------------------------------

KeyInfo::KeyInfo(int key, Qt::KeyboardModifiers modifiers) : m_key(key), m_modifiers(modifiers) {}

// Splits Qt's combined form by the modifier mask: 0x04000041 becomes key 0x41 (A) and modifier
// 0x04000000 (Ctrl).
KeyInfo KeyInfo::from_int(int combined)
{
    return KeyInfo(combined & ~int(Qt::KeyboardModifierMask),
                   Qt::KeyboardModifiers(combined & int(Qt::KeyboardModifierMask)));
}

// Takes the modifiers as the event reports them, without the adjustments append_event() makes, so
// the two can differ for one press. Throws KeyParseError for a surrogate that cannot be resolved.
KeyInfo KeyInfo::from_event(const QKeyEvent &event)
{
    return KeyInfo(keyutils_detail::event_key(event), event.modifiers());
}

QString KeyInfo::to_string() const
{
    // A modifier key may report its own bit as held; dropping it gives "<Shift>" instead of
    // "<Shift+Shift>".
    Qt::KeyboardModifiers modifiers = m_modifiers & ~keyutils_detail::modifier_of_key(m_key);
    const bool printable = keyutils_detail::is_printable(m_key);
    if (!is_special(m_key, modifiers))
        return keyutils_detail::printable_char(m_key, modifiers == Qt::ShiftModifier);

    // The fixed order makes equal sets of modifiers print alike, whatever order the keys went down
    // in.
    static const std::pair<Qt::KeyboardModifier, const char *> modifier_names[] = {
        {Qt::MetaModifier, "Meta+"},   {Qt::ControlModifier, "Ctrl+"}, {Qt::AltModifier, "Alt+"},
        {Qt::ShiftModifier, "Shift+"}, {Qt::KeypadModifier, "Num+"},
    };
    QString result = QStringLiteral("<");
    if (modifiers & Qt::GroupSwitchModifier)
        result += QLatin1String("AltGr+");
    for (const auto &[modifier, name] : modifier_names) {
        if (modifiers & modifier)
            result += QLatin1String(name);
    }
    result += printable ? keyutils_detail::bracketed_char(m_key) : keyutils_detail::key_name(m_key);
    result += QLatin1Char('>');
    return result;
}

// The text for a synthetic event. Of the modifiers only Shift matters, choosing the case; keys
// that are neither listed here nor printable give an empty string.
QString KeyInfo::text() const
{
    switch (m_key) {
    case Qt::Key_Space:
        return QStringLiteral(" ");
    case Qt::Key_Tab:
        return QStringLiteral("\t");
    case Qt::Key_Backspace:
        return QStringLiteral("\b");
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("\r");
    case Qt::Key_Escape:
        return QStringLiteral("\x1b");
    default:
        break;
    }
    if (!keyutils_detail::is_printable(m_key))
        return QString();
    return keyutils_detail::printable_char(m_key, m_modifiers.testFlag(Qt::ShiftModifier));
}

std::unique_ptr<QKeyEvent> KeyInfo::to_event(QEvent::Type type) const
{
    return std::make_unique<QKeyEvent>(type, m_key, m_modifiers, text());
}

// Orders by key and then by modifiers, as unsigned numbers. BindingTrie keeps its children in a
// std::map with this order, so it must agree with equality.
bool operator<(const KeyInfo &a, const KeyInfo &b)
{
    if (a.m_key != b.m_key)
        return uint(a.m_key) < uint(b.m_key);
    return uint(a.m_modifiers) < uint(b.m_modifiers);
}

// ---- KeySequence --------------------------------------------------------------------------

KeySequence KeySequence::parse(const QString &keystr)
{
    QVector<KeyInfo> keys;
    for (const QString &keystring : keyutils_detail::split_keystrings(keystr)) {
        const std::optional<int> combined = keyutils_detail::decode_keystring(keystring);
        // One bad press fails the whole text, and the error names the full text instead of the
        // piece. Empty text is no error and gives an empty sequence.
        if (!combined)
            throw KeyParseError(keystr, QStringLiteral("Got invalid key!"));
        keys.append(KeyInfo::from_int(*combined));
    }
    return KeySequence(std::move(keys));
}

// Joins the presses so that parse() can read them back. The presses "<", "a", ">" become
// "<less>a>", because "<a>" would be read as a single key. A last "<" may stay plain, since an
// unclosed bracket is read as that key.
QString KeySequence::to_string() const
{
    QString result;
    for (int i = 0; i < m_keys.size(); ++i) {
        const KeyInfo &info = m_keys[i];
        // A plain "<" opens brackets when read again, unless nothing follows.
        const bool opens_brackets = info.key() == Qt::Key_Less && i + 1 < m_keys.size()
            && !is_special(info.key(), info.modifiers());
        result += opens_brackets ? QStringLiteral("<less>") : info.to_string();
    }
    return result;
}

// A QKeySequence holds at most four presses, so five give two chunks, the second filled up with
// zeros, which Qt takes as no key. An empty sequence gives no chunks.
QVector<QKeySequence> KeySequence::chunks() const
{
    QVector<QKeySequence> result;
    for (int i = 0; i < m_keys.size(); i += 4) {
        int presses[4] = {0, 0, 0, 0};
        for (int j = 0; j < 4 && i + j < m_keys.size(); ++j)
            presses[j] = m_keys[i + j].to_int();
        result.append(QKeySequence(presses[0], presses[1], presses[2], presses[3]));
    }
    return result;
}

QKeySequence::SequenceMatch KeySequence::matches(const KeySequence &configured) const
{
    // Has to come before std::equal, which reads as many presses from `configured` as this
    // sequence has. Typed "g" against configured "gg" is then a partial match, the reverse no
    // match.
    if (size() > configured.size())
        return QKeySequence::NoMatch;
    if (!std::equal(m_keys.cbegin(), m_keys.cend(), configured.m_keys.cbegin()))
        return QKeySequence::NoMatch;
    return size() == configured.size() ? QKeySequence::ExactMatch : QKeySequence::PartialMatch;
}

// Returns a longer copy and leaves this sequence as it is, which lets a dry run in
// BaseKeyParser::handle() try a press without keeping it. Throws KeyParseError for a nil key or an
// unresolved surrogate.
KeySequence KeySequence::append_event(const QKeyEvent &event) const
{
    int key = keyutils_detail::event_key(event);
    if (key == keyutils_detail::nil_key)
        throw KeyParseError(std::nullopt, QStringLiteral("Got nil key!"));

    // AltGr is dropped, so a character typed with it matches a binding that names just the
    // character. This comes first because the test for Shift alone below would otherwise fail with
    // AltGr held.
    Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::GroupSwitchModifier;
    // Shift with Tab can arrive as a separate Backtab key. It is stored as Tab with Shift kept,
    // and so equals "<Shift+Tab>".
    if (key == Qt::Key_Backtab && modifiers.testFlag(Qt::ShiftModifier))
        key = Qt::Key_Tab;
    // Shift is kept only where parsing would add it. Typed "A" stays Shift+A, like the parsed "A",
    // while "!" loses the Shift that produced it. Space is not printable here, so "<Shift+Space>"
    // remains distinct.
    if (modifiers == Qt::ShiftModifier && keyutils_detail::is_printable(key)
        && !keyutils_detail::is_upper_text(event.text()))
        modifiers = Qt::NoModifier;
#ifdef Q_OS_MACOS
    // Qt reports Command as Control there; bindings name it Meta.
    const Qt::KeyboardModifiers ctrl_meta = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
    // Swaps the two bits when exactly one is set: Ctrl xor (Ctrl and Meta) leaves Meta. With both
    // held a swap would change nothing.
    if (ctrl_meta == Qt::ControlModifier || ctrl_meta == Qt::MetaModifier)
        modifiers ^= Qt::ControlModifier | Qt::MetaModifier;
#endif

    QVector<KeyInfo> keys = m_keys;
    keys.append(KeyInfo(key, modifiers));
    return KeySequence(std::move(keys));
}

// Removes the keypad modifier alone; the others stay, so "<Ctrl+Num+5>" becomes "<Ctrl+5>".
KeySequence KeySequence::strip_modifiers() const
{
    QVector<KeyInfo> keys;
    keys.reserve(m_keys.size());
    for (const KeyInfo &info : m_keys)
        keys.append(KeyInfo(info.key(), info.modifiers() & ~Qt::KeypadModifier));
    return KeySequence(std::move(keys));
}

// Looks up each press by itself as a sequence of one, so a mapping from several presses has no
// effect. A target may hold several presses, and all are inserted. Replaced presses are not looked
// up again, so mapping "a" to "b" and "b" to "a" swaps them without a loop.
KeySequence KeySequence::with_mappings(const QHash<KeySequence, KeySequence> &mappings) const
{
    QVector<KeyInfo> keys;
    for (const KeyInfo &info : m_keys) {
        const auto it = mappings.constFind(KeySequence{info});
        if (it == mappings.constEnd())
            keys.append(info);
        else
            keys.append(it->m_keys);
    }
    return KeySequence(std::move(keys));
}

// A sequence sorts before any longer one that starts with it, "g" before "gg". Presses compare by
// their combined integer, not key first as in KeyInfo's own operator.
bool operator<(const KeySequence &a, const KeySequence &b)
{
    return std::lexicographical_compare(
        a.m_keys.cbegin(), a.m_keys.cend(), b.m_keys.cbegin(), b.m_keys.cend(),
        [](const KeyInfo &x, const KeyInfo &y) { return uint(x.to_int()) < uint(y.to_int()); });
}

}  // namespace tarn::keyutils
