#pragma once

#include "commands/command.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace tarn::commands {

// One parsed command of a line.
struct ParseResult
{
    const Command *cmd = nullptr;
    QStringList args;
    // The command name followed by the arguments; in keep mode the pieces
    // join back to the parsed text.
    QStringList cmdline;
};

// Splits argument text like a shell would: quotes, backslash escapes and
// whitespace. In keep mode nothing is removed: joining the words gives back
// the text.
QStringList split_args(const QString &text, bool keep = false);

// Turns command-line text into commands with their arguments.
class CommandParser
{
public:
    explicit CommandParser(bool partial_match = false) : m_partial_match(partial_match) {}

    // One result per command of a ";;" chain. All pieces are parsed before
    // anything runs; throws NoSuchCommandError.
    QVector<ParseResult> parse_all(const QString &text, bool aliases = true,
                                   bool keep = false) const;
    // Text that holds one command.
    ParseResult parse(const QString &text, bool keep = false) const;

private:
    QString expand_alias(const QString &text) const;
    QString match_partial(const QString &word) const;
    QStringList split_command_args(const Command &cmd, const QString &argstr, bool keep) const;

    bool m_partial_match;
};

}  // namespace tarn::commands
