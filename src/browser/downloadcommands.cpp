// :download, which saves a URL or the current page.

#include "browser/browsertab.h"
#include "browser/downloads.h"
#include "browser/qtnetworkdownloads.h"
#include "browser/webengine/webenginedownloads.h"
#include "commands/cmdexc.h"
#include "commands/command.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tabbedbrowser.h"
#include "utils/urlutils.h"

namespace tarn::downloads {

namespace downloadcommands_detail {

using commands::ArgType;
using commands::CommandCall;
using commands::CommandError;

// Never returns null: a window without a browser, a browser without a tab and a tab of another
// type all end in the same CommandError.
browsertab::AbstractTab *current_tab(int win_id)
{
    TabbedBrowser *browser = tabbed_browser_of(win_id);
    auto *tab = browser ? dynamic_cast<browsertab::AbstractTab *>(browser->current_tab()) : nullptr;
    if (!tab)
        throw CommandError(QStringLiteral("No WebView available yet!"));
    return tab;
}

// A bad destination is reported before a download starts. Without dest the target stays empty and
// is handed on like that, leaving the choice of the place to the manager. A URL together with
// mhtml is refused, since mhtml saves what a tab shows.
void download(int win_id, const std::optional<QString> &url_text, bool mhtml,
              const std::optional<QString> &dest)
{
    std::optional<DownloadTarget> target;
    if (dest) {
        const std::optional<QString> path = transform_path(*dest);
        if (!path)
            throw CommandError(QStringLiteral("Invalid target filename"));
        target = FileDownloadTarget{*path};
    }
    QtNetworkDownloadManager *manager = qtnetwork_download_manager();
    // With the cookies the window's pages have.
    QNetworkAccessManager *network_manager = manager->window_network_manager(win_id);
    if (url_text) {
        if (mhtml)
            throw CommandError(QStringLiteral("Can only download the current page as mhtml."));
        QUrl url;
        // The command reports its failures as CommandError, so the error of the URL parsing is
        // changed into one with the same text.
        try {
            url = urlutils::fuzzy_url(*url_text);
        } catch (const Error &e) {
            throw CommandError(e.text());
        }
        manager->get(url, target, true, std::nullopt, std::nullopt, false, network_manager);
        return;
    }
    browsertab::AbstractTab *tab = current_tab(win_id);
    if (mhtml) {
        try {
            webengine_download_manager()->get_mhtml(tab, target);
        } catch (const browsertab::UnsupportedOperationError &e) {
            throw CommandError(e.text());
        }
        return;
    }
    const QUrl url = tab->url();
    urlutils::raise_cmdexc_if_invalid(url);
    // The title only gives a name for pages that look like HTML. A path of /docs/ with the title
    // Guide suggests a name ending in .html, while /photo.png gives nullopt and the title is not
    // used.
    manager->get(url, target, true, suggested_fn_from_title(url.path(), tab->title()), std::nullopt,
                 false, network_manager);
}

static const commands::Registration download_command(
    commands::declare("download",
                      [](const CommandCall &call) {
                          // Keeps a missing argument apart from an empty one: download() decides
                          // by whether url and dest are there, not by their text.
                          const auto text = [&call](const QString &name) {
                              return call.has(name) ? std::optional<QString>(call.text(name)) : std::nullopt;
                          };
                          download(call.win_id(), text(QStringLiteral("url")), call.flag("mhtml"),
                                   text(QStringLiteral("dest")));
                      })
        .desc("Download a given URL, or the current page if no URL given.")
        .opt("url", ArgType::text(), QVariant(), "The URL to download. If not given, download the current page.")
        .flag("mhtml", ArgType::boolean(), false, "Download the current page and all assets as mhtml file.")
        .short_flag('m')
        .flag("dest", ArgType::text(), QVariant(), "The file path to write the download to.")
        .short_flag('d'));

}  // namespace downloadcommands_detail

}  // namespace tarn::downloads
