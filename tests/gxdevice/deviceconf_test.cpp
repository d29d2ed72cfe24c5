#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "DeviceConfUnt.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "formatsettings.h"
#include "gxdevice_fixture.h"
#include "qvkClock.h"

namespace {

// Stand-ins for the driver's model classes, under their class names, for the lists of these tests.
struct TModel {
  const char *ClassName;
  const char *TypeName;
  TTransportProtocol DefaultRoute;
};
const TModel cModels[] = {
    {"TZKDeviceMA300", "VeskGX MA300", tpStandalone}, {"TZKDeviceF8", "VeskGX F8", tpStandalone},
    {"TZKDeviceF18", "VeskGX F18", tpStandalone},     {"TZKDeviceSB101TC", "VeskGX SB101TC", tpStandalone},
    {"TZKDevicePA10", "VeskGX PA10", tpStandalone},   {"TZKDeviceF22", "VeskGX F22", tpStandalone},
    {"TZKDeviceSF10T", "VeskGX SF10T", tpPush},       {"TZKDeviceSF10", "VeskGX SF10", tpPush},
    {"TZKDeviceSF6P", "VeskGX SF6P", tpPush},         {"TZKDeviceSF50", "VeskGX SF50", tpPush},
};

TDeviceClasses TestClasses() {
  TDeviceClasses r;
  for (const TModel &m : cModels)
    r[QLatin1String(m.ClassName)] = [m](const TTransportProtocol *aProtocol) {
      auto d = std::make_unique<TTestTerminal>(aProtocol ? *aProtocol : m.DefaultRoute);
      d->TypeNameText = QLatin1String(m.TypeName);
      d->setObjectName(QLatin1String(m.ClassName));
      return std::unique_ptr<TBIODevice>(std::move(d));
    };
  return r;
}

class DeviceConfTest : public ::testing::Test {
protected:
  DeviceConfTest() { FConf.SetConfigList(&FGrid); }
  QString ClassOf(int aRow) { return FGrid.Object(aRow) ? FGrid.Object(aRow)->objectName() : QString(); }

  TTempDir FDir;
  TDeviceGrid FGrid{{QStringLiteral("Тип"), QStringLiteral("IP"), QStringLiteral("ID"), QStringLiteral("Прибор")}};
  // The list's clock: an entry without a date, and a hold's end, read it.
  TqvkManualClock FClock{EncodeDateTime(2024, 6, 1, 12, 0, 0, 0)};
  TDeviceConf FConf{TestClasses(), FClock};
};

} // namespace

TEST(DeviceClasses, DriverClassTable) {
  struct TCase {
    const char *Text;
    const char *Class;
    bool WithProtocol;
  } cases[] = {
      {"TZKDeviceMA300", "TZKDeviceMA300", false}, {"ma300", "TZKDeviceMA300", false},
      {"F8", "TZKDeviceF8", false},                {"TZKDeviceF18", "TZKDeviceF18", false},
      {"TZKDeviceSilkBio", "TZKDeviceSB101TC", true}, {"VeskGX SB101TC", "TZKDeviceSB101TC", true},
      {"PA10", "TZKDevicePA10", true},            {"TZKDeviceF22", "TZKDeviceF22", true},
      {"TZKDeviceSF10T", "TZKDeviceSF10T", false}, {"VeskGX SF10T", "TZKDeviceSF10T", false},
      {"TZKDeviceFaceDep", "TZKDeviceSF10", false}, {"VeskGX-SF10", "TZKDeviceSF10", false},
      {"VeskGX SF10", "TZKDeviceSF10", false},     {"x sf6p", "TZKDeviceSF6P", false},
      {"VESKGX-SF50", "TZKDeviceSF50", false},
      // The type names the list itself writes, read back by their model part.
      {"VeskGX F18", "TZKDeviceF18", false},       {"VeskGX MA300", "TZKDeviceMA300", false},
      {"VeskGX F8", "TZKDeviceF8", false},         {"VeskGX F22", "TZKDeviceF22", true},
      {"VeskGX PA10", "TZKDevicePA10", true},
  };
  for (const TCase &c : cases) {
    QString cls;
    bool withProtocol = !c.WithProtocol;
    ASSERT_TRUE(TDeviceConf::DriverClassToModelClass(QLatin1String(c.Text), cls, withProtocol)) << c.Text;
    EXPECT_EQ(cls, QLatin1String(c.Class)) << c.Text;
    EXPECT_EQ(withProtocol, c.WithProtocol) << c.Text;
  }
  QString cls;
  bool w = false;
  for (const char *bad : {"", "F19", "TZKDevice", "VeskGX", "F 18"})
    EXPECT_FALSE(TDeviceConf::DriverClassToModelClass(QLatin1String(bad), cls, w)) << bad;
  // A name whose class the list was not given makes nothing.
  TDeviceClasses classes = ZKDeviceClasses();
  classes.erase(QStringLiteral("TZKDeviceSF10"));
  EXPECT_EQ(TDeviceConf(classes, TqvkClock::System()).CreateDevice(QStringLiteral("VeskGX SF10"), tpPull), nullptr);
}

TEST_F(DeviceConfTest, SaveAndLoadThreeTerminals) {
  const TDateTime added = EncodeDateTime(2024, 3, 13, 8, 5, 9, 0);
  const char *types[] = {"TZKDeviceF18", "TZKDeviceSF10", "TZKDeviceMA300"};
  for (int i = 0; i < 3; ++i) {
    auto d = FConf.CreateDevice(QLatin1String(types[i]), tpStandalone);
    ASSERT_NE(d, nullptr);
    d->SetDeviceID(i + 1);
    d->AssignIPAddr(QStringLiteral("10.0.0.%1").arg(i + 1));
    d->SetPort(4370 + i);
    d->SetIsOpros(i != 1);
    d->SetAlias(i == 0 ? QStringLiteral("Проходная \"главная\"") : QStringLiteral("Dev%1").arg(i));
    d->SetDateAddons(added);
    FGrid.SetRowCount(FGrid.RowCount() + 1);
    FGrid.SetObject(FGrid.RowCount() - 1, std::move(d));
  }
  ASSERT_TRUE(FConf.SaveConfig(FDir.Path() + QStringLiteral("/DevConf/GX/"), QStringLiteral("devices.bio")));
  QFile f(FDir.File(QStringLiteral("DevConf/GX/devices.bio")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  f.close();
  EXPECT_TRUE(bytes.endsWith("}\r\n"));
  EXPECT_EQ(bytes.count('\n'), 1);
  const QString text = QString::fromUtf8(bytes).trimmed();
  EXPECT_TRUE(text.startsWith(QStringLiteral("{\"Count\":3,\"Device0\":\"{\\\"ID\\\":1,\\\"IPAddr\\\":\\\"10.0.0.1\\\","
                                             "\\\"Port\\\":4370,\\\"IsOpros\\\":true,\\\"Alias\\\":\\\"Проходная ")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\\\"DriverClass\\\":\\\"VeskGX F18\\\",\\\"DateAddons\\\":\\\"13.03.2024 8:05:09\\\"}\"")));
  EXPECT_TRUE(text.contains(QStringLiteral("\"Device2\":\"{")));

  TDeviceGrid grid2{{QStringLiteral("Тип"), QStringLiteral("IP"), QStringLiteral("ID"), QStringLiteral("Прибор")}};
  TDeviceConf conf2(TestClasses(), TqvkClock::System());
  conf2.SetConfigList(&grid2);
  ASSERT_TRUE(conf2.LoadConfig(FDir.File(QStringLiteral("DevConf/GX/devices.bio"))));
  ASSERT_EQ(grid2.RowCount(), 4);
  EXPECT_EQ(grid2.Object(1)->objectName(), QStringLiteral("TZKDeviceF18")); // a type name of a whole-name model
  EXPECT_EQ(grid2.Object(2)->objectName(), QStringLiteral("TZKDeviceSF10"));
  EXPECT_EQ(grid2.Object(3)->objectName(), QStringLiteral("TZKDeviceMA300"));
  EXPECT_EQ(grid2.Object(1)->Alias(), QStringLiteral("Проходная \"главная\""));
  EXPECT_EQ(grid2.Object(1)->DateAddons(), added);
  EXPECT_EQ(grid2.Object(3)->Port(), 4372);
  EXPECT_FALSE(grid2.Object(2)->IsOpros());
  EXPECT_EQ(grid2.Object(2)->Protocol(), tpPush); // its own default route
  EXPECT_EQ(grid2.Cell(0, 1), QStringLiteral("F18"));
  EXPECT_EQ(grid2.Cell(1, 2), QStringLiteral("10.0.0.2"));
  EXPECT_EQ(grid2.Cell(2, 3), QStringLiteral("3"));
  EXPECT_EQ(grid2.Cell(3, 3), QStringLiteral("Dev2"));
  EXPECT_EQ(grid2.rowCount(), 3);
  EXPECT_EQ(grid2.headerData(1, Qt::Horizontal).toString(), QStringLiteral("IP"));
  int row = -1;
  EXPECT_TRUE(conf2.FindDeviceByID(2, row));
  EXPECT_EQ(row, 2);
  EXPECT_TRUE(conf2.FindDeviceByIP(QStringLiteral("10.0.0.3"), row));
  EXPECT_EQ(row, 3);
  EXPECT_FALSE(conf2.FindDeviceByIP(QStringLiteral("10.0.0.30"), row));
  EXPECT_EQ(row, 0);
}

TEST_F(DeviceConfTest, ReadingEntries) {
  const QString list = QStringLiteral(
      "{\"Count\":5,"
      "\"Device0\":\"{\\\"ID\\\":4,\\\"IPAddr\\\":\\\"10.0.0.4\\\",\\\"Port\\\":4370,\\\"IsOpros\\\":true,"
      "\\\"Alias\\\":\\\"\\\",\\\"DriverClass\\\":\\\"TZKDeviceF22\\\",\\\"DateAddons\\\":\\\"\\\"}\","
      "\"Device1\":\"{\\\"ID\\\":5,\\\"DriverClass\\\":\\\"Unknown model\\\"}\","
      "\"Device2\":{\"Token\":77,\"ID\":6,\"DriverClass\":\"VeskGX SF10\",\"IPAddr\":\"10.0.0.6\",\"Status\":250,"
      "\"Alias\":\"Старое\",\"Aliace\":\"Новое\",\"DateAddons\":\"01.02.2024\"},"
      "\"Device3\":{\"ID\":7,\"DriverClass\":\"SF50\",\"IPAddr\":\"10.0.0.7\",\"Status\":251,\"Alias\":\"A\",\"Aliace\":\"\"},"
      "\"Device4\":{\"ID\":8,\"DriverClass\":\"SF6P\",\"Status\":3,\"DateAddons\":\"01.02.2024\"}}");
  EXPECT_EQ(FConf.LoadConfigFromString(list, true, tpPush), 4);
  ASSERT_EQ(FGrid.RowCount(), 5);
  // F22 is made with the caller's route; an empty alias gets the default name; an empty date the
  // current time.
  TBIODevice *f22 = FGrid.Object(1);
  EXPECT_EQ(f22->Protocol(), tpPush);
  EXPECT_EQ(f22->Alias(), QStringLiteral("F22_4_10.0.0.4"));
  EXPECT_EQ(f22->DateAddons(), FClock.WallNow());
  // The list's terminals read the list's clock.
  EXPECT_EQ(&f22->Clock(), &FClock);
  // The server's objects: "Aliace" wins, status 250 is lost, 251 not, others leave the flag.
  TBIODevice *sf10 = FGrid.Object(2);
  EXPECT_EQ(sf10->Alias(), QStringLiteral("Новое"));
  EXPECT_EQ(sf10->Token(), 77);
  EXPECT_TRUE(sf10->IsLost());
  EXPECT_EQ(sf10->DateAddons(), EncodeDate(2024, 2, 1));
  EXPECT_EQ(FGrid.Object(3)->Alias(), QStringLiteral("A"));
  EXPECT_FALSE(FGrid.Object(3)->IsLost());
  EXPECT_EQ(FGrid.Object(3)->DateAddons(), FClock.WallNow()); // "Aliace" present, no date: now
  EXPECT_EQ(FGrid.Object(4)->DateAddons(), 0.0);          // an object without "Aliace" has its date not read
  FGrid.Object(4)->SetIsLost(true);
  int row = 0;
  EXPECT_TRUE(FConf.FindDeviceByToken(77, row));
  EXPECT_EQ(row, 2);
  EXPECT_FALSE(FConf.FindDeviceByToken(78, row));

  // The server's list again: nothing is added, the matching terminals take the state it tells
  // (the one held by another client stays lost, the others are no longer lost).
  sf10->SetIsLost(false);
  FGrid.Object(3)->SetIsLost(true);
  EXPECT_EQ(FConf.LoadConfigFromString(list, false, tpPush), 0);
  EXPECT_EQ(FGrid.RowCount(), 5);
  EXPECT_TRUE(sf10->IsLost());
  EXPECT_FALSE(FGrid.Object(3)->IsLost());
  EXPECT_FALSE(FGrid.Object(4)->IsLost()); // no address: the row without one matches

  // A standalone list matches by number.
  EXPECT_EQ(FConf.LoadConfigFromString(list, false, tpStandalone), 0);
  EXPECT_EQ(FConf.LoadConfigFromString(list, false, tpPull), 4);
  EXPECT_EQ(FGrid.RowCount(), 9);
}

// The server's terminals are told apart by their tokens: one announced later behind an address
// the list has already is added; announced again it is the same row, taking the state the entry
// tells, with the hold of another client (who, and until when) while it is held.
TEST_F(DeviceConfTest, PushEntriesAreMatchedByTokenAndCarryTheirHold) {
  const auto entry = [](int aToken, int aID, int aStatus, const QString &aHold = QString()) {
    return QStringLiteral("{\"Count\":1,\"Device0\":{\"Token\":%1,\"ID\":%2,\"DriverClass\":\"F22\","
                          "\"IPAddr\":\"127.0.0.1\",\"Status\":%3,\"Alias\":\"T%2\"%4}}")
        .arg(aToken)
        .arg(aID)
        .arg(aStatus)
        .arg(aHold);
  };
  EXPECT_EQ(FConf.LoadConfigFromString(entry(11, 7, 251), true, tpPush), 1);
  EXPECT_EQ(FConf.LoadConfigFromString(entry(12, 8, 250, ",\"HeldBy\":\"GXprog\",\"HoldSeconds\":300"), false, tpPush), 1);
  EXPECT_EQ(FConf.LoadConfigFromString(entry(13, 9, 251), false, tpPush), 1);
  ASSERT_EQ(FGrid.RowCount(), 4);
  TBIODevice *held = FGrid.Object(2);
  EXPECT_EQ(held->ID(), 8);
  EXPECT_TRUE(held->IsLost());
  EXPECT_EQ(held->HeldBy(), QStringLiteral("GXprog"));
  EXPECT_EQ(MilliSecondsBetween(FClock.WallNow(), held->HeldUntil()), 300000);
  EXPECT_TRUE(FGrid.Object(1)->HeldBy().isEmpty());
  // Terminal 8 released: announced again, the same row, free.
  EXPECT_EQ(FConf.LoadConfigFromString(entry(12, 8, 251), false, tpPush), 0);
  EXPECT_EQ(FGrid.RowCount(), 4);
  EXPECT_FALSE(held->IsLost());
  EXPECT_TRUE(held->HeldBy().isEmpty());
  // A held entry without its holder, or with a time that is no number of seconds, tells no hold.
  EXPECT_EQ(FConf.LoadConfigFromString(entry(12, 8, 250, ",\"HoldSeconds\":300"), false, tpPush), 0);
  EXPECT_TRUE(held->IsLost());
  EXPECT_TRUE(held->HeldBy().isEmpty());
  EXPECT_EQ(FConf.LoadConfigFromString(entry(12, 8, 250, ",\"HeldBy\":\"X\",\"HoldSeconds\":\"300\""), false, tpPush), 0);
  EXPECT_TRUE(held->HeldBy().isEmpty());
}

// A Count far beyond the entries the file has (a damaged or hostile list) reads the entries there
// are, in their order, and is not counted up to. (Input found by fuzz/devicelist_fuzz.)
TEST_F(DeviceConfTest, CountBeyondTheEntriesReadsTheEntriesThereAre) {
  const QString list = QStringLiteral(
      "{\"Count\":8888888883,"
      "\"Device1\":{\"ID\":7,\"DriverClass\":\"SF50\",\"IPAddr\":\"10.0.0.7\"},"
      "\"Device01\":{\"ID\":9,\"DriverClass\":\"SF50\"},"
      "\"Device0\":{\"ID\":6,\"DriverClass\":\"VeskGX SF10\",\"IPAddr\":\"10.0.0.6\"},"
      "\"Device0\":{\"ID\":8,\"DriverClass\":\"SF50\"}}");
  EXPECT_EQ(FConf.LoadConfigFromString(list, true, tpPush), 2);
  ASSERT_EQ(FGrid.RowCount(), 3);
  EXPECT_EQ(FGrid.Object(1)->ID(), 6);
  EXPECT_EQ(FGrid.Object(2)->ID(), 7);
}

TEST_F(DeviceConfTest, Failures) {
  EXPECT_EQ(FConf.LoadConfigFromString(QStringLiteral("  "), true, tpStandalone), -1);
  EXPECT_EQ(FConf.LoadConfigFromString(QStringLiteral("[1,2]"), true, tpStandalone), -1);
  EXPECT_EQ(FConf.LoadConfigFromString(QStringLiteral("{\"Count\":0}"), true, tpStandalone), 0);
  EXPECT_FALSE(FConf.LoadConfig(FDir.File(QStringLiteral("missing.bio"))));
  TDeviceConf none({}, TqvkClock::System());
  EXPECT_EQ(none.LoadConfigFromString(QStringLiteral("{\"Count\":0}"), true, tpStandalone), -1);
  EXPECT_FALSE(none.SaveConfig(FDir.Path() + QLatin1Char('/'), QStringLiteral("x.bio")));
  int row = 5;
  EXPECT_FALSE(none.FindDeviceByID(1, row));
  // A folder that cannot be made.
  QFile blocker(FDir.File(QStringLiteral("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_FALSE(FConf.SaveConfig(FDir.File(QStringLiteral("file/sub/")), QStringLiteral("devices.bio")));
  // A list file in the ANSI code page (an older file) reads its Cyrillic alias.
  QFile ansi(FDir.File(QStringLiteral("ansi.bio")));
  ASSERT_TRUE(ansi.open(QIODevice::WriteOnly));
  ansi.write("{\"Count\":1,\"Device0\":\"{\\\"ID\\\":3,\\\"DriverClass\\\":\\\"F18\\\",\\\"Alias\\\":\\\"\xCF\xF0\xE8\xE1\xEE\xF0\\\"}\"}\r\n");
  ansi.close();
  ASSERT_TRUE(FConf.LoadConfig(FDir.File(QStringLiteral("ansi.bio"))));
  ASSERT_EQ(FGrid.RowCount(), 2);
  EXPECT_EQ(FGrid.Object(1)->Alias(), QStringLiteral("Прибор"));
}

// A list file that cannot be read whole is never written over (the terminals it names would be
// lost); it keeps what could be read in the grid and can be put aside, after which a new list
// takes its place.
TEST_F(DeviceConfTest, AFileThatCannotBeReadWholeIsNeverWrittenOver) {
  const auto entry = [](int aID, const char *aClass) {
    return QStringLiteral("\"Device%1\":{\"ID\":%2,\"DriverClass\":\"%3\",\"IPAddr\":\"10.0.0.%2\"}")
        .arg(aID - 1)
        .arg(aID)
        .arg(QLatin1String(aClass));
  };
  const QString three = QStringLiteral("{\"Count\":3,") + entry(1, "F18") + QLatin1Char(',') + entry(2, "F18") +
                        QLatin1Char(',') + entry(3, "F18") + QStringLiteral("}\r\n");
  const QString dir = FDir.Path() + QStringLiteral("/DevConf/GX/");
  const QString file = dir + QStringLiteral("devices.bio");
  ASSERT_TRUE(QDir().mkpath(dir));
  const auto put = [&file](const QByteArray &aBytes) {
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(aBytes) == aBytes.size();
  };
  const auto bytesOf = [](const QString &aFile) {
    QFile f(aFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  struct TCase {
    const char *Name;
    QByteArray Bytes;
    int Listed;
  } cases[] = {
      {"a list cut short", three.toUtf8().left(three.size() * 2 / 3), 0},
      {"random bytes", QByteArray::fromHex("8f01ff5a7b00c3283a22e2"), 0},
      // The entries there are are read whatever the count says.
      {"a count beyond a number", ("{\"Count\":2147483647999," + entry(1, "F18") + "}").toUtf8(), 1},
      {"a count beyond the entries", ("{\"Count\":2," + entry(1, "F18") + "}").toUtf8(), 1},
      {"a count that is no number", ("{\"Count\":\"x\"," + entry(1, "F18") + "}").toUtf8(), 1},
      {"a count below the entries", ("{\"Count\":1," + entry(1, "F18") + "," + entry(2, "F18") + "}").toUtf8(), 2},
      {"an unknown model", ("{\"Count\":2," + entry(1, "F18") + "," + entry(2, "X99") + "}").toUtf8(), 1},
      {"an entry that is no object", "{\"Count\":1,\"Device0\":\"{ID:1\"}", 0},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(put(c.Bytes));
    EXPECT_FALSE(FConf.LoadConfig(file));
    EXPECT_EQ(FConf.UnreadFile(), QFileInfo(file).absoluteFilePath());
    EXPECT_EQ(FGrid.RowCount() - 1, c.Listed);
    EXPECT_FALSE(FConf.SaveConfig(dir, QStringLiteral("devices.bio")));
    EXPECT_EQ(bytesOf(file), c.Bytes);
    const QString aside = FConf.PutUnreadFileAside();
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_TRUE(QFileInfo(aside).fileName().startsWith(QStringLiteral("devices.bio.damaged-")));
    EXPECT_EQ(bytesOf(aside), c.Bytes);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(FConf.UnreadFile().isEmpty());
    EXPECT_TRUE(FConf.SaveConfig(dir, QStringLiteral("devices.bio")));
    EXPECT_TRUE(QFile::exists(file));
    ASSERT_TRUE(QFile::remove(aside));
  }
  // A whole list, and a file without text, are read: nothing is kept from being written.
  for (const QByteArray &bytes : {three.toUtf8(), QByteArray(" \r\n")}) {
    ASSERT_TRUE(put(bytes));
    EXPECT_TRUE(FConf.LoadConfig(file));
    EXPECT_TRUE(FConf.UnreadFile().isEmpty());
    EXPECT_TRUE(FConf.PutUnreadFileAside().isEmpty());
  }
  EXPECT_EQ(FGrid.RowCount(), 1);
  ASSERT_TRUE(put(three.toUtf8()));
  EXPECT_TRUE(FConf.LoadConfig(file));
  EXPECT_EQ(FGrid.RowCount(), 4);
  EXPECT_TRUE(FConf.SaveConfig(dir, QStringLiteral("devices.bio")));
}
