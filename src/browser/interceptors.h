#pragma once

// The requests that interceptors see (content blockers, extensions) and the
// ordered registry they are added to. The engine's request interceptor runs
// them for every request of every page once it is installed.

#include "utils/error.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

namespace tarn::interceptors {

Q_NAMESPACE

// The kind of a request, numbered as QtWebEngine numbers them.
enum class ResourceType {
    main_frame = 0,
    sub_frame = 1,
    stylesheet = 2,
    script = 3,
    image = 4,
    font_resource = 5,
    sub_resource = 6,
    object = 7,
    media = 8,
    worker = 9,
    shared_worker = 10,
    prefetch = 11,
    favicon = 12,
    xhr = 13,
    ping = 14,
    service_worker = 15,
    csp_report = 16,
    plugin_resource = 17,
    preload_main_frame = 19,
    preload_sub_frame = 20,
    unknown = 255,
};
Q_ENUM_NS(ResourceType)

// A redirect that cannot be done.
class RedirectException : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("RedirectException"); }
};

// One request as interceptors see it. The engine's request derives from it
// and implements redirecting.
class Request
{
public:
    Request(std::optional<QUrl> first_party_url, QUrl request_url,
            std::optional<ResourceType> resource_type = std::nullopt)
        : first_party_url(std::move(first_party_url)),
          request_url(std::move(request_url)),
          resource_type(resource_type)
    {
    }
    virtual ~Request() = default;

    // The page that made the request, if known.
    std::optional<QUrl> first_party_url;
    QUrl request_url;
    bool is_blocked = false;
    std::optional<ResourceType> resource_type;

    void block() { is_blocked = true; }
    // Sends the request to `url` instead. Without the engine's request
    // behind it: RedirectException "Request improperly initialized.".
    virtual void redirect(const QUrl &url, bool ignore_unsupported = false);
};

using Interceptor = std::function<void(Request &)>;

// Adds an interceptor; they run in the order they were added.
void register_interceptor(Interceptor interceptor);
// Runs every interceptor on the request, in order.
void run_interceptors(Request &request);

}  // namespace tarn::interceptors
