#pragma once

// Extension API: what the debug commands need from the core.

#include <QString>
#include <QVector>

#include <optional>

class QKeyEvent;

namespace tarn::api::debug {

// The key press in the program's key notation ("x", "<Ctrl+x>",
// "<Escape>"), or the event's text for a press that has none.
QString key_text(const QKeyEvent &event);

// Statistics of one of the program's bounded caches.
struct CacheInfo
{
    QString name;
    qint64 hits = 0;
    qint64 misses = 0;
    int maxsize = 0;
    int currsize = 0;
};

// The statistics of every bounded cache of the program.
QVector<CacheInfo> cache_infos();

// The next clipboard read gives `text` instead of the system clipboard.
void set_fake_clipboard(const QString &text);

// While on, clipboard writes are logged and kept in the fake clipboard
// instead of reaching the system clipboard.
void set_log_clipboard(bool enabled);

}  // namespace tarn::api::debug
