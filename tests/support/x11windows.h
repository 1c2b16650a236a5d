#pragma once

#include <QList>
#include <QString>

namespace tarn::test {

// Asks the top-level X11 windows of process `pid` to close, as a window
// manager's close button does (WM_DELETE_WINDOW). Returns how many windows
// were asked.
int x11_close_windows_of(qint64 pid);

// The process ids of all mapped top-level X11 windows that name one.
QList<qint64> x11_window_pids();

// The number of mapped top-level X11 windows of process `pid`.
int x11_window_count_of(qint64 pid);

// The id of a mapped top-level X11 window of process `pid`, or 0 (for
// QScreen::grabWindow()).
quint64 x11_window_of(qint64 pid);

}  // namespace tarn::test
