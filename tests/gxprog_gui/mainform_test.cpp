// The main window: its controls and captions, the settings file and the two device lists.
#include "gxprog_fixture.h"

#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableView>
#include <QToolBox>
#include <QToolButton>

#include "inifile.h"

using namespace gxgui;

namespace {

class MainForm : public GXProgTest {};

TEST_F(MainForm, StartsWithBothListsAndItsControls) {
  TMainForm *f = Start();
  EXPECT_EQ(f->windowTitle(), QStringLiteral("Утилита настройки Gatrix - версия 1.0.0"));
  const std::pair<const char *, const char *> buttons[] = {{"btSettingsDevice", "  Прибор ▾"},
                                                           {"btConnectLan", "  Подключить"},
                                                           {"btDisconnectLan", "  Отключить"},
                                                           {"btSearchDevices", "  Поиск "},
                                                           {"btSettingPushServers", "  Web cервер "}};
  for (const auto &b : buttons)
    EXPECT_EQ(Find<QToolButton>(f, QLatin1String(b.first))->text(), QString::fromUtf8(b.second)) << b.first;
  EXPECT_FALSE(Find<QToolButton>(f, "btConnectLan")->isEnabled());
  EXPECT_FALSE(Find<QToolButton>(f, "btDisconnectLan")->isEnabled());
  auto *insp = Find<QToolBox>(f, "inspDeviceList");
  EXPECT_EQ(insp->itemText(0), QStringLiteral("Стандартное подключение"));
  EXPECT_EQ(insp->itemText(1), QStringLiteral("Подключение через Web"));
  EXPECT_EQ(insp->currentIndex(), 0);
  // Only "Прибор" is shown at first, in both lists.
  for (QTableView *g : {f->sgDeviceList(), f->sgDeviceListPush()}) {
    for (int c = 0; c < g->model()->columnCount(); ++c)
      EXPECT_EQ(g->isColumnHidden(c), g->model()->headerData(c, Qt::Horizontal).toString() != QStringLiteral("Прибор"));
  }
  EXPECT_EQ(f->DeviceGrid()->Cell(0, 0) + f->DeviceGrid()->Cell(1, 0) + f->DeviceGrid()->Cell(2, 0),
            QStringLiteral("ПриборIPТип"));
  EXPECT_EQ(f->VisibleModelPicture(), QStringLiteral("imBlankDevice"));
  EXPECT_EQ(f->StatusPanel(2)->text(), QStringLiteral(" Текущий прибор: нет подключения"));
  EXPECT_FALSE(Find<QWidget>(f, "pnlPUSHLog")->isVisible());
  // A new settings file holds [LAN] ChangeID = False.
  EXPECT_EQ(TIniFile(f->SettingsFileName()).ReadString("LAN", "ChangeID", "x"), QStringLiteral("0"));
  Settle(50);
  Screenshot(f, QStringLiteral("gxprog_main_idle.png"));
}

} // namespace
