/*
 * Checks reading and in-place editing of INI files, mostly by comparing the file's exact bytes,
 * and ends with the rule for the program folder. Each file test works in a temporary directory of
 * its own, removed when the test ends. Some tests replace the file while a TIniFile for it already
 * exists, so the object must work from what is on disk at each call and not from an earlier copy.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>
#include <vector>

#include "codepage.h"
#include "inifile.h"
#include "programfolder.h"

namespace {

// A file that cannot be opened gives the same empty result as an empty one.
QByteArray ReadBytes(const QString &aFile) {
  QFile f(aFile);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole file. The QFile closes on return, so the bytes are on hand for the TIniFile
// calls that follow. ASSERT_TRUE needs a void function and leaves only this helper, not the
// calling test.
void WriteBytes(const QString &aFile, const QByteArray &aBytes) {
  QFile f(aFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(aBytes);
}

} // namespace

TEST(IniFile, ReadsAsTheProfileFunctionsDo) {
  QTemporaryDir dir;
  const QString file = dir.filePath("GXProg.ini");
  WriteBytes(file, "Orphan=1\r\n"
                   "; comment\r\n"
                   "[PUSH]\r\n"
                   "  Addres = http://10.0.0.5:8099  \r\n"
                   "PollInterval=2500\r\n"
                   "addres=second wins never\r\n"
                   "Quoted=\" a b \"\r\n"
                   "Single='x'\r\n"
                   "Half=\"x\r\n"
                   "Hex=$1F\r\n"
                   "Bad=12a\r\n"
                   "Empty=\r\n"
                   "NoEquals\r\n"
                   "[ debug ]\r\n"
                   "DebugMode=1\r\n"
                   "[push]\r\n"
                   "Later=1\r\n");
  TIniFile ini(file);
  // Section and key names match in any case, blanks around the name and value are dropped, and the
  // first of two equal keys wins.
  EXPECT_EQ(ini.ReadString("push", "ADDRES", "-"), "http://10.0.0.5:8099");
  // One pair of matching quotes is removed and the blanks inside it stay; a lone quote, as in
  // Half, is part of the value.
  EXPECT_EQ(ini.ReadString("PUSH", "Quoted", "-"), " a b ");
  EXPECT_EQ(ini.ReadString("PUSH", "Single", "-"), "x");
  EXPECT_EQ(ini.ReadString("PUSH", "Half", "-"), "\"x");
  // A key with nothing after '=' exists and hides the default. A line without '=' is no key, so
  // NoEquals gives the default.
  EXPECT_EQ(ini.ReadString("PUSH", "Empty", "-"), "");
  EXPECT_EQ(ini.ReadString("PUSH", "Missing", "-"), "-");
  EXPECT_EQ(ini.ReadString("PUSH", "NoEquals", "-"), "-");
  // Keys before the first section and keys of a second section of the same name are not read.
  EXPECT_EQ(ini.ReadString("", "Orphan", "-"), "-");
  EXPECT_EQ(ini.ReadString("PUSH", "Later", "-"), "-");
  EXPECT_EQ(ini.ReadInteger("PUSH", "PollInterval", 0), 2500);
  // $1F is hexadecimal, 16 + 15 = 31. "12a" is no number as a whole, so the default 7 comes back
  // and not 12.
  EXPECT_EQ(ini.ReadInteger("PUSH", "Hex", 0), 31);
  EXPECT_EQ(ini.ReadInteger("PUSH", "Bad", 7), 7);
  EXPECT_TRUE(ini.ReadBool("DEBUG", "DebugMode", false));
  EXPECT_TRUE(ini.ReadBool("DEBUG", "Missing", true));
  EXPECT_TRUE(ini.SectionExists("Debug"));
  EXPECT_FALSE(ini.SectionExists("MAIL"));
  EXPECT_TRUE(ini.ValueExists("push", "pollinterval"));
  EXPECT_FALSE(ini.ValueExists("push", "NoEquals"));
  // The second [push] is not listed again, and the blanks inside "[ debug ]" are not part of the
  // name.
  EXPECT_EQ(ini.ReadSections(), (QStringList{"PUSH", "debug"}));
  EXPECT_EQ(ini.ReadSection("PUSH"),
            (QStringList{"Addres", "PollInterval", "Quoted", "Single", "Half", "Hex", "Bad", "Empty"}));
  EXPECT_EQ(ini.ReadSectionValues("debug"), (QStringList{"DebugMode=1"}));
}

TEST(IniFile, WritesInPlaceAndKeepsOtherLines) {
  QTemporaryDir dir;
  const QString file = dir.filePath("GXProg.ini");
  TIniFile ini(file);
  // A missing file reads as empty and is created by the first write.
  EXPECT_EQ(ini.ReadString("PUSH", "Addres", "none"), "none");
  ASSERT_TRUE(ini.WriteString("PUSH", "Addres", "http://a:1"));
  ASSERT_TRUE(ini.WriteInteger("PUSH", "PollInterval", 2000));
  ASSERT_TRUE(ini.WriteBool("DEBUG", "DebugMode", true));
  EXPECT_EQ(ReadBytes(file), "[PUSH]\r\nAddres=http://a:1\r\nPollInterval=2000\r\n[DEBUG]\r\nDebugMode=1\r\n");

  WriteBytes(file, "; keep me\r\n[PUSH]\r\nAddres=old\r\n; inner\r\nX=1\r\n\r\n[MAIL]\r\nSettings=AB\r\n");
  // The line is replaced where it stands and takes the caller's spelling of the key, while the
  // section header keeps its own.
  ASSERT_TRUE(ini.WriteString("push", "ADDRES", "new"));
  // A new key goes after the last line of its section that is not blank, so the empty line before
  // [MAIL] still separates the two.
  ASSERT_TRUE(ini.WriteString("PUSH", "RunStartup", "0"));
  EXPECT_EQ(ReadBytes(file),
            "; keep me\r\n[PUSH]\r\nADDRES=new\r\n; inner\r\nX=1\r\nRunStartup=0\r\n\r\n[MAIL]\r\nSettings=AB\r\n");
  ASSERT_TRUE(ini.DeleteKey("PUSH", "x"));
  // Deleting a key that is not there counts as success.
  ASSERT_TRUE(ini.DeleteKey("PUSH", "absent"));
  ASSERT_TRUE(ini.EraseSection("mail"));
  EXPECT_EQ(ReadBytes(file), "; keep me\r\n[PUSH]\r\nADDRES=new\r\n; inner\r\nRunStartup=0\r\n\r\n");
  EXPECT_FALSE(ini.SectionExists("MAIL"));
}

TEST(IniFile, RefusesWhatWouldChangeOtherLines) {
  QTemporaryDir dir;
  TIniFile ini(dir.filePath("a.ini"));
  ASSERT_TRUE(ini.WriteString("S", "A", "1"));
  // Each refused text would read back as something else: a line break would add the key B, '='
  // would end the key name early, ']' would close the header early, and a key starting with '['
  // would look like a section.
  EXPECT_FALSE(ini.WriteString("S", "A", "1\r\nB=2"));
  EXPECT_FALSE(ini.WriteString("S", "A=B", "1"));
  EXPECT_FALSE(ini.WriteString("S]", "A", "1"));
  EXPECT_FALSE(ini.WriteString("S", "[T]", "1"));
  EXPECT_FALSE(ini.WriteString("S", "", "1"));
  EXPECT_FALSE(ini.ValueExists("S", "B"));
  EXPECT_EQ(ini.ReadSectionValues("S"), (QStringList{"A=1"}));
  // A value with '=' and quotes inside is kept as written.
  ASSERT_TRUE(ini.WriteString("S", "A", "x=\"y\""));
  // Quotes are removed only when they enclose the whole value; this one starts with x.
  EXPECT_EQ(ini.ReadString("S", "A", ""), "x=\"y\"");
}

TEST(IniFile, KeepsTheEncodingOfTheFile) {
  QTemporaryDir dir;
  const QString ru = QString::fromUtf8("Вход");
  const QString ansiFile = dir.filePath("ansi.ini");
  TIniFile ansi(ansiFile);
  ASSERT_TRUE(ansi.WriteString("OPTIONS", "Name", ru));
  // A new file is written in the ANSI code page without a mark. The expected bytes come from the
  // same conversion, which must be able to hold Cyrillic for the read below to match.
  EXPECT_EQ(ReadBytes(ansiFile), "[OPTIONS]\r\nName=" + CodePage::StringToAnsi(ru) + "\r\n");
  EXPECT_EQ(ansi.ReadString("OPTIONS", "Name", ""), ru);

  const QString utf8File = dir.filePath("utf8.ini");
  WriteBytes(utf8File, "\xEF\xBB\xBF[OPTIONS]\r\nName=" + ru.toUtf8() + "\r\n");
  TIniFile utf8(utf8File);
  EXPECT_EQ(utf8.ReadString("OPTIONS", "Name", ""), ru);
  ASSERT_TRUE(utf8.WriteString("OPTIONS", "Other", ru));
  // The three-byte UTF-8 mark at the start has to survive the rewrite, since it is what sets this
  // file apart from an ANSI one.
  EXPECT_TRUE(ReadBytes(utf8File).startsWith("\xEF\xBB\xBF[OPTIONS]"));
  EXPECT_EQ(utf8.ReadString("OPTIONS", "Other", ""), ru);
}

TEST(IniFile, WritersOnOneFileLoseNothing) {
  QTemporaryDir dir;
  const QString file = dir.filePath("shared.ini");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&file, t] {
      // Every thread has its own TIniFile, so a lock inside one object would not be enough. Each
      // write reads, changes and stores the whole file; if two overlapped, one key would vanish
      // from the 4 * 25 = 100 expected.
      TIniFile ini(file);
      for (int i = 0; i < 25; ++i) ini.WriteInteger("S", QString("K%1_%2").arg(t).arg(i), i);
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(TIniFile(file).ReadSection("S").size(), 100);
}

TEST(ProgramFolder, ChosenOrTheRunningProgramsOwn) {
  // The result ends in exactly one slash whether or not the given folder had one, so a file name
  // can be appended directly.
  EXPECT_EQ(ProgramFolder("/tmp/gxprog-folder"), "/tmp/gxprog-folder/");
  EXPECT_EQ(ProgramFolder("/tmp/gxprog-folder/"), "/tmp/gxprog-folder/");
  // Without an argument the folder depends on where the test program runs, so only its form is
  // checked.
  EXPECT_TRUE(ProgramFolder().endsWith('/'));
  EXPECT_NE(ProgramFolder(), "/tmp/gxprog-folder/");
}
