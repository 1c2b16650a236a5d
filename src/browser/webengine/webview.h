#pragma once

// The QtWebEngine view and page of a tab, the certificate error wrapper the
// page hands to its tab, the engine profiles tabs use and the cookie filter
// installed on every profile.

#include "browser/shared.h"
#include "utils/usertypes.h"

#include <QColor>
#include <QPointer>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <optional>

class QWebEngineProfile;

namespace tarn::webengine {

// ---------------------------------------------------------------- profiles

// The persistent default profile and the off-the-record private profile,
// set up by the engine settings on first use.
QWebEngineProfile *default_profile();
QWebEngineProfile *private_profile();

// ---------------------------------------------------------------- cookies

// Whether to accept the cookie the engine asks about, by
// content.cookies.accept for the first-party URL. Errors reject.
bool accept_cookie(const QWebEngineCookieStore::FilterRequest &request);
void install_cookie_filter(QWebEngineProfile *profile);

// ---------------------------------------------------------------- certificate errors

// One certificate error of the engine. Handlers set `ignore` while the
// page's certificate_error signal runs; the page reads it right after.
class CertificateErrorWrapper : public usertypes::AbstractCertificateErrorWrapper
{
public:
    explicit CertificateErrorWrapper(const QWebEngineCertificateError &error) : m_error(error) {}

    QString text() const override { return m_error.errorDescription(); }
    bool is_overridable() const override { return m_error.isOverridable(); }
    QUrl url() const { return m_error.url(); }
    // "<CertificateErrorWrapper error {number}: {text}>" for the log.
    QString debug_text() const;

    bool ignore = false;

private:
    QWebEngineCertificateError m_error;
};

// ---------------------------------------------------------------- page

class WebEnginePage : public QWebEnginePage
{
    Q_OBJECT

public:
    // `theme_color` shows behind pages while colors.webpage.bg is empty.
    WebEnginePage(const QColor &theme_color, QWebEngineProfile *profile, QObject *parent = nullptr);

    bool is_shutting_down() const { return m_is_shutting_down; }
    // From now on JavaScript dialogs get the negative answer at once.
    void shutdown();

    // The NavigationRequest type of an engine navigation type.
    static usertypes::NavigationRequest::Type navigation_type(QWebEnginePage::NavigationType type);

    // Prints the page into a PDF file; the engine reports the end with
    // pdfPrintingFinished.
    void print_to_pdf(const QString &filename);
    // A PDF is still being written: the engine crashes if the page goes
    // away before it reported the end.
    bool printing_pdf() const { return m_pdf_prints > 0; }

Q_SIGNALS:
    // Receivers must be connected directly: they decide `ignore` during the
    // emission.
    void certificate_error(tarn::webengine::CertificateErrorWrapper *error);
    void shutting_down();
    // Receivers set `accepted` to false to block the navigation.
    void navigation_request(tarn::usertypes::NavigationRequest *request);

protected:
    bool certificateError(const QWebEngineCertificateError &error) override;
    bool javaScriptConfirm(const QUrl &security_origin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &security_origin, const QString &msg,
                          const QString &default_value, QString *result) override;
    void javaScriptAlert(const QUrl &security_origin, const QString &msg) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                  int line_number, const QString &source_id) override;
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool is_main_frame) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &old_files,
                            const QStringList &accepted_mime_types) override;

private:
    void update_background_color();

    // Page dialogs end when the page loads another one or shuts down.
    shared::AbortSignals dialog_abort_signals() const;
    // content.javascript.modal_dialog: the engine's own dialogs.
    bool use_modal_dialogs() const;

    bool m_is_shutting_down = false;
    QColor m_theme_color;
    int m_pdf_prints = 0;
};

// ---------------------------------------------------------------- view

class WebEngineView : public QWebEngineView
{
    Q_OBJECT

public:
    WebEngineView(int win_id, bool is_private, QWidget *parent = nullptr);
    // A page that is still writing a PDF outlives the view until it is done.
    ~WebEngineView() override;

    int win_id() const { return m_win_id; }
    WebEnginePage *web_page() const { return m_page; }
    // The widget that renders the page (the focus proxy); null until a page
    // was shown.
    QWidget *render_widget() const { return focusProxy(); }
    void shutdown();

    // Where a window the page asks for opens.
    enum class WindowTarget { window, foreground_tab, background_tab };
    // By the requested type and tabs.background (ProgrammingError for an
    // unknown type).
    static WindowTarget window_target(QWebEnginePage::WebWindowType type, bool background);

protected:
    QWebEngineView *createWindow(QWebEnginePage::WebWindowType type) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    int m_win_id;
    bool m_is_private;
    WebEnginePage *m_page;
};

}  // namespace tarn::webengine
