// The page's questions whose careless Enter must not go on open with "Нет" as their default
// button: answered No they leave the terminal as it was, answered Yes they do their work.
#include "devicepage_fixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "ZKTecoDeviceUnt.h"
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

} // namespace
