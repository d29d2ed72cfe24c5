#pragma once
// The debug log: any thread adds lines, stamped with the time and kept in memory; the logger's
// own thread writes what has gathered to a new file every SaveInterval ms. A line equal to one
// that is still waiting is not added twice.
//
// What it keeps is bounded: a line holds at most MaxLineChars characters (a request's or a
// command's body is logged by its size and first characters, see Excerpt; a longer line is cut the
// same way), the buffer at most ClearLimit lines, and the folder of its files at most FolderLimit
// bytes (the oldest of its own files go first). Memory a large save held goes back to the system.
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "datetime.h"
#include "qvkClock.h"
#include "qvkobject.h"
#include "stringlist.h"

// The buffer: texts in the order they came, each at most once, behind one lock.
class TqvkLoggerList {
public:
  // False when an equal text is waiting already.
  bool Add(const QString &S);
  int Count() const;
  void Clear();
  // Empties the list when it holds aLimit lines or more (aLimit above 0); true when it did.
  bool ClearIfFull(int aLimit);
  // The lines as they are now; vMark receives what RemoveUpTo needs to remove exactly these.
  QStringList Copy(std::uint64_t *vMark = nullptr) const;
  // Removes the lines that Copy gave with this mark and leaves those added since.
  void RemoveUpTo(std::uint64_t aMark);
  // The lines, each followed by CR LF, in the ANSI code page without byte-order mark; an
  // existing file is replaced. False with the reason in vError when it cannot be written.
  bool SaveToFile(const QString &aFileName, QString *vError = nullptr) const;

private:
  struct TLine {
    std::uint64_t Mark;
    QString Text;
  };
  mutable std::mutex FLock;
  std::deque<TLine> FLines;
  QSet<QString> FIndex;
  std::uint64_t FNextMark = 1;
};

class TqvkCustomLogger : public TqvkThread {
  Q_OBJECT
public:
  // Starts the thread at once. aClock paces the periodic save (its monotonic reading, so a wall
  // clock put right neither hastens nor delays it) and outlives the logger; stamps and file names
  // stay on the wall date.
  explicit TqvkCustomLogger(TqvkClock &aClock);
  // Stops the thread, then saves once more with SaveBeforeDestroy; never waits on anything
  // but the logger's own thread.
  ~TqvkCustomLogger() override;

  void Add(const QString &aText);
  // The texts joined with TAB as one line.
  void Add(const QStringList &aTexts);
  // Writes the waiting lines when there are any and FileName is set. False when the file could
  // not be written: the lines then stay for the next save, and the first failure of a run of
  // failures is reported on stderr.
  bool SaveLog();

  // aTemplate with every "<format>" part replaced by aTime so formatted; a '<' without a later
  // '>' stays as it is.
  static QString ResolveFileName(const QString &aTemplate, TDateTime aTime);
  // A text as the log keeps it: the text itself up to aKeep characters; beyond, its first aKeep
  // characters, "…" and how many there were ("… (6612345 characters)").
  static constexpr qsizetype cExcerptChars = 200;
  static QString Excerpt(QStringView aText, qsizetype aKeep = cExcerptChars);
  // The same of a list's text (its lines joined by its line break), without making that text.
  static QString Excerpt(const TStringList &aLines, qsizetype aKeep = cExcerptChars);
  // The longest line kept; a longer one is cut as Excerpt cuts.
  static constexpr qsizetype cMaxLineChars = 4096;

  QString FileName() const;
  void SetFileName(const QString &Value);
  bool SaveBeforeDestroy() const { return FSaveBeforeDestroy; }
  void SetSaveBeforeDestroy(bool Value) { FSaveBeforeDestroy = Value; }
  bool SaveWhenAdding() const { return FSaveWhenAdding; }
  void SetSaveWhenAdding(bool Value) { FSaveWhenAdding = Value; }
  // Milliseconds between saves; 0 saves only on demand and on destroy.
  std::uint32_t SaveInterval() const { return FSaveInterval; }
  void SetSaveInterval(std::uint32_t Value) { FSaveInterval = Value; }
  void SetClearAfterSave(bool Value) { FClearAfterSave = Value; }
  void SetAddDateTime(bool Value) { FAddDateTime = Value; }
  QString DateTimeFormat() const;
  void SetDateTimeFormat(const QString &Value);
  // The buffer is dropped unsaved when it reaches this many lines; 0 or less never.
  int ClearLimit() const { return FClearLimit; }
  void SetClearLimit(int Value) { FClearLimit = Value; }
  // Bytes the files of this log (those its FileName makes, in the folder of the last one) may take
  // together; after each save the oldest go until they fit, never the one just written. 0: no
  // bound.
  qint64 FolderLimit() const { return FFolderLimit; }
  void SetFolderLimit(qint64 Value) { FFolderLimit = Value; }

  TqvkCustomLogger *This() { return this; }

protected:
  void Execute() override;

private:
  mutable std::mutex FPropLock;
  QString FFileName;
  QString FDateTimeFormat = QStringLiteral("<yyyy.mm.dd hh:mm:ss.zzz>");
  std::atomic<bool> FSaveBeforeDestroy{true};
  std::atomic<bool> FSaveWhenAdding{false};
  std::atomic<std::uint32_t> FSaveInterval{30000};
  std::atomic<bool> FClearAfterSave{true};
  std::atomic<bool> FAddDateTime{true};
  std::atomic<int> FClearLimit{65535};
  std::atomic<qint64> FFolderLimit{0};

  TqvkLoggerList FList;
  // One save at a time, whoever asks for it.
  std::mutex FSaveLock;
  bool FFailureReported = false;
  // Removes the oldest files of this log beside aWritten until the folder limit holds.
  void PruneFolder(const QString &aTemplate, const QString &aWritten);
  TqvkClock &FClock;
  // When the thread last saved, or when the logger was created: the clock's monotonic reading.
  std::int64_t FLastSaveNs;
};
