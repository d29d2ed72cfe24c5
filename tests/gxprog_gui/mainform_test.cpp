// The main window: its controls and captions, the settings file and the two device lists.
#include "gxprog_fixture.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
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

// A saved window geometry is used only where it lies on a screen; what is written back at the end
// is where the window stood.
TEST_F(MainForm, SavedGeometryIsUsedOnlyWhereItLiesOnAScreen) {
  const QRect hd(0, 0, 1920, 1080), right(1920, 0, 1920, 1080), small(0, 0, 1024, 600);
  const struct {
    const char *Saved;
    QList<QRect> Screens;
    QRect Placed;
  } cases[] = {
      {"Left=400\r\nTop=200\r\nWidth=900\r\nHeight=600", {hd}, QRect(400, 200, 900, 600)},
      {"Top=-99999", {hd}, QRect(350, 150, 1050, 735)},
      {"Width=99999999", {hd}, QRect(350, 150, 1050, 735)},
      {"Height=-5", {hd}, QRect(350, 150, 1050, 735)},
      {"Left=2147483648", {hd}, QRect(350, 150, 1050, 735)},
      {"Width=399\r\nHeight=299", {hd}, QRect(350, 150, 1050, 735)},
      {"Width=600\r\nHeight=400", {hd}, QRect(350, 150, 600, 400)},
      // Saved on a second monitor: used while it is there, not once it is unplugged.
      {"Left=2500\r\nTop=100\r\nWidth=1000\r\nHeight=700", {hd, right}, QRect(2500, 100, 1000, 700)},
      {"Left=2500\r\nTop=100\r\nWidth=1000\r\nHeight=700", {hd}, QRect(350, 150, 1000, 700)},
      // Partly off the screen: moved onto it; bigger than the screen: the screen's size.
      {"Left=1500\r\nTop=600", {hd}, QRect(870, 345, 1050, 735)},
      {"Left=1919\r\nTop=1079", {hd}, QRect(870, 345, 1050, 735)},
      {"Left=100\r\nTop=100", {small}, QRect(0, 0, 1024, 600)},
  };
  const auto text = [](const QRect &r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
  };
  for (const auto &c : cases) {
    WriteFile("GXProg.ini", QStringLiteral("[MAINFORM]\r\n") + QString::fromLatin1(c.Saved) + QStringLiteral("\r\n"));
    TMainForm *f = Start({}, false);
    const QList<QRect> screens = c.Screens;
    f->ScreenAreas = [screens] { return screens; };
    f->show();
    ASSERT_TRUE(WaitFor([f] { return f->isVisible(); }));
    EXPECT_EQ(text(QRect(f->pos(), f->size())), text(c.Placed)) << c.Saved;
    FForm.reset();
    TIniFile ini(Path("GXProg.ini"));
    const QString mf = QStringLiteral("MAINFORM");
    EXPECT_EQ(text(QRect(ini.ReadInteger(mf, "Left", -1), ini.ReadInteger(mf, "Top", -1),
                         ini.ReadInteger(mf, "Width", -1), ini.ReadInteger(mf, "Height", -1))),
              text(c.Placed))
        << c.Saved;
  }
  // Never shown, the window still writes back only bounds that lie on a screen.
  WriteFile("GXProg.ini", QStringLiteral("[MAINFORM]\r\nTop=-99999\r\nWidth=99999999\r\n"));
  Start({}, false);
  FForm.reset();
  EXPECT_EQ(TIniFile(Path("GXProg.ini")).ReadInteger("MAINFORM", "Top", 0), 150);
  EXPECT_EQ(TIniFile(Path("GXProg.ini")).ReadInteger("MAINFORM", "Width", 0), 1050);
}

// A settings file without a column's key shows the column as a first start does (only "Прибор"
// in both lists); a key that is there decides for its column alone.
TEST_F(MainForm, ColumnsWithoutTheirKeysShowOnlyTheName) {
  struct TCase {
    const char *Keys;
    QStringList Shown, ShownPush;
  } cases[] = {
      {"", {"Прибор"}, {"Прибор"}},
      {"FieldIPVisible=1\r\nFieldIDVisiblePush=1\r\n", {"Прибор", "IP"}, {"Прибор", "ID"}},
      {"FieldNameVisible=0\r\nFieldTypeVisible=1\r\nFieldTypeVisiblePush=1\r\n", {"Тип"}, {"Прибор", "Тип"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Keys);
    WriteFile("GXProg.ini", QStringLiteral("[MAINFORM]\r\nWidth=1000\r\n[DEVICES]\r\n") + QString::fromUtf8(c.Keys));
    TMainForm *f = Start();
    const auto shown = [](QTableView *aGrid) {
      QStringList r;
      for (int col = 0; col < aGrid->model()->columnCount(); ++col)
        if (!aGrid->isColumnHidden(col)) r << aGrid->model()->headerData(col, Qt::Horizontal).toString();
      r.sort();
      return r;
    };
    QStringList want = c.Shown, wantPush = c.ShownPush;
    want.sort();
    wantPush.sort();
    EXPECT_EQ(shown(f->sgDeviceList()), want);
    EXPECT_EQ(shown(f->sgDeviceListPush()), wantPush);
    FForm.reset();
    QFile::remove(Path("GXProg.ini"));
  }
}

} // namespace

// The saved bounds place the window once, on the desktop's own screens unless told otherwise: the
// user's later move survives hiding and showing the window, and is what closing saves.
TEST_F(MainForm, SavedBoundsPlaceTheWindowOnceAndAMoveIsWhatIsSaved) {
  {
    // Unless told otherwise, the window takes the desktop's screens as they are.
    TMainForm plain(HomeFolder(), {}, TqvkClock::System());
    QList<QRect> desktop;
    for (QScreen *s : QGuiApplication::screens()) desktop << s->availableGeometry();
    ASSERT_FALSE(desktop.isEmpty());
    ASSERT_TRUE(plain.ScreenAreas);
    EXPECT_EQ(plain.ScreenAreas(), desktop);
  }
  WriteFile("GXProg.ini", QStringLiteral("[MAINFORM]\r\nLeft=400\r\nTop=200\r\nWidth=900\r\nHeight=600\r\n"));
  TMainForm *f = Start({}, false);
  f->show();
  ASSERT_TRUE(WaitFor([f] { return f->isVisible(); }));
  EXPECT_EQ(QRect(f->pos(), f->size()), QRect(400, 200, 900, 600));
  f->resize(800, 500);
  f->move(500, 300);
  f->hide();
  f->show();
  ASSERT_TRUE(WaitFor([f] { return f->isVisible(); }));
  EXPECT_EQ(QRect(f->pos(), f->size()), QRect(500, 300, 800, 500));
  FForm.reset();
  TIniFile ini(Path("GXProg.ini"));
  const QString mf = QStringLiteral("MAINFORM");
  EXPECT_EQ(QRect(ini.ReadInteger(mf, "Left", -1), ini.ReadInteger(mf, "Top", -1), ini.ReadInteger(mf, "Width", -1),
                  ini.ReadInteger(mf, "Height", -1)),
            QRect(500, 300, 800, 500));
}
