// SPDX-License-Identifier: MIT
// The Qt tests' main: Qt's image readers and plug-in loading want an
// application object before any test runs.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
