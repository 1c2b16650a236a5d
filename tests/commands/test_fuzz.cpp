/*
 * Feeds random command lines to the parser, the splitter and the variable replacement, and fails
 * on anything thrown that is not a command error. Lines are strung together from syntax fragments,
 * command names and awkward characters, so many of them come close to being valid. Where blanks
 * and quotes are kept, the pieces must also join back to the exact line. The fixture registers the
 * parser tests' commands in a scoped registry and supplies aliases through the environment.
 */
#include "commands/parser.h"
#include "commands/runners.h"

#include <gtest/gtest.h>

#include <optional>

#include <random>
#include <string>
#include <vector>

namespace tarn::test_parser {
// The parser tests' commands (test_parser.cpp).
std::vector<commands::CommandDecl> test_commands();
}  // namespace tarn::test_parser

namespace tarn::test_fuzz {

using commands::CommandParser;

// The building blocks of random lines: syntax, names of the test commands,
// flags, variables, odd characters.
const QStringList &pieces()
{
    // Built once and shared. The null character goes in through QChar, since a string literal
    // would end there, and the two surrogate halves stand alone, so lines can hold invalid UTF-16.
    static const QStringList list = {
        "'", "\"", "\\", ";;", ";", ":", "::", " ", "  ", "\t", "\n", "\r",
        QString(QChar(0)), "-", "--", "-m", "-f", "--file", "-t", "-h",
        "open", "spawn", "bind", "close", "tab-close", "echo", "clo", "q", "x",
        "abc", "{url}", "{{url}}", "{title}", "{clipboard", "{", "}", "ä", "€",
        QString::fromUtf8("😀"), QString(QChar(0xD800)), QString(QChar(0xDC00)),
        QString(QChar(0x2028)), QString(QChar(0x00A0)), QString(QChar(0xFEFF)),
    };
    return list;
}

QString random_line(std::mt19937 &rng)
{
    std::uniform_int_distribution<int> length(0, 14);
    // Both bounds are inclusive, hence the size minus one.
    std::uniform_int_distribution<int> piece(0, pieces().size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> long_size(500, 5000);
    QString line;
    // Up to 14 pieces; a length of 0 gives the empty line, which is a case of its own.
    for (int i = length(rng); i > 0; --i) {
        // About one piece in a hundred is a run of 500 to 5000 equal characters, either a long
        // word or a long chain of backslashes.
        if (percent(rng) == 0)
            line += QString(long_size(rng), QChar(percent(rng) < 50 ? 'w' : '\\'));
        else
            line += pieces().at(piece(rng));
    }
    return line;
}

// The line with every non-printable or non-ASCII code unit as \uXXXX.
std::string describe(const QString &line)
{
    std::string text;
    for (QChar c : line) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f) {
            text += char(c.unicode());
        } else {
            text += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toStdString();
        }
    }
    return text;
}

// Runs `call`; only command errors may escape it.
template <typename F>
void only_command_errors(const QString &line, F call)
{
    // Command errors are a normal answer to a random line and are dropped; anything else is
    // reported with the line that caused it.
    try {
        call();
    } catch (const commands::CommandBaseError &) {
    } catch (const std::exception &e) {
        ADD_FAILURE() << "\"" << describe(line) << "\": " << e.what();
    } catch (...) {
        ADD_FAILURE() << "\"" << describe(line) << "\": unknown exception";
    }
}

class CmdFuzz : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first, so that the commands below are added inside the scope.
        scope.emplace();
        for (const commands::CommandDecl &decl : test_parser::test_commands()) {
            auto command = commands::Command::build(decl);
            names << command->name();
            commands::add_command(std::move(command));
        }
        // x expands to two commands with a flag, so alias expansion also runs into ";;".
        QVariantMap aliases{{"q", "close"}, {"x", "open -t;;bind x"}};
        commands::environment().option = [aliases](const QString &name) -> QVariant {
            if (name == QLatin1String("aliases"))
                return aliases;
            // True for the best-match option and false for any other name.
            return name == QLatin1String("completion.use_best_match");
        };
    }
    void TearDown() override
    {
        // The names are taken out while the scope they were added in still exists.
        for (const QString &name : names)
            commands::remove_command(name);
        scope.reset();
        commands::environment() = saved;
    }
    // Optional so that TearDown can end the scope at a chosen point, ahead of restoring the
    // environment.
    std::optional<commands::ScopedRegistry> scope;

    QStringList names;
    commands::Environment saved = commands::environment();
};

TEST_F(CmdFuzz, RandomLines)
{
    // The fixed seed repeats the same sequence with a given standard library, so a failing line
    // turns up again on the next run.
    std::mt19937 rng(20240611);
    const CommandParser parser;
    const CommandParser partial(true);
    // Stops at the first line that fails.
    for (int i = 0; i < 5000 && !HasFailure(); ++i) {
        const QString line = random_line(rng);
        for (bool keep : {false, true}) {
            // The full parser expands aliases here while the partial one below does not, each with
            // and without kept blanks.
            only_command_errors(line, [&] { parser.parse_all(line, true, keep); });
            only_command_errors(line, [&] { partial.parse_all(line, false, keep); });
        }
        only_command_errors(line, [&] {
            // If parsing raises a command error, the comparison is skipped; only lines that parse
            // have to join back.
            const QString joined = parser.parse(line, true).cmdline.join(QString());
            if (joined != line)
                ADD_FAILURE() << "parse keep: \"" << describe(line) << "\" -> \"" << describe(joined) << "\"";
        });
        only_command_errors(line, [&] { commands::split_args(line); });
        only_command_errors(line, [&] {
            const QString joined = commands::split_args(line, true).join(QString());
            if (joined != line)
                ADD_FAILURE() << "split keep: \"" << describe(line) << "\" -> \"" << describe(joined) << "\"";
        });
        // The result is not looked at; only what is thrown matters.
        only_command_errors(line, [&] { commands::replace_variables(0, {line}); });
    }
}

}  // namespace tarn::test_fuzz
