// The utility's windows need one application object for the whole run; they are drawn offscreen,
// in the Fusion style, with the Russian locale and Qt's own Russian texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>

#include <cstdlib>

#include "guitest.h"
#include "uWindowSeam.h"

namespace {

// No test leaves the window seam answered by a fixture that is gone.
class TWindowSeamCheck : public ::testing::EmptyTestEventListener {
public:
  void OnTestEnd(const ::testing::TestInfo &) override {
    EXPECT_FALSE(TWindowSeam::HasHandler()) << "the window seam left answered";
  }
};

} // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  QTranslator qt;
  if (qt.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
              QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qt);
  ::testing::InitGoogleTest(&argc, argv);
  // The suite runs as one process, in any order (--gtest_shuffle): no test may leave the
  // application in a state the next one inherits.
  ::testing::UnitTest::GetInstance()->listeners().Append(new guitest::TLeftoverCheck);
  ::testing::UnitTest::GetInstance()->listeners().Append(new TWindowSeamCheck);
  return RUN_ALL_TESTS();
}
