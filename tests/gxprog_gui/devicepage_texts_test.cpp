// The device page's texts and the behaviours around them, against the emulated terminal: the
// captions as the installer reads them, what the overlay says while a terminal connects and while
// its keys are read, the key list's header sort, the key search's Enter, and the siren's stop.
#include "devicepage_fixture.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <atomic>

#include "busy_probe.h"
#include "zkwire.h"

using namespace pagetest;

namespace {

// A click in the middle of a header section, as the user sorts a list by it.
void ClickHeader(QHeaderView *aHeader, int aSection) {
  QTest::mouseClick(aHeader->viewport(), Qt::LeftButton, {},
                    QPoint(aHeader->sectionViewportPosition(aSection) + aHeader->sectionSize(aSection) / 2, aHeader->height() / 2));
}

// A terminal model that reports during its parameter read (as the driver's long steps do) and
// goes on only once the window has turned its events a few times after the report; its parameter
// read fails when told to.
class TConnectReportsF22 : public TZKDeviceF22 {
public:
  std::atomic<int> Ticks{0};
  bool FailParameters = false;
  bool ReadDeviceParameters() override {
    DoProgress(1, 1, 32, true, {});
    const int seen = Ticks.load();
    serverrun::WaitUntil([&] { return Ticks.load() > seen + 5; }, 60000, 5);
    return !FailParameters && TZKDeviceF22::ReadDeviceParameters();
  }
};

// A terminal model whose key read reports the read's own failures 17, 18 and 19 and goes on once
// the window has turned its events a few times after them.
class TReadReportsF22 : public TZKDeviceF22 {
public:
  std::atomic<int> Ticks{0};
  TBIOKeyList *ReadKeys(bool ReadFingers) override {
    for (int action : {17, 18, 19}) DoProgress(0, 0, action, true, {});
    const int seen = Ticks.load();
    serverrun::WaitUntil([&] { return Ticks.load() > seen + 5; }, 60000, 5);
    return TZKDeviceF22::ReadKeys(ReadFingers);
  }
};

// The standalone route does not carry the siren's stop: this model's stop is taken.
class TSirenF22 : public TZKDeviceF22 {
public:
  bool GetStopAlarm() override { return true; }
};

class PageTexts : public DevicePage {
protected:
  // A device of model T on the running emulator, bound to the page.
  template <class T> std::shared_ptr<T> Emulated() {
    auto d = std::make_shared<T>();
    d->SetProtocol(tpStandalone);
    d->SetDeviceID(3);
    d->AssignIPAddr(QStringLiteral("127.0.0.1"));
    d->SetPort(Emu->Port());
    PrepareDevice(*d);
    Device = d;
    return d;
  }

  void AddUsers(std::initializer_list<std::pair<int, const char *>> aUsers) {
    for (const auto &[id, name] : aUsers) {
      zkemu::TUser u;
      u.Uid = uint16_t(id);
      u.UserId = std::to_string(id);
      u.Name = name;
      Emu->Terminal().AddUser(u);
    }
  }

  QTreeWidget *List() { return C<QTreeWidget>("lstViewKey"); }
  QStringList Rows(int aColumn) {
    QStringList rows;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) rows << List()->topLevelItem(i)->text(aColumn);
    return rows;
  }
  QStringList Selected() {
    QStringList rows;
    for (QTreeWidgetItem *it : List()->selectedItems()) rows << it->text(0);
    return rows;
  }
  // The texts of the labels directly in aParent's layout, in their order.
  static QStringList LayoutTexts(QWidget *aParent) {
    QStringList out;
    QLayout *l = aParent->layout();
    for (int i = 0; l && i < l->count(); ++i) {
      QWidget *w = l->itemAt(i)->widget();
      if (auto *label = qobject_cast<QLabel *>(w))
        out << label->text();
      else if (w)
        out << QLatin1Char('[') + w->objectName() + QLatin1Char(']');
    }
    return out;
  }
};

} // namespace

// Captions as the installer reads them.
TEST_F(PageTexts, CaptionsReadAsTheInstallerKnowsThem) {
  // An MA300: the model of the external relay and the protected mode.
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", "MA300"));
  const struct {
    const char *Control;
    const char *Text;
  } buttons[] = {{"btTesmarOpen", "Разрешить режим внешнего управления"},
                 {"btTesmarClose", "Запретить режим внешнего управления"}};
  for (const auto &b : buttons) EXPECT_EQ(C<QPushButton>(b.Control)->text(), QString::fromUtf8(b.Text)) << b.Control;
  // The failed-attempt count stands inside its caption.
  EXPECT_EQ(LayoutTexts(C<QWidget>("pnlAlarmTryCount")),
            (QStringList{QString::fromUtf8("Вкл. сирену после "), "[edMaxFailedAccess]", QString::fromUtf8("попыток"),
                         "[btAlarmRead]", "[btAlarmWrite]"}));
  // The protected mode's key ID starts at 9999; the administrator's password is not shown.
  EXPECT_EQ(C<QLineEdit>("edZRID")->text(), "9999");
  EXPECT_EQ(C<QLineEdit>("edAdminPass")->text(), "");
  // The external relay's Wiegand rows: "Формат", "Тип OUT", "SiteCode" under "Wiegand".
  QStringList hard;
  for (QLabel *l : C<QWidget>("grpHard")->findChildren<QLabel *>()) hard << l->text();
  const int wiegand = int(hard.indexOf("Wiegand"));
  ASSERT_GE(wiegand, 0);
  EXPECT_EQ(hard.mid(wiegand, 5), (QStringList{"Wiegand", QString::fromUtf8("Формат"), "Тип OUT", "SiteCode", ""}));
  for (const char *invented : {"Бит на входе", "Формат входа", "Тип выхода", "Функция 3678", "Функция 3677",
                               "Функция 3212", "Wiegand: Формат"})
    EXPECT_FALSE(hard.contains(QString::fromUtf8(invented))) << invented;
  for (const char *edit : {"edWiegandFmt", "edExtWGInBitsCount", "edExtWiegandInFmt", "edWiegandOutType", "edWGOutputType", "edWGSiteCode", "edTesmar2", "edIs3677FunOn", "edIs3212FunOn"})
    EXPECT_TRUE(C<QLineEdit>(edit)) << edit;
  // The key's validity in its group.
  auto *validity = C<QGroupBox>("gbKeyValidity");
  EXPECT_EQ(validity->title(), QString::fromUtf8("  Сроки действия ключа  "));
  for (const char *inside : {"edStart", "edExpire", "dtStart", "dtExpire"})
    EXPECT_TRUE(validity->isAncestorOf(C<QWidget>(inside))) << inside;
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsSystem");
  EXPECT_FALSE(C<QWidget>("grpHard")->isHidden());
  Screenshot(Page.get(), QStringLiteral("devicepage_texts_tsSystem.png"));
  ShowTab("tsTesmar");
  Screenshot(Page.get(), QStringLiteral("devicepage_texts_tsTesmar.png"));
  ShowTab("tsService");
  Screenshot(Page.get(), QStringLiteral("devicepage_texts_tsService.png"));
  ShowTab("tsUsersMain");
  Screenshot(Page.get(), QStringLiteral("devicepage_texts_tsUsersMain.png"));
  ShowTab("tsDeviceMain");
  Screenshot(Page.get(), QStringLiteral("devicepage_texts_tsDeviceMain.png"));
}

// While a terminal connects, the overlay shows what the driver reports (a key step's text too),
// then the outcome at the bar's end before it goes: connected, or its parameters not read.
TEST_F(PageTexts, TheConnectionEndsWithItsOutcomeOnTheOverlay) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Page->Runner().OverlayDelayMs = 0;
  Page->resize(400, 300);
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    Page->SetCurrentDevice(nullptr);
    const std::shared_ptr<TConnectReportsF22> d = Emulated<TConnectReportsF22>();
    d->FailParameters = fail;
    QStringList seen;
    gxgui::TFreezeProbe probe;
    probe.FOnTick = [&] {
      ++d->Ticks;
      if (TBlurProgress *o = Page->Runner().Overlay(); o && (seen.isEmpty() || seen.last() != o->Text()))
        seen << o->Text();
    };
    QString last;
    int progress = -1, maximum = -1;
    // What the overlay shows while the page waits on the window's thread: the last such wait is
    // the moment the outcome stays on it.
    bool shot = false;
    Clock.OnSleep = [&](std::int64_t) {
      if (!pagetest::THookedClock::OnWindowThread()) return;
      if (TBlurProgress *o = Page->Runner().Overlay()) {
        last = o->Text();
        progress = o->Progress();
        maximum = o->ProgressBar()->maximum();
        if (!fail && !shot && last == QString::fromUtf8("Прибор Прибор 3 подключен")) {
          Screenshot(Page.get(), QStringLiteral("devicepage_connected_overlay.png"));
          shot = true;
        }
      }
    };
    Page->SetCurrentDevice(d);
    EXPECT_EQ(Page->ConnectAndInitDevice(true), !fail);
    Clock.OnSleep = nullptr;
    EXPECT_TRUE(seen.contains(QString::fromUtf8("Запись нового окна времени!"))) << seen.join('|').toStdString();
    EXPECT_EQ(last, fail ? QString::fromUtf8("Не удалось подключиться к прибору Прибор 3")
                         : QString::fromUtf8("Прибор Прибор 3 подключен"));
    EXPECT_EQ(progress, 1);
    EXPECT_EQ(maximum, 1);
    EXPECT_FALSE(d->OnProgress);
    EXPECT_FALSE(Page->Runner().Overlay());
  }
}

// The key read's reports are its failures, told in a message each after the read; the overlay
// goes on showing the read, never the key write's texts those numbers have there.
TEST_F(PageTexts, ReadingKeysShowsNoKeyWriteTexts) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  AddUsers({{1, "Key1"}});
  const std::shared_ptr<TReadReportsF22> d = Emulated<TReadReportsF22>();
  Page->Runner().OverlayDelayMs = 0;
  Page->resize(400, 300);
  ASSERT_TRUE(BindAndConnect());
  QStringList seen;
  gxgui::TFreezeProbe probe;
  probe.FOnTick = [&] {
    ++d->Ticks;
    if (TBlurProgress *o = Page->Runner().Overlay(); o && (seen.isEmpty() || seen.last() != o->Text())) seen << o->Text();
  };
  for (int i = 0; i < 3; ++i) Expect(true);
  Click("btReadKeyFull");
  EXPECT_EQ(seen, QStringList{QString::fromUtf8("Чтение ключей из прибора")});
  ASSERT_EQ(FAsked.size(), 3);
  EXPECT_EQ(FAsked[0].Text, QString::fromUtf8("Ошибка чтения отпечатков из прибора"));
  EXPECT_EQ(FAsked[1].Text, QString::fromUtf8("Ошибка чтения ключей из прибора"));
  EXPECT_EQ(FAsked[2].Text, QString::fromUtf8("В приборе нет ключей"));
  // The keys the terminal holds are listed all the same.
  EXPECT_EQ(Rows(0), QStringList{"0001 Key1"});
}

// A click on a column header sorts the key list by it and marks the header; the same header
// again reverses the order. A rebuilt list starts sorted by the first column again.
TEST_F(PageTexts, TheKeyListSortsByAHeaderClick) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  AddUsers({{1, "Boris"}, {2, "Anna"}, {3, "Viktor"}});
  Emu->Terminal().SetVerifyMode(2, 132);
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  Device->SetDataSetIsSynchronized(true);
  ShowTab("tsUsersMain");
  QHeaderView *header = List()->header();
  const auto clickHeader = [header](int aSection) { ClickHeader(header, aSection); };
  EXPECT_EQ(Rows(0), (QStringList{"0001 Boris", "0002 Anna", "0003 Viktor"}));
  EXPECT_TRUE(header->isSortIndicatorShown());
  EXPECT_EQ(header->sortIndicatorSection(), 0);
  const QString card = Rows(1).at(1);
  ASSERT_NE(card, Rows(1).at(0));
  clickHeader(1);
  EXPECT_EQ(header->sortIndicatorSection(), 1);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  QStringList types = Rows(1);
  EXPECT_TRUE(std::is_sorted(types.begin(), types.end(),
                             [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; }));
  clickHeader(1);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  types = Rows(1);
  EXPECT_TRUE(std::is_sorted(types.begin(), types.end(),
                             [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) > 0; }));
  clickHeader(0);
  EXPECT_EQ(Rows(0), (QStringList{"0001 Boris", "0002 Anna", "0003 Viktor"}));
  clickHeader(0);
  EXPECT_EQ(Rows(0), (QStringList{"0003 Viktor", "0002 Anna", "0001 Boris"}));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  Screenshot(Page.get(), QStringLiteral("devicepage_keylist_sorted.png"));
  // Read again: sorted by the first column, ascending, and the header still answers.
  Click("btReadKeyFull");
  EXPECT_EQ(Rows(0), (QStringList{"0001 Boris", "0002 Anna", "0003 Viktor"}));
  EXPECT_EQ(header->sortIndicatorSection(), 0);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  clickHeader(0);
  EXPECT_EQ(Rows(0).first(), "0003 Viktor");
}

// Enter in a search field runs a search that is not blank again; a synchronisation of the keys on
// entering the tab applies the search to the list it read.
TEST_F(PageTexts, EnterAndASynchronisationRunTheSearchAgain) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  AddUsers({{1, "Boris"}, {2, "Anna"}, {12, "Viktor"}});
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  auto *id = C<QLineEdit>("edKeyID");
  auto *name = C<QLineEdit>("edKeyName");
  id->setText("12");
  List()->clearSelection();
  QTest::keyClick(id, Qt::Key_Return);
  EXPECT_EQ(Selected(), QStringList{"0012 Viktor"});
  id->clear();
  name->setText(QStringLiteral("aN"));
  List()->clearSelection();
  QTest::keyClick(name, Qt::Key_Enter);
  EXPECT_EQ(Selected(), QStringList{"0002 Anna"});
  // A blank search is not run again: the selection stays.
  name->setText("  ");
  QTest::keyClick(name, Qt::Key_Return);
  EXPECT_EQ(Selected(), QStringList{"0002 Anna"});
  // The keys not known to be synchronised: entering the tab offers it; Yes reads them and the
  // search by ID picks its key in the list read.
  name->clear();
  id->setText("1");
  ShowTab("tsLogsMain");
  Emu->Terminal().AddUser([] {
    zkemu::TUser u;
    u.Uid = 13;
    u.UserId = "13";
    u.Name = "Galina";
    return u;
  }());
  Device->SetDataSetIsSynchronized(false);
  List()->clearSelection();
  Expect(true); // "ВНИМАНИЕ! Необходимо провести синхронизацию ключей! Синхронизировать?"
  ShowTab("tsUsersMain");
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("ВНИМАНИЕ! Необходимо провести синхронизацию ключей! Синхронизировать?"));
  EXPECT_EQ(List()->topLevelItemCount(), 4);
  EXPECT_EQ(Selected(), QStringList{"0001 Boris"});
}

// "ВЫКЛЮЧИТЬ СИРЕНУ": once the terminal took the stop, the siren's delay ("Пауза до вкл сирены")
// is read again from the terminal.
TEST_F(PageTexts, StoppingTheSirenReadsItsDelayAgain) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Emu->Terminal().SetOption("DoorSensorTimeout", "4");
  Emulated<TSirenF22>();
  ASSERT_TRUE(BindAndConnect());
  ASSERT_FALSE(C<QWidget>("btStopAlarm")->isHidden());
  ASSERT_EQ(C<QLineEdit>("edBlockTime")->text(), "4");
  // The terminal's value changes behind the window.
  Emu->Terminal().SetOption("DoorSensorTimeout", "11");
  Click("btStopAlarm");
  EXPECT_EQ(C<QLineEdit>("edBlockTime")->text(), "11");
}

// Sorted by a column whose texts repeat ("Активный"), the rows of one text keep the order they
// had, both ways.
TEST_F(PageTexts, RowsOfEqualTextKeepTheirOrderWhenSorted) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  for (int id = 1; id <= 6; ++id) {
    zkemu::TUser u;
    u.Uid = uint16_t(id);
    u.UserId = std::to_string(id);
    u.Name = id % 2 ? "key" + std::to_string(id) : "KEY" + std::to_string(id);
    u.Privilege = id % 3 == 0 ? 1 : 0; // keys 3 and 6 disabled
    Emu->Terminal().AddUser(u);
  }
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  Device->SetDataSetIsSynchronized(true);
  ShowTab("tsUsersMain");
  QHeaderView *header = List()->header();
  const auto clickHeader = [header](int aSection) { ClickHeader(header, aSection); };
  ASSERT_EQ(Rows(0), (QStringList{"0001 key1", "0002 KEY2", "0003 key3", "0004 KEY4", "0005 key5", "0006 KEY6"}));
  clickHeader(2);
  ASSERT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  EXPECT_EQ(Rows(0), (QStringList{"0001 key1", "0002 KEY2", "0004 KEY4", "0005 key5", "0003 key3", "0006 KEY6"}));
  clickHeader(2);
  EXPECT_EQ(Rows(0), (QStringList{"0003 key3", "0006 KEY6", "0001 key1", "0002 KEY2", "0004 KEY4", "0005 key5"}));
  Screenshot(Page.get(), QStringLiteral("devicepage_keylist_sorted_by_active.png"));
}
