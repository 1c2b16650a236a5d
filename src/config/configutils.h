#pragma once

// The values of one option: a global value and values per URL pattern, and
// the lookup that decides which value applies to a URL.

#include "config/configexc.h"
#include "utils/urlmatch.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>
#include <QVariant>
#include <QVector>

#include <functional>
#include <list>
#include <optional>
#include <unordered_map>

namespace tarn::configutils {

// What Values needs to know of its option.
struct ValuesOption
{
    QString name;
    bool supports_pattern = false;
    // The catalogue's default, in stored form.
    QVariant default_value;
    // The option type's to_str (a stored value as text); QVariant's own
    // string conversion when not set.
    std::function<QString(const QVariant &)> to_str;
};

// One value of an option with its pattern (absent for the global value).
// Each new ScopedValue takes the next id of one process-wide counter, so a
// higher id means a value set later; copies keep the id.
class ScopedValue
{
public:
    ScopedValue(QVariant value, std::optional<urlmatch::UrlPattern> pattern, bool hide_userconfig = false);

    // The value in stored form.
    const QVariant &value() const { return m_value; }
    const std::optional<urlmatch::UrlPattern> &pattern() const { return m_pattern; }
    // Left out of the user-facing dump (values the program sets itself).
    bool hide_userconfig() const { return m_hide_userconfig; }
    qint64 pattern_id() const { return m_pattern_id; }

private:
    QVariant m_value;
    std::optional<urlmatch::UrlPattern> m_pattern;
    bool m_hide_userconfig = false;
    qint64 m_pattern_id = 0;
};

// All values of one option, in the order they were set: at most one per
// pattern (and one global value); setting a pattern again moves it to the
// end. Lookups for a URL only try the values filed under the URL's own host
// names and the values without a host.
//
// Returned "values" are QVariants; the UNSET marker (usertypes::unset_variant)
// stands for "no value".
class Values
{
public:
    using const_iterator = std::list<ScopedValue>::const_iterator;

    // Throws NoPatternError when a value has a pattern and the option does
    // not support patterns.
    explicit Values(ValuesOption opt, const QVector<ScopedValue> &values = {});
    Values(const Values &other);
    Values &operator=(const Values &other);
    Values(Values &&other) = default;
    Values &operator=(Values &&other) = default;
    ~Values() = default;

    const ValuesOption &opt() const { return m_opt; }

    // Sets the value for `pattern` (the global value without one) as a new
    // ScopedValue at the end of the order. Throws NoPatternError.
    void add(const QVariant &value, const std::optional<urlmatch::UrlPattern> &pattern = std::nullopt,
             bool hide_userconfig = false);

    // Removes the value for `pattern`; false when there was none. Throws
    // NoPatternError.
    bool remove(const std::optional<urlmatch::UrlPattern> &pattern = std::nullopt);

    void clear();

    // The value that applies to `url`: of the matching patterns, the one set
    // last wins. Without a match (or without a URL) the global value, else
    // the default with `fallback`, else UNSET. Throws NoPatternError, and
    // QtValueError for an invalid URL.
    QVariant get_for_url(const std::optional<QUrl> &url = std::nullopt, bool fallback = true) const;

    // The value set for exactly `pattern`; without one UNSET (no `fallback`)
    // or the fallback value. Throws NoPatternError.
    QVariant get_for_pattern(const std::optional<urlmatch::UrlPattern> &pattern, bool fallback = true) const;

    // "{option} = {value}" for the global value and "{pattern}: {option} =
    // {value}" for the others, in order, hidden values only when asked for.
    QStringList dump(bool include_hidden = false) const;

    // The full dump (hidden values included) as lines, or "{option}:
    // <unchanged>" without values.
    QString to_string() const;

    const_iterator begin() const { return m_values.cbegin(); }
    const_iterator end() const { return m_values.cend(); }
    int size() const { return int(m_values.size()); }
    // Whether any value is set.
    bool is_customized() const { return !m_values.empty(); }

private:
    using Position = std::list<ScopedValue>::iterator;

    // Values filed under one host, ascending by pattern_id.
    using Bucket = QVector<const ScopedValue *>;

    struct HostBucket
    {
        QString host;  // owns the text the map key views
        Bucket values;
    };

    struct ViewHash
    {
        size_t operator()(QStringView view) const noexcept { return qHash(view); }
    };

    void check_pattern(bool given) const;
    std::optional<Position> find(const std::optional<urlmatch::UrlPattern> &pattern) const;
    void insert(ScopedValue value);
    void erase(Position position);
    void file(const ScopedValue &value);
    void unfile(const ScopedValue &value);
    void rebuild_index();
    QVariant fallback_value(bool fallback) const;

    ValuesOption m_opt;
    // The value map: the values in order, and their positions.
    std::list<ScopedValue> m_values;
    std::optional<Position> m_global;
    QHash<urlmatch::UrlPattern, Position> m_by_pattern;
    // The domain map: values by pattern host; values without a host
    // (global value included) apart.
    std::unordered_map<QStringView, HostBucket, ViewHash> m_by_host;
    Bucket m_hostless;
};

}  // namespace tarn::configutils
