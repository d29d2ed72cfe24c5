// The utility's settings file read into one object: one rule for every number, the keys put right
// or put in for the installer, and the values written back as they are read.
#include <QFile>
#include <QTemporaryDir>

#include <climits>
#include <functional>

#include <gtest/gtest.h>

#include "codepage.h"
#include "inifile.h"
#include "uGXProgSettings.h"

namespace {

class GXProgSettings : public ::testing::Test {
protected:
  QString File() const { return FDir.filePath(QStringLiteral("GXProg.ini")); }
  // The file as an installer's editor leaves it: the ANSI code page.
  void Write(const QString &aText) {
    QFile f(File());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(CodePage::StringToAnsi(aText));
  }
  QTemporaryDir FDir;
};

} // namespace

TEST_F(GXProgSettings, DefaultsWithoutAFileWhichStaysAbsent) {
  const TGXProgSettings s(File());
  EXPECT_FALSE(s.Existed());
  EXPECT_FALSE(s.DebugMode);
  EXPECT_FALSE(s.ChangeID);
  EXPECT_EQ(s.List.Order, QStringLiteral("Прибор$IP$Тип"));
  EXPECT_EQ(s.PushList.Order, QStringLiteral("Прибор$ID$IP$Тип"));
  EXPECT_EQ(s.List.IP.Width, 64);
  EXPECT_FALSE(s.List.IP.Visible.has_value());
  EXPECT_FALSE(s.Bounds.has_value());
  EXPECT_EQ(s.ListWidth, 195);
  EXPECT_EQ(s.Push.PollInterval, 2000);
  EXPECT_EQ(s.Push.Params, TGXProgPushSettings::DefaultParams());
  EXPECT_TRUE(s.Push.ServerList.isEmpty());
  EXPECT_EQ(s.Search.SearchTimeoutMs, 2000);
  EXPECT_EQ(s.Search.ConnectTimeoutMs, 3000);
  EXPECT_EQ(s.QR.ScaleToSave, 10);
  EXPECT_EQ(s.QR.BackgroundColor, 16777215);
  EXPECT_EQ(s.QR.MailClient, 1);
  EXPECT_FALSE(QFile::exists(File()));
}

// Every number key at its least and greatest value is taken; one below the least, one above the
// greatest, a text or a fraction keeps the default.
TEST_F(GXProgSettings, OneRuleForEveryNumber) {
  struct TKey {
    const char *Section, *Key;
    qint64 Least, Greatest;
    int Default;
    std::function<int(const TGXProgSettings &)> Value;
  };
  const TKey keys[] = {
      {"DEBUG", "DebugMode", 0, 1, 0, [](const TGXProgSettings &s) { return int(s.DebugMode); }},
      {"DEVICES", "ListWidth", 0, 100000, 195, [](const TGXProgSettings &s) { return s.ListWidth; }},
      {"DEVICES", "FieldIPWidth", 10, 10000, 64, [](const TGXProgSettings &s) { return s.List.IP.Width; }},
      {"DEVICES", "FieldIDWidthPush", 10, 10000, 64, [](const TGXProgSettings &s) { return s.PushList.ID.Width; }},
      {"MAINFORM", "Left", INT_MIN, INT_MAX, 350, [](const TGXProgSettings &s) { return (*s.Bounds)[0]; }},
      {"MAINFORM", "Width", INT_MIN, INT_MAX, 1050, [](const TGXProgSettings &s) { return (*s.Bounds)[2]; }},
      {"PUSH", "PollInterval", 1000, 10000, 2000, [](const TGXProgSettings &s) { return s.Push.PollInterval; }},
      {"PUSH", "CloseIfNotRespondingLater", 0, INT_MAX, 0,
       [](const TGXProgSettings &s) { return s.Push.CloseIfNotRespondingLater; }},
      {"SEARCH", "SearchTimeout", 1, 3600000, 2000, [](const TGXProgSettings &s) { return s.Search.SearchTimeoutMs; }},
      {"SEARCH", "ConnectTimeout", 1, 3600000, 3000, [](const TGXProgSettings &s) { return s.Search.ConnectTimeoutMs; }},
      {"QR", "ScaleToSave", 1, 10000, 10, [](const TGXProgSettings &s) { return s.QR.ScaleToSave; }},
      {"QR", "BackgroundColor", 0, 0xFFFFFF, 16777215, [](const TGXProgSettings &s) { return s.QR.BackgroundColor; }},
      {"QR", "ForegroundColor", 0, 0xFFFFFF, 0, [](const TGXProgSettings &s) { return s.QR.ForegroundColor; }},
      {"QR", "CornerThickness", 0, 10000, 0, [](const TGXProgSettings &s) { return s.QR.CornerThickness; }},
      {"MAIL", "MailClient", 0, 2, 1, [](const TGXProgSettings &s) { return s.QR.MailClient; }},
  };
  for (const TKey &k : keys) {
    SCOPED_TRACE(k.Key);
    const struct {
      QString Text;
      int Want;
    } cases[] = {
        {QString::number(k.Least), int(k.Least)},
        {QString::number(k.Greatest), int(k.Greatest)},
        {QString::number(k.Least - 1), k.Least > INT_MIN ? k.Default : int(k.Least)},
        {QString::number(k.Greatest + 1), k.Greatest < INT_MAX ? k.Default : int(k.Greatest)},
        {QStringLiteral("abc"), k.Default},
        {QStringLiteral("2.5"), k.Default},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.Text.toStdString());
      // Beyond 32 bits the file holds no integer at all: the default too.
      const bool wide = c.Text.toLongLong() > INT_MAX || c.Text.toLongLong() < INT_MIN;
      QFile::remove(File());
      ASSERT_TRUE(TIniFile(File()).WriteString(QString::fromLatin1(k.Section), QString::fromLatin1(k.Key), c.Text));
      EXPECT_EQ(k.Value(TGXProgSettings(File())), wide ? k.Default : c.Want);
    }
  }
}

// An order that does not name every column of its list, or a width the list cannot use, is put
// right in the file when it is read; a usable one is left as it is.
TEST_F(GXProgSettings, UnusableOrdersAndWidthsArePutRight) {
  Write("[DEVICES]\r\nFieldsOrder=Прибор$IP\r\nFieldIPWidth=9\r\nFieldTypeWidth=10\r\n"
        "FieldsOrderPush=IP$Тип$ID$Прибор\r\nFieldNameVisiblePush=0\r\n");
  const TGXProgSettings s(File());
  const TIniFile ini(File());
  EXPECT_EQ(s.List.Order, QStringLiteral("Прибор$IP$Тип"));
  EXPECT_EQ(ini.ReadString("DEVICES", "FieldsOrder", ""), QStringLiteral("Прибор$IP$Тип"));
  EXPECT_EQ(s.List.IP.Width, 64);
  EXPECT_EQ(ini.ReadString("DEVICES", "FieldIPWidth", ""), QStringLiteral("64"));
  EXPECT_EQ(s.List.Type.Width, 10);
  EXPECT_EQ(ini.ReadString("DEVICES", "FieldTypeWidth", ""), QStringLiteral("10"));
  EXPECT_EQ(s.PushList.Order, QStringLiteral("IP$Тип$ID$Прибор"));
  EXPECT_EQ(s.PushList.Name.Visible, std::optional<bool>(false));
  EXPECT_FALSE(ini.ValueExists("DEVICES", "FieldNameWidthPush"));
}

// What the windows write reads back the same, and only the keys of what was written change.
TEST_F(GXProgSettings, WrittenValuesReadBack) {
  Write("[SEARCH]\r\nAddresses=10.0.0.255; 10.0.1.255,,host:4370\r\n");
  {
    TGXProgSettings s(File());
    EXPECT_EQ(s.Search.Addresses, (QStringList{"10.0.0.255", "10.0.1.255", "host:4370"}));
    s.List.Order = QStringLiteral("Тип$Прибор$IP");
    s.List.IP = {120, true};
    s.PushList.SortedField = QStringLiteral("ID");
    s.PushList.SortedDescending = true;
    s.ListWidth = 250;
    s.Bounds = std::array<int, 4>{-20, 30, 900, 600};
    ASSERT_TRUE(s.WriteMainWindow());
    s.Push.Address = QStringLiteral("https://10.0.0.5:443");
    s.Push.PollInterval = 1500;
    s.Push.RunStartup = true;
    ASSERT_TRUE(s.WritePush());
    s.Push.ServerList = QStringList{"http://сервер:8099", "https://10.0.0.5:443"};
    ASSERT_TRUE(s.WriteServerList());
    s.QR.MailClient = 2;
    ASSERT_TRUE(s.WriteMailClient());
    s.ChangeID = true;
    ASSERT_TRUE(s.WriteChangeID());
  }
  const TGXProgSettings s(File());
  EXPECT_EQ(s.List.Order, QStringLiteral("Тип$Прибор$IP"));
  EXPECT_EQ(s.List.IP.Width, 120);
  EXPECT_EQ(s.List.IP.Visible, std::optional<bool>(true));
  EXPECT_EQ(s.List.Type.Visible, std::optional<bool>(false));
  EXPECT_EQ(s.List.Name.Visible, std::optional<bool>(true));
  EXPECT_TRUE(s.List.SortedField.isEmpty());
  EXPECT_FALSE(TIniFile(File()).ValueExists("DEVICES", "SortedField"));
  EXPECT_EQ(s.PushList.SortedField, QStringLiteral("ID"));
  EXPECT_TRUE(s.PushList.SortedDescending);
  EXPECT_EQ(s.ListWidth, 250);
  EXPECT_EQ(s.Bounds, (std::array<int, 4>{-20, 30, 900, 600}));
  EXPECT_EQ(s.Push.Address, QStringLiteral("https://10.0.0.5:443"));
  EXPECT_EQ(s.Push.PollInterval, 1500);
  EXPECT_TRUE(s.Push.RunStartup);
  EXPECT_EQ(s.Push.ServerList, (QStringList{"http://сервер:8099", "https://10.0.0.5:443"}));
  EXPECT_EQ(s.QR.MailClient, 2);
  EXPECT_TRUE(s.ChangeID);
  EXPECT_EQ(s.Search.Addresses.size(), 3);
}

// Keys put in for the installer: only where the file lacks them, never over a value there, and
// the server's keys only into a file that exists.
TEST_F(GXProgSettings, MissingKeysArePutInWithoutTouchingOthers) {
  {
    TGXProgSettings s(File());
    EXPECT_FALSE(s.WriteMissingParams());
    EXPECT_FALSE(s.WriteMissingCloseIfNotResponding());
    EXPECT_FALSE(QFile::exists(File()));
  }
  Write("[QR]\r\nScaleToSave=12\r\n[PUSH]\r\nParams=-tray\r\n");
  TGXProgSettings s(File());
  ASSERT_TRUE(s.WriteMissingQR());
  ASSERT_TRUE(s.WriteMissingParams());
  ASSERT_TRUE(s.WriteMissingCloseIfNotResponding());
  ASSERT_TRUE(s.WritePushAddressIfNone(QStringLiteral("http://10.0.0.1:8099")));
  ASSERT_TRUE(s.WritePushAddressIfNone(QStringLiteral("http://10.0.0.2:8099")));
  const TIniFile ini(File());
  EXPECT_EQ(ini.ReadString("QR", "ScaleToSave", ""), QStringLiteral("12"));
  EXPECT_EQ(ini.ReadString("QR", "BackgroundColor", ""), QStringLiteral("16777215"));
  EXPECT_EQ(ini.ReadString("QR", "CornerThickness", ""), QStringLiteral("0"));
  EXPECT_EQ(ini.ReadString("PUSH", "Params", ""), QStringLiteral("-tray"));
  EXPECT_EQ(s.Push.Params, QStringLiteral("-tray"));
  EXPECT_EQ(ini.ReadString("PUSH", "CloseIfNotRespondingLater", ""), QStringLiteral("0"));
  EXPECT_EQ(ini.ReadString("PUSH", "Addres", ""), QStringLiteral("http://10.0.0.1:8099"));
  EXPECT_EQ(s.Push.Address, QStringLiteral("http://10.0.0.1:8099"));
}

// The coded texts: stored, found, and gone again without a trace; an owner-only text leaves the
// file its owner's alone.
TEST_F(GXProgSettings, CodedTextsComeAndGo) {
  TGXProgSettings s(File());
  EXPECT_FALSE(s.IsStored("MAIL", "Settings"));
  ASSERT_TRUE(s.Store("SECRETS", "SecretAB", "414243", true));
  EXPECT_TRUE(s.IsStored("SECRETS", "SecretAB"));
  EXPECT_EQ(s.Stored("SECRETS", "SecretAB"), QStringLiteral("414243"));
  EXPECT_EQ(QFile::permissions(File()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
  EXPECT_TRUE(s.Unstore("SECRETS", "SecretAB"));
  EXPECT_TRUE(s.Unstore("SECRETS", "SecretAB"));
  EXPECT_FALSE(s.IsStored("SECRETS", "SecretAB"));
  EXPECT_TRUE(TIniFile(File()).ReadSection("SECRETS").isEmpty());
}

// The settings' folder is where the program's other files lie: the file's folder as it was given.
TEST(GXProgSettingsFolder, TheFilesFolderEndingWithASeparator) {
  const struct {
    const char *Folder, *Expected;
  } cases[] = {{"/srv/gx/", "/srv/gx/"}, {"home/", "home/"}, {"/", "/"}, {"", "./"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Folder);
    EXPECT_EQ(TGXProgSettings(TGXProgSettings::FileIn(QString::fromLatin1(c.Folder))).Folder(), QString::fromLatin1(c.Expected));
  }
}
