#pragma once
// The 50 time windows of a terminal in memory. Line i of the table is window i as the week mask,
// "=" and the window's display name; lines below StartIndex read "reserv". Window 1 is "always".
// The table may be mirrored in a file (FilePath, lines with CR LF); the utility keeps it in
// memory only.
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

#include "stringlist.h"

// One entry of a selection list of windows: the text shown and the window number (-1 for none).
struct TSheduleItem {
  QString Text;
  int Index = 0;
  bool operator==(const TSheduleItem &o) const { return Text == o.Text && Index == o.Index; }
};
using TSheduleItemList = QList<TSheduleItem>;

class TBIOShedules : public QObject {
  Q_OBJECT
public:
  TBIOShedules();
  ~TBIOShedules() override;

  TStringList *Shedules() const { return FShed.get(); }
  // Creates the file's folder (with parents) when the path is set and the folder is missing.
  QString GetFilePath() const;
  QString FilePath() const { return GetFilePath(); }
  void SetFilePath(const QString &Value) { FFilePath = Value; }
  quint8 MaxIndex() const { return FMaxIndex; }
  void SetMaxIndex(quint8 Value) { FMaxIndex = Value; }
  quint8 StartIndex() const { return FStartIndex; }
  void SetStartIndex(quint8 Value) { FStartIndex = Value; }

  // Rebuilds the MaxIndex + 1 default lines; saves them when a file is set (true), else false.
  virtual bool InitShedules();
  // Windows in the table's file (its line count minus StartIndex); 0 without a file.
  virtual int Count() const;
  // Line id := sh "=" shAlias, or the free line when sh is empty; false when id is not positive or
  // not below the line count. Save2File writes the whole table to the file when one is set.
  virtual bool SaveShedule(int id, const QString &sh, const QString &shAlias, bool Save2File);
  // The mask of line id (at most 255 characters) and the name of the first line with that mask.
  virtual bool LoadShedule(int id, QString &sh, QString &alias) const;
  // Index of the first line whose mask equals sh; -1 when none.
  virtual int GetSheduleIndex(const QString &sh) const;
  // The first window from StartIndex to MaxIndex whose mask is the deny mask; -1 when none.
  virtual int GetFirstFreeSheduleIndex() const;
  // Fills L for a selection list: "не задано" (-1) and then, once each, the whole lines, the
  // masks or the names of the windows. 0 without L or unless the table has MaxIndex + 1 lines;
  // else MaxIndex.
  virtual quint16 LoadShedulesToList(TSheduleItemList *L, bool getShed, bool getName) const;
  // Loads the lines from the file; false without a file path or file.
  virtual bool LoadAllShedules();
  // Replaces the lines by those of the text (split at CR, LF or CR LF); false for an empty text.
  virtual bool LoadAllShedulesFromString(const QString &sShedules);

  // Saves the lines to the file when a path is set; false when there is none or it fails.
  bool SaveToFile() const;
  // The lines, each followed by CR LF (the form LoadAllShedulesFromString reads back).
  QString AsText() const;
  // The mask part of a line (before the first "=").
  static QString MaskOf(const QString &aLine);

  static QString FreeLine();
  static QString AlwaysLine();

private:
  std::unique_ptr<TStringList> FShed;
  quint8 FMaxIndex = 50;
  quint8 FStartIndex = 1;
  QString FFilePath;
};
