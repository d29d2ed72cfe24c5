#pragma once
// The rows of the device log as the logs tab keeps them: which event is already shown (the same
// event arrives again from a second read or as a live event), and the CSV a saved log is.
#include <QList>
#include <QString>
#include <QStringList>

#include <set>
#include <tuple>

// The events a grid shows, by whole second, general code and key. An event is the same as one
// shown when its code and key match and its time lies within three seconds of it, either way.
class TLogDedup {
public:
  // The most events remembered; past it the memory starts anew.
  static constexpr size_t cLimit = 1000;

  bool IsNew(qint64 aSecond, int aGeneral, int aKey) const;
  void Remember(qint64 aSecond, int aGeneral, int aKey);
  void Clear() { FKeys.clear(); }

private:
  std::set<std::tuple<qint64, int, int>> FKeys;
};

// The CSV of a grid: every field quoted (quotes inside doubled), ";" between fields, CR LF after
// each line, the headers first, then each row numbered from 1 in the first column.
QString LogCsvText(const QStringList &aHeaders, const QList<QStringList> &aRows);
