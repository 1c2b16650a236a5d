#include "utils/shellsplit.h"

#include "utils/error.h"

namespace tarn {

namespace shellsplit_detail {

bool is_blank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
}

[[noreturn]] void throw_unclosed()
{
    throw ValueError(QStringLiteral("No closing quotation"));
}

// Appends the single-quoted text starting after the quote at `pos` to
// `word`; returns the position of the closing quote.
int read_single_quoted(const QString &text, int pos, QString &word)
{
    const int end = text.indexOf(QLatin1Char('\''), pos + 1);
    if (end < 0)
        throw_unclosed();
    word += text.midRef(pos + 1, end - pos - 1);
    return end;
}

// Appends the double-quoted text starting after the quote at `pos` to
// `word`; returns the position of the closing quote.
int read_double_quoted(const QString &text, int pos, QString &word)
{
    static const QString escapable = QStringLiteral("$`\"\\\n");
    for (int i = pos + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"'))
            return i;
        if (c == QLatin1Char('\\') && i + 1 < text.size() && escapable.contains(text.at(i + 1))) {
            ++i;
            if (text.at(i) != QLatin1Char('\n'))
                word += text.at(i);
            continue;
        }
        word += c;
    }
    throw_unclosed();
}

}  // namespace shellsplit_detail

QStringList shell_split(const QString &text)
{
    QStringList words;
    QString word;
    bool in_word = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (shellsplit_detail::is_blank(c)) {
            if (in_word)
                words << word;
            word.clear();
            in_word = false;
            continue;
        }
        if (c == QLatin1Char('\\')) {
            if (i + 1 == text.size())
                throw ValueError(QStringLiteral("No escaped character"));
            ++i;
            if (text.at(i) == QLatin1Char('\n'))
                continue;  // line continuation
            word += text.at(i);
        } else if (c == QLatin1Char('\'')) {
            i = shellsplit_detail::read_single_quoted(text, i, word);
        } else if (c == QLatin1Char('"')) {
            i = shellsplit_detail::read_double_quoted(text, i, word);
        } else {
            word += c;
        }
        in_word = true;
    }
    if (in_word)
        words << word;
    return words;
}

}  // namespace tarn
