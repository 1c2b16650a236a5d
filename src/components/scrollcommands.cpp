// Scrolling the current tab: by pixels, by steps in a direction, to a
// percentage of the page and to an anchor.

#include "components/componentutils.h"
#include "api/apitypes.h"
#include "api/cmdutils.h"
#include "api/hook.h"

#include <QMap>
#include <QStringList>

#include <functional>

namespace tarn::scrollcommands {

// Registers the scrolling commands, whose handlers turn their arguments into calls on the current
// tab's scroller. Pixel scrolling multiplies its distances by the count, and directional scrolling
// looks up its step in a table. The percentage and anchor commands are jumps: they emit
// before_jump_requested before moving, and a new jump command must keep that order. All four get
// their tab from current_tab, so they fail with a CommandError when there is none.
static const api::hook::component scrollcommands_component("scrollcommands");

using api::cmdutils::ArgType;
using api::cmdutils::CommandCall;
using api::cmdutils::CommandError;
using api::cmdutils::Registration;
using api::cmdutils::register_command;
using api::cmdutils::Value;

using components::current_tab;

void scroll_px(const CommandCall &call)
{
    const qlonglong count = call.integer(QStringLiteral("count"));
    // The products are formed in 64 bits and checked against int before the casts below narrow
    // them. A dx of 10 and a dy of -5 with a count of 3 scroll by (30, -15); a dx of 2000000000
    // with a count of 2 gives 4000000000, which no int can hold.
    const qlonglong dx = qlonglong(call.integer(QStringLiteral("dx"))) * count;
    const qlonglong dy = qlonglong(call.integer(QStringLiteral("dy"))) * count;
    api::cmdutils::check_overflow(dx, QStringLiteral("int"));
    api::cmdutils::check_overflow(dy, QStringLiteral("int"));
    current_tab(call).scroller().delta(int(dx), int(dy));
}

// What each direction of :scroll does with the scroller; `top` and
// `bottom` take no count.
using ScrollStep = std::function<void(api::Tab &tab, int count)>;

const QMap<QString, ScrollStep> &scroll_steps()
{
    // Built on the first call and shared afterwards. The keys are both the accepted values of the
    // direction argument and the list shown in the error, so a new entry here extends both, but
    // not the help text at the registration.
    static const QMap<QString, ScrollStep> steps{
        {QStringLiteral("up"), [](api::Tab &tab, int count) { tab.scroller().up(count); }},
        {QStringLiteral("down"), [](api::Tab &tab, int count) { tab.scroller().down(count); }},
        {QStringLiteral("left"), [](api::Tab &tab, int count) { tab.scroller().left(count); }},
        {QStringLiteral("right"), [](api::Tab &tab, int count) { tab.scroller().right(count); }},
        {QStringLiteral("top"), [](api::Tab &tab, int) { tab.scroller().top(); }},
        {QStringLiteral("bottom"), [](api::Tab &tab, int) { tab.scroller().bottom(); }},
        {QStringLiteral("page-up"),
         [](api::Tab &tab, int count) { tab.scroller().page_up(count); }},
        {QStringLiteral("page-down"),
         [](api::Tab &tab, int count) { tab.scroller().page_down(count); }},
    };
    return steps;
}

void scroll(const CommandCall &call)
{
    const QString direction = call.text(QStringLiteral("direction"));
    const QMap<QString, ScrollStep> &steps = scroll_steps();
    // The match is exact, so "Up" is refused. The error then lists the keys in sorted order:
    // bottom, down, left, page-down, page-up, right, top, up. The direction is judged before the
    // tab is fetched, so a wrong one is reported even without a tab.
    const auto step = steps.constFind(direction);
    if (step == steps.constEnd()) {
        // QMap keeps its keys sorted.
        throw CommandError(
            QStringLiteral("Invalid value '%1' for direction - expected one of: %2")
                .arg(direction, QStringList(steps.keys()).join(QStringLiteral(", "))));
    }
    (*step)(current_tab(call), call.integer(QStringLiteral("count")));
}

void scroll_to_perc(const CommandCall &call)
{
    // The count is tested before perc and wins: a count of 20 with a perc of 50 scrolls to 20. The
    // test uses call.count() because the declared value defaults to 1, which could not be told
    // apart from a typed count of 1.
    double perc = 100;
    if (call.count())
        perc = *call.count();
    else if (call.has(QStringLiteral("perc")))
        perc = call.number(QStringLiteral("perc"));
    api::Tab &tab = current_tab(call);
    // Emitted while the scroller is still at its old position, so a receiver can read where the
    // jump started.
    Q_EMIT tab.scroller().before_jump_requested();
    // The axis that is not scrolled is passed as nullopt rather than 0, since 0 is itself a
    // percentage.
    if (call.flag(QStringLiteral("horizontal")))
        tab.scroller().to_perc(perc, std::nullopt);
    else
        tab.scroller().to_perc(std::nullopt, perc);
}

void scroll_to_anchor(const CommandCall &call)
{
    api::Tab &tab = current_tab(call);
    // Like a percentage jump, announced before the position changes.
    Q_EMIT tab.scroller().before_jump_requested();
    tab.scroller().to_anchor(call.text(QStringLiteral("name")));
}

static const Registration scroll_px_command(
    register_command("scroll_px", scroll_px)
        .desc("Scroll the current tab by 'count * dx/dy' pixels.")
        .pos("dx", ArgType::integer(), "How much to scroll in x-direction.")
        .pos("dy", ArgType::integer(), "How much to scroll in y-direction.")
        .value("tab", Value::cur_tab)
        .value("count", Value::count, 1, "multiplier"));

static const Registration scroll_command(
    register_command("scroll", scroll)
        .desc("Scroll the current tab in the given direction.")
        .pos("direction", ArgType::text(),
             "In which direction to scroll (up/down/left/right/top/bottom/page-up/page-down).")
        .value("tab", Value::cur_tab)
        .value("count", Value::count, 1, "multiplier"));

static const Registration scroll_to_perc_command(
    register_command("scroll_to_perc", scroll_to_perc)
        .desc("Scroll to a specific percentage of the page.")
        .opt("perc", ArgType::floating(), QVariant(),
             "Percentage to scroll (the count wins over it; without either, 100).")
        .flag("horizontal", ArgType::boolean(), false, "Scroll horizontally instead of vertically.")
        .short_flag('x')
        .value("tab", Value::cur_tab)
        .value("count", Value::count, 1, "Percentage to scroll."));

static const Registration scroll_to_anchor_command(
    register_command("scroll_to_anchor", scroll_to_anchor)
        .desc("Scroll to the given anchor in the document.")
        .pos("name", ArgType::text(), "The anchor to scroll to.")
        .value("tab", Value::cur_tab));

}  // namespace tarn::scrollcommands
