#pragma once

// Questions to the user on screen. The process-wide PromptQueue decides
// which question is shown (one at a time, the same in every window): it
// blocks the caller of a blocking question in a nested event loop and
// keeps asynchronous questions waiting in order. Each window's
// PromptContainer shows the current question as a prompt widget of the
// question's kind, enters the prompt's key mode and runs the prompt
// commands (:prompt-accept and friends).
//
// Code that asks questions uses message::ask / ask_async / confirm_async
// (utils/message.h), never these classes.

#include "utils/usertypes.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QVector>
#include <QWidget>

#include <optional>

class QFileSystemModel;
class QLabel;
class QTreeView;
class QVBoxLayout;

namespace tarn::shared {
enum class FileSelectionMode;
}

namespace tarn::prompt {

using usertypes::KeyMode;
using usertypes::Question;

// ---------------------------------------------------------------- queue

class PromptQueue : public QObject
{
    Q_OBJECT

public:
    explicit PromptQueue(QObject *parent = nullptr);
    ~PromptQueue() override;

    // The question on screen, or null.
    Question *question() const { return m_question; }
    // The asynchronous questions waiting, oldest first.
    QVector<Question *> waiting() const;
    bool is_shutting_down() const { return m_shutting_down; }
    // The number of blocking questions being asked (nested event loops).
    int blocking_depth() const { return m_loops.size(); }

    // Shows `question` or queues it. A blocking question interrupts the one
    // on screen and returns only once answered, with the answer (null when
    // cancelled or aborted); the interrupted one is shown again afterwards.
    // Without a window a blocking question is refused (aborted, with an
    // error message); an asynchronous one waits for a window. While
    // shutting down every question is aborted at once.
    QVariant ask_question(tarn::usertypes::Question *question, bool blocking);

    // From now on questions are aborted; the nested loops of blocking
    // questions are ended (their callers get no answer). Returns whether
    // there were any.
    bool shutdown();

public Q_SLOTS:
    // A prompt mode was left in some window: the question on screen is
    // hidden everywhere and cancelled unless it was answered or aborted.
    void on_mode_left(tarn::usertypes::KeyMode mode);

Q_SIGNALS:
    // Every window shows `question` (null: hides its prompt).
    void show_prompts(tarn::usertypes::Question *question);

private:
    void on_completed(Question *question, bool blocking);
    void pop_later();
    void pop();

    QPointer<Question> m_question;
    QQueue<QPointer<Question>> m_queue;
    QVector<QEventLoop *> m_loops;
    bool m_shutting_down = false;
};

// Creates the process-wide queue (a child of `parent`) and connects it to
// the message bridge; it lives until `parent` goes.
PromptQueue *init(QObject *parent);
// The queue made by init(), or null.
PromptQueue *prompt_queue();

// ---------------------------------------------------------------- prompts

// A line edit for prompts: transparent background; Shift+Insert inserts
// the primary selection (or the clipboard where there is none).
class PromptLineEdit : public QLineEdit
{
public:
    explicit PromptLineEdit(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// The widget of one question: its title, text, inputs and the list of the
// keys that work on it.
class Prompt : public QWidget
{
public:
    // A command line with what it does, for the key list.
    using CommandDescription = QPair<QString, QString>;

    Prompt(Question *question, QWidget *parent = nullptr);

    // Null once the question is gone.
    Question *question() const { return m_question; }
    virtual KeyMode key_mode() const { return KeyMode::prompt; }

    // Takes the typed input, or `value` when given, as the answer. Returns
    // whether the question is answered (false: the prompt stays). User
    // errors are thrown as commands::CommandError.
    virtual bool accept(const std::optional<QString> &value, bool save) = 0;
    // Answers with a download that opens at once; whether this prompt
    // takes such an answer.
    virtual bool download_open(const std::optional<QString> &cmdline, bool pdfjs);
    // Moves through the prompt's items ("next" or "prev").
    virtual void item_focus(const QString &which);
    // Lets the external file chooser pick the path (waiting for it in a
    // nested event loop); whether this prompt takes a path.
    virtual bool fileselect_external();
    // The commands listed in the key list, in order.
    virtual QVector<CommandDescription> allowed_commands() const = 0;

    // Adds the key list below the inputs; called once the prompt is built.
    void init_key_list();

protected:
    // Refuses --save for prompts that are not yes/no prompts.
    static void check_no_save(bool save);

    QVBoxLayout *m_vbox;
    QPointer<Question> m_question;
};

// A text question: a line edit holding the default text.
class LineEditPrompt : public Prompt
{
public:
    LineEditPrompt(Question *question, QWidget *parent = nullptr);

    PromptLineEdit *lineedit() const { return m_lineedit; }
    bool accept(const std::optional<QString> &value, bool save) override;
    QVector<CommandDescription> allowed_commands() const override;

private:
    PromptLineEdit *m_lineedit;
};

// A path: a line edit and, with prompt.filebrowser, a list of the
// directory being typed.
class FilenamePrompt : public Prompt
{
public:
    FilenamePrompt(Question *question, QWidget *parent = nullptr);

    PromptLineEdit *lineedit() const { return m_lineedit; }
    QTreeView *file_view() const { return m_file_view; }
    QFileSystemModel *file_model() const { return m_file_model; }
    // The start of the names that :prompt-item-focus stops at.
    const QString &to_complete() const { return m_to_complete; }

    bool accept(const std::optional<QString> &value, bool save) override;
    void item_focus(const QString &which) override;
    bool fileselect_external() override;
    QVector<CommandDescription> allowed_commands() const override;

protected:
    FilenamePrompt(Question *question, bool directories_only, QWidget *parent);
    // The typed (or given) path after the platform check; nothing (with an
    // error message) when invalid.
    std::optional<QString> checked_path(const std::optional<QString> &value) const;
    // What the external chooser picks, and how its choice goes into the
    // line edit.
    virtual shared::FileSelectionMode chooser_mode() const;
    virtual void take_chosen_path(const QString &path);
    void set_text(const QString &text);

private:
    // Shows the directory of the typed `path` in the list.
    void set_fileview_root(const QString &path, bool keep_prefix = false);
    void on_clicked(const QModelIndex &index);

    PromptLineEdit *m_lineedit;
    QFileSystemModel *m_file_model;
    QTreeView *m_file_view;
    QString m_to_complete;
    bool m_choosing = false;
};

// Where a download goes: a path to save to, or (by command) open at once.
class DownloadFilenamePrompt : public FilenamePrompt
{
public:
    DownloadFilenamePrompt(Question *question, QWidget *parent = nullptr);

    bool accept(const std::optional<QString> &value, bool save) override;
    bool download_open(const std::optional<QString> &cmdline, bool pdfjs) override;
    QVector<CommandDescription> allowed_commands() const override;

protected:
    shared::FileSelectionMode chooser_mode() const override;
    void take_chosen_path(const QString &path) override;
};

// Yes or no, perhaps remembered in the question's option.
class YesNoPrompt : public Prompt
{
public:
    YesNoPrompt(Question *question, QWidget *parent = nullptr);

    KeyMode key_mode() const override { return KeyMode::yesno; }
    bool accept(const std::optional<QString> &value, bool save) override;
    QVector<CommandDescription> allowed_commands() const override;
};

// A user name and a password.
class AuthenticationPrompt : public Prompt
{
public:
    AuthenticationPrompt(Question *question, QWidget *parent = nullptr);

    PromptLineEdit *user_edit() const { return m_user_edit; }
    PromptLineEdit *password_edit() const { return m_password_edit; }
    bool accept(const std::optional<QString> &value, bool save) override;
    void item_focus(const QString &which) override;
    QVector<CommandDescription> allowed_commands() const override;

private:
    bool user_field_focused() const;

    PromptLineEdit *m_user_edit;
    PromptLineEdit *m_password_edit;
};

// A notice that only needs to be seen.
class AlertPrompt : public Prompt
{
public:
    AlertPrompt(Question *question, QWidget *parent = nullptr);

    bool accept(const std::optional<QString> &value, bool save) override;
    QVector<CommandDescription> allowed_commands() const override;
};

// The prompt for the question's mode, with its key list.
Prompt *create_prompt(Question *question, QWidget *parent);

// ---------------------------------------------------------------- container

// The frame of the prompt in one window, centred above the status bar.
class PromptContainer : public QWidget
{
    Q_OBJECT

public:
    static inline const QString STYLESHEET = QStringLiteral(
        "QWidget#PromptContainer {\n"
        "    {% if conf.statusbar.position == 'top' %}\n"
        "        border-bottom-left-radius: {{ conf.prompt.radius }}px;\n"
        "        border-bottom-right-radius: {{ conf.prompt.radius }}px;\n"
        "    {% else %}\n"
        "        border-top-left-radius: {{ conf.prompt.radius }}px;\n"
        "        border-top-right-radius: {{ conf.prompt.radius }}px;\n"
        "    {% endif %}\n"
        "}\n"
        "\n"
        "QWidget {\n"
        "    font: {{ conf.fonts.prompts }};\n"
        "    color: {{ conf.colors.prompts.fg }};\n"
        "    background-color: {{ conf.colors.prompts.bg }};\n"
        "}\n"
        "\n"
        "QLineEdit {\n"
        "    border: 1px solid {{ conf.colors.prompts.border }};\n"
        "}\n"
        "\n"
        "QTreeView {\n"
        "    selection-color: {{ conf.colors.prompts.selected.fg }};\n"
        "    selection-background-color: {{ conf.colors.prompts.selected.bg }};\n"
        "    border: 1px solid {{ conf.colors.prompts.border }};\n"
        "}\n"
        "\n"
        "QTreeView::branch {\n"
        "    background-color: {{ conf.colors.prompts.bg }};\n"
        "}\n"
        "\n"
        "QTreeView::item:selected, QTreeView::item:selected:hover,\n"
        "QTreeView::branch:selected {\n"
        "    color: {{ conf.colors.prompts.selected.fg }};\n"
        "    background-color: {{ conf.colors.prompts.selected.bg }};\n"
        "}\n");

    // Shows what the process-wide queue shows (when there is one).
    explicit PromptContainer(int win_id, QWidget *parent = nullptr);

    int win_id() const { return m_win_id; }
    // The prompt shown, or null.
    Prompt *prompt() const { return m_prompt; }

    // The prompt commands; user errors are thrown as commands::CommandError.
    void prompt_accept(const std::optional<QString> &value, bool save);
    void prompt_open_download(const std::optional<QString> &cmdline, bool pdfjs);
    void prompt_item_focus(const QString &which);
    void prompt_yank(bool sel);
    void prompt_fileselect_external();

public Q_SLOTS:
    // Replaces the prompt shown by one for `question` (null: none).
    void on_show_prompts(tarn::usertypes::Question *question);

Q_SIGNALS:
    void update_geometry();

private:
    void remove_prompt();
    void leave_prompt_mode(KeyMode mode, const QString &reason);

    int m_win_id;
    QVBoxLayout *m_layout;
    QPointer<Prompt> m_prompt;
};

}  // namespace tarn::prompt
