#pragma once

// Extension API: reading options.

#include "config/config.h"

#include <QUrl>
#include <QVariant>

#include <optional>

namespace tarn::api::config {

// The value of an option, for `url` when given.
inline QVariant get(const QString &name, const std::optional<QUrl> &url = std::nullopt)
{
    return tarn::config::get(name, url);
}

// The options as a tree: val().child("tabs").read("position").
inline tarn::config::ConfigContainer val()
{
    return tarn::config::ConfigContainer(tarn::config::instance());
}

}  // namespace tarn::api::config
