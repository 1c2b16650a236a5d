#pragma once

#include <QString>
#include <QStringList>

namespace tarn {

// Splits a command line into words the way a POSIX shell does (without any
// expansion): blanks (space, tab, newline) separate words; single quotes
// keep everything up to the next single quote; double quotes keep
// everything up to the next unescaped double quote, a backslash escaping
// only $ ` " \ and newline there; outside quotes a backslash escapes the
// next character; backslash-newline joins lines. Quotes of an empty word
// give an empty word.
//
// Throws ValueError "No closing quotation" or "No escaped character" for an
// unterminated quote or a trailing backslash.
QStringList shell_split(const QString &text);

}  // namespace tarn
