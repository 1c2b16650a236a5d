/*
 * Pins the number of logger names and which comes first.
 */
#include "utils/log.h"

#include <gtest/gtest.h>

TEST(LogSmoke, CategoriesInOrder)
{
    EXPECT_EQ(tarn::log::logger_names().size(), 29);
    EXPECT_EQ(tarn::log::logger_names().first(), "statusbar");
}
