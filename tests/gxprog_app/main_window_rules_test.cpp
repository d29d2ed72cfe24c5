// The main window's rules without the window: the saved bounds on the screens, the model
// pictures, the device server's log lines.
#include <gtest/gtest.h>

#include "uMainWindowRules.h"

TEST(MainWindowRules, SavedBoundsLieOnAScreenWhole) {
  const QList<QRect> two{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  struct TCase {
    std::array<int, 4> Saved;
    QRect Expected;
  } cases[] = {
      {{100, 50, 1200, 800}, QRect(100, 50, 1200, 800)},
      // On the second screen, pushed left to fit it.
      {{3000, 100, 1000, 700}, QRect(2200, 100, 1000, 700)},
      // A corner off every screen: the default place on the first one.
      {{-5000, 40, 1000, 700}, QRect(350, 150, 1000, 700)},
      // Too small or too large: the default size (at most the screen's).
      {{10, 10, 399, 299}, QRect(10, 10, 1050, 735)},
      {{10, 10, 400, 300}, QRect(10, 10, 400, 300)},
      {{2000, 0, 1281, 1025}, QRect(2000, 0, 1050, 735)},
      {{2000, 0, 1280, 1024}, QRect(1920, 0, 1280, 1024)},
      // Bottom right edge: moved as little as it takes.
      {{1800, 1000, 500, 400}, QRect(1420, 680, 500, 400)},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(FittedWindowRect(c.Saved, two), c.Expected) << c.Saved[0] << "," << c.Saved[1] << " " << c.Saved[2]
                                                          << "x" << c.Saved[3];
  EXPECT_EQ(FittedWindowRect({1, 2, 500, 400}, {}), QRect(350, 150, 1050, 735));
  // A screen smaller than the default size: the screen's.
  EXPECT_EQ(FittedWindowRect({0, 0, 2000, 2000}, {QRect(0, 0, 800, 600)}), QRect(0, 0, 800, 600));
}

TEST(MainWindowRules, ModelPicturesByTypeName) {
  const std::pair<const char *, QStringList> cases[] = {
      {"", {"imBlankDevice"}},
      {"ZKTeco F22", {"imF22"}},
      {"ZKTeco F18", {"imF18"}},
      {"ZKTeco SF10", {"imSF10"}},
      {"ZKTeco sf10t", {"imSF10T"}},
      {"ZKTeco SB101TC", {"imFace"}},
      {"ZKTeco PA10", {"imPalm"}},
      {"ZKTeco MA300", {"imMA300"}},
      {"ZKTeco SF50", {"imSF50"}},
      {"ZKTeco SF6P", {"imSF6P"}},
      {"Unknown", {}},
  };
  for (const auto &[type, names] : cases) EXPECT_EQ(ModelPictureNames(QString::fromUtf8(type)), names) << type;
  EXPECT_EQ(ShortTypeName(QStringLiteral("ZKTeco  F22 ")), QStringLiteral("F22"));
  EXPECT_EQ(ShortTypeName(QStringLiteral("F22")), QStringLiteral("F22"));
}

TEST(MainWindowRules, ServerLogLines) {
  EXPECT_EQ(ServerLogText(QStringLiteral("1@Сервер запущен")), QStringLiteral("Сервер запущен"));
  EXPECT_EQ(ServerLogText(QStringLiteral("2@Нет связи")), QStringLiteral("ERROR: Нет связи"));
  EXPECT_EQ(ServerLogText(QStringLiteral("1@")), QString());
  for (const char *bad : {"", "3@x", "1", "1@a@b", "@x", "12@x"})
    EXPECT_FALSE(ServerLogText(QString::fromUtf8(bad))) << bad;
  const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7));
  EXPECT_EQ(ServerLogFileName(QStringLiteral("/x/Log/"), at), QStringLiteral("/x/Log/GXServer_log_26_03_04_05_06_07.log"));
  EXPECT_EQ(ServerLogStamp(at, QLatin1Char('.')), QStringLiteral("26.03.04 05:06:07 > "));
  EXPECT_EQ(ServerLogStamp(at, QLatin1Char('/')), QStringLiteral("26/03/04 05:06:07 > "));
}
