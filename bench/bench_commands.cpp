/*
 * Times the command parser on typical binding lines, once with exact command names and once with
 * partial matching. The two benchmark functions differ only in the flag they pass to parse_all,
 * which picks one line by the benchmark's argument and parses it over and over. Parsing depends on
 * process-wide state, the command registry and the environment's option lookup, so a Commands
 * object is set up before the parser and lives until the loop has ended.
 */
#include "commands/parser.h"

#include <benchmark/benchmark.h>

#include <iterator>

namespace tarn::bench_commands {

using commands::ArgType;
using commands::CommandCall;
using usertypes::CommandValue;

// Typical lines of key bindings.
const char *const lines[] = {
    "open -t",
    "tab-close",
    "scroll-page 0 0.5",
    "set-cmd-text -s :open",
    "hint links spawn mpv {url}",
    "open -t https://example.com/some/path?q=1",
    "spawn -m --userscript readability",
    "tab-close;;open -t https://example.com;;scroll-page 0 0.5",
    "q",
};

// While it exists: a command registry of its own with commands shaped like
// the browser's own, and an alias setting with a few entries. Other
// benchmarks in the same process register the real commands; both come back
// as they were when it ends.
class Commands
{
public:
    // Members are initialised in the order of their declaration: the scoped registry first, then
    // the copy of the environment. The copy has to be taken before the body replaces the option
    // lookup, or there would be nothing to go back to.
    Commands() : m_saved_environment(commands::environment())
    {
        const auto nothing = [](const CommandCall &) {};
        // The declarations have to cover what the lines use. For "hint links spawn mpv {url}",
        // links fills group, spawn fills target and the rest goes to args; the -m of the spawn
        // line is the short flag given explicitly to output_messages.
        const commands::CommandDecl decls[] = {
            commands::declare("open", nothing)
                .maxsplit(0)
                .opt("url", ArgType::text(), QString())
                .flag("bg", ArgType::boolean(), false)
                .flag("tab", ArgType::boolean(), false)
                .flag("window", ArgType::boolean(), false)
                .flag("secure", ArgType::boolean(), false)
                .flag("private", ArgType::boolean(), false)
                .value("count", CommandValue::count, 1),
            commands::declare("tab_close", nothing)
                .flag("prev", ArgType::boolean(), false)
                .flag("next_", ArgType::boolean(), false)
                .flag("opposite", ArgType::boolean(), false)
                .flag("force", ArgType::boolean(), false)
                .value("count", CommandValue::count, 1),
            commands::declare("scroll_page", nothing)
                .pos("x", ArgType::floating())
                .pos("y", ArgType::floating())
                .flag("top_navigate", ArgType::text(), QString())
                .flag("bottom_navigate", ArgType::text(), QString())
                .value("count", CommandValue::count, 1),
            commands::declare("set_cmd_text", nothing)
                .pos("text", ArgType::text())
                .flag("space", ArgType::boolean(), false)
                .flag("append", ArgType::boolean(), false)
                .flag("run_on_count", ArgType::boolean(), false),
            commands::declare("hint", nothing)
                .opt("group", ArgType::text(), QStringLiteral("all"))
                .opt("target", ArgType::text(), QStringLiteral("normal"))
                .var("args")
                .star_args_optional()
                .flag("mode", ArgType::text(), QString())
                .flag("add_history", ArgType::boolean(), false)
                .flag("rapid", ArgType::boolean(), false)
                .flag("first", ArgType::boolean(), false),
            commands::declare("spawn", nothing)
                .maxsplit(0)
                .flag("userscript", ArgType::boolean(), false)
                .flag("verbose", ArgType::boolean(), false)
                .flag("output", ArgType::boolean(), false)
                .flag("output_messages", ArgType::boolean(), false)
                .short_flag('m')
                .flag("detach", ArgType::boolean(), false)
                .var("cmdline"),
            commands::declare("close", nothing),
        };
        for (const commands::CommandDecl &decl : decls)
            commands::add_command(commands::Command::build(decl));

        // The line "q" relies on this map: it stands for close, which is registered above. The
        // targets session-save and quit are not registered here, so a new line using w, wq or x
        // would need them declared first.
        const QVariantMap aliases{{"q", "close"}, {"w", "session-save"}, {"wq", "quit --save"},
                                  {"o", "open"}, {"x", "quit --save"}};
        // The map is captured by value because the lookup is called long after this constructor
        // and its locals are gone.
        commands::environment().option = [aliases](const QString &name) -> QVariant {
            if (name == QLatin1String("aliases"))
                return aliases;
            // Every setting other than aliases reads as false.
            return false;
        };
    }
    // The body runs before the members are destroyed, so the old environment is back before the
    // scoped registry ends.
    ~Commands() { commands::environment() = m_saved_environment; }
    // A copy would write the saved environment back a second time, when it is destroyed.
    Commands(const Commands &) = delete;
    Commands &operator=(const Commands &) = delete;

private:
    commands::ScopedRegistry m_registry;
    commands::Environment m_saved_environment;
};

// Shared body of both benchmarks; the argument must be a valid index into lines, as nothing checks
// it here.
void parse_all(benchmark::State &state, bool partial_match)
{
    const Commands registered;
    const commands::CommandParser parser(partial_match);
    // Converted ahead of the loop, so that only the parsing is timed.
    const QString line = QString::fromUtf8(lines[state.range(0)]);
    state.SetLabel(lines[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.parse_all(line));
}

void BM_CommandParseAll(benchmark::State &state)
{
    parse_all(state, false);
}
// DenseRange includes both ends, hence the minus one: nine lines give the arguments 0 to 8.
BENCHMARK(BM_CommandParseAll)->DenseRange(0, std::size(lines) - 1);

// The command-line runner's parser matches partial names.
void BM_CommandParseAllPartial(benchmark::State &state)
{
    parse_all(state, true);
}
BENCHMARK(BM_CommandParseAllPartial)->DenseRange(0, std::size(lines) - 1);

}  // namespace tarn::bench_commands
