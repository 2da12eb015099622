/*
 * Checks that the test program has created its QCoreApplication before tests run.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>

TEST(Smoke, ApplicationExists)
{
    EXPECT_NE(QCoreApplication::instance(), nullptr);
}
