#pragma once

#include "utils/error.h"

#include <functional>
#include <string>

namespace tarn::test {

// "{kind}: {text}" of the error `action` throws, or "no error".
inline std::string failure(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &error) {
        return (error.type_name() + ": " + error.text()).toStdString();
    }
    return "no error";
}

}  // namespace tarn::test
