/*
 * Thin adapters behind the debug commands: key text, cache statistics and the two clipboard
 * switches are passed on to the core, with its types turned into the API's own.
 */
#include "api/debug.h"

#include "browser/webengine/webenginesettings.h"
#include "config/configtypes.h"
#include "config/stylesheet.h"
#include "keyinput/keyutils.h"
#include "utils/clipboard.h"

#include <QKeyEvent>

namespace tarn::api::debug {

QString key_text(const QKeyEvent &event)
{
    try {
        return keyutils::KeyInfo::from_event(event).to_string();
    } catch (const keyutils::KeyParseError &) {
        return event.text();
    }
}

QVector<CacheInfo> cache_infos()
{
    QVector<CacheInfo> infos;
    // The braces fill the API struct by position, so their order must match the fields of
    // CacheInfo in the header.
    for (const configtypes::CacheInfo &info :
         {configtypes::str_validation_cache_info(), stylesheet::render_cache_info(),
          webenginesettings::user_agent_cache_info()})
        infos.append({info.name, info.hits, info.misses, info.maxsize, info.currsize});
    return infos;
}

void set_fake_clipboard(const QString &text)
{
    tarn::set_fake_clipboard(text);
}

void set_log_clipboard(bool enabled)
{
    tarn::set_log_clipboard(enabled);
}

}  // namespace tarn::api::debug
