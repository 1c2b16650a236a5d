#pragma once

// Extension API: downloading into memory.

#include "browser/tempdownload.h"

namespace tarn::api::downloads {

using tarn::downloads::download_temp;
using tarn::downloads::TempDownload;
using tarn::downloads::UnsupportedAttribute;

}  // namespace tarn::api::downloads
