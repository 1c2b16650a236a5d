#pragma once

// All specialised value types: colours, fonts, paths, format strings,
// URLs and proxies, regular expressions, encodings, session names and keys.
// They register themselves with the type factory (configtypes.h):
// QtColor, QssColor, Font, FontFamily, File, Directory, FormatString,
// SearchEngineUrl, Proxy, FuzzyUrl, Url, UrlPattern, Regex, Encoding,
// SessionName, Key.

#include "config/configtypes_colors.h"
#include "config/configtypes_fonts.h"
#include "config/configtypes_format.h"
#include "config/configtypes_misc.h"
#include "config/configtypes_paths.h"
#include "config/configtypes_urls.h"
