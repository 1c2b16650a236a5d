#pragma once

// Suites of the configuration tests install small catalogues of their own;
// suites that need the real options put the shipped one back first.

#include "config/configdata.h"
#include "utils/resources.h"

namespace tarn::catalogue_testutil {

// Makes the catalogue of config/configdata.yml the current one (parsed
// once per test program).
inline void use_shipped_catalogue()
{
    static const configdata::Catalogue catalogue = configdata::Catalogue::parse(
        resources::read_file_binary(QStringLiteral("config/configdata.yml")));
    configdata::set_data(catalogue);
}

}  // namespace tarn::catalogue_testutil
