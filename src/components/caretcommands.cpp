// Caret browsing: moving the caret and the selection in the current tab.
// Every command but :selection-follow runs in caret mode only.

#include "api/apitypes.h"
#include "api/cmdutils.h"
#include "api/hook.h"

#include <functional>

namespace tarn::caretcommands {

// Static objects in one source file are constructed from top to bottom, so this one exists before
// the registrations below run.
static const api::hook::component caretcommands_component("caretcommands");

using api::cmdutils::ArgType;
using api::cmdutils::CommandCall;
using api::cmdutils::CommandError;
using api::cmdutils::KeyMode;
using api::cmdutils::Registration;
using api::cmdutils::register_command;
using api::cmdutils::Value;

// Gives each handler below the tab its command was called for. The reference is borrowed and used
// at once; no handler keeps it.
api::Tab &current_tab(const CommandCall &call)
{
    // qobject_cast gives null for a null object as well as for one of another type, so both end in
    // the same error. The name has to match the "tab_obj" value that each registration declares.
    auto *tab = qobject_cast<api::Tab *>(call.object(QStringLiteral("tab_obj")));
    if (!tab)
        throw CommandError(QStringLiteral("No WebView available yet!"));
    return *tab;
}

using CountedMove = std::function<void(api::Tab &tab, int count)>;
using Move = std::function<void(api::Tab &tab)>;

// A caret-mode command that moves `count` times.
Registration counted(const char *name, const char *desc, CountedMove move)
{
    // The handler runs after counted has returned, so it takes move over by value; a reference
    // would dangle. The chained calls then describe the command, and the finished Registration
    // goes to the caller, which stores it in a static.
    return Registration(
        register_command(name,
                         [move = std::move(move)](const CommandCall &call) {
                             // The count is looked up by the name declared below, where 1 is the
                             // default, so a command called without a count moves once.
                             move(current_tab(call), call.integer(QStringLiteral("count")));
                         })
            .desc(desc)
            .modes({KeyMode::caret})
            .value("tab_obj", Value::cur_tab)
            .value("count", Value::count, 1, "How many times to move."));
}

// A caret-mode command without a count.
Registration once(const char *name, const char *desc, Move move)
{
    // Built like counted, but no count value is declared, so the handler must not ask for one and
    // move gets just the tab.
    return Registration(register_command(name,
                                         [move = std::move(move)](const CommandCall &call) {
                                             move(current_tab(call));
                                         })
                            .desc(desc)
                            .modes({KeyMode::caret})
                            .value("tab_obj", Value::cur_tab));
}

// Each registration from here on pairs a command name with one call on the tab's caret object; the
// lambda captures nothing and leaves the work to that object. A further counted movement needs
// just such an entry.
static const Registration move_to_next_line_command(
    counted("move_to_next_line", "Move the cursor or selection to the next line.",
            [](api::Tab &tab, int count) { tab.caret().move_to_next_line(count); }));
static const Registration move_to_prev_line_command(
    counted("move_to_prev_line", "Move the cursor or selection to the prev line.",
            [](api::Tab &tab, int count) { tab.caret().move_to_prev_line(count); }));
static const Registration move_to_next_char_command(
    counted("move_to_next_char", "Move the cursor or selection to the next char.",
            [](api::Tab &tab, int count) { tab.caret().move_to_next_char(count); }));
static const Registration move_to_prev_char_command(
    counted("move_to_prev_char", "Move the cursor or selection to the previous char.",
            [](api::Tab &tab, int count) { tab.caret().move_to_prev_char(count); }));
static const Registration move_to_end_of_word_command(
    counted("move_to_end_of_word", "Move the cursor or selection to the end of the word.",
            [](api::Tab &tab, int count) { tab.caret().move_to_end_of_word(count); }));
static const Registration move_to_next_word_command(
    counted("move_to_next_word", "Move the cursor or selection to the next word.",
            [](api::Tab &tab, int count) { tab.caret().move_to_next_word(count); }));
static const Registration move_to_prev_word_command(
    counted("move_to_prev_word", "Move the cursor or selection to the previous word.",
            [](api::Tab &tab, int count) { tab.caret().move_to_prev_word(count); }));
// The start and end of a line take no count: the caret is already there after the first move, so
// repeating it would change nothing. The same holds for the ends of the document below.
static const Registration move_to_start_of_line_command(
    once("move_to_start_of_line", "Move the cursor or selection to the start of the line.",
         [](api::Tab &tab) { tab.caret().move_to_start_of_line(); }));
static const Registration move_to_end_of_line_command(
    once("move_to_end_of_line", "Move the cursor or selection to the end of line.",
         [](api::Tab &tab) { tab.caret().move_to_end_of_line(); }));
// Blocks are counted again, as each further move can reach another block. The four commands
// combine start or end with next or previous.
static const Registration move_to_start_of_next_block_command(
    counted("move_to_start_of_next_block",
            "Move the cursor or selection to the start of next block.",
            [](api::Tab &tab, int count) { tab.caret().move_to_start_of_next_block(count); }));
static const Registration move_to_start_of_prev_block_command(
    counted("move_to_start_of_prev_block",
            "Move the cursor or selection to the start of previous block.",
            [](api::Tab &tab, int count) { tab.caret().move_to_start_of_prev_block(count); }));
static const Registration move_to_end_of_next_block_command(
    counted("move_to_end_of_next_block", "Move the cursor or selection to the end of next block.",
            [](api::Tab &tab, int count) { tab.caret().move_to_end_of_next_block(count); }));
static const Registration move_to_end_of_prev_block_command(
    counted("move_to_end_of_prev_block",
            "Move the cursor or selection to the end of previous block.",
            [](api::Tab &tab, int count) { tab.caret().move_to_end_of_prev_block(count); }));
static const Registration move_to_start_of_document_command(
    once("move_to_start_of_document", "Move the cursor or selection to the start of the document.",
         [](api::Tab &tab) { tab.caret().move_to_start_of_document(); }));
static const Registration move_to_end_of_document_command(
    once("move_to_end_of_document", "Move the cursor or selection to the end of the document.",
         [](api::Tab &tab) { tab.caret().move_to_end_of_document(); }));

// Registered directly, since once has no way to declare a flag. The handler reads the flag by the
// name declared at the end of this chain, and the two must stay the same.
static const Registration selection_toggle_command(
    register_command("selection_toggle",
                     [](const CommandCall &call) {
                         current_tab(call).caret().toggle_selection(
                             call.flag(QStringLiteral("line")));
                     })
        .desc("Toggle caret selection mode.")
        .modes({KeyMode::caret})
        .value("tab_obj", Value::cur_tab)
        .flag("line", ArgType::boolean(), false, "Enables line-selection."));

static const Registration selection_drop_command(
    once("selection_drop", "Drop selection and stay in selection mode.",
         [](api::Tab &tab) { tab.caret().drop_selection(); }));

static const Registration selection_reverse_command(
    once("selection_reverse", "Swap the stationary and moving end of the current selection.",
         [](api::Tab &tab) { tab.caret().reverse_selection(); }));

// This chain has no modes call, unlike counted, once and selection_toggle, which limit their
// commands to caret mode; adding one would narrow where the command can run.
static const Registration selection_follow_command(
    register_command("selection_follow",
                     [](const CommandCall &call) {
                         // The caret call can fail with a WebTabError, which is passed on as a
                         // CommandError with its text, the same type current_tab throws when there
                         // is no tab.
                         try {
                             current_tab(call).caret().follow_selected(
                                 call.flag(QStringLiteral("tab")));
                         } catch (const api::WebTabError &e) {
                             throw CommandError(e.text());
                         }
                     })
        .desc("Follow the selected text.")
        .value("tab_obj", Value::cur_tab)
        .flag("tab", ArgType::boolean(), false, "Load the selected link in a new tab."));

}  // namespace tarn::caretcommands
