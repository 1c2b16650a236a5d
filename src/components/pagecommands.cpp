// Commands on the page of a tab: reloading, stopping, printing, the start
// page, screenshots, text insertion, clicking an element, muting, the
// developer tools and the debugging dumps.

#include "components/pagecommands.h"

#include "components/componentutils.h"

#include "api/apitypes.h"
#include "api/cmdutils.h"
#include "api/hook.h"
#include "api/config.h"
#include "api/log.h"
#include "api/message.h"
#include "api/qtutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QRegularExpression>

#include <limits>
#include <memory>

namespace tarn::pagecommands {

// Registers the commands that act on a tab's page, each as a static Registration tying a handler
// to its declared arguments. The handler reads its values from the CommandCall by the declared
// names, so the strings in both places must agree. Commands declared with count_tab go through
// tab_of and quietly do nothing without a tab; those with cur_tab go through current_tab, which
// throws instead. A WebTabError caught in a handler is rethrown as a CommandError, while failures
// seen inside callbacks handed to the tab are shown as messages.
static const api::hook::component pagecommands_component("pagecommands");

using api::cmdutils::ArgType;
using api::cmdutils::CommandCall;
using api::cmdutils::CommandError;
using api::cmdutils::Registration;
using api::cmdutils::register_command;
using api::cmdutils::Value;
using ElementPtr = std::shared_ptr<api::WebElement>;

QRect parse_rect(const QString &text)
{
    // The pattern is anchored at the start but not at the end, so text after the fourth number is
    // ignored. Signs are not matched, which rules out negative numbers. Being static, it is built
    // once.
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9]+)x([0-9]+)\\+([0-9]+)\\+([0-9]+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        throw CommandError(QStringLiteral("String %1 does not match WxH+X+Y").arg(text));

    // Built once here because the range, edge and emptiness checks below all end in the same
    // error.
    const CommandError invalid(QStringLiteral("Invalid rectangle"));
    constexpr qlonglong int_max = std::numeric_limits<int>::max();
    qlonglong values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // Group 0 is the whole match, so the numbers are groups 1 to 4. The conversion fails for
        // digits beyond 64 bits, and the comparison catches values that fit 64 bits but not an
        // int.
        values[i] = match.captured(i + 1).toLongLong(&ok);
        if (!ok || values[i] > int_max)
            throw invalid;
    }
    // The values stay 64-bit so that the edge sums cannot overflow. With x = 2147483647, a width
    // of 1 puts the right edge at 2147483647 and passes, while a width of 2 gives 2147483648 and
    // is refused.
    const qlonglong w = values[0], h = values[1], x = values[2], y = values[3];
    // The right and bottom edges must fit too.
    if (x + w - 1 > int_max || y + h - 1 > int_max)
        throw invalid;
    // The text gives the size first, but QRect takes the position first: "640x480+10+20" becomes
    // QRect(10, 20, 640, 480).
    const QRect rect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                     static_cast<int>(h));
    // Catches a zero width or height: "0x5+0+0" has its right edge at -1, left of its left edge,
    // which QRect counts as invalid.
    if (!rect.isValid())
        throw invalid;
    return rect;
}

// The tab of a `cur_tab` or `count_tab` value; null when there is none.
api::Tab *tab_of(const CommandCall &call)
{
    // The cast also gives null when the object is not a Tab. Callers must test the result, whereas
    // current_tab throws in the same case.
    return qobject_cast<api::Tab *>(call.object(QStringLiteral("tab")));
}

using components::current_tab;

// ---------------------------------------------------------------- print

void print_preview(api::Tab &tab)
{
    // Checked before the dialog is created, so that a WebTabError from here reaches print()
    // without leaving a dialog behind.
    tab.printing().check_preview_support();
    // The dialog lives on the heap because open() returns at once and the dialog outlasts this
    // function. It is deleted when closed, or together with the tab, its parent, if that goes
    // first.
    auto *dialog = new QPrintPreviewDialog(&tab);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowMaximizeButtonHint |
                           Qt::WindowMinimizeButtonHint);
    // The preview emits this signal whenever it needs the pages drawn, so the lambda can run more
    // than once. Passing the tab as context object drops the connection when the tab is destroyed,
    // which keeps the captured reference from being used afterwards.
    QObject::connect(dialog, &QPrintPreviewDialog::paintRequested, &tab, [&tab](QPrinter *printer) {
        tab.printing().to_printer(printer, [](bool ok) {
            if (!ok)
                api::message::error(QStringLiteral("Printing failed!"));
        });
    });
    dialog->open();
}

void print_pdf(api::Tab &tab, const QString &path)
{
    // As with the preview, support is checked first, so an unsupported tab does not cause a
    // directory to be created.
    tab.printing().check_pdf_support();
    const QString filename = api::qtutils::expand_user(path);
    const QFileInfo info(filename);
    // For a bare name such as "out.pdf" this is ".", the working directory. mkdir creates just the
    // last level: for "/a/b/out.pdf" it can add "/a/b" if "/a" exists, but a missing "/a" ends in
    // the CommandError.
    const QDir directory = info.dir();
    if (!directory.exists() && !QDir().mkdir(directory.path()))
        throw CommandError(QStringLiteral("Could not create directory %1").arg(directory.path()));
    // No callback is passed, so the log line below records the request and not a finished file.
    tab.printing().to_pdf(filename);
    TLOG_DEBUG(api::log::misc(), QStringLiteral("Print to file: %1").arg(filename));
}

void print(const CommandCall &call)
{
    api::Tab *tab = tab_of(call);
    if (!tab)
        return;
    // An empty path counts as no PDF request and leads to the print dialog. The preview flag is
    // tested first, so it wins when both are given.
    const QString pdf = call.text(QStringLiteral("pdf"));
    try {
        if (call.flag(QStringLiteral("preview")))
            print_preview(*tab);
        else if (!pdf.isEmpty())
            print_pdf(*tab, pdf);
        else
            tab->printing().show_dialog();
    } catch (const api::WebTabError &e) {
        // Covers what the support checks throw too, which is why the two helpers do not catch
        // WebTabError themselves.
        throw CommandError(e.text());
    }
}

// ---------------------------------------------------------------- screenshot

void screenshot(const CommandCall &call)
{
    api::Tab &tab = current_tab(call);
    const QString filename = api::qtutils::expand_user(call.text(QStringLiteral("filename")));
    // Both this test and the parsing of the rectangle come before the grab, so a refused file name
    // or a malformed rectangle ends the command before any picture is taken.
    if (QFileInfo::exists(filename) && !call.flag(QStringLiteral("force"))) {
        throw CommandError(
            QStringLiteral("File %1 already exists (use --force to overwrite)").arg(filename));
    }
    // Stays empty without the option, and grab_pixmap then receives no rectangle.
    std::optional<QRect> rect;
    if (call.has(QStringLiteral("rect")))
        rect = parse_rect(call.text(QStringLiteral("rect")));
    const std::optional<QPixmap> picture = tab.grab_pixmap(rect);
    if (!picture)
        throw CommandError(QStringLiteral("Getting screenshot failed"));
    // The format follows the file's extension.
    if (!picture->save(filename))
        throw CommandError(QStringLiteral("Saving to %1 failed").arg(filename));
}

// ---------------------------------------------------------------- elements

void insert_text(const CommandCall &call)
{
    const QString text = call.text(QStringLiteral("text"));
    // The text is captured by value, so the callback does not depend on this function's locals
    // still existing. For the same reason it reports errors as messages: an exception thrown after
    // the command returned would not reach its caller.
    current_tab(call).elements().find_focused([text](const ElementPtr &element) {
        if (!element) {
            api::message::error(QStringLiteral("No element focused!"));
            return;
        }
        try {
            element->insert_text(text);
        } catch (const api::WebElemError &e) {
            api::message::error(e.text());
        }
    });
}

void click_element(const CommandCall &call)
{
    const QString value = call.text(QStringLiteral("value"));
    const auto target = call.enumeration<api::ClickTarget>(QStringLiteral("target"));
    const bool force_event = call.flag(QStringLiteral("force_event"));
    // The same pattern as in insert_text: the callback holds copies of the value, the target and
    // the flag, and a null element means that nothing was found.
    current_tab(call).elements().find_id(
        value, [value, target, force_event](const ElementPtr &element) {
            if (!element) {
                api::message::error(QStringLiteral("No element found with id %1!").arg(value));
                return;
            }
            try {
                element->click(target, force_event);
            } catch (const api::WebElemError &e) {
                api::message::error(e.text());
            }
        });
}

// ---------------------------------------------------------------- debugging

void debug_dump_page(const CommandCall &call)
{
    const QString dest = api::qtutils::expand_user(call.text(QStringLiteral("dest")));
    current_tab(call).dump_async(
        [dest](const QString &data) {
            QFile file(dest);
            // The flush belongs to the test because QFile buffers its writes: a full disk may show
            // up only here, and the success message must not come before that. Truncate discards
            // the old content of an existing file.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                file.write(data.toUtf8()) < 0 || !file.flush()) {
                api::message::error(QStringLiteral("Could not write page: %1").arg(file.errorString()));
                return;
            }
            api::message::info(QStringLiteral("Dumped page to %1.").arg(dest));
        },
        call.flag(QStringLiteral("plain")));
}

void debug_webaction(const CommandCall &call)
{
    api::Tab &tab = current_tab(call);
    const QString action = call.text(QStringLiteral("action"));
    // The try block surrounds the whole loop, so the first action that throws WebTabError also
    // cancels the remaining repeats. Repeats already made are not undone.
    try {
        for (int i = 0; i < call.integer(QStringLiteral("count")); ++i)
            tab.action().run_string(action);
    } catch (const api::WebTabError &e) {
        throw CommandError(e.text());
    }
}

// The developer tools are not part of the program yet.
[[noreturn]] void no_devtools()
{
    throw CommandError(QStringLiteral("The developer tools are not available yet"));
}

// ---------------------------------------------------------------- declarations

static const Registration reload_command(
    register_command("reload",
                     [](const CommandCall &call) {
                         if (api::Tab *tab = tab_of(call))
                             tab->reload(call.flag(QStringLiteral("force")));
                     })
        .desc("Reload the current/[count]th tab.")
        .value("tab", Value::count_tab)
        .flag("force", ArgType::boolean(), false, "Bypass the page cache."));

static const Registration stop_command(
    register_command("stop",
                     [](const CommandCall &call) {
                         if (api::Tab *tab = tab_of(call))
                             tab->stop();
                     })
        .desc("Stop loading in the current/[count]th tab.")
        .value("tab", Value::count_tab));

// The handler is passed under "printpage", and the name() call sets "print" as the command name.
static const Registration print_command(
    register_command("printpage", print)
        .name(QStringLiteral("print"))
        .desc("Print the current/[count]th tab.")
        .value("tab", Value::count_tab)
        .flag("preview", ArgType::boolean(), false, "Show preview instead of printing.")
        .flag("pdf", ArgType::path(), QVariant(), "The file path to write the PDF to.")
        .short_flag('f'));

static const Registration home_command(
    register_command("home",
                     [](const CommandCall &call) {
                         api::Tab &tab = current_tab(call);
                         // A blocked tab gets an info message rather than an error, and the
                         // command ends before the setting is read.
                         if (tab.navigation_blocked()) {
                             api::message::info(QStringLiteral("Tab is pinned!"));
                             return;
                         }
                         // Only the first entry of the list is opened; with an empty list the tab
                         // keeps its page.
                         const QVariantList pages =
                             api::config::get(QStringLiteral("url.start_pages")).toList();
                         if (!pages.isEmpty())
                             tab.load_url(pages.first().toUrl());
                     })
        .desc("Open main startpage in current tab.")
        .value("tab", Value::cur_tab));

static const Registration screenshot_command(
    register_command("screenshot", screenshot)
        .desc("Take a screenshot of the currently shown part of the page.")
        .pos("filename", ArgType::path(),
             "The file to save the screenshot to (~ is expanded; the extension gives the "
             "format).")
        .value("tab", Value::cur_tab)
        .flag("rect", ArgType::text(), QVariant(),
              "The rectangle to save, as a string like WxH+X+Y.")
        .flag("force", ArgType::boolean(), false, "Overwrite existing files."));

static const Registration insert_text_command(
    register_command("insert_text", insert_text)
        .desc("Insert text at cursor position.")
        .maxsplit(0)
        .pos("text", ArgType::text(), "The text to insert.")
        .value("tab", Value::cur_tab));

// The filter accepts nothing but "id", which is why click_element can go straight to find_id
// without reading it.
static const Registration click_element_command(
    register_command("click_element", click_element)
        .desc("Click the element matching the given filter.")
        .value("tab", Value::cur_tab)
        .pos("filter_", ArgType::text(), "How to filter the elements (only id).")
        .choices({QStringLiteral("id")})
        .pos("value", ArgType::text(), "The value to filter for.")
        .flag("target", ArgType::enumeration<api::ClickTarget>(),
              QVariant::fromValue(api::ClickTarget::normal), "How to open the clicked element.")
        .flag("force_event", ArgType::boolean(), false,
              "Force generating a fake click event."));

static const Registration tab_mute_command(
    register_command("tab_mute",
                     [](const CommandCall &call) {
                         api::Tab *tab = tab_of(call);
                         if (!tab)
                             return;
                         try {
                             // The new state is the opposite of the one read at this moment, so
                             // running the command twice returns to the first state.
                             tab->audio().set_muted(!tab->audio().is_muted(), true);
                         } catch (const api::WebTabError &e) {
                             throw CommandError(e.text());
                         }
                     })
        .desc("Mute/Unmute the current/[count]th tab.")
        .value("tab", Value::count_tab));

static const Registration devtools_command(
    register_command("devtools", [](const CommandCall &call) {
        // Called just for its check, with the result dropped: without a tab, the error about the
        // missing WebView comes before the one from no_devtools().
        current_tab(call);
        no_devtools();
    })
        .desc("Toggle the developer tools (web inspector).")
        .value("tab", Value::cur_tab)
        .opt("position", ArgType::enumeration<api::InspectorPosition>(), QVariant(),
             "Where to open the devtools (right/left/top/bottom/window).")
        .completion(QStringLiteral("inspector_position")));

static const Registration devtools_focus_command(
    register_command("devtools_focus", [](const CommandCall &call) {
        current_tab(call);
        no_devtools();
    })
        .desc("Toggle focus between the devtools/web page.")
        .value("tab", Value::cur_tab));

static const Registration debug_dump_page_command(
    register_command("debug_dump_page", debug_dump_page)
        .desc("Dump the current page's content to a file.")
        .debug()
        .value("tab", Value::cur_tab)
        .pos("dest", ArgType::path(), "Where to write the file to.")
        .flag("plain", ArgType::boolean(), false, "Write plain text instead of HTML."));

static const Registration debug_webaction_command(
    register_command("debug_webaction", debug_webaction)
        .desc("Execute a webaction (MoveToNextChar and the like) count times.")
        .debug()
        .value("tab", Value::cur_tab)
        .pos("action", ArgType::text(), "The action to execute, e.g. MoveToNextChar.")
        .value("count", Value::count, 1, "How many times to repeat the action."));

}  // namespace tarn::pagecommands
