// The access tab's key details, key list menu and progress against the emulated terminals: what the
// details show of the selected key, the view styles of the list, deleting and re-reading one key
// from the menu, and the driver's progress on the busy overlay during an import.
#include "devicepage_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "uBusyOverlay.h"
#include "uKeyEditor.h"
#include "uKeyListView.h"
#include "ZKTecoDeviceUnt_Keys.h"
#include "uChecksums.h"
#include "uBusyRunner.h"

using namespace pagetest;

namespace {

QString U(const char *aText) { return QString::fromUtf8(aText); }

class AccessDetails : public DevicePage {
protected:
  QTreeWidget *List() { return C<QTreeWidget>("lstViewKey"); }
  QString Text(const char *aEdit) { return C<QLineEdit>(aEdit)->text(); }
  QLabel *Label(const char *aName) { return C<QLabel>(aName); }
  bool Shown(const char *aName) { return !C<QWidget>(aName)->isHidden(); }
  bool On(const char *aName) { return C<QWidget>(aName)->isEnabled(); }

  // Key aPin ("Key" + aPin) with a password, as the push terminal gives it to the server.
  static pushemu::TPushUser PushKey(const std::string &aPin, const std::string &aVerify) {
    pushemu::TPushUser u;
    u.Pin = aPin;
    u.Name = "Key" + aPin;
    u.Password = "7070";
    u.Verify = aVerify;
    return u;
  }

  static constexpr uint32_t cWiegandCode = 305419896;
  // Key aID written again through the editor's save with a Wiegand code (and aOwner as its name,
  // when given); true when the save says it went.
  bool SaveWithWiegandCode(int aID, const QString &aOwner = QString()) {
    std::unique_ptr<TBIOKey> key = Device->KeysCash()->GetValue(aID);
    auto *k2 = qobject_cast<TZKKey2 *>(key.get());
    if (!k2) return false;
    if (!aOwner.isEmpty()) key->SetOwner(aOwner);
    k2->SetWiegandCode(cWiegandCode);
    TfmUser editor(Page.get(), true, Clock);
    editor.SetFormMode(fmEdit);
    editor.CurrentDevice = Device.get();
    editor.Key = key.get();
    return Access()->SaveUserKey(&editor);
  }

  // A connected F22 with key 1 (card, password and a finger: "КАРТА + ПАРОЛЬ + ПАЛЕЦ", window 1)
  // and key 2 (password only), read into the list.
  void ConnectF22() {
    ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
    zkemu::TUser one;
    one.Uid = 1;
    one.UserId = "1";
    one.Name = "Key1";
    one.Password = "4321";
    one.Card = 5100051;
    Emu->Terminal().AddUser(one);
    Emu->Terminal().AddTemplate({1, 0, 1, std::string(480, '\x5A')});
    Emu->Terminal().SetUserTz(1, {1, {1, 0, 0}});
    Emu->Terminal().SetVerifyMode(1, 140);
    zkemu::TUser two;
    two.Uid = 2;
    two.UserId = "2";
    two.Name = "Key2";
    two.Password = "2222";
    Emu->Terminal().AddUser(two);
    Emu->Terminal().SetVerifyMode(2, 131);
    ASSERT_TRUE(BindAndConnect());
    Click("btReadKeyFull");
    ASSERT_NO_FATAL_FAILURE(ShowAccess(2));
  }

  // The access tab in front, its keys known to be synchronized.
  void ShowAccess(int aKeys) {
    Device->SetDataSetIsSynchronized(true);
    ShowTab("tsUsersMain");
    ASSERT_EQ(List()->topLevelItemCount(), aKeys);
  }

  void Focus(int aRow) { List()->setCurrentItem(List()->topLevelItem(aRow)); }

  QMenu *Menu(const char *aName) { return Page->findChild<QMenu *>(QString::fromLatin1(aName)); }
  QAction *Item(QMenu *aMenu, const char *aName) { return aMenu->findChild<QAction *>(QString::fromLatin1(aName)); }
  // The menu as the user opens it (its opening rule runs), then closed again.
  void Open(QMenu *aMenu) { emit aMenu->aboutToShow(); }

  // The page with the open menu drawn where it pops up.
  void ShotWithMenu(QMenu *aMenu, const QPoint &aAt, const QString &aName) {
    aMenu->popup(aAt);
    ASSERT_TRUE(WaitFor([aMenu] { return aMenu->isVisible(); }));
    QPixmap shot = Page->grab();
    QPainter p(&shot);
    p.drawPixmap(aMenu->pos() - Page->mapToGlobal(QPoint(0, 0)), aMenu->grab());
    p.end();
    QDir().mkpath(guitest::ScreenshotDir());
    shot.save(guitest::ScreenshotDir() + QLatin1Char('/') + aName);
    aMenu->hide();
  }
};

} // namespace

// The details of a key of the standalone F22: its type, PIN, card, the finger's template length
// and its window by name; what the type does not use stays empty and greyed; no Wiegand code.
TEST_F(AccessDetails, StandaloneKeyShowsTypeWindowsAndTemplateLengths) {
  ASSERT_NO_FATAL_FAILURE(ConnectF22());
  Focus(0);
  const std::unique_ptr<TBIOKey> key = Device->KeysCash()->GetValue(1);
  ASSERT_TRUE(key);
  ASSERT_FALSE(key->Finger().isEmpty());
  EXPECT_EQ(Label("lbIdentType")->text(), U("КАРТА + ПАРОЛЬ + ПАЛЕЦ"));
  EXPECT_EQ(Text("edPIN"), "4321");
  EXPECT_EQ(Text("edCard"), "5100051");
  EXPECT_EQ(Text("edHex"), OneWireCodeText(5100051));
  EXPECT_EQ(Text("edFingerLength"), QString::number(key->Finger().size()));
  EXPECT_TRUE(On("lbFingLen"));
  for (const char *n : {"edFaceLength", "edPalmLength"}) {
    EXPECT_TRUE(Text(n).isEmpty()) << n;
    EXPECT_FALSE(On(n)) << n;
  }
  EXPECT_FALSE(On("lbFaceLen"));
  EXPECT_EQ(Label("sh1")->text(), U("Всегда"));
  for (const char *n : {"sh1", "sh2", "sh3"}) EXPECT_TRUE(Shown(n)) << n;
  // The key class has three window slots: no fourth line.
  EXPECT_FALSE(Shown("sh4"));
  EXPECT_FALSE(Shown("edWiegandCode"));
  EXPECT_FALSE(Shown("lbWiegandCode"));
  Screenshot(Page.get(), QStringLiteral("devicepage_access_key_f22.png"));

  // A password key: no card, no finger.
  Focus(1);
  EXPECT_EQ(Label("lbIdentType")->text(), U("ПАРОЛЬ"));
  EXPECT_EQ(Text("edPIN"), "2222");
  for (const char *n : {"edCard", "edHex", "edFingerLength"}) {
    EXPECT_TRUE(Text(n).isEmpty()) << n;
    EXPECT_FALSE(On(n)) << n;
  }
  EXPECT_FALSE(On("lbCard"));
  EXPECT_FALSE(On("lbHex"));

  // Nothing selected: a blank key of any identification type, without dates.
  List()->clearSelection();
  EXPECT_EQ(Label("lbIdentType")->text(), U("ЛЮБОЙ"));
  for (const char *n : {"edPIN", "edCard", "edHex", "edFingerLength", "edStart", "edExpire"})
    EXPECT_TRUE(Text(n).isEmpty()) << n;
  EXPECT_TRUE(On("edPIN"));
  EXPECT_TRUE(On("edCard"));
}

// On the push SF10T a written key has a Wiegand code: the details show it, and its menu shows it
// as the 1-Wire hex code, as the number again, and copies it.
TEST_F(AccessDetails, PushKeyShowsItsWiegandCodeAndItsMenu) {
  ASSERT_NO_FATAL_FAILURE(StartPush("GXDETAIL0001", 14, "VeskGX SF10T"));
  pushemu::TPushTerminalEmulator &terminal = *FTerminals.back();
  pushemu::TPushUser u = PushKey("7", "4");
  u.Card = "7000007";
  terminal.AddUser(u, true);
  ASSERT_TRUE(WaitFor([&] { return terminal.PendingUploads() == 0; }));
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  ASSERT_NO_FATAL_FAILURE(ShowAccess(1));
  Focus(0);
  // Written again through the editor's save, the key gets its Wiegand code.
  ASSERT_TRUE(SaveWithWiegandCode(7, QStringLiteral("Key7 new")));
  ASSERT_TRUE(WaitFor([&] {
    for (const pushemu::TPushUser &t : terminal.Users())
      if (t.Pin == "7") return t.Name == "Key7 new";
    return false;
  }));
  const QString code = QString::number(cWiegandCode);
  EXPECT_EQ(Text("edWiegandCode"), code);
  EXPECT_TRUE(Shown("edWiegandCode"));
  EXPECT_TRUE(Shown("lbWiegandCode"));
  EXPECT_EQ(Text("edCard"), "7000007");
  EXPECT_EQ(Label("sh1")->text().isEmpty(), false);
  Screenshot(Page.get(), QStringLiteral("devicepage_access_key_sf10t.png"));

  QMenu *menu = Menu("pmHEX_DEC");
  ASSERT_TRUE(menu);
  Open(menu);
  EXPECT_TRUE(Item(menu, "miShowHEX")->isEnabled());
  EXPECT_FALSE(Item(menu, "miShowDEC")->isEnabled());
  EXPECT_TRUE(Item(menu, "miCopyWC")->isEnabled());
  Item(menu, "miShowHEX")->trigger();
  EXPECT_EQ(Text("edWiegandCode"), OneWireCodeText(cWiegandCode));
  Open(menu);
  EXPECT_FALSE(Item(menu, "miShowHEX")->isEnabled());
  EXPECT_TRUE(Item(menu, "miShowDEC")->isEnabled());
  Item(menu, "miShowDEC")->trigger();
  EXPECT_EQ(Text("edWiegandCode"), code);
  Item(menu, "miCopyWC")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), code);

  // Nothing selected: no code, and the menu offers nothing.
  List()->clearSelection();
  EXPECT_FALSE(Shown("edWiegandCode"));
  Open(menu);
  for (const char *n : {"miShowHEX", "miShowDEC", "miCopyWC"}) EXPECT_FALSE(Item(menu, n)->isEnabled()) << n;
}

// The buttons under the key details stay where they are whichever key is selected: a key with a
// Wiegand code (its row shown), one without (the row hidden), none, and several selected for a
// mass edit (its "Сохранить" and "Отмена" shown). A click aimed at "Править" never lands on
// another button.
TEST_F(AccessDetails, ButtonsKeepTheirPlacesWhateverKeyIsSelected) {
  ASSERT_NO_FATAL_FAILURE(StartPush("GXDETAIL0002", 15, "VeskGX SF10T"));
  pushemu::TPushTerminalEmulator &terminal = *FTerminals.back();
  for (const char *pin : {"7", "8"}) terminal.AddUser(PushKey(pin, "3"), true);
  ASSERT_TRUE(WaitFor([&] { return terminal.PendingUploads() == 0; }));
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  ASSERT_NO_FATAL_FAILURE(ShowAccess(2));
  const auto keyRow = [&](int aID) {
    for (int i = 0; i < List()->topLevelItemCount(); ++i)
      if (List()->topLevelItem(i)->text(0).startsWith(QStringLiteral("%1 ").arg(aID, 4, 10, QLatin1Char('0')))) return i;
    return -1;
  };
  // Key 7 gets a Wiegand code through the editor's save (opened on its row); key 8 has none.
  Focus(keyRow(7));
  ASSERT_TRUE(SaveWithWiegandCode(7));
  ASSERT_EQ(List()->topLevelItemCount(), 2);

  const char *const buttons[] = {"btAddKey",     "btChangeKey",    "btDeleteKey",    "btDeleteAllUsers", "btReadKeyFull",
                                 "btSyncCache",  "AdvGlowButton1", "AdvGlowButton2", "btAccess"};
  const auto places = [&] {
    QCoreApplication::processEvents();
    QList<QRect> rects;
    for (const char *name : buttons) {
      auto *w = C<QWidget>(name);
      rects << QRect(w->mapTo(Page.get(), QPoint(0, 0)), w->size());
    }
    return rects;
  };
  List()->clearSelection();
  Focus(keyRow(8));
  ASSERT_FALSE(Shown("edWiegandCode"));
  const QList<QRect> without = places();
  Screenshot(Page.get(), QStringLiteral("devicepage_access_buttons_key_without_wiegand.png"));
  List()->clearSelection();
  Focus(keyRow(7));
  ASSERT_TRUE(Shown("edWiegandCode")) << "key 7 shows no Wiegand code";
  EXPECT_EQ(Text("edWiegandCode"), QStringLiteral("305419896"));
  const QList<QRect> with = places();
  Screenshot(Page.get(), QStringLiteral("devicepage_access_buttons_key_with_wiegand.png"));
  List()->clearSelection();
  const QList<QRect> none = places();
  for (int i = 0; i < int(std::size(buttons)); ++i) {
    EXPECT_EQ(with[i], without[i]) << buttons[i];
    EXPECT_EQ(none[i], without[i]) << buttons[i];
  }
  // Both keys selected and "Править": the mass edit's buttons come up, the others stay.
  List()->selectAll();
  Expect(true); // "Выделено несколько ключей..."
  Click("btChangeKey");
  ASSERT_TRUE(Shown("btnSaveMultiEdit"));
  const QList<QRect> multi = places();
  Screenshot(Page.get(), QStringLiteral("devicepage_access_buttons_mass_edit.png"));
  for (int i = 0; i < int(std::size(buttons)); ++i) EXPECT_EQ(multi[i], without[i]) << buttons[i];
  Click("btnCancelMultiEdit");
}

// The key list's menu: the view styles, each offered only from the other; deleting and reading
// again follow the selection; the rows are coloured by the key's identification type.
TEST_F(AccessDetails, KeyListMenuViewStylesAndRowColours) {
  ASSERT_NO_FATAL_FAILURE(ConnectF22());
  EXPECT_EQ(List()->topLevelItem(0)->foreground(0).color(), Qt::blue); // a combination
  EXPECT_EQ(List()->topLevelItem(1)->foreground(0).color(), QColor(0x80, 0x00, 0x00)); // password
  QMenu *menu = Menu("pmViewKey");
  ASSERT_TRUE(menu);
  List()->clearSelection();
  List()->setCurrentItem(nullptr);
  Open(menu);
  EXPECT_TRUE(Item(menu, "miList")->isEnabled());
  EXPECT_FALSE(Item(menu, "miTable")->isEnabled());
  EXPECT_FALSE(Item(menu, "miSyncKey")->isEnabled());
  EXPECT_FALSE(Item(menu, "miDeleteKey")->isEnabled());
  Focus(1);
  Open(menu);
  EXPECT_TRUE(Item(menu, "miSyncKey")->isEnabled());
  EXPECT_TRUE(Item(menu, "miDeleteKey")->isEnabled());
  ShotWithMenu(menu, List()->viewport()->mapToGlobal(QPoint(40, 30)), QStringLiteral("devicepage_access_key_menu.png"));

  Item(menu, "miList")->trigger();
  EXPECT_TRUE(List()->header()->isHidden());
  EXPECT_TRUE(List()->isColumnHidden(1));
  EXPECT_TRUE(List()->isColumnHidden(2));
  Open(menu);
  EXPECT_FALSE(Item(menu, "miList")->isEnabled());
  EXPECT_TRUE(Item(menu, "miTable")->isEnabled());
  Item(menu, "miTable")->trigger();
  EXPECT_FALSE(List()->header()->isHidden());
  EXPECT_FALSE(List()->isColumnHidden(2));
  EXPECT_EQ(List()->header()->sortIndicatorSection(), 0);

  // "Удалить ключ" deletes the focused key from the terminal.
  Expect(true); // "Удалить выделенный ключ?"
  Item(menu, "miDeleteKey")->trigger();
  EXPECT_EQ(FAsked.last().Text, U("Удалить выделенный ключ?"));
  EXPECT_FALSE(Emu->Terminal().FindUser("2").has_value());
  ASSERT_EQ(List()->topLevelItemCount(), 1);

  // A right click on the rows opens the menu.
  RightClick(List(), QPoint(40, 10));
  EXPECT_TRUE(menu->isVisible());
  menu->close();
  // A list nobody lets delete offers no deletion.
  TKeyListView bare(nullptr);
  QMenu *bareMenu = bare.findChild<QMenu *>(QStringLiteral("pmViewKey"));
  ASSERT_TRUE(bareMenu);
  emit bareMenu->aboutToShow();
  EXPECT_FALSE(Item(bareMenu, "miDeleteKey")->isEnabled());
}

// "Считать ключ с прибора": the key as the terminal has it now; a read the terminal refuses is
// said so, and the list keeps what the cache holds.
TEST_F(AccessDetails, OneKeyIsReadAgainOrTheFailureIsTold) {
  ASSERT_NO_FATAL_FAILURE(ConnectF22());
  zkemu::TUser renamed = *Emu->Terminal().FindUser("2");
  renamed.Name = "Renamed";
  Emu->Terminal().AddUser(renamed);
  ASSERT_EQ(Emu->Terminal().FindUser("2")->Name, "Renamed");
  Focus(1);
  QMenu *menu = Menu("pmViewKey");
  Expect(true); // "Считать выделенный ключ с прибора?"
  Expect(true); // the result
  Item(menu, "miSyncKey")->trigger();
  EXPECT_EQ(FAsked.first().Text, U("Считать выделенный ключ с прибора?"));
  EXPECT_EQ(FAsked.first().Caption, U("Синхронизация ключа"));
  EXPECT_EQ(LastText(), U("Ключ синхронизирован!"));
  ASSERT_TRUE(List()->currentItem());
  EXPECT_EQ(List()->currentItem()->text(0), "0002 Renamed");
  EXPECT_EQ(List()->selectedItems().size(), 1);

  // No: nothing is read.
  Expect(false);
  Item(menu, "miSyncKey")->trigger();
  EXPECT_EQ(FAsked.size(), 3);

  // A key the terminal does not have (deleted at the terminal since it was read): nothing read.
  std::unique_ptr<TBIOKey> gone = Device->KeysCash()->GetValue(2);
  gone->SetID(5);
  gone->SetOwner(QStringLiteral("Gone"));
  Device->KeysCash()->SetValue(5, gone.get());
  emit C<QComboBox>("cmbKeyTypeFilter")->activated(0); // "Все" chosen again: the list from the cache
  ASSERT_EQ(List()->topLevelItemCount(), 3);
  Focus(2);
  ASSERT_EQ(List()->currentItem()->text(0), "0005 Gone");
  FAsked.clear();
  Expect(true);
  Expect(true);
  Item(menu, "miSyncKey")->trigger();
  EXPECT_EQ(LastText(), U("Не удалось считать ключ ID:5 с прибора!"));
  EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtWarning);
  EXPECT_FALSE(Emu->Terminal().FindUser("5").has_value());
  ASSERT_EQ(List()->topLevelItemCount(), 3);
  EXPECT_EQ(List()->topLevelItem(2)->text(0), "0005 Gone");
}

// The import runs under the busy overlay with the driver's progress on it (the "Всего" label keeps
// the count); a damaged file is refused before the terminal changes.
TEST_F(AccessDetails, ImportShowsItsProgressOnTheOverlay) {
  ASSERT_NO_FATAL_FAILURE(ConnectF22());
  Device->SetDataSetIsSynchronized(true);
  const QString file = FDir.path() + "/keys.conf";
  Expect(true, file);
  Expect(true);
  Click("AdvGlowButton1");
  ASSERT_EQ(LastText(), U("Экспорт успешно завершен."));
  // Since the export the terminal got a user more, and the keys were renamed at the terminal.
  zkemu::TUser extra;
  extra.Uid = 9;
  extra.UserId = "9";
  extra.Name = "Extra";
  Emu->Terminal().AddUser(extra);
  for (const char *id : {"1", "2"}) {
    zkemu::TUser renamed = *Emu->Terminal().FindUser(id);
    renamed.Name = "Renamed";
    Emu->Terminal().AddUser(renamed);
  }

  Page->Runner().OverlayDelayMs = 0;
  QStringList texts;
  bool shot = false;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    TBlurProgress *overlay = Page->Runner().Overlay();
    if (!overlay || !overlay->isVisible()) return;
    const QString text = overlay->TextLabel()->text();
    if (texts.isEmpty() || texts.last() != text) texts << text;
    if (!shot && text != U("Считывание конфигурации доступа из файла")) {
      shot = true;
      Screenshot(Page->window(), QStringLiteral("devicepage_access_import_progress.png"));
    }
  });
  probe.start(1);
  Expect(true, file);
  Expect(true); // user 9, not in the file, goes
  Expect(true);
  Click("AdvGlowButton2");
  probe.stop();
  EXPECT_EQ(LastText(), U("Импорт успешно завершен.")) << LastText().toStdString();
  // The driver's own steps replace the caption.
  EXPECT_TRUE(shot) << texts.join('|').toStdString();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString &t) { return t.endsWith(U("в прибор")); }))
      << texts.join('|').toStdString();
  EXPECT_EQ(C<QLabel>("lbCount")->text(), U("Всего: 2"));
  std::vector<std::string> ids;
  for (const zkemu::TUser &u : Emu->Terminal().Users()) ids.push_back(u.UserId);
  std::sort(ids.begin(), ids.end());
  // The terminal holds what the file holds, and no more.
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Emu->Terminal().FindUser("2")->Name, "Key2");

  QFile damaged(FDir.path() + "/damaged.conf");
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  damaged.write("not a configuration");
  damaged.close();
  Expect(true, damaged.fileName());
  Expect(true);
  Click("AdvGlowButton2");
  EXPECT_EQ(LastText(), U("Загрузка не удалась!\r\nФайл поврежден или не соответсвует типу прибора."));
  EXPECT_EQ(Emu->Terminal().Users().size(), 2u);
  EXPECT_EQ(List()->topLevelItemCount(), 2);
}

// The export reads the terminal, whether or not the cache is taken as synchronized: a user that
// only the terminal holds is in the file and then in the list, and no synchronisation is offered.
TEST_F(AccessDetails, ExportReadsTheTerminal) {
  ASSERT_NO_FATAL_FAILURE(ConnectF22());
  zkemu::TUser extra;
  extra.Uid = 9;
  extra.UserId = "9";
  extra.Name = "OnlyOnTerminal";
  Emu->Terminal().AddUser(extra);
  for (bool synchronized : {true, false}) {
    Device->SetDataSetIsSynchronized(synchronized);
    FAsked.clear();
    const QString file = FDir.path() + (synchronized ? "/synced.conf" : "/unsynced.conf");
    Expect(true, file);
    Expect(true); // "Экспорт успешно завершен."
    Click("AdvGlowButton1");
    EXPECT_EQ(FAsked.size(), 2);
    EXPECT_EQ(LastText(), U("Экспорт успешно завершен."));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("Key1"));
    EXPECT_TRUE(text.contains("OnlyOnTerminal"));
    EXPECT_TRUE(Device->DataSetIsSynchronized());
    EXPECT_EQ(List()->topLevelItemCount(), 3);
  }
  // A terminal that is gone: no file, and told.
  Emu->Stop();
  const QString none = FDir.path() + "/none.conf";
  Expect(true, none);
  Expect(true);
  Click("AdvGlowButton1");
  EXPECT_TRUE(LastText().startsWith(U("Экспорт не выполнен"))) << LastText().toStdString();
  EXPECT_FALSE(QFile::exists(none));
}
