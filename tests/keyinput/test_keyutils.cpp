/*
 * Checks the conversions between key notation, single presses, press sequences and Qt key events.
 * Text cases parse a notation and compare either its canonical text or the resulting presses, and
 * bad input is compared by its error message. Event cases send key events to a shown widget that
 * collects them into a sequence, which must equal the one parsed from text. The last group feeds
 * seeded random texts and events through the same calls, where KeyParseError is the one accepted
 * failure for arbitrary input.
 */
#include "keyinput/keyutils.h"

#include <QApplication>
#include <QHash>
#include <QTest>
#include <QVariant>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

namespace tarn::test_keyutils {

using keyutils::KeyInfo;
using keyutils::KeyParseError;
using keyutils::KeySequence;

// Takes UTF-8, so the tables can write non-ASCII keys as byte escapes, such as "\xc3\xa4" for ä.
KeySequence parse(const char *text)
{
    return KeySequence::parse(QString::fromUtf8(text));
}

// Gives the canonical text of a notation. The result is a std::string so that it compares with the
// table entries by content and prints readably on failure.
std::string normalized(const char *text)
{
    return parse(text).to_string().toStdString();
}

// Turns the expected exception into a comparable string. A call that does not throw gives a marker
// matching none of the expected messages, and other exception types pass through and fail the
// test.
std::string error_text(const std::function<void()> &call)
{
    try {
        call();
    } catch (const KeyParseError &e) {
        return e.text().toStdString();
    }
    return "<no error>";
}

// A widget that records the key presses it receives, as Qt delivers them.
class KeyRecorder : public QWidget
{
public:
    // Presses as from_event reads them, before the normalization that sequences apply.
    QVector<KeyInfo> presses;
    // Grows with each event the widget receives, so a test that looks at single presses has to
    // reset it.
    KeySequence sequence;
    QStringList texts;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Both conversions can throw KeyParseError and nothing here catches it. Malformed events
        // are therefore tested by calling the conversions directly, not by sending them to the
        // widget.
        presses.append(KeyInfo::from_event(*event));
        sequence = sequence.append_event(*event);
        texts.append(event->text());
    }
};

// Provides a visible widget as the target for key events.
class KeyUtilsEvents : public ::testing::Test
{
protected:
    void SetUp() override
    {
        widget.show();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }

    // Sends a key press built like the platform builds it.
    void press(int key, Qt::KeyboardModifiers modifiers, const QString &text)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        // sendEvent delivers synchronously and takes no ownership, so the event can live on the
        // stack and the widget's records are complete on return.
        QApplication::sendEvent(&widget, &event);
    }

    KeyRecorder widget;
};

TEST(KeyUtilsParse, Normalization)
{
    // Modifier names have aliases and ignore case, and they come out in the fixed order Meta,
    // Ctrl, Alt, Shift. Shift plus a letter alone becomes the capital, so "<Shift-x>" gives "X",
    // but beside another modifier it is spelled out. A capital in brackets with Ctrl does not
    // imply Shift: "<Control+X>" gives "<Ctrl+x>". On "!" a Shift is dropped. In "<Ctrl-->" the
    // first "-" separates and the second is the key.
    const std::pair<const char *, const char *> cases[] = {
        {"<ctrl-x>", "<Ctrl+x>"},
        {"<Control+X>", "<Ctrl+x>"},
        {"<CTRL-x>", "<Ctrl+x>"},
        {"<Shift-x>", "X"},
        {"X", "X"},
        {"x", "x"},
        {"<x>", "x"},
        {"<Super-a>", "<Meta+a>"},
        {"<Windows-a>", "<Meta+a>"},
        {"<Mod4-a>", "<Meta+a>"},
        {"<Cmd-a>", "<Meta+a>"},
        {"<Command-a>", "<Meta+a>"},
        {"<Mod1-a>", "<Alt+a>"},
        {"<less>", "<"},
        {"<greater>", ">"},
        {">", ">"},
        {"ab<", "ab<"},
        {"<esc>", "<Escape>"},
        {"<Escape>", "<Escape>"},
        {"<Ctrl-Shift-x>", "<Ctrl+Shift+x>"},
        {"<shift-ctrl-x>", "<Ctrl+Shift+x>"},
        {"<Meta-Ctrl-Alt-Shift-x>", "<Meta+Ctrl+Alt+Shift+x>"},
        {"<alt-f4>", "<Alt+F4>"},
        {"<space>", "<Space>"},
        {" ", "<Space>"},
        {"<Num-5>", "<Num+5>"},
        {"<Shift-Tab>", "<Shift+Tab>"},
        {"<return>", "<Return>"},
        {"<F12>", "<F12>"},
        {"<PgDown>", "<PgDown>"},
        {"<Ctrl-->", "<Ctrl+->"},
        {"<Ctrl++>", "<Ctrl++>"},
        {"<Ctrl-,>", "<Ctrl+,>"},
        {",", ","},
        {"!", "!"},
        {"<Shift-!>", "!"},
        {"gg", "gg"},
        {"Gg", "Gg"},
        {"\xc3\xa4", "\xc3\xa4"},            // ä
        {"\xc3\x84", "\xc3\x84"},            // Ä
        {"<Ctrl-\xc3\x84>", "<Ctrl+\xc3\xa4>"},
        // A "<" inside brackets is ignored.
        {"<ctrl-<x>c", "<Ctrl+x>c"},
        {"", ""},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(normalized(text), expected) << text;
}

// "<" and ">" keys are written so that the text reads back as the same keys.
TEST(KeyUtilsParse, AngleBracketKeysReadBack)
{
    // A plain "<" followed later by ">" would read as a bracket: "<less>a>" written as "<a>" would
    // come back as the single press "a". A "<" at the end has nothing to close it and can stay
    // plain. With a modifier the names are needed as well, because a ">" inside would end the
    // bracket early.
    const std::pair<const char *, const char *> cases[] = {
        {"<less>", "<"},
        {"<less><less>", "<less><"},
        {"<less>a>", "<less>a>"},
        {"a<less>", "a<"},
        {">>", ">>"},
        {"<Ctrl-less>", "<Ctrl+less>"},
        {"<Ctrl-greater>", "<Ctrl+greater>"},
        {"<Alt-greater>", "<Alt+greater>"},
        {"<less><Ctrl-x>", "<less><Ctrl+x>"},
    };
    for (const auto &[text, expected] : cases) {
        const KeySequence sequence = parse(text);
        EXPECT_EQ(sequence.to_string().toStdString(), expected) << text;
        // Comparing presses, not texts, shows that the keys themselves survive the round trip.
        EXPECT_EQ(KeySequence::parse(sequence.to_string()), sequence) << text;
    }
    EXPECT_EQ(KeyInfo(Qt::Key_Less).to_string(), QStringLiteral("<"));
    EXPECT_EQ(parse("<less><less>").size(), 2);
}

TEST(KeyUtilsParse, Presses)
{
    // Looks at the key codes behind the notation, which text comparisons could hide. Qt uses one
    // code for both cases of a letter, so "X" is Key_X with Shift. "!" has its own code and
    // carries no Shift, even though many keyboards need Shift to type it.
    const std::pair<const char *, KeySequence> cases[] = {
        {"<ctrl-x>", KeySequence{KeyInfo(Qt::Key_X, Qt::ControlModifier)}},
        {"X", KeySequence{KeyInfo(Qt::Key_X, Qt::ShiftModifier)}},
        {"<Shift-x>", KeySequence{KeyInfo(Qt::Key_X, Qt::ShiftModifier)}},
        {"x", KeySequence{KeyInfo(Qt::Key_X)}},
        {"<Super-a>", KeySequence{KeyInfo(Qt::Key_A, Qt::MetaModifier)}},
        {"<less>", KeySequence{KeyInfo(Qt::Key_Less)}},
        {">", KeySequence{KeyInfo(Qt::Key_Greater)}},
        {"ab<", KeySequence{KeyInfo(Qt::Key_A), KeyInfo(Qt::Key_B), KeyInfo(Qt::Key_Less)}},
        // An unterminated bracket gives back its characters as plain keys.
        {"a<bC", KeySequence{KeyInfo(Qt::Key_A), KeyInfo(Qt::Key_Less), KeyInfo(Qt::Key_B),
                             KeyInfo(Qt::Key_C, Qt::ShiftModifier)}},
        {"<Num-5>", KeySequence{KeyInfo(Qt::Key_5, Qt::KeypadModifier)}},
        {"<Shift-Tab>", KeySequence{KeyInfo(Qt::Key_Tab, Qt::ShiftModifier)}},
        {"!", KeySequence{KeyInfo(Qt::Key_Exclam)}},
        {"", KeySequence()},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(parse(text), expected) << text;
}

TEST(KeyUtilsParse, Errors)
{
    // Messages quote the whole input, not just the bad bracket, as "a<foo>b" shows. "<Ctrl->"
    // fails because nothing is left as the key after the separator, while "<Ctrl-->" in the
    // normalization table is valid.
    const std::pair<const char *, const char *> cases[] = {
        {"<Foo>", "Could not parse '<Foo>': Got invalid key!"},
        {"a<foo>b", "Could not parse 'a<foo>b': Got invalid key!"},
        {"<>", "Could not parse '<>': Got invalid key!"},
        {"<Ctrl->", "Could not parse '<Ctrl->': Got invalid key!"},
        {"<Ctrl+>", "Could not parse '<Ctrl+>': Got invalid key!"},
        {"<AltGr-x>", "Could not parse '<AltGr-x>': Got invalid key!"},
        {"<a<b>", "Could not parse '<a<b>': Got invalid key!"},
        // A comma inside brackets never splits one press into several.
        {"<a, b>", "Could not parse '<a, b>': Got invalid key!"},
        {"<a,b>", "Could not parse '<a,b>': Got invalid key!"},
        {"<,, >", "Could not parse '<,, >': Got invalid key!"},
        {"<Ctrl-Foo-x>", "Could not parse '<Ctrl-Foo-x>': Got invalid key!"},
        {"<unknown>", "Could not parse '<unknown>': Got invalid key!"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(error_text([&] { parse(text); }), expected) << text;

    // Nil keys come from events, where there is no text to quote. The missing keystring gives the
    // generic wording without quotes, which differs from an empty one, shown as ''.
    const KeyParseError without_keystring(std::nullopt, QStringLiteral("Got nil key!"));
    EXPECT_EQ(without_keystring.text(), QStringLiteral("Could not parse keystring: Got nil key!"));
    EXPECT_EQ(without_keystring.type_name(), QStringLiteral("KeyParseError"));
    EXPECT_FALSE(without_keystring.keystr().has_value());
}

TEST(KeyUtilsKeyInfo, TextForm)
{
    // A modifier key is written without its own modifier: Control held with Shift gives
    // "<Shift+Control>", not Ctrl twice. Letters stay plain, also ä and Ä, while named keys, dead
    // keys and characters beyond the basic plane get brackets. ß with Shift stays ß, since its
    // uppercase form is the two letters "SS" and would no longer be a single key. Key 0 still has
    // a printable form, "<nil>".
    const std::pair<KeyInfo, const char *> cases[] = {
        {KeyInfo(Qt::Key_Shift, Qt::ShiftModifier), "<Shift>"},
        {KeyInfo(Qt::Key_Shift), "<Shift>"},
        {KeyInfo(Qt::Key_Control, Qt::ShiftModifier | Qt::ControlModifier), "<Shift+Control>"},
        {KeyInfo(Qt::Key_AltGr, Qt::GroupSwitchModifier), "<AltGr>"},
        {KeyInfo(Qt::Key_Mode_switch, Qt::GroupSwitchModifier), "<Mode switch>"},
        {KeyInfo(Qt::Key_X, Qt::GroupSwitchModifier | Qt::ControlModifier), "<AltGr+Ctrl+x>"},
        {KeyInfo(Qt::Key_X, Qt::GroupSwitchModifier), "<AltGr+x>"},
        {KeyInfo(Qt::Key_X, Qt::ShiftModifier | Qt::ControlModifier), "<Ctrl+Shift+x>"},
        {KeyInfo(Qt::Key_X, Qt::ShiftModifier), "X"},
        {KeyInfo(Qt::Key_X), "x"},
        {KeyInfo(Qt::Key_Space), "<Space>"},
        {KeyInfo(Qt::Key_Space, Qt::ShiftModifier), "<Shift+Space>"},
        {KeyInfo(Qt::Key_Escape), "<Escape>"},
        {KeyInfo(Qt::Key_PageUp), "<PgUp>"},
        {KeyInfo(Qt::Key_F4, Qt::AltModifier), "<Alt+F4>"},
        {KeyInfo(Qt::Key_5, Qt::KeypadModifier), "<Num+5>"},
        {KeyInfo(Qt::Key_Super_L), "<Super L>"},
        {KeyInfo(Qt::Key_LaunchG), "<Launch (G)>"},
        {KeyInfo(Qt::Key_unknown), "<Unknown>"},
        {KeyInfo(0), "<nil>"},
        {KeyInfo(Qt::Key_Dead_Greek), "<Greek>"},
        {KeyInfo(Qt::Key_Dead_Grave), "<`>"},
        {KeyInfo(Qt::Key_Dead_Acute), "<\xc2\xb4>"},
        {KeyInfo(Qt::Key_Dead_a), "<a>"},
        {KeyInfo(Qt::Key_Dead_Stroke), "<\xcc\xb5>"},
        {KeyInfo(Qt::Key_Adiaeresis), "\xc3\xa4"},
        {KeyInfo(Qt::Key_Adiaeresis, Qt::ShiftModifier), "\xc3\x84"},
        {KeyInfo(Qt::Key_ssharp, Qt::ShiftModifier), "\xc3\x9f"},
        {KeyInfo(0x1f600), "<\xf0\x9f\x98\x80>"},
    };
    for (const auto &[info, expected] : cases)
        EXPECT_EQ(info.to_string().toStdString(), expected) << expected;
}

TEST(KeyUtilsKeyInfo, TypedText)
{
    // This is the text a press would type, not its notation. Return and Enter both give "\r", and
    // function and modifier keys give nothing. Ctrl has no influence: Ctrl+A gives "a" and not a
    // control character.
    const std::pair<KeyInfo, QString> cases[] = {
        {KeyInfo(Qt::Key_Space), QStringLiteral(" ")},
        {KeyInfo(Qt::Key_Tab), QStringLiteral("\t")},
        {KeyInfo(Qt::Key_Backspace), QStringLiteral("\b")},
        {KeyInfo(Qt::Key_Return), QStringLiteral("\r")},
        {KeyInfo(Qt::Key_Enter), QStringLiteral("\r")},
        {KeyInfo(Qt::Key_Escape), QStringLiteral("\x1b")},
        {KeyInfo(Qt::Key_F1), QString()},
        {KeyInfo(Qt::Key_Shift, Qt::ShiftModifier), QString()},
        {KeyInfo(Qt::Key_A), QStringLiteral("a")},
        {KeyInfo(Qt::Key_A, Qt::ShiftModifier), QStringLiteral("A")},
        {KeyInfo(Qt::Key_A, Qt::ShiftModifier | Qt::ControlModifier), QStringLiteral("A")},
        {KeyInfo(Qt::Key_A, Qt::ControlModifier), QStringLiteral("a")},
        {KeyInfo(Qt::Key_Exclam), QStringLiteral("!")},
    };
    for (const auto &[info, expected] : cases)
        EXPECT_EQ(info.text(), expected) << info.to_string().toStdString();
}

TEST(KeyUtilsKeyInfo, ValueSemantics)
{
    const KeyInfo ctrl_x(Qt::Key_X, Qt::ControlModifier);
    // Key codes and modifier flags occupy separate bits, so one int holds both and from_int can
    // split them again without loss.
    EXPECT_EQ(ctrl_x.to_int(), int(Qt::Key_X) | int(Qt::ControlModifier));
    EXPECT_EQ(KeyInfo::from_int(ctrl_x.to_int()), ctrl_x);
    // A default-constructed press is the nil key.
    EXPECT_EQ(KeyInfo(), KeyInfo(0));
    // Key first, then modifiers.
    EXPECT_LT(KeyInfo(Qt::Key_A, Qt::ControlModifier), KeyInfo(Qt::Key_B));
    EXPECT_LT(KeyInfo(Qt::Key_A), KeyInfo(Qt::Key_A, Qt::ShiftModifier));
    EXPECT_FALSE(KeyInfo(Qt::Key_A) < KeyInfo(Qt::Key_A));
    // Lookup with a separately built key works only if the hash agrees with equality.
    QHash<KeyInfo, int> map{{ctrl_x, 1}};
    EXPECT_EQ(map.value(KeyInfo(Qt::Key_X, Qt::ControlModifier)), 1);
    EXPECT_EQ(QVariant::fromValue(ctrl_x).value<KeyInfo>(), ctrl_x);

    // Not everything that looks like a modifier counts as one: Mode_switch does, Super_L does not.
    EXPECT_TRUE(keyutils::is_modifier_key(Qt::Key_Shift));
    EXPECT_TRUE(keyutils::is_modifier_key(Qt::Key_Mode_switch));
    EXPECT_FALSE(keyutils::is_modifier_key(Qt::Key_Super_L));
    EXPECT_FALSE(keyutils::is_modifier_key(Qt::Key_A));
    // Special presses are the ones written in brackets. A letter alone or with Shift is not
    // special, but Shift combined with Alt is, as are the keypad flag, Space, Escape and the nil
    // key.
    EXPECT_FALSE(keyutils::is_special(Qt::Key_A, Qt::NoModifier));
    EXPECT_FALSE(keyutils::is_special(Qt::Key_A, Qt::ShiftModifier));
    EXPECT_TRUE(keyutils::is_special(Qt::Key_A, Qt::KeypadModifier));
    EXPECT_TRUE(keyutils::is_special(Qt::Key_A, Qt::ShiftModifier | Qt::AltModifier));
    EXPECT_TRUE(keyutils::is_special(Qt::Key_Space, Qt::NoModifier));
    EXPECT_TRUE(keyutils::is_special(0, Qt::NoModifier));
    EXPECT_TRUE(keyutils::is_special(Qt::Key_Escape, Qt::NoModifier));
}

TEST(KeyUtilsKeyInfo, ToEvent)
{
    const KeyInfo info(Qt::Key_A, Qt::ShiftModifier);
    // The event's text comes out as the typed text of the press, so "A" here with Shift. Reading
    // the event back has to give the same press.
    const std::unique_ptr<QKeyEvent> press = info.to_event();
    EXPECT_EQ(press->type(), QEvent::KeyPress);
    EXPECT_EQ(press->key(), int(Qt::Key_A));
    EXPECT_EQ(press->modifiers(), Qt::ShiftModifier);
    EXPECT_EQ(press->text(), QStringLiteral("A"));
    EXPECT_EQ(KeyInfo::from_event(*press), info);
    // The event type defaults to a key press. Releases carry the same text.
    const std::unique_ptr<QKeyEvent> release = KeyInfo(Qt::Key_Escape).to_event(QEvent::KeyRelease);
    EXPECT_EQ(release->type(), QEvent::KeyRelease);
    EXPECT_EQ(release->text(), QStringLiteral("\x1b"));
}

TEST(KeyUtilsSequence, ChunksAndMatching)
{
    // A QKeySequence holds at most four keys, so longer sequences are split into chunks. Nine
    // presses give 4 + 4 + 1, and the last chunk holds just "i".
    const KeySequence nine = parse("abcdefghi");
    ASSERT_EQ(nine.size(), 9);
    const QVector<QKeySequence> chunks = nine.chunks();
    ASSERT_EQ(chunks.size(), 3);
    EXPECT_EQ(chunks[0].count(), 4);
    EXPECT_EQ(chunks[1].count(), 4);
    EXPECT_EQ(chunks[2].count(), 1);
    EXPECT_EQ(chunks[2][0], int(Qt::Key_I));

    // Lengths are chosen around the chunk borders at 4 and 8. "abcd" ends exactly where the first
    // chunk does and must still be Partial, and "abcdx" differs at the first press of the second
    // chunk. An entered text longer than the configured one never matches. Empty is a prefix of a
    // non-empty sequence, but an exact match for an empty one.
    const std::tuple<const char *, const char *, QKeySequence::SequenceMatch> cases[] = {
        {"abcdefghi", "abcdefghi", QKeySequence::ExactMatch},
        {"abcde", "abcdefghi", QKeySequence::PartialMatch},
        {"abcd", "abcdefghi", QKeySequence::PartialMatch},
        {"abcdefgh", "abcdefghi", QKeySequence::PartialMatch},
        {"abcdefghij", "abcdefghi", QKeySequence::NoMatch},
        {"abcdx", "abcdefghi", QKeySequence::NoMatch},
        {"abcdefghx", "abcdefghi", QKeySequence::NoMatch},
        {"x", "abcdefghi", QKeySequence::NoMatch},
        {"", "abcdefghi", QKeySequence::PartialMatch},
        {"", "", QKeySequence::ExactMatch},
        {"a", "", QKeySequence::NoMatch},
        {"<Ctrl-x>", "<ctrl-x>", QKeySequence::ExactMatch},
        {"x", "<ctrl-x>", QKeySequence::NoMatch},
        {"g", "gg", QKeySequence::PartialMatch},
        {"G", "gg", QKeySequence::NoMatch},
    };
    for (const auto &[entered, configured, expected] : cases)
        EXPECT_EQ(parse(entered).matches(parse(configured)), expected) << entered << " / " << configured;
}

TEST(KeyUtilsSequence, ValueSemantics)
{
    const KeySequence sequence = parse("ab<Ctrl-x>");
    EXPECT_EQ(sequence[2], KeyInfo(Qt::Key_X, Qt::ControlModifier));
    // mid takes a start and an optional length in presses, not characters, so "<Ctrl-x>" counts as
    // one. Starting just past the last press gives an empty sequence.
    EXPECT_EQ(sequence.mid(1), parse("b<Ctrl-x>"));
    EXPECT_EQ(sequence.mid(0, 2), parse("ab"));
    EXPECT_TRUE(sequence.mid(3).is_empty());
    EXPECT_FALSE(sequence.is_empty());
    EXPECT_EQ(parse("ab<ctrl-x>"), sequence);
    EXPECT_NE(parse("ab"), sequence);
    // The hash depends on the presses, so different spellings of one key share an entry. The
    // lookup in the binding map below relies on this.
    EXPECT_EQ(qHash(parse("<Control+X>")), qHash(parse("<ctrl-x>")));

    // Ordered press by press as combined integers, a prefix first.
    EXPECT_LT(parse("a"), parse("ab"));
    EXPECT_LT(parse("ab"), parse("b"));
    // Both have the same key, so the modifier bits decide, and the Shift flag is lower than the
    // Ctrl flag.
    EXPECT_LT(parse("<Shift-a>"), parse("<Ctrl-a>"));
    EXPECT_LT(parse("z"), parse("A"));  // Shift is a high bit
    EXPECT_FALSE(parse("ab") < parse("ab"));

    QHash<KeySequence, QString> bindings{{parse("<ctrl-x>"), QStringLiteral("close")}};
    EXPECT_EQ(bindings.value(parse("<Control+X>")), QStringLiteral("close"));
    EXPECT_EQ(QVariant::fromValue(sequence).value<KeySequence>(), sequence);
}

TEST(KeyUtilsSequence, StripAndMappings)
{
    // Only the keypad modifier goes; the Ctrl beside it stays.
    EXPECT_EQ(parse("<Num-5><Num-Ctrl-x>a").strip_modifiers(), parse("5<Ctrl-x>a"));

    // A mapping replaces one press with any number of presses, including none.
    const QHash<KeySequence, KeySequence> mappings{
        {parse("<Ctrl-[>"), parse("<Escape>")},
        {parse("x"), parse("ab")},
        {parse("y"), KeySequence()},
    };
    // "x" turns into "ab", <Ctrl-[> into <Escape>, "z" has no mapping and is kept, and "y"
    // disappears.
    EXPECT_EQ(parse("x<Ctrl-[>zy").with_mappings(mappings), parse("ab<Escape>z"));
    // Mapped presses are not mapped again.
    EXPECT_EQ(parse("xa").with_mappings({{parse("x"), parse("a")}, {parse("a"), parse("b")}}), parse("ab"));
}

TEST_F(KeyUtilsEvents, ConstructedEventsMatchTheParsedText)
{
    // The first three fields describe the event as the platform delivers it, notation is a
    // spelling a user might write, and canonical is the text the sequence must print.
    struct Case
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        const char *notation;
        const char *canonical;
    };
    // With Ctrl held, the delivered text is a control character: x is the 24th letter, hence
    // "\x18". It must not influence the recorded key. Other rows pass an empty text, so the key
    // code has to be enough for them.
    const Case cases[] = {
        {Qt::Key_X, Qt::ControlModifier, QStringLiteral("\x18"), "<ctrl-x>", "<Ctrl+x>"},
        {Qt::Key_X, Qt::ControlModifier, QStringLiteral("\x18"), "<Control+X>", "<Ctrl+x>"},
        {Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"), "A", "A"},
        {Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"), "<Shift-a>", "A"},
        {Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), "a", "a"},
        // Shift+1 typing "!": the key "!" alone.
        {Qt::Key_Exclam, Qt::ShiftModifier, QStringLiteral("!"), "!", "!"},
        // Qt reports Shift+Tab as Backtab.
        {Qt::Key_Backtab, Qt::ShiftModifier, QString(), "<Shift-Tab>", "<Shift+Tab>"},
        {Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"), "<esc>", "<Escape>"},
        {Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), "<Return>", "<Return>"},
        {Qt::Key_F4, Qt::AltModifier, QString(), "<Alt-F4>", "<Alt+F4>"},
        {Qt::Key_5, Qt::KeypadModifier, QStringLiteral("5"), "<Num-5>", "<Num+5>"},
        {Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), "<space>", "<Space>"},
        {Qt::Key_Less, Qt::ShiftModifier, QStringLiteral("<"), "<less>", "<"},
        // AltGr is dropped: what it typed is the key.
        {Qt::Key_At, Qt::GroupSwitchModifier, QStringLiteral("@"), "@", "@"},
        {Qt::Key_X, Qt::ControlModifier | Qt::GroupSwitchModifier, QString(), "<Ctrl-x>", "<Ctrl+x>"},
        {Qt::Key_Adiaeresis, Qt::ShiftModifier, QStringLiteral("\u00c4"), "\xc3\x84", "\xc3\x84"},
        {Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x18"), "<Ctrl-Shift-x>",
         "<Ctrl+Shift+x>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.notation);
        // The widget appends to what it already has. Without the reset the second case would see
        // two presses.
        widget.sequence = KeySequence();
        press(c.key, c.modifiers, c.text);
        ASSERT_EQ(widget.sequence.size(), 1);
        // Two separate checks: the event prints canonically, and it equals what parsing the user's
        // spelling gives. The second is what lets a typed key find its configured binding.
        EXPECT_EQ(widget.sequence.to_string().toStdString(), c.canonical);
        EXPECT_EQ(widget.sequence, parse(c.notation));
    }
}

TEST_F(KeyUtilsEvents, QTestKeyClicks)
{
    QTest::keyClick(&widget, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(&widget, Qt::Key_Escape);
    QTest::keyClicks(&widget, QStringLiteral("gg"));
    // QTest presses the modifier key first; it is written without its own
    // modifier.
    EXPECT_EQ(widget.sequence.to_string(), QStringLiteral("<Control><Ctrl+x><Escape>gg"));
    // Skips the press of the Control key itself, leaving the keys that were meant.
    EXPECT_EQ(widget.sequence.mid(1), parse("<ctrl-x><esc>gg"));
}

TEST_F(KeyUtilsEvents, SyntheticEventsRoundTrip)
{
    // Each part is already in the form that appending an event produces, so nothing is rewritten
    // on the way. A Shift+Tab arriving as Backtab, for instance, would make the raw presses and
    // the sequence differ.
    const KeySequence sequence = parse("a<Ctrl-x>X<Escape><Alt-F4><Num-5>");
    for (const KeyInfo &info : sequence) {
        const std::unique_ptr<QKeyEvent> event = info.to_event();
        QApplication::sendEvent(&widget, event.get());
    }
    EXPECT_EQ(widget.sequence, sequence);
    EXPECT_EQ(widget.presses, sequence.keys());
}

TEST_F(KeyUtilsEvents, SurrogateKeysBecomeCodePoints)
{
    // Qt reports characters outside the basic plane with the high surrogate
    // as key code.
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    // The key code is just the high half, so the low half has to come from the text. For the pair
    // 0xd83d 0xde00 the code point is 0x10000 + 0x3d * 0x400 + 0x200 = 0x1f600.
    press(emoji[0].unicode(), Qt::NoModifier, emoji);
    ASSERT_EQ(widget.presses.size(), 1);
    EXPECT_EQ(widget.presses[0], KeyInfo(0x1f600));
    EXPECT_EQ(widget.sequence, KeySequence{KeyInfo(0x1f600)});
}

TEST_F(KeyUtilsEvents, BadEvents)
{
    const QKeyEvent nil(QEvent::KeyPress, 0, Qt::NoModifier, QString());
    EXPECT_EQ(error_text([&] { KeySequence().append_event(nil); }), "Could not parse keystring: Got nil key!");
    // from_event keeps the nil key; only sequences refuse it.
    EXPECT_EQ(KeyInfo::from_event(nil), KeyInfo(0));

    // A surrogate key code can be completed only if the text is exactly one character. "ab" is two
    // ordinary characters, and the message counts them.
    const QKeyEvent surrogate(QEvent::KeyPress, 0xd83d, Qt::NoModifier, QStringLiteral("ab"));
    const std::string expected = "Could not parse 'ab': Expected 1 character for surrogate, but got 2!";
    EXPECT_EQ(error_text([&] { KeySequence().append_event(surrogate); }), expected);
    EXPECT_EQ(error_text([&] { KeyInfo::from_event(surrogate); }), expected);
    // A low surrogate as key code is held to the same rule. The empty text is quoted as '', unlike
    // the nil key, which has no keystring at all.
    const QKeyEvent empty(QEvent::KeyPress, 0xdc00, Qt::NoModifier, QString());
    EXPECT_EQ(error_text([&] { KeyInfo::from_event(empty); }),
              "Could not parse '': Expected 1 character for surrogate, but got 0!");
}

// Random texts only ever give a sequence or KeyParseError; texts built from
// valid parts keep their meaning through the canonical form.
TEST(KeyUtilsFuzz, RandomTexts)
{
    // Brackets are repeated to make them more likely, as they steer the parser. Lone surrogate
    // halves are included so that invalid UTF-16 is covered too.
    const QString alphabet = QStringLiteral("<<<>>>-+, aAxX!1\u00e4\u00c4\u0416") + QChar(0xd83d) + QChar(0xde00)
        + QChar(0xdc00);
    // Whole names are unlikely to arise from single characters, so valid modifier and key names
    // are mixed in.
    const QStringList fragments = {
        QStringLiteral("ctrl"), QStringLiteral("Shift"), QStringLiteral("less"),  QStringLiteral("esc"),
        QStringLiteral("F1"),   QStringLiteral("num"),   QStringLiteral("super"), QStringLiteral("<"),
        QStringLiteral(">"),    QStringLiteral("-"),     QStringLiteral("Space"), QStringLiteral("f35"),
    };
    // The fixed seed repeats the same texts on every run, which keeps a failure reproducible.
    std::mt19937 random(1234);
    int parsed = 0;
    for (int round = 0; round < 20000; ++round) {
        // One draw in three takes a name, the others a single character.
        const auto part = [&]() -> QString {
            if (random() % 3 == 0)
                return fragments[int(random() % fragments.size())];
            return alphabet[int(random() % alphabet.size())];
        };
        QString text;
        // Gives 0 to 5 parts. An empty text is among them, and it parses to an empty sequence.
        const int parts = int(random() % 6);
        for (int i = 0; i < parts; ++i) {
            // Half of the parts stand plain. The rest are wrapped in brackets around 0 to 3
            // pieces, which also yields "<>" and brackets nested in brackets.
            if (random() % 2 == 0) {
                text += part();
                continue;
            }
            text += QLatin1Char('<');
            for (int j = int(random() % 4); j > 0; --j)
                text += part();
            text += QLatin1Char('>');
        }
        try {
            const KeySequence sequence = KeySequence::parse(text);
            // The result is ignored; the call is there to show that whatever parses can also be
            // printed without an error. A text is counted only after both steps succeeded.
            sequence.to_string();
            ++parsed;
        } catch (const KeyParseError &) {
        } catch (const std::exception &e) {
            ADD_FAILURE() << "unexpected error for " << text.toStdString() << ": " << e.what();
        }
    }
    // The generator reaches both outcomes.
    EXPECT_GT(parsed, 2000);
    // The limits are 10% and 90% of the 20000 rounds. Changing the alphabet or the fragments
    // shifts this share and may push it past a limit.
    EXPECT_LT(parsed, 18000);
}

TEST(KeyUtilsFuzz, CanonicalFormKeepsTheMeaning)
{
    // Includes aliases of the same modifier, so one press can name it twice, as in
    // "<ctrl+Control-x>". Such repeats have to parse as well.
    const QStringList modifiers = {"ctrl", "Control", "shift", "alt", "meta", "super", "num", "mod1"};
    const QStringList keys = {"x", "A", "1", "!", "esc", "Escape", "F5", "tab", "return", "space", "less",
                              "greater", "PgUp", "Home", "Del", "Backspace", "-", "+", ",", "\u00e4", ">"};
    std::mt19937 random(77);
    for (int round = 0; round < 3000; ++round) {
        QString text;
        // At least one press, at most 6; each gets 0 to 2 modifiers.
        const int presses = 1 + int(random() % 6);
        for (int i = 0; i < presses; ++i) {
            const QString key = keys[int(random() % keys.size())];
            const int count = int(random() % 3);
            // ">" can only be written plain: it would close the brackets.
            if ((count == 0 && key.size() == 1) || key == QLatin1String(">")) {
                text += key;
                continue;
            }
            text += QLatin1Char('<');
            for (int m = 0; m < count; ++m)
                text += modifiers[int(random() % modifiers.size())] + (random() % 2 ? "-" : "+");
            text += key + QLatin1Char('>');
        }
        // The canonical text reads back to itself (Shift on keys without
        // case is not kept by the text: "<Shift-1>" is "1").
        const QString canonical = KeySequence::parse(text).to_string();
        // Every generated text is valid, so there is no catch: a KeyParseError here fails the
        // test, unlike in the random texts above.
        EXPECT_EQ(KeySequence::parse(canonical).to_string(), canonical) << text.toStdString();
    }
}

TEST(KeyUtilsFuzz, RandomEvents)
{
    std::mt19937 random(5);
    // Single flags from which each round builds a random combination. NoModifier adds nothing when
    // drawn.
    const Qt::KeyboardModifiers all_modifiers[] = {
        Qt::NoModifier,      Qt::ShiftModifier,  Qt::ControlModifier,       Qt::AltModifier,
        Qt::MetaModifier,    Qt::KeypadModifier, Qt::GroupSwitchModifier,
    };
    for (int round = 0; round < 5000; ++round) {
        // Most rounds stay in the low codes, where ordinary characters lie.
        int key = int(random() % 0x200);
        // Every third round draws from a much wider range. Odd rounds among them also set the bit
        // 0x1000000, where Qt keeps keys without a character, such as Escape.
        if (round % 3 == 0)
            key = int(random() % 0x1000000) | (round % 2 ? 0x1000000 : 0);
        // Every seventh round replaces the earlier choice with a surrogate from 0xd800 to 0xdfff,
        // a range that random draws would seldom hit.
        if (round % 7 == 0)
            key = 0xd800 + int(random() % 0x800);
        Qt::KeyboardModifiers modifiers;
        for (const Qt::KeyboardModifiers modifier : all_modifiers) {
            // Each flag is drawn independently with a chance of one in three, so combinations
            // arise that no keyboard would send.
            if (random() % 3 == 0)
                modifiers |= modifier;
        }
        QString text;
        // Gives 0 to 2 UTF-16 units, so surrogate keys meet texts that are too short as well as
        // ones that may or may not form a valid pair.
        for (int i = int(random() % 3); i > 0; --i)
            text += QChar(ushort(random() % 0x10000));
        const QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        try {
            const KeySequence sequence = KeySequence().append_event(event);
            sequence.to_string();
            // Reads the press straight from the event, since the sequence may have rewritten it.
            // Its typed text must be computable for odd key codes too.
            KeyInfo::from_event(event).text();
        } catch (const KeyParseError &) {
        } catch (const std::exception &e) {
            ADD_FAILURE() << "unexpected error for key " << key << ": " << e.what();
        }
    }
}

}  // namespace tarn::test_keyutils
