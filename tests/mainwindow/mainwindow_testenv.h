/*
 * Prepares the program environment for main window tests via the shared helper.
 */
#pragma once

#include "support/programenv.h"

namespace tarn::mainwindow_test {

inline void init_environment()
{
    test::init_program_environment();
}

}  // namespace tarn::mainwindow_test
