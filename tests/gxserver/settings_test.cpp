// The settings object and its file: what it writes, what it keeps of other readers' keys, how it
// replaces the file, and how it restores the window and the listeners.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "codepage.h"
#include "qvkTCPServer.h"
#include "qvklkjson.h"
#include "serverrun.h"
#include "uGXServerConstants.h"
#include "uGXServerMain.h"
#include "uGXServerSettings.h"
#include "uGXServerShell.h"

namespace {

// Window double for the geometry. TField is used directly as the array index, so Values must stay
// in the order width, height, top, left: Values[wfWidth] starts at 400.
struct TFakeWindow : TGXSettingsWindow {
  int Values[4] = {400, 506, 50, 40};
  // Counts every SetWindowValue call, even one that changes nothing, so a test can tell a skipped
  // write from a repeated one.
  int Writes = 0;
  int WindowValue(TField aField) const override { return Values[aField]; }
  void SetWindowValue(TField aField, int aValue) override {
    Values[aField] = aValue;
    ++Writes;
  }
};

// Gives each test its own program folder, and with it its own config folder and settings file.
// FDir is a member, so the folder is removed only after TearDown has run.
class SettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    // The program path is shared by the whole process, so it is kept before being replaced;
    // otherwise later tests would work in a deleted folder.
    FSavedExe = GetExeFileName();
    SetExeFileName(FDir.path() + QStringLiteral("/gxserver"));
    QDir().mkpath(GetConfigFolder());
  }
  void TearDown() override { SetExeFileName(FSavedExe); }

  // The result of the read is dropped, so a failed read shows up in the caller as a text that does
  // not match.
  static QString ReadFile() {
    QString text;
    CodePage::ReadTextFile(GetSettingsFileName(), text);
    return text;
  }
  // A failed ASSERT_TRUE leaves only this helper; the calling test is marked failed but goes on.
  static void WriteFile(const QString &aText) { ASSERT_TRUE(CodePage::WriteTextFile(GetSettingsFileName(), aText)); }

  QTemporaryDir FDir;
  QString FSavedExe;
};

TEST_F(SettingsTest, FreshFileHoldsDefaultsAndNoServer) {
  // Declared before the settings object so that it is destroyed after it: saving, which
  // destruction can trigger too, reads the geometry from the window.
  TFakeWindow window;
  TGXServerSettings s(&window, nullptr);
  s.SetNotSave(true);
  EXPECT_FALSE(s.UseSettings());
  EXPECT_FALSE(s.SaveSettings()) << "no file: nothing is written";
  EXPECT_FALSE(QFile::exists(GetSettingsFileName()));
  // Checking the option writes the file even while saving is off.
  s.SetUseSettings(true);
  ASSERT_TRUE(s.UseSettings());
  const QString folder = GetConfigFolder();
  // Switches are written as the strings "True" and "False", geometry as bare numbers. The one
  // arg() call fills all three %1 marks, and the folder brings its own trailing slash. The four
  // numbers are those of the fake window.
  EXPECT_EQ(ReadFile(), QStringLiteral("{\"Language\":\"\",\"Window\":\"False\",\"Width\":400,\"Height\":506,"
                                       "\"Top\":50,\"Left\":40,\"Status\":\"False\",\"UseSSL\":\"False\","
                                       "\"RootCA\":\"%1default.crt\",\"PrivateKey\":\"%1default.key\","
                                       "\"Certificate\":\"%1default.crt\"}\r\n")
                            .arg(folder));
  // Unchecking deletes it; the values stay in memory.
  s.SetLanguage(QStringLiteral("English"));
  s.SetUseSettings(false);
  EXPECT_FALSE(QFile::exists(GetSettingsFileName()));
  EXPECT_EQ(s.Language(), QStringLiteral("English"));
}

TEST_F(SettingsTest, SavingKeepsTheKeysOfOtherReaders) {
  // The client protocol's secrets and the time-outs live in the same file; the page must not
  // drop them when it rewrites it. Unknown keys of later versions are kept the same way.
  WriteFile(QStringLiteral("{\"ClientAgent\":\"My Agent/2.0\",\"Language\":\"English\",\"ClientSaltConstant\":\"Ab#1234567\","
                           "\"TestPassword\":\"zorro\",\"Window\":\"False\",\"ClientMaxWaitTime\":120000,"
                           "\"CommandTimeout\":2000,\"Future\":{\"A\":[1,\"x\"],\"B\":\"True\"},\"Status\":\"False\"}\r\n"));
  TFakeWindow window;
  {
    // The inner block ends before the file is read back, so the checks see the state after the
    // destructor has had its chance to save as well.
    TGXServerSettings s(&window, nullptr);
    ASSERT_TRUE(s.LoadSettings());
    EXPECT_EQ(s.Language(), QStringLiteral("English"));
    s.SetUseSSL(true);
    ASSERT_TRUE(s.SaveSettings());
  }
  const std::unique_ptr<TqvkLkJSONNode> root = ReadSettingsJSON(GetSettingsFileName());
  ASSERT_TRUE(root) << ReadFile().toStdString();
  EXPECT_EQ(root->FindPath("ClientAgent")->AsString(), QStringLiteral("My Agent/2.0"));
  EXPECT_EQ(root->FindPath("ClientSaltConstant")->AsString(), QStringLiteral("Ab#1234567"));
  EXPECT_EQ(root->FindPath("TestPassword")->AsString(), QStringLiteral("zorro"));
  EXPECT_EQ(root->FindPath("ClientMaxWaitTime")->AsInteger(), 120000);
  EXPECT_EQ(root->FindPath("CommandTimeout")->AsInteger(), 2000);
  // Compared as JSON text, so nesting, order and value types must survive too: 1 stays a number
  // and "x" a string.
  EXPECT_EQ(root->FindPath("Future")->AsJSON(), QStringLiteral("{\"A\":[1,\"x\"],\"B\":\"True\"}"));
  EXPECT_EQ(root->FindPath("UseSSL")->AsString(), QStringLiteral("True"));
  EXPECT_EQ(root->FindPath("Language")->AsString(), QStringLiteral("English"));
  // Switching the file off and on again keeps them as well.
  {
    TGXServerSettings s(&window, nullptr);
    ASSERT_TRUE(s.LoadSettings());
    // This deletes the file, so the foreign keys written back by the next switch can only come
    // from what LoadSettings left in the object.
    s.SetUseSettings(false);
    ASSERT_FALSE(s.UseSettings());
    s.SetUseSettings(true);
  }
  const std::unique_ptr<TqvkLkJSONNode> again = ReadSettingsJSON(GetSettingsFileName());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->FindPath("TestPassword")->AsString(), QStringLiteral("zorro"));
  EXPECT_EQ(again->FindPath("CommandTimeout")->AsInteger(), 2000);
  // The object's own keys come first, in their order, each once.
  const QString text = ReadFile();
  EXPECT_TRUE(text.startsWith(QStringLiteral("{\"Language\":\"English\",\"Window\":\"False\""))) << text.toStdString();
  // The file already had a Language, behind ClientAgent. The object's own value has to take its
  // place, not stand beside it as a duplicate.
  EXPECT_EQ(text.count(QStringLiteral("\"Language\"")), 1);
  EXPECT_TRUE(text.endsWith(QStringLiteral("}\r\n")));
}

TEST_F(SettingsTest, FileIsReplacedWholeNeverRewrittenInPlace) {
  WriteFile(QStringLiteral("{\"TestPassword\":\"zorro\"}\r\n"));
  // A second name for the old file: a file rewritten in place would change under it too.
  const QString oldName = GetConfigFolder() + QStringLiteral("old.cfg");
  ASSERT_EQ(::link(QFile::encodeName(GetSettingsFileName()).constData(), QFile::encodeName(oldName).constData()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(GetSettingsFileName()).constData(), &before), 0);
  {
    TGXServerSettings s(nullptr, nullptr);
    s.SetWindow(true);
    // LoadSettings is not called here, yet TestPassword is expected below: the object must pick up
    // the keys already in the file without being told to.
    ASSERT_TRUE(s.SaveSettings());
  }
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(GetSettingsFileName()).constData(), &after), 0);
  // The hard link keeps the old inode in use, so its number cannot be given to the new file and
  // the comparison is reliable.
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file renamed over the old one";
  QString old;
  ASSERT_TRUE(CodePage::ReadTextFile(oldName, old));
  EXPECT_EQ(old, QStringLiteral("{\"TestPassword\":\"zorro\"}\r\n"));
  EXPECT_TRUE(ReadFile().contains(QStringLiteral("\"Window\":\"True\"")));
  EXPECT_TRUE(ReadFile().contains(QStringLiteral("\"TestPassword\":\"zorro\"")));
  // No temporary file is left beside it.
  const QStringList left = QDir(GetConfigFolder()).entryList(QDir::Files);
  // entryList sorts by name by default, so the result can be compared with a fixed list.
  EXPECT_EQ(left, QStringList({QStringLiteral("gxserver.cfg"), QStringLiteral("old.cfg")}));
}

TEST_F(SettingsTest, UnreadableFileIsNotOverwritten) {
  // A "file" that exists but cannot be read (here a folder) may hold what others need.
  ASSERT_TRUE(QDir().mkpath(GetSettingsFileName()));
  TGXServerSettings s(nullptr, nullptr);
  // Both calls have to report failure, and the folder must still stand under the settings name
  // afterwards.
  EXPECT_FALSE(s.SaveSettings());
  EXPECT_FALSE(s.LoadSettings());
  EXPECT_TRUE(QFileInfo(GetSettingsFileName()).isDir());
}

// A copy (the settings window keeps one to go back to) holds every value of its source: the
// window it reads its geometry from, the file it belongs to and the keys last read from it.
TEST_F(SettingsTest, ACopyHoldsEveryValueOfItsSource) {
  TFakeWindow window;
  const QString file = FDir.filePath("a.cfg");
  ASSERT_TRUE(CodePage::WriteTextFile(file, QStringLiteral("{\"Language\":\"English\",\"Other\":7}\r\n")));
  TGXServerSettings a(&window, nullptr, file);
  ASSERT_TRUE(a.LoadSettings());
  a.SetNotSave(true);
  a.SetWindow(true);
  a.SetStatus(true);
  a.SetUseSSL(true);
  a.SetRootCA(QStringLiteral("/r.crt"));
  a.SetPrivateKey(QStringLiteral("/k.key"));
  a.SetCertificate(QStringLiteral("/c.crt"));
  // With the file gone before the copy is made, "Other" can reach the rewritten file only through
  // the keys held by a and passed on by Assign.
  ASSERT_TRUE(QFile::remove(file));
  // Starts with no window and a different file name, so the checks below fail if Assign leaves
  // either one as it was.
  TGXServerSettings b(nullptr, nullptr, FDir.filePath("b.cfg"));
  b.Assign(a);
  EXPECT_EQ(TqvkObject::ObjectToJSON(&b), TqvkObject::ObjectToJSON(&a));
  EXPECT_EQ(b.FileName(), file);
  EXPECT_TRUE(b.NotSave());
  // Written again, its file keeps the key another reader put there.
  b.SetUseSettings(true);
  // NotSave was copied as true, yet the file exists again, because switching UseSettings on writes
  // regardless of it. Width 400 shows that the copy now reads a's window.
  QString text;
  ASSERT_TRUE(CodePage::ReadTextFile(file, text));
  EXPECT_TRUE(text.startsWith(QStringLiteral("{\"Language\":\"English\",\"Window\":\"True\",\"Width\":400,"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\"Status\":\"True\",\"UseSSL\":\"True\",\"RootCA\":\"/r.crt\",\"PrivateKey\":\"/k.key\",\"Certificate\":\"/c.crt\""))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\"Other\":7"))) << text.toStdString();
}

TEST_F(SettingsTest, NotSaveAndDestructionSave) {
  WriteFile(QStringLiteral("{\"Language\":\"\"}\r\n"));
  {
    // NotSave has to stop both ways of writing: the explicit call, which returns false, and the
    // save on destruction when the block ends.
    TGXServerSettings s(nullptr, nullptr);
    s.SetNotSave(true);
    s.SetLanguage(QStringLiteral("Deutsch"));
    EXPECT_FALSE(s.SaveSettings());
  }
  EXPECT_EQ(ReadFile(), QStringLiteral("{\"Language\":\"\"}\r\n"));
  {
    // SaveSettings is not called here; leaving the block is what writes "Deutsch" to the file.
    TGXServerSettings s(nullptr, nullptr);
    s.SetLanguage(QStringLiteral("Deutsch"));
  }
  EXPECT_TRUE(ReadFile().startsWith(QStringLiteral("{\"Language\":\"Deutsch\"")));
}

TEST_F(SettingsTest, GeometryAppliedOnlyWithWindowSwitch) {
  TFakeWindow window;
  // The order matters: the window is shared by both passes, so the "off" pass must come first,
  // while Writes is still 0 and the width still 400.
  for (const bool on : {false, true}) {
    WriteFile(QStringLiteral("{\"Window\":\"%1\",\"Width\":410,\"Height\":300,\"Top\":7,\"Left\":9}\r\n")
                  .arg(on ? "True" : "False"));
    TGXServerSettings s(&window, nullptr);
    // Keeps the destructor from rewriting the file, which the last part of the test loads again as
    // the "on" pass wrote it.
    s.SetNotSave(true);
    ASSERT_TRUE(s.LoadSettings());
    if (!on) {
      EXPECT_EQ(window.Writes, 0);
      EXPECT_EQ(window.Values[TGXSettingsWindow::wfWidth], 400);
    } else {
      EXPECT_EQ(window.Values[TGXSettingsWindow::wfWidth], 410);
      EXPECT_EQ(window.Values[TGXSettingsWindow::wfHeight], 300);
      EXPECT_EQ(window.Values[TGXSettingsWindow::wfTop], 7);
      EXPECT_EQ(window.Values[TGXSettingsWindow::wfLeft], 9);
    }
  }
  // A value equal to the window's is not applied again.
  const int writes = window.Writes;
  // File and window now agree on 410, 300, 7 and 9, so a second load finds nothing to change and
  // the count stays put.
  TGXServerSettings s(&window, nullptr);
  s.SetNotSave(true);
  s.LoadSettings();
  EXPECT_EQ(window.Writes, writes);
}

TEST_F(SettingsTest, ListenersSavedWithStatusAndRestored) {
  const QString port1 = QString::number(serverrun::FreePort());
  // Drawn again until it differs from port1, since two listeners cannot share one address and
  // port.
  QString port2 = QString::number(serverrun::FreePort());
  while (port2 == port1) port2 = QString::number(serverrun::FreePort());
  {
    TCustomGXServer root(TqvkClock::System());
    ASSERT_EQ(root.Server()->Start("127.0.0.1", port1), 0);
    ASSERT_EQ(root.Server()->Start("127.0.0.1", port2), 0);
    // Declared after root, so it is destroyed first and does not outlive the server it points to.
    TGXServerSettings s(nullptr, &root);
    s.SetUseSettings(true);
    EXPECT_FALSE(ReadFile().contains(QStringLiteral("\"Server\""))) << "Status off: no list";
    s.SetStatus(true);
    ASSERT_TRUE(s.SaveSettings());
    // Set only after the save, which it would have blocked. The destructor then leaves the file
    // alone, and the end of the block frees both ports for the shell below.
    s.SetNotSave(true);
  }
  const std::unique_ptr<TqvkLkJSONNode> root = ReadSettingsJSON(GetSettingsFileName());
  ASSERT_TRUE(root);
  const TqvkLkJSONNode *content = root.get();
  // Walks down one key at a time. A missing key or a value that is no object turns content null,
  // and it stays null for the remaining steps.
  for (const char *name : {"Server", "Server", "SocketList", "Content"})
    content = content && content->JSONType() == jtObject ? content->FindPath(QLatin1String(name)) : nullptr;
  ASSERT_TRUE(content) << ReadFile().toStdString();
  // Content is a string that itself holds JSON, so it needs a second parse; its listeners are
  // keyed by index, "0" and "1".
  const std::unique_ptr<TqvkLkJSONNode> list = ParseJSON(content->AsString());
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->FindPath("0") && list->FindPath("1"));

  // An empty parameter list is what lets the saved listeners in. Both must be running again, not
  // merely listed.
  TGXServerShell shell({}, TGXServerTLSDefaults::FromConfigFolder());
  shell.Start(TqvkClock::System(), {});
  EXPECT_TRUE(shell.SavedSettingsApplied());
  for (const QString &port : {port1, port2}) {
    TqvkTCPServerSocket *l = shell.Server()->Server()->GetItem("127.0.0.1", port);
    ASSERT_NE(l, nullptr) << port.toStdString();
    EXPECT_EQ(l->Status(), SHR_Runned);
  }
  // A single flag is enough to keep the saved settings out, even though it names no listener. The
  // first shell still holds both ports at this point.
  TGXServerShell withParams({"-tray"}, TGXServerTLSDefaults::FromConfigFolder());
  withParams.Start(TqvkClock::System(), {});
  EXPECT_FALSE(withParams.SavedSettingsApplied());
}

} // namespace
