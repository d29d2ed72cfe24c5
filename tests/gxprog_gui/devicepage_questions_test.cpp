// The page's questions whose careless Enter must not go on open with "Нет" as their default
// button: answered No they leave the terminal as it was, answered Yes they do their work. The
// warnings before a write that cannot be taken back ask OK/Cancel, OK the default: Cancel leaves
// the terminal (or the file) as it was, OK does the work.
#include "devicepage_fixture.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include "ZKTecoDeviceUnt.h"
#include "busy_probe.h"
#include "inifile.h"
#include "zkwire.h"

using namespace pagetest;

namespace {

using A = TqvkDialogRequest;

class DefaultNo : public DevicePage {};

// Entering the access tab with keys not synchronised: both questions open with No; No twice reads
// nothing and leaves the keys unsynchronised; No then Yes marks them synchronised without a read;
// Yes reads the terminal's keys.
TEST_F(DefaultNo, KeySynchronisationQuestions) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Emu->Terminal().AddUser({.Uid = 7, .Name = "Key7", .UserId = "7"});
  ASSERT_TRUE(BindAndConnect());
  const auto enter = [this] {
    ShowTab("tsDeviceMain");
    Device->SetDataSetIsSynchronized(false);
    ShowTab("tsUsersMain");
  };
  const int reads = Emu->Terminal().CommandCount(zkemu::CMD_USERTEMP_RRQ);
  ExpectBox(A::anNo, A::anNo);
  ExpectBox(A::anNo, A::anNo);
  enter();
  EXPECT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked[0].Text, QString::fromUtf8("ВНИМАНИЕ! Необходимо провести синхронизацию ключей! Синхронизировать?"));
  EXPECT_EQ(FAsked[1].Text, QString::fromUtf8("Считать ключи синхронизированными?"));
  EXPECT_FALSE(Device->DataSetIsSynchronized());
  ExpectBox(A::anNo, A::anNo);
  ExpectBox(A::anYes, A::anNo);
  enter();
  EXPECT_TRUE(Device->DataSetIsSynchronized());
  EXPECT_EQ(Emu->Terminal().CommandCount(zkemu::CMD_USERTEMP_RRQ), reads);
  EXPECT_EQ(C<QTreeWidget>("lstViewKey")->topLevelItemCount(), 0);
  ExpectBox(A::anYes, A::anNo);
  enter();
  EXPECT_TRUE(WaitFor([this] { return C<QTreeWidget>("lstViewKey")->topLevelItemCount() == 1; }));
  EXPECT_TRUE(Device->DataSetIsSynchronized());
}

// "Да" to the synchronisation marks the keys synchronised only when they were read to the end: a
// read cancelled on the way leaves them unsynchronised, and the question comes again.
TEST_F(DefaultNo, ACancelledSynchronisationLeavesTheKeysUnsynchronised) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Emu->Terminal().AddUser({.Uid = 7, .Name = "Key7", .UserId = "7"});
  ASSERT_TRUE(BindAndConnect());
  const auto enter = [this] {
    ShowTab("tsDeviceMain");
    ShowTab("tsUsersMain");
  };
  Device->SetDataSetIsSynchronized(false);
  // Cancelled while the terminal holds its answer.
  Emu->SetFault(zkemu::CMD_DATA_WRRQ, {zkemu::TFault::Hold, 60000, false});
  bool pressed = false;
  gxgui::TFreezeProbe probe;
  probe.FOnTick = [&] {
    TBlurProgress *o = Page->Runner().Overlay();
    if (pressed || Emu->Holds() == 0 || !o || !o->CancelButton()->isVisible()) return;
    pressed = true;
    o->CancelButton()->click();
    Emu->ReleaseHolds();
  };
  ExpectBox(A::anYes, A::anNo);
  Expect(true); // the stopped read is said to be so
  enter();
  EXPECT_TRUE(pressed);
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Чтение ключей из прибора прервано. Список ключей не изменен."));
  EXPECT_FALSE(Device->DataSetIsSynchronized());
  Emu->ClearFaults();
  Emu->ReleaseHolds();
  // Read whole: synchronised.
  ExpectBox(A::anYes, A::anNo);
  enter();
  EXPECT_TRUE(Device->DataSetIsSynchronized());
  EXPECT_EQ(C<QTreeWidget>("lstViewKey")->topLevelItemCount(), 1);
}

// Registering the administrator deletes the terminal's one: No leaves it, Yes registers it.
TEST_F(DefaultNo, AdministratorRegistration) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsService");
  const std::string admin = std::to_string(cAdminUser);
  ASSERT_FALSE(Emu->Terminal().FindUser(admin).has_value());
  ExpectBox(A::anNo, A::anNo);
  Click("btAdmin");
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Обслуживание прибора"));
  EXPECT_FALSE(Emu->Terminal().FindUser(admin).has_value());
  ExpectBox(A::anYes, A::anNo);
  Expect(true); // the result
  Click("btAdmin");
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Ключ администрора успешно зарегистрирован!"));
  EXPECT_TRUE(Emu->Terminal().FindUser(admin).has_value());
}

// [DEVICES] "AdminPassword" of the program's settings is the password the terminal's administrator
// gets; the models registered by password offer it as the entry to start from.
TEST_F(DefaultNo, AdministratorRegistrationGivesThePasswordOfTheSettings) {
  ASSERT_TRUE(TIniFile(SettingsFile()).WriteString(QStringLiteral("DEVICES"), QStringLiteral("AdminPassword"), "4321"));
  // The page of a program started with that file.
  Page.reset();
  Settings = std::make_unique<TGXProgSettings>(SettingsFile());
  Page = std::make_unique<TDeviceFrame>(*Settings, Clock);
  Page->Ping = [](const QString &, int) { return true; };
  Page->show();
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsService");
  ExpectBox(A::anYes, A::anNo);
  Expect(true); // the result
  Click("btAdmin");
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Ключ администрора успешно зарегистрирован!"));
  const std::optional<zkemu::TUser> admin = Emu->Terminal().FindUser(std::to_string(cAdminUser));
  ASSERT_TRUE(admin.has_value());
  EXPECT_EQ(admin->Password, "4321");

  // An MA300 is registered by the password typed: the entry starts with the setting's.
  Page->SetCurrentDevice(nullptr);
  Device.reset();
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", "MA300"));
  ASSERT_STREQ(Device->metaObject()->className(), "TZKDeviceMA300");
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsService");
  ExpectBox(A::anYes, A::anNo);
  Expect(false); // the entry, cancelled
  Click("btAdmin");
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Регистрация администратора"));
  EXPECT_EQ(FAsked.last().Value, "4321");
}

// The free parameter editor's write: No writes nothing, Yes writes the value.
TEST_F(DefaultNo, FreeParameterWrite) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsSystem");
  Emu->Terminal().SetOption("VOLUME", "60");
  C<QLineEdit>("edParamName")->setText("VOLUME");
  C<QLineEdit>("edParamValue")->setText("30");
  ExpectBox(A::anNo, A::anNo);
  Click("btnWriteParam");
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Предупреждение"));
  EXPECT_EQ(Emu->Terminal().Option("VOLUME"), "60");
  ExpectBox(A::anYes, A::anNo);
  Click("btnWriteParam");
  EXPECT_EQ(Emu->Terminal().Option("VOLUME"), "30");
}

// A mass edit of the selected keys: No writes nothing and keeps the editor open, Yes writes.
TEST_F(DefaultNo, MassEdit) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  for (int i = 1; i <= 2; ++i)
    Emu->Terminal().AddUser({.Uid = uint16_t(i), .Name = "Key" + std::to_string(i), .UserId = std::to_string(i)});
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  auto *list = C<QTreeWidget>("lstViewKey");
  ASSERT_EQ(list->topLevelItemCount(), 2);
  list->setCurrentItem(list->topLevelItem(0));
  list->selectAll();
  Expect(true); // "Выделено несколько ключей..."
  Click("btChangeKey");
  C<QCheckBox>("chbUserActiv")->click();
  const int writes = Emu->Terminal().CommandCount(zkemu::CMD_USER_WRQ);
  ExpectBox(A::anNo, A::anNo);
  Click("btnSaveMultiEdit");
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Массовая правка"));
  EXPECT_EQ(Emu->Terminal().CommandCount(zkemu::CMD_USER_WRQ), writes);
  EXPECT_FALSE(C<QWidget>("btnSaveMultiEdit")->isHidden());
  ExpectBox(A::anYes, A::anNo);
  Expect(true); // the result
  Click("btnSaveMultiEdit");
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Ключи успешно изменены!"));
  EXPECT_GT(Emu->Terminal().CommandCount(zkemu::CMD_USER_WRQ), writes);
}

class OkCancel : public DevicePage {
public:
  // What the table's steps reach.
  using DevicePage::C;
  using DevicePage::Click;
  using DevicePage::Device;
  using DevicePage::Emu;
  using DevicePage::Expect;
  using DevicePage::ExpectBox;
  using DevicePage::FDir;
  using DevicePage::Page;
  QString SavedLog() const { return FDir.path() + "/UserGXProtocols/Logs_3.csv"; }
};

// One question: the tab and button that ask it, what it asks, what the test sets up first and
// queues before the question (the save box) and after an OK (the outcome and the restart
// offer), and the terminal's or the file's state it changes.
struct TOkCancelCase {
  const char *Name;
  const char *Tab;
  const char *Button;
  const char *Caption;
  const char *Text;
  std::function<void(OkCancel &)> Prepare;
  std::function<void(OkCancel &)> Before;
  std::function<void(OkCancel &)> AfterOK;
  std::function<std::string(OkCancel &)> State;
  // The state after OK (empty: any other than before).
  const char *Done;
};

std::string ReadAll(const QString &aFile) {
  QFile f(aFile);
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<none>");
}

std::string Hex(const std::string &aBytes) { return QByteArray::fromStdString(aBytes).toHex().toStdString(); }

const TOkCancelCase cOkCancelCases[] = {
    {"Block", "tsSystem", "btDisable", "Блокировка прибора",
     "Прибор будет заблокирован! Реакции на пароли,  карточки, и любые биометрические идентификаторы будут "
     "невозможны! Продолжить?",
     {}, {}, {}, [](OkCancel &t) { return std::string(t.Emu->Terminal().Enabled() ? "enabled" : "disabled"); },
     "disabled"},
    {"DeviceID", "tsDeviceMain", "btWriteID", "Конфигурация прибора",
     "ID прибора должен совпадать с ID, под которым прибор известен внешней системе контроля доступа. Изменить "
     "ID прибора?",
     [](OkCancel &t) { t.C<QLineEdit>("eddID")->setText("5"); }, {},
     [](OkCancel &t) { t.ExpectBox(A::anNo, A::anYes); }, // restart? no
     [](OkCancel &t) { return t.Emu->Terminal().Option("DeviceID").value_or("<none>"); }, "5"},
    {"AddressOfAnotherListedDevice", "tsDeviceMain", "btSetLAN", "Настройки сети",
     "В списке приборов уже есть прибор с данным IP адресом!\r\nЭто может привести к конфликту IP адресов в "
     "сети.\r\nПродолжить ?",
     [](OkCancel &t) {
       // The terminal stood at another address; the one typed is another listed device's.
       t.Emu->Terminal().SetOption("IPAddress", "192.168.1.201");
       t.Page->OtherDeviceHasAddress = [](TBIODevice *, const QString &aAddress) { return aAddress == "127.0.0.1"; };
       t.Click("btGetLAN");
       t.C<QLineEdit>("edNewIP")->setText(QStringLiteral("127.0.0.1"));
     },
     {}, [](OkCancel &t) { t.ExpectBox(A::anNo, A::anYes); }, // restart? no
     [](OkCancel &t) { return t.Emu->Terminal().Option("IPAddress").value_or("<none>"); }, "127.0.0.1"},
    {"StandardTimeWindows", "tsService", "btStandardTimes", "Окна времени",
     "Запись стандартных окон времени уничтожит\r\n всю ранее введенную информацию!\r\nПродолжить ?",
     [](OkCancel &t) {
       // A window of the user's own that the standard ones replace.
       t.Device->SheduleCash()->SaveShedule(3, QStringLiteral("07001500").repeated(7), QStringLiteral("Смена"), false);
       ASSERT_TRUE(t.Device->WriteShedule(3));
     },
     {},
     [](OkCancel &t) { t.Expect(true); }, // the outcome
     [](OkCancel &t) { return Hex(t.Emu->Terminal().TimeZone(3)); }, ""},
    {"ReplaceLogFile", "tsLogsMain", "btnSaveAllLogs", "Протоколы", "Файл протокола существует. Переписать?",
     [](OkCancel &t) {
       zkemu::TAttRecord r;
       r.Uid = 5;
       r.UserId = "5";
       r.Verify = 1;
       r.Time = {2024, 7, 28, 10, 0, 0};
       t.Emu->Terminal().AddAttRecord(r);
       t.Click("btnReadAllLogs");
       QDir().mkpath(t.FDir.path() + "/UserGXProtocols");
       QFile f(t.SavedLog());
       ASSERT_TRUE(f.open(QIODevice::WriteOnly));
       f.write("older");
     },
     [](OkCancel &t) { t.Expect(true, t.SavedLog()); }, [](OkCancel &t) { t.Expect(true); }, // saved
     [](OkCancel &t) { return ReadAll(t.SavedLog()).substr(0, 5); }, ""},
};

void PrintTo(const TOkCancelCase &aCase, std::ostream *vOut) { *vOut << aCase.Name; }

class OkCancelQuestion : public OkCancel, public ::testing::WithParamInterface<TOkCancelCase> {};

// The box has OK and Cancel, OK its default; Cancel leaves the terminal as it was, OK changes it.
TEST_P(OkCancelQuestion, CancelLeavesItOkDoesIt) {
  const TOkCancelCase &c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab(c.Tab);
  if (c.Prepare) ASSERT_NO_FATAL_FAILURE(c.Prepare(*this));
  const std::string before = c.State(*this);
  if (c.Before) c.Before(*this);
  ExpectBox(A::anCancel, A::anYes);
  Click(c.Button);
  ASSERT_FALSE(FAsked.isEmpty());
  const TqvkDialogRequest asked = FAsked.last();
  EXPECT_EQ(asked.Caption, QString::fromUtf8(c.Caption));
  EXPECT_EQ(asked.Text, QString::fromUtf8(c.Text));
  EXPECT_EQ(asked.Type, A::mtWarning);
  EXPECT_FALSE(asked.YesNo) << "OK and Cancel, not Yes and No";
  EXPECT_TRUE(asked.Cancel) << "OK and Cancel, not Yes and No";
  EXPECT_EQ(c.State(*this), before);
  if (c.Before) c.Before(*this);
  ExpectBox(A::anYes, A::anYes);
  if (c.AfterOK) c.AfterOK(*this);
  Click(c.Button);
  if (*c.Done)
    EXPECT_EQ(c.State(*this), c.Done);
  else
    EXPECT_NE(c.State(*this), before);
  if (std::string(c.Name) == "Block") {
    auto box = TqvkDialogs::NewMessageBox(Page.get(), asked);
    box->show();
    Screenshot(box.get(), "devicepage_question_okcancel.png");
  }
}

INSTANTIATE_TEST_SUITE_P(DevicePage, OkCancelQuestion, ::testing::ValuesIn(cOkCancelCases),
                         [](const auto &aInfo) { return std::string(aInfo.param.Name); });

} // namespace
