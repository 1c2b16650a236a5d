// Checks the shipped option catalogue against what the program reads.
#include "commands/command.h"
#include "commands/parser.h"
#include "config/configdata.h"
#include "keyinput/keyutils.h"
#include "utils/orderedmap.h"

#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

#include <iostream>

namespace tarn::test_catalogue {

using configdata::Option;

// Says how the test of the program's options judges an option: Type compares the type's name,
// Values tries strings out, Integer, Number, List and Map look at the form of the converted
// default, and Any accepts whatever converts. Pick the narrowest one the reader depends on, since
// a looser kind lets a changed catalogue through unnoticed. A new enumerator needs its own case in
// the switch, which has no default branch.
enum class Kind { Type, Integer, Number, Values, List, Map, Any };

// One row describes what a reader of an option takes for granted. Fields that the row's kind does
// not use are left blank and are not looked at, so a type name beside Kind::Values, for example,
// would have no effect.
struct Expected
{
    // The full dotted option name, used as the key for the lookup in the catalogue.
    const char *name;
    Kind kind;
    const char *type_name;  // for Kind::Type
    QStringList values;     // for Kind::Values: each must be accepted
    // Set when the reader copes with null and the catalogue must therefore allow it. The check
    // goes one way: false does not forbid a type that takes null. For List it also decides whether
    // a null default passes.
    bool nullable;
};

// Every option the program reads, with what its readers expect.
const QVector<Expected> &expected_options()
{
    // Built on the first call and kept for the rest of the program. The columns are name, kind,
    // type name, accepted values and whether null must be allowed. When code starts to read
    // another option, or to rely on another accepted string, the row belongs here; an option in
    // the catalogue but not in this table is not reported, so the table can fall behind without a
    // failure. The order of rows has no influence on the result, except for the order of the
    // printed problems.
    static const QVector<Expected> options = {
        {"aliases", Kind::Map, "", {}, false},
        {"auto_save.interval", Kind::Integer, "", {}, false},
        {"auto_save.session", Kind::Type, "Bool", {}, false},
        {"backend", Kind::Values, "", {"webengine", "webkit"}, false},
        {"bindings.commands", Kind::Map, "", {}, false},
        {"bindings.default", Kind::Map, "", {}, false},
        {"bindings.key_mappings", Kind::Map, "", {}, false},
        {"changelog_after_upgrade", Kind::Values, "", {"major", "minor", "patch", "never"}, false},
        {"colors.completion.category.bg", Kind::Type, "QssColor", {}, false},
        {"colors.completion.category.border.bottom", Kind::Type, "QssColor", {}, false},
        {"colors.completion.category.border.top", Kind::Type, "QssColor", {}, false},
        {"colors.completion.category.fg", Kind::Type, "QtColor", {}, false},
        {"colors.completion.even.bg", Kind::Type, "QssColor", {}, false},
        {"colors.completion.fg", Kind::List, "", {}, false},
        {"colors.completion.item.selected.bg", Kind::Type, "QssColor", {}, false},
        {"colors.completion.item.selected.border.bottom", Kind::Type, "QssColor", {}, false},
        {"colors.completion.item.selected.border.top", Kind::Type, "QssColor", {}, false},
        {"colors.completion.item.selected.fg", Kind::Type, "QtColor", {}, false},
        {"colors.completion.item.selected.match.fg", Kind::Any, "", {}, false},
        {"colors.completion.match.fg", Kind::Any, "", {}, false},
        {"colors.completion.odd.bg", Kind::Type, "QssColor", {}, false},
        {"colors.completion.scrollbar.bg", Kind::Type, "QssColor", {}, false},
        {"colors.completion.scrollbar.fg", Kind::Type, "QssColor", {}, false},
        {"colors.contextmenu.disabled.bg", Kind::Type, "QssColor", {}, true},
        {"colors.contextmenu.disabled.fg", Kind::Type, "QssColor", {}, true},
        {"colors.contextmenu.menu.bg", Kind::Type, "QssColor", {}, true},
        {"colors.contextmenu.menu.fg", Kind::Type, "QssColor", {}, true},
        {"colors.contextmenu.selected.bg", Kind::Type, "QssColor", {}, true},
        {"colors.contextmenu.selected.fg", Kind::Type, "QssColor", {}, true},
        {"colors.downloads.bar.bg", Kind::Type, "QssColor", {}, false},
        {"colors.downloads.error.bg", Kind::Type, "QtColor", {}, false},
        {"colors.downloads.error.fg", Kind::Type, "QtColor", {}, false},
        {"colors.downloads.start.bg", Kind::Type, "QtColor", {}, false},
        {"colors.downloads.start.fg", Kind::Type, "QtColor", {}, false},
        {"colors.downloads.stop.bg", Kind::Type, "QtColor", {}, false},
        {"colors.downloads.stop.fg", Kind::Type, "QtColor", {}, false},
        {"colors.downloads.system.bg", Kind::Type, "ColorSystem", {}, false},
        {"colors.downloads.system.fg", Kind::Type, "ColorSystem", {}, false},
        {"colors.hints.bg", Kind::Type, "QssColor", {}, false},
        {"colors.hints.fg", Kind::Type, "QssColor", {}, false},
        {"colors.hints.match.fg", Kind::Type, "QtColor", {}, false},
        {"colors.keyhint.bg", Kind::Type, "QssColor", {}, false},
        {"colors.keyhint.fg", Kind::Type, "QssColor", {}, false},
        {"colors.keyhint.suffix.fg", Kind::Any, "", {}, false},
        {"colors.messages.error.bg", Kind::Type, "QssColor", {}, false},
        {"colors.messages.error.border", Kind::Type, "QssColor", {}, false},
        {"colors.messages.error.fg", Kind::Type, "QssColor", {}, false},
        {"colors.messages.info.bg", Kind::Type, "QssColor", {}, false},
        {"colors.messages.info.border", Kind::Type, "QssColor", {}, false},
        {"colors.messages.info.fg", Kind::Type, "QssColor", {}, false},
        {"colors.messages.warning.bg", Kind::Type, "QssColor", {}, false},
        {"colors.messages.warning.border", Kind::Type, "QssColor", {}, false},
        {"colors.messages.warning.fg", Kind::Type, "QssColor", {}, false},
        {"colors.prompts.bg", Kind::Type, "QssColor", {}, false},
        {"colors.prompts.border", Kind::Type, "QssColor", {}, false},
        {"colors.prompts.fg", Kind::Type, "QssColor", {}, false},
        {"colors.prompts.selected.bg", Kind::Type, "QssColor", {}, false},
        {"colors.prompts.selected.fg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.caret.bg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.caret.fg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.caret.selection.bg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.caret.selection.fg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.command.bg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.command.fg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.command.private.bg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.command.private.fg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.insert.bg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.insert.fg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.normal.bg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.normal.fg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.passthrough.bg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.passthrough.fg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.private.bg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.private.fg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.progress.bg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.url.error.fg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.url.fg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.url.hover.fg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.url.success.http.fg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.url.success.https.fg", Kind::Type, "QssColor", {}, false},
        {"colors.statusbar.url.warn.fg", Kind::Type, "QssColor", {}, false},
        {"colors.tabs.bar.bg", Kind::Type, "QssColor", {}, false},
        {"colors.tabs.even.bg", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.even.fg", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.indicator.error", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.indicator.start", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.indicator.stop", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.indicator.system", Kind::Type, "ColorSystem", {}, false},
        {"colors.tabs.odd.bg", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.odd.fg", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.pinned.even.bg", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.pinned.even.fg", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.pinned.odd.bg", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.pinned.odd.fg", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.pinned.selected.even.bg", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.pinned.selected.even.fg", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.pinned.selected.odd.bg", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.pinned.selected.odd.fg", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.selected.even.bg", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.selected.even.fg", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.selected.odd.bg", Kind::Type, "QtColor", {}, false},
        {"colors.tabs.selected.odd.fg", Kind::Type, "QtColor", {}, false},
        {"colors.webpage.bg", Kind::Type, "QtColor", {}, false},
        {"colors.webpage.darkmode.algorithm", Kind::Values, "", {"brightness-rgb", "lightness-hsl", "lightness-cielab"}, false},
        {"colors.webpage.darkmode.contrast", Kind::Number, "", {}, false},
        {"colors.webpage.darkmode.enabled", Kind::Type, "Bool", {}, false},
        {"colors.webpage.darkmode.grayscale.all", Kind::Type, "Bool", {}, false},
        {"colors.webpage.darkmode.grayscale.images", Kind::Number, "", {}, false},
        {"colors.webpage.darkmode.policy.images", Kind::Values, "", {"always", "never", "smart"}, false},
        {"colors.webpage.darkmode.policy.page", Kind::Values, "", {"always", "smart"}, false},
        {"colors.webpage.darkmode.threshold.background", Kind::Integer, "", {}, false},
        {"colors.webpage.darkmode.threshold.text", Kind::Integer, "", {}, false},
        {"colors.webpage.preferred_color_scheme", Kind::Values, "", {"auto", "light", "dark"}, false},
        {"completion.cmd_history_max_items", Kind::Integer, "", {}, false},
        {"completion.delay", Kind::Integer, "", {}, false},
        {"completion.favorite_paths", Kind::List, "", {}, false},
        {"completion.height", Kind::Type, "PercOrInt", {}, false},
        {"completion.min_chars", Kind::Integer, "", {}, false},
        {"completion.open_categories", Kind::Type, "FlagList", {}, false},
        {"completion.quick", Kind::Type, "Bool", {}, false},
        {"completion.scrollbar.padding", Kind::Integer, "", {}, false},
        {"completion.scrollbar.width", Kind::Integer, "", {}, false},
        {"completion.show", Kind::Values, "", {"always", "auto"}, false},
        {"completion.shrink", Kind::Type, "Bool", {}, false},
        {"completion.timestamp_format", Kind::Any, "", {}, true},
        {"completion.use_best_match", Kind::Type, "Bool", {}, false},
        {"completion.web_history.exclude", Kind::List, "", {}, false},
        {"completion.web_history.max_items", Kind::Integer, "", {}, false},
        {"confirm_quit", Kind::Type, "ConfirmQuit", {}, false},
        {"content.autoplay", Kind::Type, "Bool", {}, false},
        {"content.blocking.adblock.lists", Kind::List, "", {}, false},
        {"content.blocking.enabled", Kind::Type, "Bool", {}, false},
        {"content.blocking.hosts.lists", Kind::List, "", {}, false},
        {"content.blocking.method", Kind::Values, "", {"auto", "both", "adblock", "hosts"}, false},
        {"content.blocking.whitelist", Kind::List, "", {}, false},
        {"content.cache.appcache", Kind::Type, "Bool", {}, false},
        {"content.cache.maximum_pages", Kind::Integer, "", {}, false},
        {"content.cache.size", Kind::Integer, "", {}, false},
        {"content.canvas_reading", Kind::Type, "Bool", {}, false},
        {"content.cookies.accept", Kind::Values, "", {"all", "no-3rdparty", "no-unknown-3rdparty", "never"}, false},
        {"content.cookies.store", Kind::Type, "Bool", {}, false},
        {"content.default_encoding", Kind::Any, "", {}, false},
        {"content.desktop_capture", Kind::Type, "BoolAsk", {}, false},
        {"content.dns_prefetch", Kind::Type, "Bool", {}, false},
        {"content.frame_flattening", Kind::Type, "Bool", {}, false},
        {"content.fullscreen.overlay_timeout", Kind::Integer, "", {}, false},
        {"content.fullscreen.window", Kind::Type, "Bool", {}, false},
        {"content.geolocation", Kind::Type, "BoolAsk", {}, false},
        {"content.headers.accept_language", Kind::Any, "", {}, false},
        {"content.headers.custom", Kind::Map, "", {}, false},
        {"content.headers.do_not_track", Kind::Type, "Bool", {}, false},
        {"content.headers.referer", Kind::Values, "", {"always", "same-domain", "never"}, false},
        {"content.headers.user_agent", Kind::Any, "", {}, false},
        {"content.hyperlink_auditing", Kind::Type, "Bool", {}, false},
        {"content.images", Kind::Type, "Bool", {}, false},
        {"content.javascript.alert", Kind::Type, "Bool", {}, false},
        {"content.javascript.can_access_clipboard", Kind::Type, "Bool", {}, false},
        {"content.javascript.can_close_tabs", Kind::Type, "Bool", {}, false},
        {"content.javascript.can_open_tabs_automatically", Kind::Type, "Bool", {}, false},
        {"content.javascript.enabled", Kind::Type, "Bool", {}, false},
        {"content.javascript.log", Kind::Map, "", {}, false},
        {"content.javascript.modal_dialog", Kind::Type, "Bool", {}, false},
        {"content.javascript.prompt", Kind::Type, "Bool", {}, false},
        {"content.local_content_can_access_file_urls", Kind::Type, "Bool", {}, false},
        {"content.local_content_can_access_remote_urls", Kind::Type, "Bool", {}, false},
        {"content.local_storage", Kind::Type, "Bool", {}, false},
        {"content.media.audio_capture", Kind::Type, "BoolAsk", {}, false},
        {"content.media.audio_video_capture", Kind::Type, "BoolAsk", {}, false},
        {"content.media.video_capture", Kind::Type, "BoolAsk", {}, false},
        {"content.mouse_lock", Kind::Type, "BoolAsk", {}, false},
        {"content.mute", Kind::Type, "Bool", {}, false},
        {"content.netrc_file", Kind::Any, "", {}, true},
        {"content.notifications.enabled", Kind::Type, "BoolAsk", {}, false},
        {"content.notifications.presenter", Kind::Values, "", {"auto", "qt", "libnotify", "systray", "messages", "herbe"}, false},
        {"content.notifications.show_origin", Kind::Type, "Bool", {}, false},
        {"content.pdfjs", Kind::Type, "Bool", {}, false},
        {"content.persistent_storage", Kind::Type, "BoolAsk", {}, false},
        {"content.plugins", Kind::Type, "Bool", {}, false},
        {"content.prefers_reduced_motion", Kind::Type, "Bool", {}, false},
        {"content.print_element_backgrounds", Kind::Type, "Bool", {}, false},
        {"content.private_browsing", Kind::Type, "Bool", {}, false},
        {"content.proxy", Kind::Type, "Proxy", {}, false},
        {"content.proxy_dns_requests", Kind::Type, "Bool", {}, false},
        {"content.register_protocol_handler", Kind::Type, "BoolAsk", {}, false},
        {"content.site_specific_quirks.enabled", Kind::Type, "Bool", {}, false},
        {"content.site_specific_quirks.skip", Kind::List, "", {}, false},
        {"content.tls.certificate_errors", Kind::Values, "", {"ask", "ask-block-thirdparty", "block", "load-insecurely"}, false},
        {"content.unknown_url_scheme_policy", Kind::Values, "", {"disallow", "allow-from-user-interaction", "allow-all"}, false},
        {"content.user_stylesheets", Kind::List, "", {}, false},
        {"content.webgl", Kind::Type, "Bool", {}, false},
        {"content.webrtc_ip_handling_policy", Kind::Values, "", {"all-interfaces", "default-public-and-private-interfaces", "default-public-interface-only", "disable-non-proxied-udp"}, false},
        {"content.xss_auditing", Kind::Type, "Bool", {}, false},
        {"downloads.location.directory", Kind::Any, "", {}, true},
        {"downloads.location.prompt", Kind::Type, "Bool", {}, false},
        {"downloads.location.remember", Kind::Type, "Bool", {}, false},
        {"downloads.location.suggestion", Kind::Values, "", {"path", "filename", "both"}, false},
        {"downloads.open_dispatcher", Kind::Any, "", {}, true},
        {"downloads.position", Kind::Type, "VerticalPosition", {}, false},
        {"downloads.remove_finished", Kind::Integer, "", {}, false},
        {"editor.command", Kind::Type, "ShellCommand", {}, false},
        {"editor.encoding", Kind::Type, "Encoding", {}, false},
        {"fileselect.folder.command", Kind::Type, "ShellCommand", {}, false},
        {"fileselect.handler", Kind::Values, "", {"default", "external"}, false},
        {"fileselect.multiple_files.command", Kind::Type, "ShellCommand", {}, false},
        {"fileselect.single_file.command", Kind::Type, "ShellCommand", {}, false},
        {"fonts.completion.category", Kind::Type, "Font", {}, false},
        {"fonts.completion.entry", Kind::Type, "Font", {}, false},
        {"fonts.contextmenu", Kind::Type, "Font", {}, true},
        {"fonts.debug_console", Kind::Type, "Font", {}, false},
        {"fonts.default_family", Kind::List, "", {}, false},
        {"fonts.default_size", Kind::Any, "", {}, false},
        {"fonts.downloads", Kind::Type, "Font", {}, false},
        {"fonts.hints", Kind::Type, "Font", {}, false},
        {"fonts.keyhint", Kind::Type, "Font", {}, false},
        {"fonts.messages.error", Kind::Type, "Font", {}, false},
        {"fonts.messages.info", Kind::Type, "Font", {}, false},
        {"fonts.messages.warning", Kind::Type, "Font", {}, false},
        {"fonts.prompts", Kind::Type, "Font", {}, false},
        {"fonts.statusbar", Kind::Type, "Font", {}, false},
        {"fonts.tabs.selected", Kind::Type, "Font", {}, false},
        {"fonts.tabs.unselected", Kind::Type, "Font", {}, false},
        {"fonts.web.family.cursive", Kind::Type, "FontFamily", {}, true},
        {"fonts.web.family.fantasy", Kind::Type, "FontFamily", {}, true},
        {"fonts.web.family.fixed", Kind::Type, "FontFamily", {}, true},
        {"fonts.web.family.sans_serif", Kind::Type, "FontFamily", {}, true},
        {"fonts.web.family.serif", Kind::Type, "FontFamily", {}, true},
        {"fonts.web.family.standard", Kind::Type, "FontFamily", {}, true},
        {"fonts.web.size.default", Kind::Integer, "", {}, false},
        {"fonts.web.size.default_fixed", Kind::Integer, "", {}, false},
        {"fonts.web.size.minimum", Kind::Integer, "", {}, false},
        {"fonts.web.size.minimum_logical", Kind::Integer, "", {}, false},
        {"hints.auto_follow", Kind::Values, "", {"always", "unique-match", "full-match"}, false},
        {"hints.auto_follow_timeout", Kind::Integer, "", {}, false},
        {"hints.border", Kind::Any, "", {}, false},
        {"hints.chars", Kind::Type, "UniqueCharString", {}, false},
        {"hints.dictionary", Kind::Any, "", {}, false},
        {"hints.find_implementation", Kind::Values, "", {"javascript"}, false},
        {"hints.hide_unmatched_rapid_hints", Kind::Type, "Bool", {}, false},
        {"hints.leave_on_load", Kind::Type, "Bool", {}, false},
        {"hints.min_chars", Kind::Integer, "", {}, false},
        {"hints.mode", Kind::Values, "", {"number"}, false},
        {"hints.next_regexes", Kind::List, "", {}, false},
        {"hints.padding", Kind::Type, "Padding", {}, false},
        {"hints.prev_regexes", Kind::List, "", {}, false},
        {"hints.radius", Kind::Integer, "", {}, false},
        {"hints.scatter", Kind::Type, "Bool", {}, false},
        {"hints.selectors", Kind::Map, "", {}, false},
        {"hints.uppercase", Kind::Type, "Bool", {}, false},
        {"history_gap_interval", Kind::Integer, "", {}, false},
        {"input.escape_quits_reporter", Kind::Type, "Bool", {}, false},
        {"input.forward_unbound_keys", Kind::Values, "", {"all", "auto"}, false},
        {"input.insert_mode.auto_enter", Kind::Type, "Bool", {}, false},
        {"input.insert_mode.auto_leave", Kind::Type, "Bool", {}, false},
        {"input.insert_mode.auto_load", Kind::Type, "Bool", {}, false},
        {"input.insert_mode.leave_on_load", Kind::Type, "Bool", {}, false},
        {"input.insert_mode.plugins", Kind::Type, "Bool", {}, false},
        {"input.links_included_in_focus_chain", Kind::Type, "Bool", {}, false},
        {"input.media_keys", Kind::Type, "Bool", {}, false},
        {"input.mouse.back_forward_buttons", Kind::Type, "Bool", {}, false},
        {"input.mouse.rocker_gestures", Kind::Type, "Bool", {}, false},
        {"input.partial_timeout", Kind::Integer, "", {}, false},
        {"input.spatial_navigation", Kind::Type, "Bool", {}, false},
        {"keyhint.blacklist", Kind::List, "", {}, false},
        {"keyhint.delay", Kind::Integer, "", {}, false},
        {"keyhint.radius", Kind::Integer, "", {}, false},
        {"logging.level.console", Kind::Type, "LogLevel", {}, false},
        {"logging.level.ram", Kind::Type, "LogLevel", {}, false},
        {"messages.timeout", Kind::Integer, "", {}, false},
        {"new_instance_open_target", Kind::Values, "", {"window", "private-window", "tab-bg", "tab-silent", "tab-bg-silent"}, false},
        {"new_instance_open_target_window", Kind::Values, "", {"last-focused", "first-opened", "last-opened", "last-visible"}, false},
        {"prompt.filebrowser", Kind::Type, "Bool", {}, false},
        {"prompt.radius", Kind::Integer, "", {}, false},
        {"qt.args", Kind::List, "", {}, false},
        {"qt.environ", Kind::Map, "", {}, false},
        {"qt.force_platform", Kind::Any, "", {}, true},
        {"qt.force_platformtheme", Kind::Any, "", {}, true},
        {"qt.force_software_rendering", Kind::Values, "", {"software-opengl", "qt-quick", "chromium", "none"}, false},
        {"qt.highdpi", Kind::Type, "Bool", {}, false},
        {"qt.low_end_device_mode", Kind::Values, "", {"auto", "always", "never"}, false},
        {"qt.process_model", Kind::Values, "", {"process-per-site-instance", "process-per-site", "single-process"}, false},
        {"qt.workarounds.locale", Kind::Type, "Bool", {}, false},
        {"qt.workarounds.remove_service_workers", Kind::Type, "Bool", {}, false},
        {"scrolling.bar", Kind::Values, "", {"always", "never", "when-searching", "overlay"}, false},
        {"scrolling.smooth", Kind::Type, "Bool", {}, false},
        {"search.ignore_case", Kind::Type, "IgnoreCase", {}, false},
        {"search.incremental", Kind::Type, "Bool", {}, false},
        {"search.wrap", Kind::Type, "Bool", {}, false},
        {"session.default_name", Kind::Type, "SessionName", {}, true},
        {"session.lazy_restore", Kind::Type, "Bool", {}, false},
        {"spellcheck.languages", Kind::List, "", {}, false},
        {"statusbar.padding", Kind::Type, "Padding", {}, false},
        {"statusbar.position", Kind::Type, "VerticalPosition", {}, false},
        {"statusbar.show", Kind::Values, "", {"always", "never", "in-mode"}, false},
        {"statusbar.widgets", Kind::List, "", {}, false},
        {"tabs.background", Kind::Type, "Bool", {}, false},
        {"tabs.close_mouse_button", Kind::Values, "", {"right", "middle"}, false},
        {"tabs.close_mouse_button_on_bar", Kind::Values, "", {"ignore", "new-tab", "close-current", "close-last"}, false},
        {"tabs.favicons.scale", Kind::Number, "", {}, false},
        {"tabs.favicons.show", Kind::Values, "", {"always", "never", "pinned"}, false},
        {"tabs.focus_stack_size", Kind::Integer, "", {}, false},
        {"tabs.indicator.padding", Kind::Type, "Padding", {}, false},
        {"tabs.indicator.width", Kind::Integer, "", {}, false},
        {"tabs.last_close", Kind::Values, "", {"ignore", "close", "blank", "startpage", "default-page"}, false},
        {"tabs.max_width", Kind::Integer, "", {}, false},
        {"tabs.min_width", Kind::Integer, "", {}, false},
        {"tabs.mode_on_change", Kind::Values, "", {"persist", "restore", "normal"}, false},
        {"tabs.mousewheel_switching", Kind::Type, "Bool", {}, false},
        {"tabs.new_position.related", Kind::Type, "NewTabPosition", {}, false},
        {"tabs.new_position.stacking", Kind::Type, "Bool", {}, false},
        {"tabs.new_position.unrelated", Kind::Type, "NewTabPosition", {}, false},
        {"tabs.padding", Kind::Type, "Padding", {}, false},
        {"tabs.pinned.frozen", Kind::Type, "Bool", {}, false},
        {"tabs.pinned.shrink", Kind::Type, "Bool", {}, false},
        {"tabs.position", Kind::Type, "Position", {}, false},
        {"tabs.select_on_remove", Kind::Type, "SelectOnRemove", {}, false},
        {"tabs.show", Kind::Values, "", {"never", "switching", "multiple"}, false},
        {"tabs.show_switching_delay", Kind::Integer, "", {}, false},
        {"tabs.tabs_are_windows", Kind::Type, "Bool", {}, false},
        {"tabs.title.alignment", Kind::Type, "TextAlignment", {}, false},
        {"tabs.title.format", Kind::Type, "FormatString", {}, false},
        {"tabs.title.format_pinned", Kind::Type, "FormatString", {}, false},
        {"tabs.tooltips", Kind::Type, "Bool", {}, false},
        {"tabs.undo_stack_size", Kind::Integer, "", {}, false},
        {"tabs.width", Kind::Type, "PercOrInt", {}, false},
        {"tabs.wrap", Kind::Type, "Bool", {}, false},
        {"url.auto_search", Kind::Values, "", {"never", "schemeless", "dns", "naive"}, false},
        {"url.default_page", Kind::Type, "FuzzyUrl", {}, false},
        {"url.incdec_segments", Kind::Type, "FlagList", {}, false},
        {"url.open_base_url", Kind::Type, "Bool", {}, false},
        {"url.searchengines", Kind::Map, "", {}, false},
        {"url.start_pages", Kind::List, "", {}, false},
        {"url.yank_ignored_parameters", Kind::List, "", {}, false},
        {"window.hide_decoration", Kind::Type, "Bool", {}, false},
        {"window.title_format", Kind::Type, "FormatString", {}, false},
        {"window.transparent", Kind::Type, "Bool", {}, false},
        {"zoom.default", Kind::Type, "Perc", {}, false},
        {"zoom.levels", Kind::List, "", {}, false},
        {"zoom.mouse_divider", Kind::Integer, "", {}, false},
        {"zoom.text_only", Kind::Type, "Bool", {}, false},
    };
    // The reference stays valid because the table is static.
    return options;
}

const configdata::Catalogue &catalogue()
{
    // Calling init on every access lets each test run alone or in any order, with no setup of its
    // own. The tests hold on to Option pointers while they call this again, so a repeated init has
    // to leave the loaded catalogue in place.
    configdata::init();
    return configdata::data();
}

OrderedMap map_of(const QVariant &value)
{
    // A variant that holds no OrderedMap and cannot be converted to one comes out as an empty map,
    // not as an error. Loops over the result then simply do nothing, so a test that cares whether
    // the value is a map at all has to look at its type, as the Kind::Map check does.
    return value.value<OrderedMap>();
}

TEST(ConfigShippedCatalogue, OptionsTheProgramReads)
{
    // Mismatches are gathered as lines and asserted once at the end, so one run can name several
    // options that are out of step and not just the first.
    QStringList problems;
    for (const Expected &e : expected_options()) {
        const Option *opt = catalogue().find(e.name);
        // Null stands for an unknown name. The problem is noted and the loop moves on, because
        // everything further down goes through opt.
        if (!opt) {
            problems << QStringLiteral("%1: missing").arg(e.name);
            continue;
        }
        // Readers see the converted value, not the stored one, so the form is judged after to_py.
        // This happens before the switch and outside any try: a default that its type refuses ends
        // this test with the exception, and DefaultsValidate is the test that names such an
        // option.
        const QVariant value = opt->typ->to_py(opt->default_value);
        const QString type_name = opt->typ->get_name();
        // Captures the row and the type name by reference, so it is good only within this pass of
        // the loop. A mismatch gives a line such as "hints.radius (Bool): expected an integer",
        // with the catalogue's actual type in brackets.
        auto problem = [&](const QString &what) {
            problems << QStringLiteral("%1 (%2): %3").arg(e.name, type_name, what);
        };
        // Independent of the kind, so even a Kind::Any row can demand that null is allowed, as the
        // one for content.netrc_file does.
        if (e.nullable && !opt->typ->none_ok())
            problem("must allow null");
        switch (e.kind) {
        case Kind::Type:
            // The name may be followed by a blank and further detail, so both the bare name and
            // that name plus a blank match. The blank matters: a plain prefix test would take
            // BoolAsk for Bool, PercOrInt for Perc and FontFamily for Font, although these are
            // different types.
            if (type_name != QLatin1String(e.type_name) &&
                !type_name.startsWith(QLatin1String(e.type_name) + ' '))
                problem(QStringLiteral("expected type %1").arg(e.type_name));
            break;
        // Both integer widths count, since a converted number may arrive as either. Here null
        // passes whenever the type allows it, whatever the row's nullable column says, which
        // differs from the List case below.
        case Kind::Integer:
            // Some readers give null a meaning (the engine's own choice).
            if (value.type() != QVariant::Int && value.type() != QVariant::LongLong &&
                !(opt->typ->none_ok() && value.isNull()))
                problem("expected an integer");
            break;
        // A default without a fraction may come through as an Int and one with a fraction as a
        // Double, and a reader of numbers has to take both. There is no exception for null here: a
        // null default is reported.
        case Kind::Number:
            if (value.type() != QVariant::Int && value.type() != QVariant::Double)
                problem("expected a number");
            break;
        case Kind::Values:
            // Checks in one direction: each string the program tests for must be one the type
            // takes. Strings the type takes beyond those are not reported. The row for hints.mode,
            // for instance, names only "number", and further modes in the catalogue would pass.
            for (const QString &accepted : e.values) {
                try {
                    // Only whether this throws counts; the result is dropped. With the try inside
                    // the loop, a refused string does not keep the remaining ones from being
                    // tried, and each refusal becomes a problem of its own.
                    opt->typ->to_py(accepted);
                } catch (const Error &error) {
                    problem(error.text());
                }
            }
            break;
        // A null default passes only if the row is marked nullable; an empty list is a list and
        // passes as well.
        case Kind::List:
            if (value.type() != QVariant::List && !(e.nullable && value.isNull()))
                problem("expected a list");
            break;
        // Compares the exact meta type: a QVariantMap also holds keys and values but would be
        // reported, since code that unpacks the value the way map_of does asks for an OrderedMap.
        case Kind::Map:
            if (value.userType() != qMetaTypeId<OrderedMap>())
                problem("expected a map");
            break;
        // Nothing more to compare. The row still makes sure that the option exists, that its
        // default converts and, if marked, that null is allowed.
        case Kind::Any:
            break;
        }
    }
    // On failure the whole list is printed, one problem per line.
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
}

TEST(ConfigShippedCatalogue, DefaultsValidate)
{
    QStringList problems;
    // Goes over the whole catalogue, unlike the test above, which sees only the options in its
    // table. An option nobody has listed there is still checked here.
    for (const Option &opt : catalogue().options()) {
        try {
            // The conversion is run for its exceptions alone. Catching them per option keeps the
            // loop going, so a second bad default is reported in the same run, each with its
            // option name in front.
            opt.typ->to_py(opt.default_value);
        } catch (const Error &e) {
            problems << opt.name + ": " + e.text();
        }
        // Trimming first means that a description of nothing but blanks or line breaks counts as
        // missing.
        if (opt.description.trimmed().isEmpty())
            problems << opt.name + ": no description";
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
}

TEST(ConfigShippedCatalogue, FlagsTheProgramReliesOn)
{
    // Options that must be settable for a URL pattern as well as globally. The list names a
    // minimum: other options may carry the flag without being reported here.
    const char *per_url[] = {
        "content.blocking.enabled", "content.cookies.accept", "content.headers.accept_language",
        "content.headers.custom", "content.headers.do_not_track", "content.headers.user_agent",
        "content.mute", "content.notifications.show_origin", "content.pdfjs",
        "content.tls.certificate_errors", "hints.selectors", "input.insert_mode.leave_on_load",
        "content.desktop_capture", "content.geolocation", "content.media.audio_capture",
        "content.media.audio_video_capture", "content.media.video_capture", "content.mouse_lock",
        "content.notifications.enabled", "content.persistent_storage",
        "content.register_protocol_handler", "content.javascript.enabled", "content.images",
    };
    for (const char *name : per_url) {
        const Option *opt = catalogue().find(name);
        // An assertion and not an expectation, because the next line goes through the pointer. A
        // missing option therefore ends the test at once, while a missing flag is noted and the
        // remaining names are still checked.
        ASSERT_TRUE(opt) << name;
        EXPECT_TRUE(opt->supports_pattern) << name;
    }
    EXPECT_TRUE(catalogue().find("bindings.default")->no_autoconfig);

    // Every mode with default bindings has a (possibly empty) map of user
    // bindings.
    const Option *commands = catalogue().find("bindings.commands");
    // The user's bindings are looked at after conversion and the defaults below as they are
    // stored. A mode that conversion adds to the user map thus counts as present even if the
    // stored default does not mention it.
    const OrderedMap user = map_of(commands->typ->to_py(commands->default_value));
    const Option *defaults = catalogue().find("bindings.default");
    // Only this direction is checked: a mode with user bindings but no default ones is fine. If
    // the defaults had a mode "normal" and the user map did not, the failure would print that
    // mode's name.
    for (const QString &mode : map_of(defaults->default_value).keys())
        EXPECT_TRUE(user.contains(mode)) << mode.toStdString();

    // The keys of renamed are the former option names. A former name that is also a current option
    // would be ambiguous, since a setting under it could be meant for either, so none may remain
    // in the catalogue. To rename an option, take the old entry out when adding the migration.
    for (const QString &old : catalogue().migrations().renamed.keys())
        EXPECT_FALSE(catalogue().contains(old)) << old.toStdString();
}

TEST(ConfigShippedCatalogue, DefaultBindingsAreCanonicalAndParse)
{
    // Has to come before any parsing: the parser looks names up in the registry, and with that
    // empty the bound commands would all land among the unknown ones.
    commands::init_registry();
    const Option *defaults = catalogue().find("bindings.default");
    QStringList problems;
    // A set, because the same missing command can be bound to several keys or in several modes and
    // should be named once.
    QSet<QString> unknown_commands;
    // Modes that must have an entry. This list is used for that check alone; the bindings
    // themselves are checked for each mode the catalogue holds, so a mode missing from this list
    // is still covered.
    const QStringList expected_modes = {"normal", "insert", "hint", "passthrough", "command",
                                        "prompt", "yesno", "caret", "register"};
    // Taken as stored, without to_py, so that the key strings are those written in the catalogue.
    // Conversion could change their spelling and hide what the canonical check is after.
    const OrderedMap modes = map_of(defaults->default_value);
    for (const QString &mode : expected_modes) {
        if (!modes.contains(mode))
            problems << "no bindings for mode " + mode;
    }
    // Two levels of map: the outer one goes from mode to bindings, the inner one from key string
    // to command line.
    for (const auto &mode : modes) {
        // map_of returns by value, and the loop keeps that temporary alive because it is the range
        // expression itself. A mode whose value is not a map gives an empty one, so the loop body
        // does not run for it.
        for (const auto &binding : map_of(mode.second)) {
            try {
                // A round trip: the string is parsed and printed again, and must come out letter
                // for letter the same. This gives each key sequence one spelling, whereas two
                // spellings of one sequence would be separate keys of the map. If parsing fails,
                // the comparison is skipped and the handler reports the error text.
                const QString canonical = keyutils::KeySequence::parse(binding.first).to_string();
                if (canonical != binding.first)
                    problems << QStringLiteral("%1: '%2' is written '%3'")
                                    .arg(mode.first, binding.first, canonical);
            } catch (const Error &e) {
                problems << QStringLiteral("%1: %2").arg(mode.first, e.text());
            }
            // A try of its own, so that a key that does not parse still has its command checked,
            // and one binding can add a problem on each side.
            try {
                // The parsed result is dropped; only the exceptions matter. A bound line can hold
                // several commands, but the first exception ends its parsing, so at most one
                // unknown name is gathered from a binding per run.
                commands::CommandParser().parse_all(binding.second.toString(), false);
            } catch (const commands::NoSuchCommandError &e) {
                // This handler stands before the general one so that unknown commands are set
                // aside for the comparison with the list below. The error text has the form
                // "bogus: no such command", and the section up to the first colon gives "bogus".
                unknown_commands << e.text().section(':', 0, 0);
            } catch (const Error &e) {
                problems << QStringLiteral("%1: %2: %3").arg(mode.first, binding.first, e.text());
            }
        }
    }
    // An expectation rather than an assertion, so bad keys or lines do not keep the command lists
    // below from being compared.
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();

    // Bound commands that later parts of the program bring, by the part
    // that brings them. Every other bound command must exist, and a command
    // listed here that exists must leave the list.
    const QHash<QString, QString> later{
        {"bookmark-list", "page and tool commands"},
        {"history", "page and tool commands"},
        {"view-source", "page and tool commands"},
        {"yank", "page and tool commands"},
        {"edit-text", "external editor"},
        {"macro-record", "macros"},
        {"macro-run", "macros"},
    };
    // First direction: unknown commands not on the list. With an unknown "yank" nothing happens,
    // as the list has it, whereas a misspelt name in a binding ends up here.
    QStringList unexpected;
    for (const QString &name : unknown_commands) {
        if (!later.contains(name))
            unexpected << name;
    }
    // The order of a QSet is not defined, so sorting keeps the failure text the same from run to
    // run.
    unexpected.sort();
    EXPECT_TRUE(unexpected.isEmpty()) << "bound but not built: " << unexpected.join(", ").toStdString();
    // Second direction: names on the list that parsing did not find missing. This happens once the
    // command is registered, and equally when its last binding is removed, because the names come
    // from the bindings and not from the registry. In both cases the entry has to leave the list,
    // which keeps it from excusing a command that vanishes later.
    QStringList arrived;
    for (auto it = later.cbegin(); it != later.cend(); ++it) {
        if (!unknown_commands.contains(it.key()))
            arrived << it.key();
    }
    arrived.sort();
    EXPECT_TRUE(arrived.isEmpty()) << "built now, drop from the list: " << arrived.join(", ").toStdString();
}

}  // namespace tarn::test_catalogue
