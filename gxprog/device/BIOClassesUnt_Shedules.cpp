/*
 * Holds a terminal's time windows as text lines and looks them up by mask or by number. A line's
 * position is its window number, so SaveShedule replaces a line in place and never inserts one.
 * The table is empty until InitShedules or one of the load methods fills it, and until then saving
 * a window or building the selection list is refused. Count reads the file, while the lookups work
 * on the table in memory.
 */
#include "BIOClassesUnt_Shedules.h"

#include <QDir>
#include <QFileInfo>

#include "BIOClassesUnt_Types.h"

TBIOShedules::TBIOShedules() : FShed(std::make_unique<TStringList>()) {}

TBIOShedules::~TBIOShedules() { FShed->Clear(); }

QString TBIOShedules::FreeLine() { return DenyWeekMask() + QStringLiteral("=Запрет"); }

QString TBIOShedules::AlwaysLine() { return AlwaysWeekMask() + QStringLiteral("=Всегда"); }

QString TBIOShedules::MaskOf(const QString &aLine) {
  const int eq = aLine.indexOf(QLatin1Char('='));
  return eq < 0 ? aLine : aLine.left(eq);
}

QString TBIOShedules::GetFilePath() const {
  const QString path = FFilePath.trimmed();
  if (!path.isEmpty()) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists()) QDir().mkpath(folder);
  }
  return FFilePath;
}

QString TBIOShedules::AsText() const {
  QString r;
  for (int i = 0; i < FShed->Count(); ++i) r += FShed->Get(i) + QStringLiteral("\r\n");
  return r;
}

bool TBIOShedules::SaveToFile() const {
  const QString path = GetFilePath();
  if (path.trimmed().isEmpty()) return false;
  return FShed->SaveToFile(path);
}

bool TBIOShedules::InitShedules() {
  FShed->BeginUpdate();
  FShed->Clear();
  for (int i = 0; i <= FMaxIndex; ++i) {
    if (i < FStartIndex)
      FShed->Add(QStringLiteral("reserv"));
    else if (i == FStartIndex)
      FShed->Add(AlwaysLine());
    else
      FShed->Add(FreeLine());
  }
  FShed->EndUpdate();
  if (FFilePath.isEmpty()) return false;
  SaveToFile(); // a failed save leaves the table in memory
  return true;
}

int TBIOShedules::Count() const {
  if (FFilePath.isEmpty()) return 0;
  TStringList lines;
  if (!lines.LoadFromFile(FFilePath)) return 0;
  // A file of 51 lines with StartIndex 1 gives 50 windows; the lower bound keeps a shorter file
  // from giving a negative count.
  return std::max(0, lines.Count() - int(FStartIndex));
}

bool TBIOShedules::SaveShedule(int id, const QString &sh, const QString &shAlias, bool Save2File) {
  if (id <= 0 || id >= FShed->Count()) return false;
  // An empty mask frees the window: it gets the deny mask, which is what GetFirstFreeSheduleIndex
  // searches for.
  FShed->Put(id, sh.isEmpty() ? FreeLine() : sh + QLatin1Char('=') + shAlias);
  if (Save2File && !FFilePath.isEmpty()) SaveToFile();
  return true;
}

bool TBIOShedules::LoadShedule(int id, QString &sh, QString &alias) const {
  if (id < 0 || id >= FShed->Count() || FShed->Count() == 0) return false;
  sh = MaskOf(FShed->Get(id)).left(255);
  // Windows that share a mask all report the name of the first such line; when no line matches,
  // alias keeps the caller's value.
  for (int i = 0; i < FShed->Count(); ++i) {
    if (MaskOf(FShed->Get(i)) == sh) {
      alias = FShed->ValueFromIndex(i);
      break;
    }
  }
  return true;
}

int TBIOShedules::GetSheduleIndex(const QString &sh) const {
  for (int i = 0; i < FShed->Count(); ++i)
    if (MaskOf(FShed->Get(i)) == sh) return i;
  return -1;
}

int TBIOShedules::GetFirstFreeSheduleIndex() const {
  const QString deny = DenyWeekMask();
  for (int i = FStartIndex; i <= FMaxIndex && i < FShed->Count(); ++i)
    if (MaskOf(FShed->Get(i)) == deny) return i;
  return -1;
}

quint16 TBIOShedules::LoadShedulesToList(TSheduleItemList *L, bool getShed, bool getName) const {
  // Refused before L is cleared, so the caller's list survives, and the loop below can read every
  // index up to MaxIndex.
  if (!L || FShed->Count() != FMaxIndex + 1) return 0;
  L->clear();
  L->append({QStringLiteral("не задано"), -1});
  for (int i = FStartIndex; i <= FMaxIndex; ++i) {
    const QString line = FShed->Get(i);
    QString text;
    if (getShed && getName)
      text = line;
    else if (getShed)
      text = MaskOf(line);
    else if (getName)
      text = FShed->ValueFromIndex(i);
    else
      continue;
    bool present = false;
    for (const TSheduleItem &it : *L)
      if (it.Text == text) present = true;
    // Equal texts are listed once under the lowest number: in the default table, windows 2 to 50
    // share one entry with index 2.
    if (!present) L->append({text, i});
  }
  return FMaxIndex;
}

bool TBIOShedules::LoadAllShedules() {
  if (FFilePath.isEmpty() || !QFileInfo::exists(FFilePath)) return false;
  return FShed->LoadFromFile(FFilePath);
}

bool TBIOShedules::LoadAllShedulesFromString(const QString &sShedules) {
  if (sShedules.isEmpty()) return false;
  FShed->SetText(sShedules);
  return true;
}
