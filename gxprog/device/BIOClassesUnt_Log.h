#pragma once
// The log of what the utility did with one device, and the monthly event archive files.
//
// A log line is the local date-time in the regional format, two blanks and the text ("-->" or
// "<--" in front for the lines from and towards the Polvar core). The log is written to
// "DevConf/GX/Log/<ID>_<yyyy_mm_dd_hh_nn_ss>.log" under the current directory, at once for lines
// that ask for it and whenever it passes 15000 lines; then the list is emptied and the next part
// " (2)", " (3)" ... up to 125 follows under the same name, after which a new time-stamped name
// starts. A device with a negative ID never writes a file.
//
// The archive holds one file per device and month, "<ID>_<yyyy_mm>_events.log" in the folder of
// the log file; each line is "@"-separated with the event's time "dd-mm-yyyy-hh:nn:ss" first.
#include <QObject>
#include <QString>

#include <functional>

#include "datetime.h"
#include "stringlist.h"

class TBIODevice;

using TBIOLogChanged = std::function<void(QObject *Sender)>;

class TBIOLog : public TStringList {
  Q_OBJECT
public:
  static constexpr int cMaxLines = 15000;
  static constexpr int cMaxParts = 125;

  explicit TBIOLog(TBIODevice &aOwner);
  ~TBIOLog() override;

  // Add the line, mark the log changed, save it when pSave is set or the list passes 15000 lines,
  // then call OnLogChanged. False only when a save was due and failed (the line stays in memory).
  bool AddLog(const QString &LogText, bool pSave);
  bool AddFromCore(const QString &LogText, bool pSave);
  bool AddToCore(const QString &LogText, bool pSave);
  // False when the file could not be written, or when the device cannot have a log file (none,
  // or a negative ID; LogChanged then stays set).
  bool SaveLog();
  // Appends one event line to its month's archive file.
  void AddToArchive(const QString &LogText);

  QString FilePath() const { return FFilePath; }
  // Stores the path, restarts the part count at 1 and creates the folder when it is missing.
  void SetFilePath(const QString &Value);
  bool LogChanged() const { return FLogChanged; }
  // The number of the current part file, from 1.
  int PartIndex() const { return FIndex; }
  void SetPartIndex(int Value) { FIndex = Value; }
  TBIOLogChanged OnLogChanged;

  // The folder of the device logs, relative to the current directory.
  static QString LogFolder();
  // The file a part is written to: the path itself for part 1, else " (N)" before the extension.
  static QString PartFileName(const QString &aPath, int aPart);

private:
  bool Append(const QString &aLine, bool pSave);
  // Now on the owning device's clock (the system's without one).
  TDateTime Stamp() const;

  int FIndex = 1;
  QString FFilePath;
  bool FLogChanged = false;
  TBIODevice *FOwnerDevice;
};
