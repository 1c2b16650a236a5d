#include "browser/hints.h"

#include "utils/log.h"

namespace tarn::hints {

HintManager::HintManager(int win_id, QObject *parent) : QObject(parent), m_win_id(win_id)
{
    setObjectName(QStringLiteral("hintmanager-%1").arg(win_id));
}

std::optional<QString> HintManager::current_mode() const
{
    return std::nullopt;
}

void HintManager::handle_partial_key(const QString &)
{
    TLOG_DEBUG(log::hints(), QStringLiteral("No hinting session, ignoring typed keys"));
}

void HintManager::filter_hints(const std::optional<QString> &)
{
    TLOG_DEBUG(log::hints(), QStringLiteral("No hinting session, ignoring filter"));
}

}  // namespace tarn::hints
