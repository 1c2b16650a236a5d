#pragma once

// What several component commands share.

#include "api/apitypes.h"
#include "api/cmdutils.h"

namespace tarn::components {

// The tab the runner handed the command as "tab"; CommandError "No WebView
// available yet!" without one.
inline api::Tab &current_tab(const api::cmdutils::CommandCall &call)
{
    auto *tab = qobject_cast<api::Tab *>(call.object(QStringLiteral("tab")));
    if (!tab)
        throw api::cmdutils::CommandError(QStringLiteral("No WebView available yet!"));
    return *tab;
}

}  // namespace tarn::components
