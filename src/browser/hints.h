#pragma once

// Link hints of a window: :hint labels the visible elements of a group,
// the hint-mode key parser feeds the typed keys to the manager, and the
// chosen element is acted on. Without a running session the calls of the
// key parser change nothing. Those three calls are virtual so that the
// hint-mode key handling can be exercised without a page.

#include "browser/browsertab_companions.h"
#include "utils/error.h"
#include "utils/usertypes.h"

#include <QHash>
#include <QKeyEvent>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QWidget;

namespace tarn::hints {

// `number` written in base `chars.size()` with the characters of `chars`
// as digits (the first one is 0), most significant first, at least one
// digit, padded on the left with the first character to `digits`.
QString number_to_hint_str(int number, const QString &chars, int digits = 0);

// The number of characters every hint string needs so that `count` of them
// fit: the larger of `min_chars` and the smallest k >= 1 with
// chars.size()^k >= count.
int needed_chars(int count, int alphabet_size, int min_chars);

// Hint strings of equal length: element i gets i written with
// needed_chars() digits (number mode, letter mode without scattering).
QStringList hint_strings_linear(int count, const QString &chars, int min_chars);

// Prefix-free hint strings of at most two lengths, spread so that strings
// sharing a first character are spread evenly over the elements.
QStringList hint_strings_scattered(int count, const QString &chars, int min_chars);

// A hint action that could not be done; shown as an error message.
class HintingError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("HintingError"); }
};

// Word hints: each element gets a short word taken from its attributes or
// text, else one from the dictionary file hints.dictionary.
class WordHinter
{
public:
    // Reads `path` unless its words are loaded already. Throws HintingError
    // "Word hints requires reading the file at {}: {}" or "Word hints expects
    // the file at {} to be encoded as UTF-8: {}".
    void ensure_initialized(const QString &path);
    // One prefix-free word per element. Throws HintingError "Not enough
    // words in the dictionary." when the words run out.
    QStringList hint(const QVector<browsertab::ElementPtr> &elements);

    // The candidate words of an element, in order of preference.
    static QStringList tag_words_to_hints(const QString &tag, const QHash<QString, QString> &attributes,
                                          const QString &text);
    // The first run of three or more ASCII letters of `text` when it is 5 to
    // 7 letters long, in lower case; else nothing.
    static std::optional<QString> extract_tag_word(const QString &text);

    const QSet<QString> &words() const { return m_words; }

private:
    QSet<QString> m_words;
    QString m_dictionary;
};

// One element's label: a rich-text label over the tab showing the typed part
// of its hint string highlighted and the rest plain. Labels are created once
// per run and only touched when their text or visibility changes.
struct HintLabel
{
    browsertab::ElementPtr element;
    QLabel *widget = nullptr;
    QString typed;
    QString rest;
    bool shown = true;
};

// One :hint run.
struct HintContext
{
    QPointer<browsertab::AbstractTab> tab;
    QString target;
    bool rapid = false;
    QString hint_mode;
    bool add_history = false;
    bool first = false;
    QUrl baseurl;
    QStringList args;
    QString group;
    // Every label of the run, in element order.
    std::vector<HintLabel> all_labels;
    // Current hint strings (in element order) and their index in all_labels.
    QStringList strings;
    QHash<QString, int> labels;
    QString to_follow;
    bool first_run = true;
    std::optional<QString> filterstr;
    // The overlay widget holding the labels; deleted when the run ends.
    QPointer<QWidget> overlay;
    // Key presses typed while the elements were looked up, in order.
    std::vector<QKeyEvent> kept_keys;

    // The arguments with every "{hint-url}" replaced by `url`.
    QStringList get_args(const QString &url) const;
};

// The strings of `count` hints in `mode` ("letter", "number") with the
// settings hints.chars, hints.min_chars and hints.scatter.
QStringList hint_strings(int count, const QString &mode);

class HintManager : public QObject
{
    Q_OBJECT

public:
    explicit HintManager(int win_id, QObject *parent = nullptr);
    ~HintManager() override;

    int win_id() const { return m_win_id; }

    // The hint mode ("letter", "number" or "word") of the running session,
    // or nothing without one.
    virtual std::optional<QString> current_mode() const;

    // The keys typed so far in hint mode, or a complete hint string.
    // Ignored without a running session.
    virtual void handle_partial_key(const QString &keystr);

    // Number-mode filtering by element text; without a text the session's
    // stored filter applies. Ignored without a running session.
    virtual void filter_hints(const std::optional<QString> &filterstr);

    // Whether the run still waits for its elements (in the tab that is
    // still current): keys typed now are meant for the labels to come.
    bool is_searching() const;
    // Keeps a key press typed while searching; it is handled as typed once
    // the labels are shown.
    void keep_key(const QKeyEvent &event);
    // Ends a run that still waits for its elements.
    void cancel_search();

    // :hint. Throws commands::CommandError for wrong arguments; the
    // elements are looked up asynchronously.
    void start(const QString &group, const QString &target, const QString &args,
               const std::optional<QString> &mode, bool add_history, bool rapid, bool first);
    // :hint-follow.
    void follow_hint(const std::optional<QString> &keystring, bool select);

    // The running context, or null (for tests and the label overlay).
    const HintContext *context() const { return m_context.get(); }

    // Ends the run when hint mode is left.
    void on_mode_left(usertypes::KeyMode mode);

Q_SIGNALS:
    // The status bar's text while hinting; empty when the run ends.
    void set_text(const QString &text);

private:
    void start_hinting(const QVector<browsertab::ElementPtr> &elements);
    // Hands kept key presses to the window's mode manager, as typed.
    void replay_keys(std::vector<QKeyEvent> keys);
    void cleanup();
    void update_label(HintLabel &label, const QString &typed, const QString &rest);
    void set_label_shown(HintLabel &label, bool shown);
    // Moves the label to its element's top-left corner, or hides it when
    // the element's frame is gone.
    void place_label(HintLabel &label);
    void handle_auto_follow(const QString &keystr = QString(), const QString &filterstr = QString(),
                            std::optional<QVector<int>> visible = std::nullopt);
    // Number-mode filtering of the running session; the automatic
    // following rules apply to what is left when `auto_follow`.
    void apply_filter(const std::optional<QString> &filterstr, bool auto_follow);
    void fire(const QString &keystr);
    void act(const browsertab::ElementPtr &element, HintContext &context);
    void update_parser_bindings(const QStringList &strings, bool preserve_filter);
    QString label_html(const QString &typed, const QString &rest) const;

    int m_win_id;
    // Shared with an action that runs while the run may end.
    std::shared_ptr<HintContext> m_context;
    WordHinter m_word_hinter;
};

}  // namespace tarn::hints
