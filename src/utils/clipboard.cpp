/*
 * Reads and writes the system clipboard through Qt, with one process-wide fake slot in front of it
 * for debugging. While logging is on, set_clipboard() fills the slot instead of the system
 * clipboard; get_clipboard() empties a filled slot before it looks at the system. The slot does
 * not tell clipboard from selection, so a text set for one is returned for the other.
 */
#include "utils/clipboard.h"

#include "utils/log.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <optional>

namespace tarn {

namespace clipboard_detail {

struct FakeState
{
    bool log = false;
    std::optional<QString> text;
};

FakeState &fake_state()
{
    static FakeState state;
    return state;
}

// QJsonDocument holds an array or object, so the text is wrapped as ["a"] and the brackets are cut
// off again. The escaping keeps a text with line breaks on one log line.
QString json_quoted(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));  // without the brackets
}

QClipboard::Mode mode(bool selection)
{
    return selection ? QClipboard::Selection : QClipboard::Clipboard;
}

QString target_name(bool selection)
{
    return selection ? QStringLiteral("Primary selection") : QStringLiteral("Clipboard");
}

}  // namespace clipboard_detail

SelectionUnsupportedError::SelectionUnsupportedError()
    : ClipboardError(QStringLiteral("Primary selection is not supported on this platform!"))
{
}

ClipboardEmptyError::ClipboardEmptyError(const QString &target)
    : ClipboardError(QStringLiteral("%1 is empty.").arg(target))
{
}

bool supports_selection()
{
    return QGuiApplication::clipboard()->supportsSelection();
}

void set_clipboard(const QString &text, bool selection)
{
    if (selection && !supports_selection())
        throw SelectionUnsupportedError();
    auto &fake = clipboard_detail::fake_state();
    if (fake.log) {
        const QString what = selection ? QStringLiteral("primary selection") : QStringLiteral("clipboard");
        TLOG_DEBUG(log::misc(), QStringLiteral("Setting fake %1: %2").arg(what, clipboard_detail::json_quoted(text)));
        fake.text = text;
        return;
    }
    QGuiApplication::clipboard()->setText(text, clipboard_detail::mode(selection));
}

QString get_clipboard(bool selection, bool fallback)
{
    if (fallback && !selection)
        throw ProgrammingError(QStringLiteral("get_clipboard: fallback given without selection"));
    if (selection && !supports_selection()) {
        if (!fallback)
            throw SelectionUnsupportedError();
        // From here on the request is a plain clipboard read, and the second fallback further down
        // no longer applies.
        selection = false;
    }

    auto &fake = clipboard_detail::fake_state();
    if (fake.text) {
        // Copied before the reset, which destroys the stored string.
        const QString text = *fake.text;
        fake.text.reset();
        return text;
    }

    QClipboard *clipboard = QGuiApplication::clipboard();
    QString text = clipboard->text(clipboard_detail::mode(selection));
    if (text.trimmed().isEmpty() && selection && fallback) {
        // Makes the error below name the clipboard, the last place tried.
        selection = false;
        text = clipboard->text(QClipboard::Clipboard);
    }
    if (text.trimmed().isEmpty())
        throw ClipboardEmptyError(clipboard_detail::target_name(selection));
    return text;
}

void set_log_clipboard(bool enabled)
{
    clipboard_detail::fake_state().log = enabled;
}

bool log_clipboard()
{
    return clipboard_detail::fake_state().log;
}

void set_fake_clipboard(const std::optional<QString> &text)
{
    clipboard_detail::fake_state().text = text;
}

}  // namespace tarn
