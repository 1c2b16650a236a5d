// The state file under generated input: whatever a file holds, reading it
// gives a document or the fatal error and never crashes, and every document
// is written so that it reads back the same.

#include "config/statefile.h"

#include "support/fuzz.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>

namespace tarn::test_statefilefuzz {

using configexc::ConfigFileErrors;
using configfiles::IniDocument;
using configfiles::IniParseError;
using configfiles::StateConfig;
using test::Fuzzer;
using test::printable;

// A few pieces of INI syntax, escapes and bytes that are no UTF-8.
QByteArray fragment(Fuzzer &fuzzer)
{
    static const QByteArray pieces[] = {
        "[", "]", "=", ":", "#", ";", "\"", "\\", "\\n", "\\u00", "\\ud800", "\\t", " ", "\t",
        "\r", QByteArray(1, '\0'), "\xff", "\xc3", "\xc3\xbc", "\xef\xbb\xbf", "a", "B",
        "key", "general", "\"\\\"\"", "\"a\\u0041\""};
    QByteArray result;
    for (int count = fuzzer.number(0, 4); count > 0; --count)
        result += fuzzer.pick(pieces);
    return result;
}

// Lines of INI syntax: headers, entries, continuation lines and other lines.
QByteArray ini_lines(Fuzzer &fuzzer)
{
    QByteArray result;
    for (int lines = fuzzer.number(0, 9); lines > 0; --lines) {
        switch (fuzzer.number(0, 7)) {
        case 0:
            result += "[" + fragment(fuzzer) + "]";
            break;
        case 1:
            result += fragment(fuzzer);
            break;
        case 2:
            result += (fuzzer.one_in(2) ? "\t" : "  ") + fragment(fuzzer);
            break;
        default:
            result += fragment(fuzzer) + (fuzzer.one_in(2) ? "=" : " : ") + fragment(fuzzer);
        }
        result += fuzzer.one_in(10) ? "\r\n" : "\n";
    }
    return result;
}

// A document of random sections, keys and values (keys differing only in
// case are one key).
IniDocument document(Fuzzer &fuzzer, int max_sections = 4, int max_keys = 5, int max_value = 12)
{
    IniDocument result;
    for (int sections = fuzzer.number(0, max_sections); sections > 0; --sections) {
        const QString section = fuzzer.text(6);
        result.add_section(section);
        for (int keys = fuzzer.number(0, max_keys); keys > 0; --keys)
            result.set(section, fuzzer.text(6), fuzzer.text(max_value));
    }
    return result;
}

// File content for the reader: INI lines, random bytes or text, a written
// document with bytes that are no UTF-8 or with random edits, or a large
// document (long values, many keys).
QByteArray content(Fuzzer &fuzzer)
{
    switch (fuzzer.number(0, 9)) {
    case 0:
        return fuzzer.bytes(200);
    case 1:
        return fuzzer.text(120).toUtf8();
    case 2:
        return fuzzer.invalid_utf8(document(fuzzer).to_text().toUtf8());
    case 3:
    case 4:
        return fuzzer.mutated(document(fuzzer).to_text().toUtf8());
    case 5:
        if (fuzzer.one_in(10)) {
            return fuzzer.one_in(2) ? document(fuzzer, 3, 2000, 20).to_text().toUtf8()
                                    : "[general]\nkey = " + QByteArray(fuzzer.number(100000, 1000000), 'v') + "\n";
        }
        return document(fuzzer).to_text().toUtf8();
    default:
        return ini_lines(fuzzer);
    }
}

// Empty when both hold the same sections, keys and values in the same
// order, else what differs.
std::string difference(const IniDocument &expected, const IniDocument &actual)
{
    const auto list = [](const QStringList &texts) {
        std::string result;
        for (const QString &text : texts)
            result += "<" + printable(text) + ">";
        return result;
    };
    if (expected.sections() != actual.sections())
        return "sections " + list(expected.sections()) + " read as " + list(actual.sections());
    for (const QString &section : expected.sections()) {
        if (expected.keys(section) != actual.keys(section))
            return "keys " + list(expected.keys(section)) + " read as " + list(actual.keys(section));
        for (const QString &key : expected.keys(section)) {
            if (expected.value(section, key) != actual.value(section, key))
                return "value " + printable(*expected.value(section, key)) + " read as " +
                       printable(actual.value(section, key).value_or("<none>"));
        }
    }
    return {};
}

TEST(StateFileFuzz, AnyContentReadsOrFailsAndWhatReadsIsWrittenBack)
{
    Fuzzer fuzzer(20240611);
    int read = 0;
    int refused = 0;
    for (int round = 0; round < 4000 && !HasFailure(); ++round) {
        const QByteArray input = content(fuzzer);
        IniDocument document;
        try {
            document = IniDocument::parse_utf8(input);
        } catch (const IniParseError &e) {
            ++refused;
            // The error quotes only the start of a long line.
            ASSERT_LT(e.text().size(), 400) << "round " << round;
            continue;
        } catch (const std::exception &e) {
            FAIL() << "round " << round << ": " << e.what() << "\n" << printable(input.left(300));
        }
        ++read;
        IniDocument again;
        ASSERT_NO_THROW(again = IniDocument::parse_utf8(document.to_text().toUtf8())) << "round " << round;
        ASSERT_EQ(difference(document, again), "") << "round " << round;
    }
    // Both outcomes are common, or the inputs say little.
    EXPECT_GT(read, 800);
    EXPECT_GT(refused, 800);
}

TEST(StateFileFuzz, DocumentsAreReadBackAsWritten)
{
    Fuzzer fuzzer(20240612);
    for (int round = 0; round < 3000 && !HasFailure(); ++round) {
        const IniDocument written = document(fuzzer);
        IniDocument again;
        ASSERT_NO_THROW(again = IniDocument::parse_utf8(written.to_text().toUtf8()))
            << "round " << round << "\n" << printable(written.to_text());
        ASSERT_EQ(difference(written, again), "") << "round " << round;
    }
}

// The state file itself: a file that does not read is a fatal error and
// stays as it was; one that reads is saved with the program's sections and
// versions added and reads back the same.
TEST(StateFileFuzz, AnyFileIsReadOrRefusedAndSavedAsRead)
{
    const StateConfig::Versions versions{QStringLiteral("5.15.2"), QStringLiteral("5.15.3"),
                                         QStringLiteral("1.2.3")};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state"));
    Fuzzer fuzzer(20240613);
    for (int round = 0; round < 300 && !HasFailure(); ++round) {
        const QByteArray input = content(fuzzer);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(input), input.size());
        }
        std::optional<StateConfig> state;
        try {
            state.emplace(path, QStringLiteral("/the/data"), versions);
        } catch (const ConfigFileErrors &e) {
            EXPECT_TRUE(e.fatal()) << "round " << round;
            ASSERT_EQ(e.errors().size(), 1) << "round " << round;
            EXPECT_EQ(e.errors().at(0).text, "While loading state file from /the/data") << "round " << round;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), input) << "round " << round;
            continue;
        } catch (const std::exception &e) {
            FAIL() << "round " << round << ": " << e.what() << "\n" << printable(input.left(300));
        }
        EXPECT_EQ(state->value("general", "version"), QString("1.2.3")) << "round " << round;
        ASSERT_NO_THROW(state->save()) << "round " << round;
        const StateConfig again(path, QStringLiteral("/the/data"), versions);
        ASSERT_EQ(difference(state->document(), again.document()), "") << "round " << round;
    }
}

TEST(StateFileFuzz, DocumentsSetByTheProgramSurviveTheFile)
{
    const StateConfig::Versions versions{QStringLiteral("5.15.2"), QStringLiteral("5.15.3"),
                                         QStringLiteral("1.2.3")};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state"));
    Fuzzer fuzzer(20240614);
    for (int round = 0; round < 50 && !HasFailure(); ++round) {
        StateConfig state(path, QStringLiteral("/the/data"), versions);
        const IniDocument set = document(fuzzer);
        for (const QString &section : set.sections()) {
            state.document().add_section(section);
            for (const QString &key : set.keys(section))
                state.set(section, key, *set.value(section, key));
        }
        state.save();
        const StateConfig again(path, QStringLiteral("/the/data"), versions);
        ASSERT_EQ(difference(state.document(), again.document()), "") << "round " << round;
        QFile::remove(path);
    }
}

}  // namespace tarn::test_statefilefuzz
