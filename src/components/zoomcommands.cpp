// Zooming the current tab: stepping through zoom.levels and setting a level.

#include "components/componentutils.h"
#include "api/apitypes.h"
#include "api/cmdutils.h"
#include "api/hook.h"
#include "api/config.h"
#include "api/message.h"


namespace tarn::zoomcommands {

// Implements zoom_in, zoom_out and zoom on the tab that current_tab() finds for the call. The
// stepping commands share zoom_by(), which moves by a signed number of levels, while zoom() sets a
// percentage directly. Both turn a WebTabError into a CommandError, and both end in show_level(),
// so a failed zoom reports no level.
static const api::hook::component zoomcommands_component("zoomcommands");

using api::cmdutils::ArgType;
using api::cmdutils::CommandCall;
using api::cmdutils::CommandError;
using api::cmdutils::Registration;
using api::cmdutils::register_command;
using api::cmdutils::Value;

using components::current_tab;

void show_level(const CommandCall &call, int level)
{
    // Each command that ends here must declare the "quiet" flag in its registration.
    if (!call.flag(QStringLiteral("quiet")))
        api::message::info(QStringLiteral("Zoom level: %1%").arg(level),
                           QStringLiteral("zoom-level"));
}

// Steps `offset` zoom levels up (down when negative).
void zoom_by(const CommandCall &call, int offset)
{
    double level = 0;
    try {
        // The zoom object picks the new level and returns it as a percentage, which is cut to a
        // whole number for the message.
        level = current_tab(call).zoom().apply_offset(offset);
    } catch (const api::WebTabError &e) {
        throw CommandError(e.text());
    }
    show_level(call, static_cast<int>(level));
}

// The level typed after :zoom: an integer with an optional trailing "%".
int parse_level(const QString &text)
{
    QString digits = text;
    // Percent signs go first, then blanks, then one plus sign: "+150 %" becomes "+150 ", "+150"
    // and finally "150".
    while (digits.endsWith(QLatin1Char('%')))
        digits.chop(1);
    digits = digits.trimmed();
    if (digits.startsWith(QLatin1Char('+')))
        digits.remove(0, 1);
    bool ok = false;
    const int level = digits.toInt(&ok);
    // The message quotes the text as typed, not the stripped digits.
    if (!ok)
        throw CommandError(QStringLiteral("zoom: Invalid int value %1").arg(text));
    return level;
}

void zoom(const CommandCall &call)
{
    int level = 0;
    // count() is tested here instead of reading integer("count"), whose registered default of 1
    // would be taken for a zoom of 1%.
    if (call.count())
        level = *call.count();
    else if (call.has(QStringLiteral("level")))
        level = parse_level(call.text(QStringLiteral("level")));
    else
        level = static_cast<int>(api::config::get(QStringLiteral("zoom.default")).toDouble());

    try {
        // The factor is a fraction, so 150 becomes 1.5. Dividing by 100.0 matters, as integer
        // division would turn 90 into 0.
        current_tab(call).zoom().set_factor(level / 100.0);
    } catch (const api::WebTabError &) {
        throw CommandError(QStringLiteral("Can't zoom %1%!").arg(level));
    }
    show_level(call, level);
}

static const Registration zoom_in_command(
    register_command("zoom_in", [](const CommandCall &call) {
        zoom_by(call, call.integer(QStringLiteral("count")));
    })
        .desc("Increase the zoom level for the current tab.")
        .flag("quiet", ArgType::boolean(), false, "Don't show a zoom level message.")
        .value("tab", Value::cur_tab)
        .value("count", Value::count, 1, "How many steps to zoom in."));

static const Registration zoom_out_command(
    register_command("zoom_out", [](const CommandCall &call) {
        // Zooming out is zooming in by a negative offset: a count of 2 steps by -2.
        zoom_by(call, -call.integer(QStringLiteral("count")));
    })
        .desc("Decrease the zoom level for the current tab.")
        .flag("quiet", ArgType::boolean(), false, "Don't show a zoom level message.")
        .value("tab", Value::cur_tab)
        .value("count", Value::count, 1, "How many steps to zoom out."));

static const Registration zoom_command(
    register_command("zoom", zoom)
        .desc("Set the zoom level for the current tab.")
        .opt("level", ArgType::text(), QVariant(),
             "The zoom percentage to set (the count wins over it; without either, "
             "zoom.default).")
        .flag("quiet", ArgType::boolean(), false, "Don't show a zoom level message.")
        .value("tab", Value::cur_tab)
        .value("count", Value::count, 1, "The zoom percentage to set."));

}  // namespace tarn::zoomcommands
