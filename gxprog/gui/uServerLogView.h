#pragma once
// The device server's log under the device page ("pnlPUSHLog", shown while the web list is open):
// the newest line on top, each after its time stamp. Past 2000 lines they are saved into a file in
// the log folder and the view starts empty; a failed save keeps them and says so.
#include <QWidget>

#include "qvkClock.h"

class QPlainTextEdit;

class TServerLogView : public QWidget {
  Q_OBJECT
public:
  // aLogFolder: where long logs are saved (ends in "/").
  // aClock: the program's clock, its lines' stamps and file names (it outlives the view).
  TServerLogView(const QString &aLogFolder, TqvkClock &aClock, QWidget *aParent = nullptr);

  QPlainTextEdit *TextInfo() const { return FTextInfo; }
  // A line "1@text" (information) or "2@text" (error) in the ANSI code page; anything else is
  // left out.
  void LogMessage(const QByteArray &aPayload);
  // One line at the top, after the time stamp.
  void AddLogLine(const QString &aText);

private:
  // Saves the lines into a file and clears the view once there are too many.
  void SaveWhenLong();

  // The log is saved to a file and cleared past this many lines (more after a failed save).
  static constexpr int cLogLines = 2000;
  QString FLogFolder;
  TqvkClock &FClock;
  QPlainTextEdit *FTextInfo = nullptr;
  int FLogSaveAt = cLogLines;
};
