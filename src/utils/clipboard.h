#pragma once

#include "utils/error.h"

#include <QString>

#include <optional>

namespace tarn {

// A failed clipboard access; the subclasses tell which.
class ClipboardError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("ClipboardError"); }
};

// A primary selection was asked for on a platform without one.
class SelectionUnsupportedError : public ClipboardError
{
public:
    SelectionUnsupportedError();
};

// The clipboard (or selection) holds nothing but blanks. `target` is
// "Clipboard" or "Primary selection".
class ClipboardEmptyError : public ClipboardError
{
public:
    explicit ClipboardEmptyError(const QString &target);
};

// Whether the platform has a primary selection.
bool supports_selection();

// Puts `text` on the clipboard, or with `selection` on the primary selection
// (SelectionUnsupportedError where there is none). While the clipboard is
// logged (set_log_clipboard), the text is logged and kept in the fake
// clipboard instead.
void set_clipboard(const QString &text, bool selection = false);

// The text of the clipboard or, with `selection`, of the primary selection;
// with `fallback` the clipboard stands in for a missing or empty selection
// (`fallback` without `selection` is a programming error). A fake clipboard
// text is returned once instead. Throws ClipboardEmptyError for a text that
// is empty or only blanks, SelectionUnsupportedError for a selection that
// the platform lacks (without `fallback`).
QString get_clipboard(bool selection = false, bool fallback = false);

// Debug support: with logging on, set_clipboard() logs and fakes instead of
// touching the system clipboard.
void set_log_clipboard(bool enabled);
bool log_clipboard();

// Debug support: the next get_clipboard() returns `text` (once) instead of
// reading the system clipboard; nothing clears a pending fake text.
void set_fake_clipboard(const std::optional<QString> &text);

}  // namespace tarn
