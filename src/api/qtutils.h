#pragma once

// Extension API: Qt helpers.

#include "utils/qtutils.h"

namespace tarn::api::qtutils {

// Fails with QtValueError "{object} is not valid" for an invalid Qt value
// object.
using tarn::ensure_valid;

}  // namespace tarn::api::qtutils
