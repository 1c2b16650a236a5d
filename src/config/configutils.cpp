/*
 * Keeps the values of one option in a list and finds the one that applies to a URL or pattern. The
 * list owns the values; the global position, the pattern hash and the host buckets hold iterators
 * or pointers into it, which works because list nodes do not move when others come or go. insert
 * and erase therefore update list and indexes together, and copying rebuilds the indexes. A URL
 * lookup gathers candidates from the buckets of its host and parent domains and from the values
 * without a host, and the highest id among the matches wins.
 */
#include "config/configutils.h"

#include "utils/usertypes.h"

#include <algorithm>
#include <iterator>

namespace tarn::configutils_detail {

using Bucket = QVector<const configutils::ScopedValue *>;

// The process-wide id counter of ScopedValue; used on the main thread only.
qint64 next_pattern_id()
{
    static qint64 counter = 0;
    return counter++;
}

void insert_by_id(Bucket &bucket, const configutils::ScopedValue *value)
{
    // A value created just now has the highest id and lands at the end, but values passed to the
    // constructor or copied can arrive in another order: 7 goes between 5 and 9.
    const auto position = std::upper_bound(
        bucket.begin(), bucket.end(), value->pattern_id(),
        [](qint64 id, const configutils::ScopedValue *other) { return id < other->pattern_id(); });
    bucket.insert(position, value);
}

// The newest value of `bucket` that is newer than `best` and whose pattern
// matches `url`; else `best`.
const configutils::ScopedValue *newest_match(const Bucket &bucket, const urlmatch::PreparedUrl &url,
                                             const configutils::ScopedValue *best)
{
    for (auto it = bucket.crbegin(); it != bucket.crend(); ++it) {
        const configutils::ScopedValue *value = *it;
        // Ids fall from here on, so nothing left in the bucket can beat the best. With best 6 and
        // ids 3, 5, 8, 9, the loop tries 9 and 8 and stops at 5.
        if (best && value->pattern_id() <= best->pattern_id())
            break;
        // The global value sits among the hostless ones without a pattern and is passed over here;
        // fallback_value supplies it later.
        if (value->pattern() && value->pattern()->matches(url))
            return value;
    }
    return best;
}

}  // namespace tarn::configutils_detail

namespace tarn::configutils {

ScopedValue::ScopedValue(QVariant value, std::optional<urlmatch::UrlPattern> pattern, bool hide_userconfig)
    : m_value(std::move(value)),
      m_pattern(std::move(pattern)),
      m_hide_userconfig(hide_userconfig),
      m_pattern_id(configutils_detail::next_pattern_id())
{
}

Values::Values(ValuesOption opt, const QVector<ScopedValue> &values) : m_opt(std::move(opt))
{
    // A later value with the same pattern replaces the earlier one. The values keep their ids, so
    // URL lookups rank them by id, while dump follows the order given here.
    for (const ScopedValue &value : values) {
        check_pattern(value.pattern().has_value());
        insert(value);
    }
}

Values::Values(const Values &other) : m_opt(other.m_opt), m_values(other.m_values)
{
    // The copied list has nodes of its own, so index entries taken over from the other object
    // would point into that object's list.
    rebuild_index();
}

Values &Values::operator=(const Values &other)
{
    if (this != &other) {
        m_opt = other.m_opt;
        m_values = other.m_values;
        rebuild_index();
    }
    return *this;
}

void Values::add(const QVariant &value, const std::optional<urlmatch::UrlPattern> &pattern, bool hide_userconfig)
{
    check_pattern(pattern.has_value());
    // Creating a new ScopedValue draws a fresh id, so setting a pattern again also makes it the
    // newest in URL lookups.
    insert(ScopedValue(value, pattern, hide_userconfig));
}

bool Values::remove(const std::optional<urlmatch::UrlPattern> &pattern)
{
    check_pattern(pattern.has_value());
    const std::optional<Position> position = find(pattern);
    if (!position)
        return false;
    erase(*position);
    return true;
}

void Values::clear()
{
    m_values.clear();
    rebuild_index();
}

QVariant Values::get_for_url(const std::optional<QUrl> &url, bool fallback) const
{
    check_pattern(url.has_value());
    if (!url)
        return fallback_value(fallback);

    const urlmatch::PreparedUrl prepared(*url);
    const ScopedValue *best = nullptr;
    // The host and its parent domains: a.b.example.com, b.example.com, ...
    QStringView host = prepared.host();
    // For a.example.com this tries a.example.com, example.com and com. The best match is carried
    // from bucket to bucket, so a more specific host has no priority of its own: id 9 under
    // example.com beats id 4 under a.example.com if both match. A trailing dot leaves an empty
    // rest, which ends the loop.
    while (!host.isEmpty()) {
        const auto found = m_by_host.find(host);
        if (found != m_by_host.end())
            best = configutils_detail::newest_match(found->second.values, prepared, best);
        const int dot = int(host.indexOf(QLatin1Char('.')));
        if (dot < 0)
            break;
        host = host.mid(dot + 1);
    }
    best = configutils_detail::newest_match(m_hostless, prepared, best);

    if (best)
        return best->value();
    // Without fallback, a URL that matches no pattern gives UNSET even when a global value is set.
    // A call without a URL does return the global value.
    if (!fallback)
        return usertypes::unset_variant();
    return fallback_value(true);
}

QVariant Values::get_for_pattern(const std::optional<urlmatch::UrlPattern> &pattern, bool fallback) const
{
    check_pattern(pattern.has_value());
    if (!pattern)
        return fallback_value(fallback);
    // Looks for an equal pattern and does no matching, so a broader pattern that covers this one
    // is not found.
    const std::optional<Position> position = find(pattern);
    if (position)
        return (*position)->value();
    if (!fallback)
        return usertypes::unset_variant();
    return fallback_value(true);
}

QStringList Values::dump(bool include_hidden) const
{
    QStringList lines;
    for (const ScopedValue &value : m_values) {
        if (value.hide_userconfig() && !include_hidden)
            continue;
        // to_str is optional, and calling an empty std::function would throw.
        const QString text = m_opt.to_str ? m_opt.to_str(value.value()) : value.value().toString();
        if (value.pattern())
            lines << QStringLiteral("%1: %2 = %3").arg(value.pattern()->to_string(), m_opt.name, text);
        else
            lines << QStringLiteral("%1 = %2").arg(m_opt.name, text);
    }
    return lines;
}

QString Values::to_string() const
{
    if (m_values.empty())
        return QStringLiteral("%1: <unchanged>").arg(m_opt.name);
    // Hidden values are included, so an option that has nothing else does not come out as empty
    // text.
    return dump(true).join(QLatin1Char('\n'));
}

void Values::check_pattern(bool given) const
{
    if (given && !m_opt.supports_pattern)
        throw configexc::NoPatternError(m_opt.name);
}

std::optional<Values::Position> Values::find(const std::optional<urlmatch::UrlPattern> &pattern) const
{
    if (!pattern)
        return m_global;
    const auto found = m_by_pattern.constFind(*pattern);
    if (found == m_by_pattern.constEnd())
        return std::nullopt;
    return *found;
}

void Values::insert(ScopedValue value)
{
    // The old entry goes first, which keeps one value per pattern. The parameter is a copy, so it
    // survives even if it came from the erased element.
    if (const std::optional<Position> old = find(value.pattern()))
        erase(*old);
    m_values.push_back(std::move(value));
    const Position position = std::prev(m_values.end());
    if (position->pattern())
        m_by_pattern.insert(*position->pattern(), position);
    else
        m_global = position;
    // Files the element inside the list and not the parameter, since the buckets store its
    // address.
    file(*position);
}

void Values::erase(Position position)
{
    // Unfiling and the pattern lookup read the element's pattern, so the list node must be
    // destroyed last.
    unfile(*position);
    if (position->pattern())
        m_by_pattern.remove(*position->pattern());
    else
        m_global.reset();
    m_values.erase(position);
}

void Values::file(const ScopedValue &value)
{
    const std::optional<QString> host = value.pattern() ? value.pattern()->host() : std::nullopt;
    if (!host) {
        configutils_detail::insert_by_id(m_hostless, &value);
        return;
    }
    auto found = m_by_host.find(QStringView(*host));
    if (found == m_by_host.end()) {
        HostBucket bucket{*host, {}};
        // The key views the bucket's own copy of the host, whose text stays
        // where it is when the QString is moved into the map.
        const QStringView key(bucket.host);
        found = m_by_host.emplace(key, std::move(bucket)).first;
    }
    configutils_detail::insert_by_id(found->second.values, &value);
}

void Values::unfile(const ScopedValue &value)
{
    const std::optional<QString> host = value.pattern() ? value.pattern()->host() : std::nullopt;
    if (!host) {
        m_hostless.removeOne(&value);
        return;
    }
    const auto found = m_by_host.find(QStringView(*host));
    if (found == m_by_host.end())
        return;
    found->second.values.removeOne(&value);
    // Dropping an empty bucket removes the key together with the host text it views.
    if (found->second.values.isEmpty())
        m_by_host.erase(found);
}

void Values::rebuild_index()
{
    // Clears the indexes without reading the old entries, which may already point to destroyed
    // nodes after the list was replaced or emptied.
    m_global.reset();
    m_by_pattern.clear();
    m_by_host.clear();
    m_hostless.clear();
    for (auto position = m_values.begin(); position != m_values.end(); ++position) {
        if (position->pattern())
            m_by_pattern.insert(*position->pattern(), position);
        else
            m_global = position;
        file(*position);
    }
}

QVariant Values::fallback_value(bool fallback) const
{
    // The global value comes before the default and is returned even when no fallback is wanted.
    if (m_global)
        return (*m_global)->value();
    if (fallback)
        return m_opt.default_value;
    return usertypes::unset_variant();
}

}  // namespace tarn::configutils
