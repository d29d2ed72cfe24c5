/*
 * Checks the terminal device model on its own and against doubles that record their calls, so no
 * hardware is needed. The bare class is tested for its defaults, flags, naming, cloning and ping.
 * The ConfigTest cases move an access configuration, made of time windows and keys, from one
 * terminal to another as text, and check which terminal calls are made, in which order, and what
 * the caches hold after success, damage or a failed write. Another test builds shared memory
 * objects by name and has the device look a key up in them.
 */
#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "BIOClassesUnt.h"
#include "gxdevice_fixture.h"
#include "uPing.h"
#include "uPropertyAccess.h"

namespace {
// Eight digits repeated seven times give the 56 digits a window mask must have; TShortString<56>
// holds exactly one such mask.
const QString Work = QStringLiteral("08001700").repeated(7);
} // namespace

TEST(Device, BareModelDefaults) {
  TBIODevice d;
  EXPECT_EQ(d.ID(), 0);
  EXPECT_EQ(d.Port(), 4370);
  EXPECT_EQ(d.IPAddr(), QStringLiteral("192.168.1.70"));
  EXPECT_EQ(d.Protocol(), tpStandalone);
  EXPECT_EQ(d.FingerReadTouchCount(), 3);
  EXPECT_EQ(d.FirmwareExpansion(), QStringLiteral("*.*"));
  EXPECT_FALSE(d.Connected());
  EXPECT_TRUE(d.IsOpros());
  EXPECT_FALSE(d.IsLost());
  EXPECT_FALSE(d.AdminRegistration());
  EXPECT_EQ(d.KeysCash()->FilePath(), QString());
  // Every hardware property reads as false, 0 or empty.
  EXPECT_EQ(d.GetFirmwareVersion(), QString());
  EXPECT_EQ(d.GetSerialNumber(), QString());
  EXPECT_EQ(d.GetDeviceVersion(), 0);
  EXPECT_EQ(d.GetLockPeriod(), 0);
  EXPECT_FALSE(d.GetDoorState());
  EXPECT_TRUE(d.GetAlgoList().isEmpty());
  EXPECT_TRUE(d.GetAlarmsParams().empty());
  EXPECT_EQ(d.TypeName(), QString());
  EXPECT_EQ(d.GetSystemOptions(QStringLiteral("A,B")), nullptr);
  // Abort is the one Boolean operation that succeeds; the others do nothing and fail.
  EXPECT_TRUE(d.Abort());
  EXPECT_FALSE(d.Connect(true, true));
  EXPECT_FALSE(d.Disconnect());
  EXPECT_FALSE(d.WriteKey(nullptr));
  EXPECT_FALSE(d.DeleteKey(nullptr));
  EXPECT_FALSE(d.OpenDoor(3));
  EXPECT_FALSE(d.ClearDevice());
  EXPECT_FALSE(d.WriteAllKeys());
  EXPECT_FALSE(d.WriteShedules());
  EXPECT_FALSE(d.Synchronization());
  EXPECT_EQ(d.ReadKeys(true), nullptr);
  EXPECT_TRUE(d.getTransportProtocols(QStringLiteral("x")).IsEmpty());
  // This operation reports that it is not available by throwing, where those above return false or
  // null, so a caller cannot treat them alike.
  EXPECT_THROW(d.SyncKeysWithDataSet(nullptr, false), std::logic_error);
  // Exactly four capabilities are published by the bare model.
  const auto props = PublishedProperties(&d);
  QStringList names;
  for (const QMetaProperty &p : props) names << QLatin1String(p.name());
  // The list comparison is sensitive to order as well as content, so reordering the published
  // properties breaks this check too.
  EXPECT_EQ(names, (QStringList{QStringLiteral("Connected"), QStringLiteral("IsLost"), QStringLiteral("ConfigurationReaded"),
                                QStringLiteral("Busy")}));
  auto key = d.CreateNewKey();
  // The bare model creates the base key class. The configuration tests below use TZKKey2 with the
  // test terminal instead.
  EXPECT_STREQ(key->metaObject()->className(), "TBIOKey");
}

TEST(Device, ConnectionFlags) {
  TBIODevice d;
  d.SetIsLost(true);
  d.SetConfigurationReaded(true);
  // Connecting clears the lost flag but leaves ConfigurationReaded as it was. Disconnecting, a few
  // lines down, is what clears ConfigurationReaded.
  d.SetConnected(true);
  EXPECT_TRUE(d.Connected());
  EXPECT_FALSE(d.IsLost());
  EXPECT_TRUE(d.ConfigurationReaded());
  d.SetConnected(false);
  EXPECT_FALSE(d.ConfigurationReaded());
  int progress = 0;
  d.OnProgress = [&](int Step, int StepCount, int ActionID, bool Success, const QStringList &ParamArr) {
    // All five arguments are folded into one number, so a dropped one shows: 1 + 2 + 3, plus 1000
    // for success, plus 1 for the single parameter, is 1007.
    progress = Step + StepCount + ActionID + (Success ? 1000 : 0) + int(ParamArr.size());
  };
  d.DoProgress(1, 2, 3, true, {QStringLiteral("x")});
  EXPECT_EQ(progress, 1007);
}

TEST(Device, DefaultNames) {
  TTestTerminal d;
  d.SetDeviceID(5);
  // The default name joins model, number and address with underscores, and leaves out a part that
  // is empty. The model is taken from the type name after its first word, so the one-word
  // "Terminal" adds nothing, and the doubled and trailing spaces in "VeskGX  SF10 " still give
  // "SF10".
  EXPECT_EQ(d.GetDefaultName(), QStringLiteral("F18_5_192.168.1.70"));
  d.TypeNameText = QStringLiteral("Terminal");
  EXPECT_EQ(d.GetDefaultName(), QStringLiteral("5_192.168.1.70"));
  d.AssignIPAddr(QString());
  EXPECT_EQ(d.GetDefaultName(), QStringLiteral("5"));
  d.TypeNameText = QStringLiteral("VeskGX  SF10 ");
  EXPECT_EQ(d.GetDefaultName(), QStringLiteral("SF10_5"));
}

TEST(Device, CloneKeepsModelAndIdentityButNoCompanions) {
  TTestTerminal d(tpPush);
  d.SetDeviceID(9);
  d.SetToken(12345);
  d.AssignIPAddr(QStringLiteral("10.1.1.9"));
  // Port 4371, like the polling flag turned off below, differs from the default 4370, so a clone
  // that copied nothing would not pass.
  d.SetPort(4371);
  d.SetAlias(QStringLiteral("Вход"));
  d.SetServerAddress(QStringLiteral("127.0.0.1:8099"));
  d.SetIsOpros(false);
  d.SetDateAddons(45000.5);
  d.AssignConnected(true);
  d.KeysCash()->SetFilePath(QStringLiteral("DevConf/GX/DeviceCash/9.km"));
  d.SheduleCash()->SetFilePath(QString());
  // The argument is the device whose values are copied. Called without it, as at the end of this
  // test, Clone gives a new object of the same class that still has number 0.
  std::unique_ptr<TBIODevice> c = d.Clone(&d);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->metaObject()->className(), "TTestTerminal");
  EXPECT_EQ(c->Protocol(), tpPush);
  EXPECT_EQ(c->ID(), 9);
  EXPECT_EQ(c->Token(), 12345);
  EXPECT_EQ(c->IPAddr(), QStringLiteral("10.1.1.9"));
  EXPECT_EQ(c->Port(), 4371);
  EXPECT_EQ(c->Alias(), QStringLiteral("Вход"));
  EXPECT_EQ(c->ServerAddress(), QStringLiteral("127.0.0.1:8099"));
  EXPECT_FALSE(c->IsOpros());
  EXPECT_EQ(c->DateAddons(), 45000.5);
  EXPECT_TRUE(c->Connected());
  // Copying a connected device makes one recorded call on the clone, RefreshConnect, and no
  // others. The cast relies on the class name checked above.
  EXPECT_EQ(static_cast<TTestTerminal *>(c.get())->Calls, QStringList{QStringLiteral("RefreshConnect")});
  EXPECT_EQ(c->KeysCash()->FilePath(), QStringLiteral("DevConf/GX/DeviceCash/9.km"));
  // The clone takes over the cache's file path but has a cache object of its own; the window table
  // and the log list are separate objects too.
  EXPECT_NE(c->KeysCash(), d.KeysCash());
  EXPECT_NE(c->SheduleCash(), d.SheduleCash());
  EXPECT_NE(c->LogList(), d.LogList());

  std::unique_ptr<TBIODevice> bare = d.Clone();
  EXPECT_STREQ(bare->metaObject()->className(), "TTestTerminal");
  EXPECT_EQ(bare->ID(), 0);
}

// --- the access-configuration text

namespace {

class ConfigTest : public ::testing::Test {
protected:
  // The source gets window 3 and keys 2 and 7. The target gets only key 40, which the source
  // lacks, so the tests can tell replacement from merging: {2, 7} means the import took place,
  // {40} that it did not.
  ConfigTest() {
    FSource.KeysCash()->SetFilePath(FDir.File(QStringLiteral("a/5.km")));
    FSource.SheduleCash()->InitShedules();
    FSource.SheduleCash()->SaveShedule(3, Work, QStringLiteral("Днём"), false);
    for (int id : {2, 7}) {
      TZKKey2 k;
      k.SetID(id);
      k.SetOwner(QStringLiteral("Ключ %1").arg(id));
      k.SetSh1(Always);
      k.SetSh2(Work);
      k.SetAC(139);
      k.SetPassw(QStringLiteral("12%1").arg(id));
      k.SetCard(100 + id);
      FSource.KeysCash()->SetValue(id, &k);
    }
    FTarget.KeysCash()->SetFilePath(FDir.File(QStringLiteral("b/5.km")));
    FTarget.SheduleCash()->InitShedules();
    TZKKey2 old;
    old.SetID(40);
    old.SetOwner(QStringLiteral("Old"));
    FTarget.KeysCash()->SetValue(40, &old);
  }
  // Declared before the terminals, so it is destroyed after them and the folder outlives the
  // caches whose paths point into it.
  TTempDir FDir;
  TTestTerminal FSource;
  TTestTerminal FTarget;
};

} // namespace

TEST_F(ConfigTest, TextLayout) {
  const QString text = FSource.ConfigToText();
  // Character 1 separates the window table from the keys and must occur exactly once, since the
  // import splits the text there.
  const int sep = int(text.indexOf(QChar(1)));
  ASSERT_GT(sep, 0);
  EXPECT_EQ(text.count(QChar(1)), 1);
  const QString windows = text.left(sep);
  EXPECT_TRUE(windows.startsWith(QStringLiteral("reserv\r\n") + Always + QStringLiteral("=Всегда\r\n")));
  EXPECT_TRUE(windows.endsWith(QStringLiteral("=Запрет\r\n")));
  // One "reserv" line and 50 windows make 51 line ends. With that line at index 0, window 3 sits
  // at index 3.
  EXPECT_EQ(windows.count(QStringLiteral("\r\n")), 51);
  const QStringList keys = text.mid(sep + 1).split(QStringLiteral("\r\n"));
  // One header line and two key lines. A line break after the last key would give a fourth, empty
  // element.
  ASSERT_EQ(keys.size(), 3);
  EXPECT_EQ(keys[0], FSource.CreateNewKey()->PropInfoAsText());
  EXPECT_TRUE(keys[1].startsWith(QStringLiteral("2@0@Ключ 2@")));
}

TEST_F(ConfigTest, RoundTripRestoresWindowsAndKeysAndWritesTheTerminal) {
  const QString text = FSource.ConfigToText();
  ASSERT_TRUE(FTarget.ConfigFromText(text));
  // The terminal is cleared first, then receives the keys, then the windows. The 2 agrees with the
  // two keys of the file, not with the single old key 40.
  EXPECT_EQ(FTarget.Calls, (QStringList{QStringLiteral("ClearDevice"), QStringLiteral("WriteAllKeys:2"),
                                        QStringLiteral("WriteShedules")}));
  EXPECT_EQ(FTarget.SheduleCash()->Shedules()->Text(), FSource.SheduleCash()->Shedules()->Text());
  EXPECT_EQ(FTarget.KeysCash()->Items(), (QList<int>{2, 7}));
  EXPECT_EQ(FTarget.KeysCash()->SaveKeysToString(), FSource.KeysCash()->SaveKeysToString());
  EXPECT_EQ(FTarget.KeysCash()->GetStatus(7), 1);
  EXPECT_FALSE(FTarget.KeysCash()->UpdateMode());
  // Exporting the target gives the same text again, so import and export are exact inverses for
  // this data.
  EXPECT_EQ(FTarget.ConfigToText(), text);
}

TEST_F(ConfigTest, DamagedFilesChangeNothing) {
  const QString good = FSource.ConfigToText();
  const int sep = int(good.indexOf(QChar(1)));
  const QString windows = good.left(sep);
  const QString keys = good.mid(sep + 1);
  QStringList keyLines = keys.split(QStringLiteral("\r\n"));
  QStringList shortKey = keyLines;
  // Keeps fields 0 to 10, eleven in all, and loses the rest of the line.
  shortKey[2] = shortKey[2].section(QLatin1Char('@'), 0, 10); // a key line cut short
  QStringList badWindows = windows.split(QStringLiteral("\r\n"));
  // Replaces the first eight characters with eight others, so the mask keeps its length and only
  // the letter x makes it invalid.
  badWindows[4] = QStringLiteral("0000x359") + badWindows[4].mid(8);
  QStringList zeroKey = keyLines;
  // Turns the line of key 2, "2@0@...", into "0@0@...", leaving its other fields intact.
  zeroKey[1] = QStringLiteral("0") + zeroKey[1].mid(1);
  const QString cases[] = {
      windows + keys,                                                          // no separator
      QString(QChar(1)) + keys,                                                // no windows
      windows.section(QStringLiteral("\r\n"), 0, 49) + QChar(1) + keys,        // 50 window lines
      windows + QStringLiteral("extra\r\n") + QChar(1) + keys,                 // 52 window lines
      badWindows.join(QStringLiteral("\r\n")) + QChar(1) + keys,               // a mask that is not 56 digits
      windows + QChar(1),                                                      // no key text
      windows + QChar(1) + shortKey.join(QStringLiteral("\r\n")),              // a short key line
      windows + QChar(1) + zeroKey.join(QStringLiteral("\r\n")),               // a phantom key 0
  };
  const QString before = FTarget.ConfigToText();
  for (const QString &text : cases) {
    EXPECT_FALSE(FTarget.ConfigFromText(text));
    // Not even ClearDevice may have been called: the whole text has to be checked before the first
    // terminal call, or a damaged file would wipe the terminal. Calls is not emptied between
    // cases, so one stray call fails the later cases as well.
    EXPECT_TRUE(FTarget.Calls.isEmpty()) << FTarget.Calls.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(FTarget.ConfigToText(), before);
    EXPECT_EQ(FTarget.KeysCash()->Items(), QList<int>{40});
    EXPECT_FALSE(FTarget.KeysCash()->UpdateMode());
  }
}

TEST_F(ConfigTest, SuccessOnlyWhenEveryWriteSucceeded) {
  const QString text = FSource.ConfigToText();
  // Fails names the call made to fail. That call is still recorded, and those after it are not
  // made. The WriteShedules case has to stay last, because it replaces key 40 in the cache and the
  // other cases compare with the state before it.
  struct TCase {
    const char *Fails;
    QStringList Calls;
    bool KeysWritten;
  } cases[] = {
      {"ClearDevice", {QStringLiteral("ClearDevice")}, false},
      {"WriteAllKeys", {QStringLiteral("ClearDevice"), QStringLiteral("WriteAllKeys:2")}, false},
      {"WriteShedules", {QStringLiteral("ClearDevice"), QStringLiteral("WriteAllKeys:2"), QStringLiteral("WriteShedules")}, true},
  };
  const QString before = FTarget.ConfigToText();
  for (const TCase &c : cases) {
    FTarget.Calls.clear();
    FTarget.FailOn = QStringList{QLatin1String(c.Fails)};
    EXPECT_FALSE(FTarget.ConfigFromText(text)) << c.Fails;
    EXPECT_EQ(FTarget.Calls, c.Calls) << c.Fails;
    // Update mode must be off again on the failing paths too, not only after a successful import.
    EXPECT_FALSE(FTarget.KeysCash()->UpdateMode()) << c.Fails;
    if (!c.KeysWritten) {
      // Keys the terminal did not take: the cache and the window table stay as they were.
      EXPECT_EQ(FTarget.ConfigToText(), before) << c.Fails;
      EXPECT_EQ(FTarget.KeysCash()->Items(), QList<int>{40}) << c.Fails;
      continue;
    }
    // The keys are on the terminal: the cache holds the file's keys, marked to be written.
    EXPECT_EQ(FTarget.KeysCash()->Items(), (QList<int>{2, 7}));
    EXPECT_EQ(FTarget.KeysCash()->GetStatus(2), 1);
  }
  // A bare model writes nothing to any terminal, so its import never reports success.
  TBIODevice bare;
  bare.KeysCash()->SetFilePath(FDir.File(QStringLiteral("c/5.km")));
  bare.SheduleCash()->InitShedules();
  EXPECT_FALSE(bare.ConfigFromText(text));
}

TEST_F(ConfigTest, WindowFileIsSavedWhenTheTableHasOne) {
  FTarget.SheduleCash()->SetFilePath(FDir.File(QStringLiteral("w/windows.txt")));
  ASSERT_TRUE(FTarget.ConfigFromText(FSource.ConfigToText()));
  // A separate table loads the file, so the check sees what is on disk and not what the target
  // holds in memory.
  TBIOShedules check;
  check.SetFilePath(FDir.File(QStringLiteral("w/windows.txt")));
  ASSERT_TRUE(check.LoadAllShedules());
  EXPECT_EQ(check.Shedules()->Get(3), Work + QStringLiteral("=Днём"));
}

// --- the Polvar core's shared memory

namespace {

// A named shared memory object made for one test and removed with it.
class TShm {
public:
  TShm(const QByteArray &aName, size_t aSize) : FName(aName), FSize(aSize) {
    ::shm_unlink(FName.constData());
    // O_EXCL refuses a name that already exists, which is why the name is unlinked first. A
    // leftover from an interrupted run would otherwise make the open fail.
    FFd = ::shm_open(FName.constData(), O_CREAT | O_RDWR | O_EXCL, 0600);
    // A new object has size 0 and must be given its size before it is mapped and used. The added
    // bytes read as zero, so a test fills in only the fields it needs.
    if (FFd >= 0 && ::ftruncate(FFd, off_t(aSize)) == 0)
      FView = ::mmap(nullptr, aSize, PROT_READ | PROT_WRITE, MAP_SHARED, FFd, 0);
  }
  ~TShm() {
    if (FView && FView != MAP_FAILED) ::munmap(FView, FSize);
    if (FFd >= 0) ::close(FFd);
    ::shm_unlink(FName.constData());
  }
  // The view stays null when opening or sizing fails and is MAP_FAILED when mapping fails, so both
  // values have to be ruled out before As is used.
  bool Ok() const { return FView && FView != MAP_FAILED; }
  // Only reinterprets the mapped bytes and constructs nothing. T must fit in the size given to the
  // constructor.
  template <class T> T *As() { return static_cast<T *>(FView); }

private:
  QByteArray FName;
  size_t FSize;
  int FFd = -1;
  void *FView = nullptr;
};

void SetShort(TShortString<56> &s, const QString &t) { s.Assign(t); }

} // namespace

TEST(Device, KeyFromSharedMemory) {
  // Names unique to this process, so parallel runs cannot meet.
  const int keyID = 700000 + int(::getpid() % 100000);
  // For process 123456 the key number is 723456 and the device number 823456.
  const int deviceID = 800000 + int(::getpid() % 100000);
  TShm key("/polvarkeys" + QByteArray::number(keyID), sizeof(TBIOKeyRec));
  ASSERT_TRUE(key.Ok());
  TZKKey2 source;
  source.SetID(keyID);
  source.SetOwner(QStringLiteral("Из памяти"));
  source.SetPassw(QStringLiteral("42"));
  const TBIOKeyRec written = source.ToKeyRec();
  std::memcpy(key.As<TBIOKeyRec>(), &written, sizeof written);

  TBIODevice d(deviceID, 4370, QString(), tpStandalone);
  TBIOKeyRec r = TBIOKeyRec::Empty();
  // No additions block yet: false, though the record itself was copied.
  EXPECT_FALSE(d.GetKeyFromMemory(keyID, r));
  EXPECT_EQ(r.ID, keyID);
  EXPECT_EQ(r.CodePassw.Text(), QStringLiteral("42"));

  TShm adds("/polvarkeysadd" + QByteArray::number(deviceID), sizeof(TBIOAdds));
  ASSERT_TRUE(adds.Ok());
  TBIOAdds *block = adds.As<TBIOAdds>();
  // Element 0 holds the number of entries in its IntParam; the entries themselves start at element
  // 1, each with its key number in IntParam.
  block->Items[0].IntParam = 2;
  // A different key comes first, so the lookup has to go past a non-matching entry.
  block->Items[1].IntParam = keyID + 1;
  block->Items[2].IntParam = keyID;
  SetShort(block->Items[2].sh1, Work);
  SetShort(block->Items[2].sh2, Always);
  SetShort(block->Items[2].sh3, Deny);
  block->Items[3].IntParam = keyID + 5; // beyond the count: never looked at

  // Emptied again so that the windows checked below can only come from this call. They are taken
  // from the additions block and not from the key's own record.
  r = TBIOKeyRec::Empty();
  ASSERT_TRUE(d.GetKeyFromMemory(keyID, r));
  EXPECT_EQ(r.sh1.Text(), Work);
  EXPECT_EQ(r.sh2.Text(), Always);
  EXPECT_EQ(r.sh3.Text(), Deny);
  EXPECT_NE(d.pKeyDeviceInfo, nullptr);

  // A key absent from the block gives false even when its own mapping exists.
  TShm other("/polvarkeys" + QByteArray::number(keyID + 5), sizeof(TBIOKeyRec));
  ASSERT_TRUE(other.Ok());
  // Entry 3 does carry this key number, but the count is 2, so it must not be found.
  EXPECT_FALSE(d.GetKeyFromMemory(keyID + 5, r));
  // No mapping for the key at all.
  EXPECT_FALSE(d.GetKeyFromMemory(keyID + 9, r));

  // A hostile count and lengths stay inside the block.
  block->Items[0].IntParam = 1 << 30;
  // The length 255 exceeds the 56 characters the field can hold, and the copied record must come
  // back with 56.
  block->Items[2].sh1.Len = 255;
  r = TBIOKeyRec::Empty();
  ASSERT_TRUE(d.GetKeyFromMemory(keyID, r));
  EXPECT_EQ(r.sh1.Len, 56);
}

TEST(Device, PingStoresItsResult) {
  TBIODevice d(1, 4370, QStringLiteral("not an address"), tpStandalone);
  // Set to true beforehand, so the false read below proves that a failed ping overwrites the old
  // result.
  d.SetPinged(true);
  EXPECT_FALSE(d.Ping());
  EXPECT_FALSE(d.Pinged());
  // Sending ICMP may need rights the test process lacks. The failing case above has already run by
  // then, so only the successful one is skipped.
  if (!PingHost(QStringLiteral("127.0.0.1"), 1000)) GTEST_SKIP() << "no ICMP socket is allowed here";
  d.AssignIPAddr(QStringLiteral("127.0.0.1"));
  EXPECT_TRUE(d.Ping());
  EXPECT_TRUE(d.Pinged());
}

TEST_F(ConfigTest, AccessConfigurationFileOnDisk) {
  // The device page writes the text as the lines of a file in the ANSI code page and reads the
  // file's text back.
  TStringList out;
  // Going through a line list puts a line break after the last key, which ConfigToText itself does
  // not write. The import has to accept the text with and without it.
  out.SetText(FSource.ConfigToText());
  const QString file = FDir.File(QStringLiteral("240313080509_5_GXProg.conf"));
  ASSERT_TRUE(out.SaveToFile(file));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  f.close();
  // The escaped bytes are "Всегда" in Windows-1251, one byte for each letter.
  EXPECT_TRUE(bytes.startsWith("reserv\r\n00002359000023590000235900002359000023590000235900002359=\xC2\xF1\xE5\xE3\xE4\xE0\r\n"));
  // The last window name, "Запрет", ends its line, and the separator then opens the next one,
  // directly before the key header. It has no line of its own in the file.
  EXPECT_TRUE(bytes.contains("\xC7\xE0\xEF\xF0\xE5\xF2\r\n\x01ID@GType@Owner@"));
  EXPECT_TRUE(bytes.contains("\r\n2@0@\xCA\xEB\xFE\xF7 2@")); // "Ключ 2" in Windows-1251
  EXPECT_TRUE(bytes.endsWith("@\r\n"));

  TStringList in;
  ASSERT_TRUE(in.LoadFromFile(file));
  ASSERT_TRUE(FTarget.ConfigFromText(in.Text()));
  EXPECT_EQ(FTarget.KeysCash()->SaveKeysToString(), FSource.KeysCash()->SaveKeysToString());
  EXPECT_EQ(FTarget.KeysCash()->GetValue(2)->Owner(), QStringLiteral("Ключ 2"));
}
