#pragma once

// Link hints of a window. For now the manager holds no hinting session
// (there is no :hint yet): it offers what the hint-mode key parser and the
// mode manager call, and with no session running those calls change
// nothing. The three calls are virtual so that the hint-mode key handling
// can be exercised without a page.

#include <QObject>
#include <QString>

#include <optional>

namespace tarn::hints {

class HintManager : public QObject
{
    Q_OBJECT

public:
    explicit HintManager(int win_id, QObject *parent = nullptr);
    ~HintManager() override = default;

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

private:
    int m_win_id;
};

}  // namespace tarn::hints
