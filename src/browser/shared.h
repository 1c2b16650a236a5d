#pragma once

// What a page asks of the browser, answered from the per-URL settings or
// by asking the user: permissions, credentials, certificate errors,
// JavaScript dialogs and the external file chooser. The engine-specific
// handlers (a QtWebEngine tab and its page) call these.
//
// Every text from a page or a URL that ends up in a question's (rich) text
// is HTML-escaped.

#include "utils/message.h"
#include "utils/usertypes.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <functional>
#include <optional>

class QAuthenticator;

namespace tarn::shared {

// The headers to send to `url` from content.headers.do_not_track,
// content.headers.custom and content.headers.accept_language (each read for
// the URL): a later header replaces an earlier one of the same name; sorted
// by name, then value.
QVector<QPair<QByteArray, QByteArray>> custom_headers(const QUrl &url);

using AbortSignals = QVector<message::AbortSignal>;

// A URL as questions carry it: without its password, fully encoded.
QString question_url(const QUrl &url);

// The generic permission decision for `url` (an origin) from `option`:
// true runs `yes_action`, false `no_action`, "ask" asks "Allow the website
// at <b>{}</b> to {}?" (offering Always/Never for a valid URL). Blocking:
// the answer decides before this returns (only "yes" is yes). Otherwise
// the question is returned and answers later (a cancelled question is a
// no); null when nothing was asked.
usertypes::Question *feature_permission(const QUrl &url, const QString &option, const QString &msg,
                                        const std::function<void()> &yes_action,
                                        const std::function<void()> &no_action,
                                        const AbortSignals &abort_on, bool blocking = false);

// Credentials for `url` from the netrc file (content.netrc_file, else
// ~/.netrc; only with HOME set): the entry for "host:port" when the URL
// names a port, else the one for the host. Problems of the file are
// logged, never shown.
std::optional<usertypes::UserPassword> netrc_credentials(const QUrl &url);

// Asks for a user name and password ("Authentication required").
std::optional<usertypes::UserPassword> ask_authentication(const QUrl &url, const QString &realm,
                                                          const AbortSignals &abort_on);

// Asks for the credentials of a proxy ("Proxy authentication required").
std::optional<usertypes::UserPassword> ask_proxy_authentication(const QString &proxy_host,
                                                                const AbortSignals &abort_on);

// Whether to load despite a certificate error, by
// content.tls.certificate_errors for the request URL. An error of another
// URL than the first-party one (schemes aside) is a resource error.
bool ignore_certificate_error(const QUrl &request_url, const QUrl &first_party_url,
                              const usertypes::AbstractCertificateErrorWrapper &error,
                              const AbortSignals &abort_on);

// Whether to present the first offered client certificate to `host`.
// `subject`, `issuer` are display names, `serial` the serial number.
bool present_client_certificate(const QString &host, const QString &subject, const QString &issuer,
                                const QString &serial, int matching, const AbortSignals &abort_on);

// JavaScript dialogs of the page at `url`; the caller handles
// content.javascript.modal_dialog (the engine's own dialogs) and pages that
// shut down.
bool javascript_confirm(const QUrl &url, const QString &js_msg, const AbortSignals &abort_on);
// The text, or nothing when not accepted (also when
// content.javascript.prompt is off, then without asking).
std::optional<QString> javascript_prompt(const QUrl &url, const QString &js_msg,
                                         const QString &default_value, const AbortSignals &abort_on);
// Nothing is shown while content.javascript.alert is off.
void javascript_alert(const QUrl &url, const QString &js_msg, const AbortSignals &abort_on);

enum class FileSelectionMode { single_file, multiple_files, folder };

// Runs the external file chooser of fileselect.*.command for `mode` and
// waits (in a nested event loop) for the paths it chose: the lines of a
// "{}" temporary file when an argument holds "{}", else of its output.
// Paths that do not exist or are of the wrong kind are dropped with a
// warning; outside multiple_files mode only the first is kept.
QStringList choose_file(FileSelectionMode mode);

}  // namespace tarn::shared
