// The windows need an application object for the whole run; they are drawn offscreen.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "guitest.h"

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  // The suite runs as one process, in any order (--gtest_shuffle): no test may leave the
  // application in a state the next one inherits.
  ::testing::UnitTest::GetInstance()->listeners().Append(new guitest::TLeftoverCheck);
  return RUN_ALL_TESTS();
}
