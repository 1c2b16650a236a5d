/*
 * Puts questions to the user: one PromptQueue decides which question is current, and a
 * PromptContainer per window shows it as a Prompt widget chosen by the question's mode. Questions
 * arrive over the message bridge at ask_question(), which queues them, shows them and returns, or
 * waits in a nested event loop. The show_prompts signal makes the connected containers build or
 * drop their widget. Accepting stores the answer in the question, makes the windows leave the
 * prompt mode and then finishes the question. init() has to run before a container is built,
 * because containers connect to the queue in their constructor.
 */
#include "mainwindow/prompt.h"

#include "browser/downloadtargets.h"
#include "browser/shared.h"
#include "commands/cmdexc.h"
#include "commands/command.h"
#include "config/config.h"
#include "config/keyconfig.h"
#include "config/stylesheet.h"
#include "keyinput/modeman.h"
#include "utils/clipboard.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/objreg.h"
#include "utils/urlmatch.h"
#include "utils/utils.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaMethod>
#include <QSpacerItem>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <QtMath>

#include <algorithm>

namespace tarn::prompt {

namespace prompt_detail {

// A question's text: rich text, word-wrapped. It prefers the width of its
// longest line up to 80 average characters, so that a URL usually fits on
// one line instead of being broken after every few characters.
class QuestionText : public QLabel
{
public:
    using QLabel::QLabel;

    QSize sizeHint() const override
    {
        // The style sheet may set the font, and it has to be applied before anything is measured.
        ensurePolished();
        QTextDocument document;
        document.setDefaultFont(font());
        document.setDocumentMargin(0);
        document.setHtml(text());
        const QMargins margins = contentsMargins();
        // At 8 pixels per average character the limit is 640: a text with an ideal width of 500
        // keeps 500, one of 900 gets 640 and wraps, and heightForWidth() then supplies the height
        // of the wrapped lines.
        const int text_width = std::min(qCeil(document.idealWidth()), fontMetrics().averageCharWidth() * 80);
        const int width = text_width + margins.left() + margins.right();
        return QSize(width, heightForWidth(width));
    }
};

// Returns a reference to the pointer itself, so that init() can set it and the queue's destructor
// can clear it.
PromptQueue *&queue_instance()
{
    static PromptQueue *queue = nullptr;
    return queue;
}

// The path separators of the platform, the alternative one included.
QString separators()
{
    // Gives "/" on Unix and "\/" on Windows, where a typed path may use both.
    QString result = QDir::separator();
    if (result != QLatin1String("/"))
        result += QLatin1Char('/');
    return result;
}

bool is_separator(QChar c)
{
    return separators().contains(c);
}

// `path` without trailing separators ("" for separators only).
QString strip_trailing_separators(QString path)
{
    while (!path.isEmpty() && is_separator(path.back()))
        path.chop(1);
    return path;
}

// `directory` and `name` joined with one separator.
QString join(const QString &directory, const QString &name)
{
    if (directory.isEmpty() || is_separator(directory.back()))
        return directory + name;
    return directory + QDir::separator() + name;
}

bool has_value(const QVariant &value)
{
    // A default of false still counts as a value, so a yes/no question whose default is no is not
    // taken for one without a default.
    return value.isValid() && !value.isNull();
}

}  // namespace prompt_detail

// ---------------------------------------------------------------- PromptQueue

PromptQueue::PromptQueue(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("prompt-queue"));
    usertypes::register_metatypes();
}

PromptQueue::~PromptQueue()
{
    // A newer queue may have been installed by init() meanwhile; its pointer must survive the end
    // of this one.
    if (prompt_detail::queue_instance() == this)
        prompt_detail::queue_instance() = nullptr;
}

QVector<Question *> PromptQueue::waiting() const
{
    QVector<Question *> result;
    // A question deleted while it waited has turned into a null pointer and is skipped. One that
    // has ended but still exists stays listed until pop() drops it.
    for (const QPointer<Question> &question : m_queue) {
        if (question)
            result << question;
    }
    return result;
}

// Tries the cases in order: refuse during shutdown, refuse a blocking question that nothing could
// show, queue a non-blocking one behind the current question, and otherwise make it current. The
// answer is returned on the blocking path; a non-blocking asker gets an invalid variant and has to
// follow the question itself.
QVariant PromptQueue::ask_question(Question *question, bool blocking)
{
    if (m_shutting_down) {
        TLOG_DEBUG(log::prompt(), QStringLiteral("Ignoring question because we're shutting down."));
        question->abort();
        return QVariant();
    }
    // A non-blocking question passes this check even without a listener: it becomes the current
    // one, and a container built later picks it up through question().
    if (blocking && !isSignalConnected(QMetaMethod::fromSignal(&PromptQueue::show_prompts))) {
        // No window could show it, and its caller may be what opens one.
        message::error(QStringLiteral("Can't ask \"%1\" without a window, so nothing was done")
                           .arg(question->title()));
        question->abort();
        return QVariant();
    }
    if (m_question && !blocking) {
        TLOG_DEBUG(log::prompt(), QStringLiteral("Adding question to queue."));
        m_queue.enqueue(question);
        return QVariant();
    }

    QPointer<Question> interrupted;
    // A blocking question cannot wait in the queue, since its caller is stuck until this method
    // returns. The current one is set aside instead and comes back once the blocking one has
    // ended.
    if (blocking && m_question) {
        interrupted = m_question;
        interrupted->set_interrupted(true);
        TLOG_DEBUG(log::prompt(), QStringLiteral("Interrupting the question on screen."));
    }
    // The nested loop below can outlive the question, so the answer is later read through this
    // guard, which turns null on deletion.
    const QPointer<Question> guard(question);
    m_question = question;
    connect(question, &Question::completed, this,
            [this, guard, blocking] { on_completed(guard, blocking); });

    if (!blocking) {
        Q_EMIT show_prompts(question);
        return QVariant();
    }

    // Showing the question may already complete it, before exec() runs. Quitting a loop that is
    // not running has no effect, so without the flag exec() would then wait for a signal that has
    // already passed.
    QEventLoop loop;
    bool finished = false;
    auto quit = [&finished, &loop] {
        finished = true;
        loop.quit();
    };
    connect(question, &Question::completed, &loop, quit);
    // A question deleted without being completed must end the loop too, or the caller would hang.
    connect(question, &QObject::destroyed, &loop, quit);
    // Blocking questions can nest, so shutdown() needs a list of the running loops and not just
    // the innermost one.
    m_loops.append(&loop);
    Q_EMIT show_prompts(question);
    // Network socket events are held back while the loop runs; user input and timers still get
    // through.
    if (!finished && !m_shutting_down)
        loop.exec(QEventLoop::ExcludeSocketNotifiers);
    m_loops.removeOne(&loop);
    if (!finished)
        return QVariant();  // ended by shutdown()

    const QVariant answer = guard ? guard->answer() : QVariant();
    // The question set aside may have been ended by the program during the loop, and then there is
    // nothing to bring back.
    if (interrupted && interrupted->is_completed())
        interrupted = nullptr;
    // Say A was on screen, B interrupted it, and C is current by the time B's loop returns. C
    // stays, and A goes to the head of the queue, ahead of the questions that were waiting
    // already.
    if (m_question && m_question != question) {
        // Something else came up meanwhile; the interrupted question waits
        // for it.
        if (interrupted)
            m_queue.prepend(interrupted);
        return answer;
    }
    // The restored question still has the completed connection from when it was first asked, so
    // its end is handled as usual. With nothing to restore, the null signal hides the containers
    // and the queue moves on.
    m_question = interrupted;
    Q_EMIT show_prompts(interrupted);
    if (!interrupted && !m_queue.isEmpty())
        pop_later();
    return answer;
}

void PromptQueue::on_completed(Question *question, bool blocking)
{
    // Answered or withdrawn without its prompt being left (by the program):
    // nothing is to be shown for it any more.
    if (question && m_question == question) {
        // Cleared before the signal, so that whoever reacts to it finds no current question. The
        // test above fails when on_mode_left() has cleared it already or another question has
        // taken over.
        m_question = nullptr;
        Q_EMIT show_prompts(nullptr);
    }
    // For a blocking question, ask_question() decides what comes next after its loop, because an
    // interrupted question goes before the queued ones.
    if (!blocking)
        pop_later();
}

void PromptQueue::pop_later()
{
    // Waits for the next turn of the event loop, so that the other receivers of the completed
    // signal are done before a new question appears. The timer is dropped if the queue is
    // destroyed first.
    QTimer::singleShot(0, this, &PromptQueue::pop);
}

void PromptQueue::pop()
{
    // The question on screen goes first; its end pops again.
    if (m_question && !m_question->is_completed())
        return;
    while (!m_queue.isEmpty()) {
        const QPointer<Question> question = m_queue.dequeue();
        if (!question || question->is_completed()) {
            TLOG_DEBUG(log::prompt(), QStringLiteral("Dropping a question that ended while waiting."));
            continue;
        }
        // One question is asked per call; its completion schedules the next pop.
        ask_question(question, false);
        return;
    }
}

// Ends the current question when its prompt mode is left. If an answer was stored first, as
// accepting does, it just goes off the screen; without one, leaving the mode counts as cancelling.
void PromptQueue::on_mode_left(KeyMode mode)
{
    if (!modeman::is_prompt_mode(mode))
        return;
    const QPointer<Question> question = m_question;
    // Cleared before cancel(), so that on_completed(), if that call leads there, no longer finds
    // it current and does not hide the prompts a second time.
    m_question = nullptr;
    Q_EMIT show_prompts(nullptr);
    if (question && !question->answer().isValid() && !question->is_aborted() &&
        !question->is_completed()) {
        TLOG_DEBUG(log::prompt(), QStringLiteral("Cancelling the question, %1 mode was left.")
                                      .arg(usertypes::enum_name(mode)));
        question->cancel();
    }
}

bool PromptQueue::shutdown()
{
    // Set before the loops are told to quit, so that a question asked while they unwind is
    // refused. quit() only marks a loop: each ask_question() returns later and takes its own loop
    // off the list. The result tells the caller whether such calls are still on the stack.
    m_shutting_down = true;
    const bool had_loops = !m_loops.isEmpty();
    for (QEventLoop *loop : qAsConst(m_loops))
        loop->quit();
    return had_loops;
}

PromptQueue *init(QObject *parent)
{
    auto *queue = new PromptQueue(parent);
    prompt_detail::queue_instance() = queue;
    message::GlobalMessageBridge &bridge = message::global_bridge();
    // With a direct connection the emit does not return before ask_question() does, so a blocking
    // asker finds its question ended right after emitting. The returned answer is dropped here and
    // has to be read from the question.
    QObject::connect(
        &bridge, &message::GlobalMessageBridge::ask_question, queue,
        [queue](Question *question, bool blocking) { queue->ask_question(question, blocking); },
        Qt::DirectConnection);
    QObject::connect(&bridge, &message::GlobalMessageBridge::mode_left, queue,
                     &PromptQueue::on_mode_left);
    return queue;
}

PromptQueue *prompt_queue()
{
    return prompt_detail::queue_instance();
}

// ---------------------------------------------------------------- PromptLineEdit

PromptLineEdit::PromptLineEdit(QWidget *parent) : QLineEdit(parent)
{
    setStyleSheet(QStringLiteral("QLineEdit { background-color: transparent; }"));
}

void PromptLineEdit::keyPressEvent(QKeyEvent *event)
{
    // Shift+Insert pastes from the primary selection where the platform has one and from the
    // clipboard otherwise. If there is nothing to paste, the key is still consumed and does not
    // reach the line edit.
    if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ShiftModifier) {
        const bool selection = supports_selection();
        try {
            insert(get_clipboard(selection, selection));
        } catch (const ClipboardError &e) {
            TLOG_DEBUG(log::prompt(), QStringLiteral("Nothing to paste: %1").arg(e.text()));
        }
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// ---------------------------------------------------------------- Prompt

Prompt::Prompt(Question *question, QWidget *parent)
    : QWidget(parent), m_vbox(new QVBoxLayout(this)), m_question(question)
{
    m_vbox->setSpacing(15);
    m_vbox->setContentsMargins(0, 0, 0, 0);
    // The label is rich text, so the title is escaped to show characters such as < literally.
    auto *title = new QLabel(
        QStringLiteral("<font size=\"4\"><b>%1</b></font>").arg(html_escape(question->title())),
        this);
    title->setObjectName(QStringLiteral("prompt-title"));
    title->setTextFormat(Qt::RichText);
    m_vbox->addWidget(title);
    if (!question->text().isEmpty()) {
        // The text is HTML already and goes in unescaped, unlike the title, so whoever builds a
        // question has to escape what is inserted into it. An empty text gets no label and so
        // leaves no gap.
        auto *text = new prompt_detail::QuestionText(question->text(), this);
        text->setObjectName(QStringLiteral("prompt-text"));
        text->setTextFormat(Qt::RichText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_vbox->addWidget(text);
    }
}

bool Prompt::download_open(const std::optional<QString> &, bool)
{
    // False means that this prompt is not about a download; the container then leaves the question
    // open.
    return false;
}

void Prompt::item_focus(const QString &) {}

bool Prompt::fileselect_external()
{
    return false;
}

void Prompt::check_no_save(bool save)
{
    // Has to run before an answer is stored, so that a refused command leaves the question
    // untouched.
    if (save)
        throw commands::CommandError(
            QStringLiteral("Saving answers is only possible with yes/no prompts."));
}

// Adds one row per command that has a key bound in the prompt's mode. The bindings are looked up
// by the exact command text, so the entries of allowed_commands() have to be spelled as in a
// binding, flags included.
void Prompt::init_key_list()
{
    const QMap<QString, QStringList> reverse =
        config::key_instance().get_reverse_bindings_for(usertypes::enum_name(key_mode()));
    auto *grid = new QGridLayout;
    grid->setVerticalSpacing(0);
    int row = 0;
    for (const CommandDescription &command : allowed_commands()) {
        const QStringList keys = reverse.value(command.first);
        if (keys.isEmpty())
            continue;
        // With several keys bound, <escape> wins over <enter>, and both win over the first one
        // listed: a command on y and <enter> is shown with <enter>. Escaping the name keeps it
        // from being read as an HTML tag.
        QString key = keys.first();
        if (keys.contains(QStringLiteral("<escape>")))
            key = QStringLiteral("<escape>");
        else if (keys.contains(QStringLiteral("<enter>")))
            key = QStringLiteral("<enter>");
        auto *key_label = new QLabel(QStringLiteral("<b>%1</b>").arg(html_escape(key)), this);
        key_label->setObjectName(QStringLiteral("prompt-key"));
        key_label->setTextFormat(Qt::RichText);
        auto *description = new QLabel(command.second, this);
        description->setObjectName(QStringLiteral("prompt-key-description"));
        description->setTextFormat(Qt::PlainText);
        grid->addWidget(key_label, row, 0);
        grid->addWidget(description, row, 1);
        ++row;
    }
    // The empty third column takes up the spare width, so keys and descriptions stay together on
    // the left.
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 2);
    m_vbox->addLayout(grid);
}

// ---------------------------------------------------------------- LineEditPrompt

LineEditPrompt::LineEditPrompt(Question *question, QWidget *parent)
    : Prompt(question, parent), m_lineedit(new PromptLineEdit(this))
{
    m_vbox->addWidget(m_lineedit);
    if (prompt_detail::has_value(question->default_value())) {
        m_lineedit->setText(question->default_value().toString());
        // With the default selected, typing replaces it and accepting keeps it.
        m_lineedit->selectAll();
    }
    setFocusProxy(m_lineedit);
}

bool LineEditPrompt::accept(const std::optional<QString> &value, bool save)
{
    check_no_save(save);
    // A question that is gone is no obstacle: the result is still true, so that the container goes
    // on to leave the prompt mode.
    if (m_question)
        m_question->set_answer(value ? *value : m_lineedit->text());
    return true;
}

QVector<Prompt::CommandDescription> LineEditPrompt::allowed_commands() const
{
    return {{QStringLiteral("prompt-accept"), QStringLiteral("Accept")},
            {QStringLiteral("mode-leave"), QStringLiteral("Abort")}};
}

// ---------------------------------------------------------------- FilenamePrompt

FilenamePrompt::FilenamePrompt(Question *question, QWidget *parent)
    : FilenamePrompt(question, false, parent)
{
}

FilenamePrompt::FilenamePrompt(Question *question, bool directories_only, QWidget *parent)
    : Prompt(question, parent),
      m_lineedit(new PromptLineEdit(this)),
      m_file_model(new QFileSystemModel(this)),
      m_file_view(new QTreeView(this))
{
    m_vbox->addWidget(m_lineedit);
    // NoDot hides "." but keeps "..", which is the way up in the tree.
    if (directories_only)
        m_file_model->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDot);
    m_file_view->setModel(m_file_model);
    // Column 0 holds the name; size, type and date are hidden.
    for (int column = 1; column < m_file_model->columnCount(); ++column)
        m_file_view->setColumnHidden(column, true);
    m_file_view->setHeaderHidden(true);
    // The model and view are set up even when the browser is hidden, because item_focus() steps
    // through them to complete the path.
    const bool browser = config::instance().get(QStringLiteral("prompt.filebrowser")).toBool();
    m_file_view->setVisible(browser);
    m_vbox->addWidget(m_file_view);

    // The model reads directories in the background, so sorting has to be repeated whenever one
    // has finished loading.
    connect(m_file_model, &QFileSystemModel::directoryLoaded, m_file_model,
            [model = m_file_model] { model->sort(0); });
    connect(m_file_view, &QTreeView::clicked, m_file_view,
            [this](const QModelIndex &index) { on_clicked(index); });
    // textEdited reports typing but not setText(), so the paths that item_focus() fills in do not
    // change the root or the prefix being completed.
    connect(m_lineedit, &QLineEdit::textEdited, m_lineedit,
            [this](const QString &text) { set_fileview_root(text); });

    const QString path = prompt_detail::has_value(question->default_value())
                             ? question->default_value().toString()
                             : QString();
    m_lineedit->setText(path);
    set_fileview_root(path);
    setFocusProxy(m_lineedit);
    // PromptContainer copies this policy, which lets the whole prompt use the width for the file
    // list.
    if (browser)
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void FilenamePrompt::set_text(const QString &text)
{
    m_lineedit->setText(text);
    set_fileview_root(text);
}

// Points the file list at the directory part of `path` and remembers the rest as the prefix for
// item_focus(). "/usr/" lists /usr without a prefix; "/usr/sh" lists /usr with "sh". When the
// directory does not exist or cannot be read, the list stays where it was. The prefix from before
// is cleared unless `keep_prefix` is set.
void FilenamePrompt::set_fileview_root(const QString &path, bool keep_prefix)
{
    namespace d = prompt_detail;
    if (!keep_prefix)
        m_to_complete.clear();
    QString root;
    if (path.isEmpty()) {
        root = QString();  // the top of the file system
    } else if (path.size() == 1 && d::is_separator(path.at(0)) && QFileInfo(path).isDir()) {
        root = path;
    } else if (d::is_separator(path.back()) && QFileInfo(path).isDir()) {
        root = d::strip_trailing_separators(path);
    } else {
        int cut = -1;
        for (const QChar separator : d::separators())
            cut = std::max(cut, path.lastIndexOf(separator));
        // For "/us" the cut is 0 and the directory "/"; stripping it would leave nothing, so the
        // unstripped form is kept. A bare name such as "abc" has no separator, so the directory is
        // empty and the method returns below.
        QString directory = path.left(cut + 1);
        const QString stripped = d::strip_trailing_separators(directory);
        if (!stripped.isEmpty())
            directory = stripped;
        if (directory.isEmpty() || !QFileInfo(directory).isDir())
            return;
        root = directory;
        m_to_complete = path.mid(cut + 1);
    }
    // An empty root stands for the top of the file system and is no path that could be tested.
    if (!root.isEmpty() && !QFileInfo(root).isReadable()) {
        TLOG_WARNING(log::prompt(), QStringLiteral("Failed to get directory information"));
        return;
    }
    m_file_model->setRootPath(root);
    m_file_view->setRootIndex(m_file_model->index(root));
}

void FilenamePrompt::on_clicked(const QModelIndex &index)
{
    // cleanPath() resolves a click on "..": /usr/share/.. becomes /usr, and the separator added at
    // the end lets typing go on inside that directory.
    const QString path = QDir::toNativeSeparators(QDir::cleanPath(m_file_model->filePath(index))) +
                         QDir::separator();
    m_lineedit->setText(path);
    m_lineedit->setFocus();
    // setText() does not trigger the textEdited handler, so the list has to be moved by hand.
    set_fileview_root(path, true);
    // Without a current entry the next item_focus() starts at the first or last row again.
    m_file_view->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
}

// Selects the next or previous entry whose name starts with the typed prefix and writes its path
// into the line edit. The list need not be visible for this.
void FilenamePrompt::item_focus(const QString &which)
{
    const bool prev = which == QLatin1String("prev");
    if (!prev && which != QLatin1String("next"))
        throw ProgrammingError(QStringLiteral("Invalid item focus %1").arg(which));
    QItemSelectionModel *selection = m_file_view->selectionModel();
    const QModelIndex parent = m_file_view->rootIndex();
    const int rows = m_file_model->rowCount(parent);
    if (rows == 0)
        return;
    const QModelIndex first = m_file_model->index(0, 0, parent);
    const QModelIndex last = m_file_model->index(rows - 1, 0, parent);
    auto step = [this, prev](const QModelIndex &index) {
        return prev ? m_file_view->indexAbove(index) : m_file_view->indexBelow(index);
    };

    QModelIndex index = selection->currentIndex();
    if (index.isValid())
        index = step(index);
    // Covers both a list without a current entry and a step beyond its end, so the selection wraps
    // around.
    if (!index.isValid())
        index = prev ? last : first;
    // This search does not wrap. With the prefix "do" and the entries bin, docs, downloads and
    // etc, "next" gives docs, then downloads, then runs off the end past etc; the branch below
    // restores the typed prefix, and the call after that finds docs again.
    while (index.isValid() && !m_file_model->fileName(index).startsWith(m_to_complete))
        index = step(index);

    if (!index.isValid()) {
        selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
        m_lineedit->setText(QDir::toNativeSeparators(
            prompt_detail::join(m_file_model->filePath(parent), m_to_complete)));
        return;
    }
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    QString path = QDir::toNativeSeparators(m_file_model->filePath(index));
    // The root directory consists of a separator alone and would become empty, so it is kept as it
    // is.
    const QString stripped = prompt_detail::strip_trailing_separators(path);
    m_lineedit->setText(stripped.isEmpty() ? path : stripped);
}

std::optional<QString> FilenamePrompt::checked_path(const std::optional<QString> &value) const
{
    // Works on the given value or, without one, on the typed text. A path that cannot be used is
    // reported to the user, and the empty result makes accept() return false, which keeps the
    // prompt open for a correction.
    const std::optional<QString> path = downloads::transform_path(value ? *value : m_lineedit->text());
    if (!path)
        message::error(QStringLiteral("Invalid filename"));
    return path;
}

bool FilenamePrompt::accept(const std::optional<QString> &value, bool save)
{
    check_no_save(save);
    const std::optional<QString> path = checked_path(value);
    if (!path)
        return false;
    if (m_question)
        m_question->set_answer(*path);
    return true;
}

shared::FileSelectionMode FilenamePrompt::chooser_mode() const
{
    return shared::FileSelectionMode::single_file;
}

bool FilenamePrompt::fileselect_external()
{
    if (m_choosing)
        return true;  // one chooser at a time
    // Set for the whole call, because events may be handled while the chooser is open and the
    // command could then arrive a second time.
    m_choosing = true;
    // Showing the next question deletes this prompt, so no member may be touched after the call
    // until the guard has been checked.
    const QPointer<FilenamePrompt> self(this);
    const QStringList paths = shared::choose_file(chooser_mode());
    if (!self)
        return true;  // the question ended meanwhile
    m_choosing = false;
    // An empty list leaves the typed text alone. Of several paths the first is used.
    if (!paths.isEmpty())
        take_chosen_path(paths.first());
    return true;
}

void FilenamePrompt::take_chosen_path(const QString &path)
{
    set_text(path);
}

QVector<Prompt::CommandDescription> FilenamePrompt::allowed_commands() const
{
    return {{QStringLiteral("prompt-accept"), QStringLiteral("Accept")},
            {QStringLiteral("mode-leave"), QStringLiteral("Abort")}};
}

// ---------------------------------------------------------------- DownloadFilenamePrompt

DownloadFilenamePrompt::DownloadFilenamePrompt(Question *question, QWidget *parent)
    : FilenamePrompt(question, true, parent)
{
}

bool DownloadFilenamePrompt::accept(const std::optional<QString> &value, bool save)
{
    check_no_save(save);
    const std::optional<QString> path = checked_path(value);
    if (!path)
        return false;
    // The asker of a download question gets a DownloadTarget and not a plain string, which is why
    // the inherited accept() does not fit here.
    if (m_question)
        m_question->set_answer(
            QVariant::fromValue(downloads::DownloadTarget(downloads::FileDownloadTarget{*path})));
    return true;
}

bool DownloadFilenamePrompt::download_open(const std::optional<QString> &cmdline, bool pdfjs)
{
    downloads::DownloadTarget target = downloads::PDFJSDownloadTarget{};
    if (!pdfjs) {
        // An empty command line counts as none given, and the target then carries no program. With
        // `pdfjs` the command line is not looked at.
        const bool given = cmdline && !cmdline->isEmpty();
        target = downloads::OpenFileDownloadTarget{given ? cmdline : std::nullopt};
    }
    if (m_question)
        m_question->set_answer(QVariant::fromValue(target));
    return true;
}

shared::FileSelectionMode DownloadFilenamePrompt::chooser_mode() const
{
    return shared::FileSelectionMode::folder;
}

void DownloadFilenamePrompt::take_chosen_path(const QString &path)
{
    // A folder was chosen: the typed file name goes there.
    const QString text = lineedit()->text();
    // Typing "/tmp/a.pdf" and choosing /srv/dl gives "/srv/dl/a.pdf". Without a separator the cut
    // stays -1 and the whole text is taken as the file name.
    int cut = -1;
    for (const QChar separator : prompt_detail::separators())
        cut = std::max(cut, text.lastIndexOf(separator));
    set_text(prompt_detail::join(path, text.mid(cut + 1)));
}

QVector<Prompt::CommandDescription> DownloadFilenamePrompt::allowed_commands() const
{
    return {{QStringLiteral("prompt-accept"), QStringLiteral("Accept")},
            {QStringLiteral("mode-leave"), QStringLiteral("Abort")},
            {QStringLiteral("prompt-open-download"), QStringLiteral("Open download")},
            {QStringLiteral("prompt-open-download --pdfjs"),
             QStringLiteral("Open download via PDF.js")},
            {QStringLiteral("prompt-yank"), QStringLiteral("Yank URL")}};
}

// ---------------------------------------------------------------- YesNoPrompt

YesNoPrompt::YesNoPrompt(Question *question, QWidget *parent) : Prompt(question, parent)
{
    // There is no input field to pass the focus to, so the prompt takes it itself.
    setFocusPolicy(Qt::StrongFocus);
}

// Without a value the question's default is used, and a missing default is an error. The checks
// throw before an answer is stored, so a wrong command leaves the question open.
bool YesNoPrompt::accept(const std::optional<QString> &value, bool save)
{
    using commands::CommandError;
    if (!m_question)
        return false;
    if (save && m_question->option().isEmpty())
        throw CommandError(
            QStringLiteral("No setting available to save the answer for this question."));
    bool answer = false;
    if (!value) {
        if (!prompt_detail::has_value(m_question->default_value()))
            throw CommandError(QStringLiteral("No default value was set for this question!"));
        answer = m_question->default_value().toBool();
    } else if (*value == QLatin1String("yes")) {
        answer = true;
    } else if (*value == QLatin1String("no")) {
        answer = false;
    } else {
        throw CommandError(QStringLiteral("Invalid value %1 - expected yes/no!").arg(*value));
    }
    if (save) {
        try {
            // The setting is written for the question's URL before the answer is stored: if the
            // URL gives no valid pattern or the value is refused, the command fails and the
            // question can still be answered.
            config::instance().set_obj(m_question->option(), answer,
                                       urlmatch::UrlPattern(m_question->url()), true);
        } catch (const Error &e) {
            throw CommandError(e.text());
        }
    }
    m_question->set_answer(answer);
    return true;
}

QVector<Prompt::CommandDescription> YesNoPrompt::allowed_commands() const
{
    QVector<CommandDescription> result;
    // The two saving variants need a setting to write to, matching the check in accept().
    const bool with_option = m_question && !m_question->option().isEmpty();
    result << CommandDescription{QStringLiteral("prompt-accept yes"), QStringLiteral("Yes")};
    if (with_option)
        result << CommandDescription{QStringLiteral("prompt-accept --save yes"),
                                     QStringLiteral("Always")};
    result << CommandDescription{QStringLiteral("prompt-accept no"), QStringLiteral("No")};
    if (with_option)
        result << CommandDescription{QStringLiteral("prompt-accept --save no"),
                                     QStringLiteral("Never")};
    if (m_question && prompt_detail::has_value(m_question->default_value())) {
        const QString answer = m_question->default_value().toBool() ? QStringLiteral("yes")
                                                                     : QStringLiteral("no");
        result << CommandDescription{QStringLiteral("prompt-accept"),
                                     QStringLiteral("Use default (%1)").arg(answer)};
    }
    result << CommandDescription{QStringLiteral("mode-leave"), QStringLiteral("Abort")};
    result << CommandDescription{QStringLiteral("prompt-yank"), QStringLiteral("Yank URL")};
    return result;
}

// ---------------------------------------------------------------- AuthenticationPrompt

AuthenticationPrompt::AuthenticationPrompt(Question *question, QWidget *parent)
    : Prompt(question, parent),
      m_user_edit(new PromptLineEdit(this)),
      m_password_edit(new PromptLineEdit(this))
{
    auto *grid = new QGridLayout;
    auto *user_label = new QLabel(QStringLiteral("Username:"), this);
    user_label->setTextFormat(Qt::PlainText);
    auto *password_label = new QLabel(QStringLiteral("Password:"), this);
    password_label->setTextFormat(Qt::PlainText);
    // The default of a login question is the user name; the password field starts empty.
    if (prompt_detail::has_value(question->default_value()))
        m_user_edit->setText(question->default_value().toString());
    m_password_edit->setEchoMode(QLineEdit::Password);
    grid->addWidget(user_label, 0, 0);
    grid->addWidget(m_user_edit, 0, 1);
    grid->addWidget(password_label, 1, 0);
    grid->addWidget(m_password_edit, 1, 1);
    m_vbox->addLayout(grid);
    setFocusProxy(m_user_edit);
}

bool AuthenticationPrompt::user_field_focused() const
{
    // The prompt's own focus child works in windows that are not active.
    const QWidget *focused = focusWidget();
    // No focus at all counts as the user field, so accepting then moves on to the password instead
    // of sending an unfinished login.
    return focused != m_password_edit;
}

bool AuthenticationPrompt::accept(const std::optional<QString> &value, bool save)
{
    check_no_save(save);
    usertypes::UserPassword answer;
    if (value) {
        // The split is at the first colon, so "me:a:b" gives the user "me" and the password "a:b".
        // A value without a colon is refused.
        const int colon = value->indexOf(QLatin1Char(':'));
        if (colon < 0)
            throw commands::CommandError(
                QStringLiteral("Value needs to be in the format username:password"));
        answer = {value->left(colon), value->mid(colon + 1)};
    } else if (user_field_focused()) {
        // Accepting in the user field moves to the password; returning false keeps the prompt open
        // for it.
        m_password_edit->setFocus();
        return false;
    } else {
        answer = {m_user_edit->text(), m_password_edit->text()};
    }
    if (m_question)
        m_question->set_answer(QVariant::fromValue(answer));
    return true;
}

void AuthenticationPrompt::item_focus(const QString &)
{
    // With two fields, next and previous lead to the same place, so the argument is not needed.
    if (user_field_focused())
        m_password_edit->setFocus();
    else
        m_user_edit->setFocus();
}

QVector<Prompt::CommandDescription> AuthenticationPrompt::allowed_commands() const
{
    return {{QStringLiteral("prompt-accept"), QStringLiteral("Accept")},
            {QStringLiteral("mode-leave"), QStringLiteral("Abort")}};
}

// ---------------------------------------------------------------- AlertPrompt

AlertPrompt::AlertPrompt(Question *question, QWidget *parent) : Prompt(question, parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

bool AlertPrompt::accept(const std::optional<QString> &value, bool save)
{
    check_no_save(save);
    if (value)
        throw commands::CommandError(QStringLiteral("No value is permitted with alert prompts!"));
    // Nothing is stored in the question, as an alert is merely acknowledged; true lets the
    // container close it.
    return true;
}

QVector<Prompt::CommandDescription> AlertPrompt::allowed_commands() const
{
    return {{QStringLiteral("prompt-accept"), QStringLiteral("Hide")}};
}

Prompt *create_prompt(Question *question, QWidget *parent)
{
    using usertypes::PromptMode;
    Prompt *prompt = nullptr;
    // There is no default case, so a compiler can warn when a new mode is not handled. A value
    // outside the enumeration leaves the pointer null and is caught below.
    switch (question->mode()) {
    case PromptMode::yesno:
        prompt = new YesNoPrompt(question, parent);
        break;
    case PromptMode::text:
        prompt = new LineEditPrompt(question, parent);
        break;
    case PromptMode::user_pwd:
        prompt = new AuthenticationPrompt(question, parent);
        break;
    case PromptMode::download:
        prompt = new DownloadFilenamePrompt(question, parent);
        break;
    case PromptMode::alert:
        prompt = new AlertPrompt(question, parent);
        break;
    }
    if (!prompt)
        throw ProgrammingError(QStringLiteral("No prompt for question mode %1")
                                   .arg(static_cast<int>(question->mode())));
    // Called after construction because it uses the virtual allowed_commands(), which a base
    // constructor could not dispatch to the derived class. It also puts the key list below the
    // widgets that the derived constructor added.
    prompt->init_key_list();
    return prompt;
}

// ---------------------------------------------------------------- PromptContainer

PromptContainer::PromptContainer(int win_id, QWidget *parent)
    : QWidget(parent), m_win_id(win_id), m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("PromptContainer"));
    // A plain QWidget subclass does not paint the background of its style sheet without this
    // attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    m_layout->setContentsMargins(10, 10, 10, 10);
    stylesheet::set_register(this);

    if (PromptQueue *queue = prompt_queue()) {
        connect(queue, &PromptQueue::show_prompts, this, &PromptContainer::on_show_prompts);
        // A window opened while a question is shown shows it too, once the
        // window is built.
        if (queue->question()) {
            QTimer::singleShot(0, this, [this] {
                // Queue and question are looked up again, as both may have changed since the timer
                // was set. If a prompt arrived through show_prompts meanwhile, it is kept.
                const PromptQueue *current = prompt_queue();
                if (!m_prompt && current && current->question())
                    on_show_prompts(current->question());
            });
        }
    }
    message::GlobalMessageBridge &bridge = message::global_bridge();
    // Accepting in one window is announced to the containers of all windows, as each of them may
    // show the same question.
    connect(&bridge, &message::GlobalMessageBridge::prompt_done, this,
            [this](KeyMode mode) { leave_prompt_mode(mode, QStringLiteral(":prompt-accept")); });
    connect(&bridge, &message::GlobalMessageBridge::mode_left, this, [this](KeyMode mode) {
        if (!modeman::is_prompt_mode(mode))
            return;
        leave_prompt_mode(mode, QStringLiteral("left in other window"));
        remove_prompt();
        hide();
    });
}

void PromptContainer::leave_prompt_mode(KeyMode mode, const QString &reason)
{
    try {
        // A window that is still being built or is closing may have no mode manager; then there is
        // no mode to leave, and the exceptions are dropped.
        modeman::leave(m_win_id, mode, reason, true);
    } catch (const modeman::UnavailableError &) {
    } catch (const objreg::RegistryUnavailableError &) {
    }
}

void PromptContainer::remove_prompt()
{
    if (!m_prompt)
        return;
    // The member is cleared first, so that handlers comparing against it see the prompt as gone.
    // Deletion is put off because one of the prompt's own methods may be on the call stack.
    Prompt *prompt = m_prompt;
    m_prompt = nullptr;
    m_layout->removeWidget(prompt);
    prompt->hide();
    prompt->deleteLater();
}

// Replaces whatever is shown by a prompt for `question`, or hides the container when it is null.
// It handles the queue's signal and is also called by the constructor's timer.
void PromptContainer::on_show_prompts(Question *question)
{
    remove_prompt();
    if (!question) {
        hide();
        // A question the program ended itself leaves no prompt mode behind.
        try {
            modeman::ModeManager &manager = modeman::instance(m_win_id);
            if (modeman::is_prompt_mode(manager.mode()))
                manager.leave(manager.mode(), QStringLiteral("prompt hidden"));
        } catch (const modeman::UnavailableError &) {
        } catch (const objreg::RegistryUnavailableError &) {
        }
        return;
    }

    Prompt *prompt = create_prompt(question, this);
    // Set before the mode is entered: if that ends the question, remove_prompt() must be able to
    // find this prompt, and the comparison further down then notices that it is gone.
    m_prompt = prompt;
    // The prompt is the context object, so the connection ends with it. Until its delayed deletion
    // it may still hear the signal, hence the check that it is the one shown.
    connect(question, &Question::aborted, prompt, [this, prompt] {
        if (m_prompt == prompt)
            leave_prompt_mode(prompt->key_mode(), QStringLiteral("aborted"));
    });
    try {
        modeman::enter(m_win_id, prompt->key_mode(), QStringLiteral("question asked"));
    } catch (const modeman::UnavailableError &) {
    } catch (const objreg::RegistryUnavailableError &) {
    }
    if (m_prompt != prompt)
        return;  // entering the mode ended the question
    setSizePolicy(prompt->sizePolicy());
    m_layout->addWidget(prompt);
    prompt->show();
    show();
    prompt->setFocus();
    // Sent last, when the prompt is in the layout and visible, so that the size asked for includes
    // it.
    Q_EMIT update_geometry();
}

void PromptContainer::prompt_accept(const std::optional<QString> &value, bool save)
{
    Prompt *prompt = m_prompt;
    if (!prompt)
        return;
    // Question and mode are fetched before anything is sent out, because the signals below make
    // the containers drop their prompt.
    const QPointer<Question> question = prompt->question();
    const KeyMode mode = prompt->key_mode();
    // False means that the prompt needs more input, for example after moving to the password field
    // or on an invalid file name. A CommandError passes through from here and likewise leaves the
    // prompt open.
    if (!prompt->accept(value, save))
        return;
    // The answer is stored by now, so leaving the mode does not cancel the question in the queue.
    // It is finished after that, if it still exists.
    Q_EMIT message::global_bridge().prompt_done(mode);
    if (question)
        question->done();
}

void PromptContainer::prompt_open_download(const std::optional<QString> &cmdline, bool pdfjs)
{
    Prompt *prompt = m_prompt;
    if (!prompt)
        return;
    const QPointer<Question> question = prompt->question();
    const KeyMode mode = prompt->key_mode();
    if (!prompt->download_open(cmdline, pdfjs)) {
        TLOG_DEBUG(log::prompt(), QStringLiteral("Ignoring download open for a prompt that is no download"));
        return;
    }
    // Unlike in prompt_accept(), the question ends before the mode is left. The copied mode is
    // needed because finishing the question can already remove the prompt.
    if (question)
        question->done();
    Q_EMIT message::global_bridge().prompt_done(mode);
}

void PromptContainer::prompt_item_focus(const QString &which)
{
    if (m_prompt)
        m_prompt->item_focus(which);
}

void PromptContainer::prompt_yank(bool sel)
{
    const Question *question = m_prompt ? m_prompt->question() : nullptr;
    if (!question || question->url().isEmpty())
        throw commands::CommandError(QStringLiteral("No URL found."));
    // Where there is no primary selection, the request falls back to the clipboard, and the
    // message below names the one that was used.
    const bool selection = sel && supports_selection();
    try {
        set_clipboard(question->url(), selection);
    } catch (const ClipboardError &e) {
        throw commands::CommandError(e.text());
    }
    message::info(QStringLiteral("Yanked to %1: %2")
                      .arg(selection ? QStringLiteral("primary selection") : QStringLiteral("clipboard"),
                           question->url()));
}

void PromptContainer::prompt_fileselect_external()
{
    if (m_prompt && !m_prompt->fileselect_external())
        TLOG_DEBUG(log::prompt(), QStringLiteral("Ignoring file selection for a prompt that takes no path"));
}

// ---------------------------------------------------------------- commands

namespace prompt_commands {

using commands::ArgType;
using commands::CommandCall;

// Defined above the registrations because objects of one source file are initialized in order, and
// those below use the name at start-up.
const QString container_name = QStringLiteral("prompt-container");

PromptContainer &receiver(const CommandCall &call)
{
    auto *container = call.receiver_as<PromptContainer>();
    if (!container)
        throw ProgrammingError(QStringLiteral("%1 called without a prompt container")
                                   .arg(call.command().name()));
    return *container;
}

std::optional<QString> optional_text(const CommandCall &call, const QString &param)
{
    // Keeps a missing argument apart from an empty one: without a value a line prompt takes the
    // typed text, while an empty value is itself the answer.
    if (!call.has(param))
        return std::nullopt;
    return call.text(param);
}

// While a password is asked for, :prompt-accept may carry it.
bool password_prompt_shown()
{
    const PromptQueue *queue = prompt_queue();
    return queue && queue->question() &&
           queue->question()->mode() == usertypes::PromptMode::user_pwd;
}

// These static objects declare the commands before main() runs, when no queue exists yet. The
// secrecy condition is therefore passed as a function to be called later.
static const commands::Registration prompt_accept_command(
    commands::declare("prompt_accept",
                      [](const CommandCall &call) {
                          receiver(call).prompt_accept(optional_text(call, QStringLiteral("value")),
                                                       call.flag("save"));
                      })
        .desc("Answer the question on screen with what was typed, or with the given value.")
        .window_instance(container_name)
        .modes({KeyMode::prompt, KeyMode::yesno})
        .secret_when(&password_prompt_shown)
        .opt("value", ArgType::text(), QVariant(),
             "The answer to give instead of the typed input; \"yes\" or \"no\" for yes/no "
             "questions, \"user:password\" for logins.")
        .flag("save", ArgType::boolean(), false,
              "Remember a yes/no answer for the page in the question's setting."));

// Not available in yes/no mode, where there is no download to open. In other prompts that use
// prompt mode the call is logged and changes nothing.
static const commands::Registration prompt_open_download_command(
    commands::declare("prompt_open_download",
                      [](const CommandCall &call) {
                          receiver(call).prompt_open_download(
                              optional_text(call, QStringLiteral("cmdline")), call.flag("pdfjs"));
                      })
        .desc("Open the file of a download question as soon as it is fetched instead of saving "
              "it.")
        .window_instance(container_name)
        .modes({KeyMode::prompt})
        .maxsplit(0)
        .opt("cmdline", ArgType::text(), QVariant(),
             "The program to open it with; {} stands for the file name, which is appended "
             "when there is no {}. Without one the system's default application opens it.")
        .flag("pdfjs", ArgType::boolean(), false, "Show the file in the built-in PDF viewer."));

// The choices match the two words that FilenamePrompt::item_focus() accepts; other words raise a
// ProgrammingError there.
static const commands::Registration prompt_item_focus_command(
    commands::declare("prompt_item_focus",
                      [](const CommandCall &call) {
                          receiver(call).prompt_item_focus(call.text("which"));
                      })
        .desc("Move to the next or previous entry of the prompt's file list, or to the other "
              "field of a login prompt.")
        .window_instance(container_name)
        .modes({KeyMode::prompt})
        .pos("which", ArgType::text(), "Where to move: next or prev.")
        .choices({QStringLiteral("next"), QStringLiteral("prev")}));

static const commands::Registration prompt_yank_command(
    commands::declare("prompt_yank",
                      [](const CommandCall &call) { receiver(call).prompt_yank(call.flag("sel")); })
        .desc("Copy the URL the question is about.")
        .window_instance(container_name)
        .modes({KeyMode::prompt, KeyMode::yesno})
        .flag("sel", ArgType::boolean(), false, "Copy to the primary selection instead of the clipboard."));

// What is done with the chosen path depends on the prompt: a file prompt takes it whole, while a
// download prompt takes a folder and keeps the typed file name.
static const commands::Registration prompt_fileselect_external_command(
    commands::declare("prompt_fileselect_external",
                      [](const CommandCall &call) { receiver(call).prompt_fileselect_external(); })
        .desc("Choose the path of a file-name prompt with the external file chooser "
              "(fileselect.single_file.command, or fileselect.folder.command for downloads).")
        .window_instance(container_name)
        .modes({KeyMode::prompt}));

}  // namespace prompt_commands

}  // namespace tarn::prompt
