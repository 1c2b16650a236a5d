/*
 * Turns HTML source into a stand-alone document with a column of line numbers beside the coloured
 * code. highlight_html() picks the definition and a light theme, lets HtmlHighlighter turn each
 * source line into escaped HTML, and joins the results into a one-row table. The highlighter works
 * through a callback: highlightLine() reports formatted ranges to applyFormat(), which fills
 * m_html and moves m_pos along the current m_line.
 */
#include "browser/sourceview.h"

#include "utils/utils.h"

#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>

#include <QStringList>
#include <QStringView>

namespace tarn::sourceview {

namespace sourceview_detail {

const QString document_head =
    QStringLiteral("<!DOCTYPE html>\n"
                   "<html>\n<head>\n<meta charset=\"utf-8\">\n"
                   "<style>\n"
                   "body { margin: 0; background-color: %1; color: %2; }\n"
                   "table.source { border-collapse: collapse; font-family: monospace; }\n"
                   "table.source td { vertical-align: top; padding: 0 0.5em; }\n"
                   "td.linenos { text-align: right; color: %3; border-right: 1px solid %3;"
                   " user-select: none; }\n"
                   "table.source pre { margin: 0; font-family: monospace; }\n"
                   "</style>\n</head>\n<body>\n");

// The repository reads every syntax definition; made once.
const KSyntaxHighlighting::Repository &repository()
{
    // Built on the first call, so a program run that never asks for a source view does not load
    // the definitions.
    static const KSyntaxHighlighting::Repository repo;
    return repo;
}

// Highlights line by line into HTML spans with inline styles.
class HtmlHighlighter : public KSyntaxHighlighting::AbstractHighlighter
{
public:
    HtmlHighlighter(const KSyntaxHighlighting::Definition &definition,
                    const KSyntaxHighlighting::Theme &theme)
    {
        setDefinition(definition);
        setTheme(theme);
    }

    // The lines of `source`, each as HTML.
    QStringList highlight(const QString &source)
    {
        QStringList result;
        // Carries what is still open at the end of a line, such as a comment over several lines,
        // into the next one. The lines therefore have to be run in order.
        KSyntaxHighlighting::State state;
        // A line break at the very end gives one more, empty line: "a\n" becomes two lines and
        // gets two numbers.
        const QStringList lines = source.split(QLatin1Char('\n'));
        result.reserve(lines.size());
        for (QString line : lines) {
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            // These three are what applyFormat() works on, so they must be reset before
            // highlightLine() starts calling it.
            m_line = line;
            m_html.clear();
            m_pos = 0;
            state = highlightLine(QStringView(m_line), state);
            // Adds what follows the last formatted range, or the whole line when no range was
            // reported.
            append_plain(m_line.size());
            result << m_html;
        }
        return result;
    }

protected:
    // Called by highlightLine() for one range of m_line. Text skipped since the last range goes in
    // first, so nothing is lost: with m_pos 0 and offset 2, characters 0 and 1 are added unstyled.
    // Style and text are filled in by a single arg() call, so a "%1" in the page's source stays as
    // it is.
    void applyFormat(int offset, int length, const KSyntaxHighlighting::Format &format) override
    {
        append_plain(offset);
        const QString text = html_escape(m_line.mid(offset, length));
        const QString style = style_of(format);
        if (style.isEmpty())
            m_html += text;
        else
            m_html += QStringLiteral("<span style=\"%1\">%2</span>").arg(style, text);
        m_pos = offset + length;
    }

private:
    // Text between the last formatted part and `end` without style.
    void append_plain(int end)
    {
        if (end > m_pos)
            m_html += html_escape(m_line.mid(m_pos, end - m_pos));
        m_pos = std::max(m_pos, end);
    }

    // Lists only the properties that the format sets in this theme. An empty result tells
    // applyFormat() to leave out the span.
    QString style_of(const KSyntaxHighlighting::Format &format) const
    {
        const KSyntaxHighlighting::Theme current = theme();
        QStringList parts;
        if (format.hasTextColor(current))
            parts << QStringLiteral("color: %1").arg(format.textColor(current).name());
        if (format.hasBackgroundColor(current))
            parts << QStringLiteral("background-color: %1")
                         .arg(format.backgroundColor(current).name());
        if (format.isBold(current))
            parts << QStringLiteral("font-weight: bold");
        if (format.isItalic(current))
            parts << QStringLiteral("font-style: italic");
        if (format.isUnderline(current))
            parts << QStringLiteral("text-decoration: underline");
        return parts.join(QStringLiteral("; "));
    }

    QString m_line;
    QString m_html;
    int m_pos = 0;
};

KSyntaxHighlighting::Definition html_definition()
{
    return repository().definitionForName(QStringLiteral("HTML"));
}

}  // namespace sourceview_detail

bool highlighter_available()
{
    return sourceview_detail::html_definition().isValid();
}

std::optional<QString> highlight_html(const QString &source)
{
    using namespace sourceview_detail;
    const KSyntaxHighlighting::Definition definition = html_definition();
    if (!definition.isValid())
        return std::nullopt;
    const KSyntaxHighlighting::Theme theme =
        repository().defaultTheme(KSyntaxHighlighting::Repository::LightTheme);
    HtmlHighlighter highlighter(definition, theme);
    const QStringList lines = highlighter.highlight(source);

    QStringList numbers;
    numbers.reserve(lines.size());
    // One number per source line, counted from 1. Both columns are joined with line breaks in the
    // same way, so number n stands beside line n.
    for (int i = 1; i <= lines.size(); ++i)
        numbers << QString::number(i);

    const auto color = [&theme](KSyntaxHighlighting::Theme::EditorColorRole role) {
        return QColor::fromRgba(theme.editorColor(role)).name();
    };
    // Only the fixed head goes through arg(); the highlighted source is appended later, so percent
    // signs in it are not taken for placeholders.
    QString html = document_head.arg(
        color(KSyntaxHighlighting::Theme::BackgroundColor),
        QColor::fromRgba(theme.textColor(KSyntaxHighlighting::Theme::Normal)).name(),
        color(KSyntaxHighlighting::Theme::LineNumbers));
    html += QStringLiteral("<table class=\"source\"><tr><td class=\"linenos\"><pre>");
    html += numbers.join(QLatin1Char('\n'));
    html += QStringLiteral("</pre></td><td class=\"code\"><pre>");
    html += lines.join(QLatin1Char('\n'));
    html += QStringLiteral("</pre></td></tr></table>\n</body>\n</html>\n");
    return html;
}

}  // namespace tarn::sourceview
