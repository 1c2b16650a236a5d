/*
 * Keeps a list of entered texts and lets a caller walk through those that begin with a given
 * prefix. start() takes a filtered snapshot, previtem() and nextitem() move within it, and stop()
 * drops it, while append() changes the full list. init() registers the file-backed list under a
 * global name, by which shared_history() and save() find it.
 */
#include "misc/cmdhistory.h"

#include "app/quitter.h"
#include "misc/lineparser.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/objreg.h"
#include "utils/standarddir.h"

namespace tarn::cmdhistory {

namespace cmdhistory_detail {

const QString &registry_name()
{
    static const QString name = QStringLiteral("command-history");
    return name;
}

}  // namespace cmdhistory_detail

// ---------------------------------------------------------------- History

History::History(const QStringList &entries, QObject *parent)
    : QObject(parent), m_entries(std::make_shared<QStringList>(entries))
{
}

// Shares the store's list instead of copying it, so an append here also changes what the store
// holds.
History::History(LineParser &store, QObject *parent)
    : QObject(parent), m_entries(store.shared_data())
{
    connect(this, &History::changed, &store, &LineParser::changed);
}

// The match is case-sensitive and an empty text matches every entry: with "open a", "quit", "open
// b", the text "open" keeps two and returns "open b". Without a match it throws before m_browsing
// is replaced, so an earlier walk stays active.
QString History::start(const QString &text)
{
    TLOG_DEBUG(log::misc(), QStringLiteral("Preset text: '%1'").arg(text));
    QVector<QString> items;
    for (const QString &entry : qAsConst(*m_entries)) {
        if (entry.startsWith(text))
            items.append(entry);
    }
    if (items.isEmpty())
        throw HistoryEmptyError();
    m_browsing.emplace(items);
    return m_browsing->lastitem();
}

QString History::step(int offset)
{
    if (!m_browsing)
        throw ProgrammingError(QStringLiteral("Currently not browsing history"));
    try {
        return m_browsing->getitem(offset);
    } catch (const usertypes::IndexError &) {
        // Callers see one exception type for running off either end.
        throw HistoryEndReachedError();
    }
}

QString History::previtem()
{
    return step(-1);
}

QString History::nextitem()
{
    return step(1);
}

void History::stop()
{
    m_browsing.reset();
}

void History::append(const QString &text)
{
    // Only a repeat of the newest entry is dropped: a, b, a stays as three entries.
    if (!m_entries->isEmpty() && m_entries->last() == text)
        return;
    m_entries->append(text);
    Q_EMIT changed();
}

// ---------------------------------------------------------------- shared history

LimitLineParser *init(QObject *parent)
{
    LimitLineParser *history = nullptr;
    try {
        history = new LimitLineParser(standarddir::data(), QStringLiteral("cmd-history"),
                                      QStringLiteral("completion.cmd_history_max_items"), false,
                                      parent);
    } catch (const FileError &e) {
        // Without the shared list every window keeps its own, and the file
        // is never overwritten.
        message::error(QStringLiteral("Failed to read the command history: %1").arg(e.text()));
        return nullptr;
    }
    objreg::register_object(cmdhistory_detail::registry_name(), history);
    return history;
}

LimitLineParser *shared_history()
{
    return qobject_cast<LimitLineParser *>(
        objreg::get(cmdhistory_detail::registry_name(), objreg::Options::global(), nullptr));
}

bool save()
{
    LimitLineParser *history = shared_history();
    // Without a registered list there is nothing to write, which counts as success.
    if (!history)
        return true;
    try {
        history->save();
    } catch (const Error &e) {
        TLOG_ERROR(log::save(), QStringLiteral("Failed to save the command history: %1").arg(e.text()));
        return false;
    }
    return true;
}

}  // namespace tarn::cmdhistory
