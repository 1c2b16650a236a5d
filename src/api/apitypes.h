#pragma once

// Extension API: the types components work with.

#include "browser/browsertab.h"
#include "browser/webelem.h"
#include "utils/usertypes.h"

#include <QString>

namespace tarn::app {
struct Args;
}

namespace tarn::api {

// A browser tab with its companions (scroller, zoom, caret, ...).
using Tab = browsertab::AbstractTab;
using browsertab::WebTabError;
// An element of a page.
using WebElement = webelem::AbstractWebElement;
using WebElemError = webelem::Error;
using browsertab::InspectorPosition;
using usertypes::ClickTarget;
using usertypes::JsWorld;

// The developer tools cannot do what was asked.
class InspectorError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("InspectorError"); }
};

// What a component's init hook gets.
struct InitContext
{
    QString data_dir;
    QString config_dir;
    const app::Args *args = nullptr;
};

}  // namespace tarn::api
