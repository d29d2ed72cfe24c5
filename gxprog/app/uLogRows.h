#pragma once
// The rows of the device log as the logs tab keeps them: which event is already shown (the same
// event arrives again from a second read or as a live event), and the CSV a saved log is.
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <unordered_set>

// The events a grid shows, by whole second, general code and key. An event is the same as one
// shown when its code and key match and its time lies within three seconds of it, either way.
// Every event the grid shows is remembered, however many: a terminal's log runs to 100,000
// records and more, and a second reading must add none of them again. The grid's owner empties
// it together with the grid.
class TLogDedup {
public:
  bool IsNew(qint64 aSecond, int aGeneral, int aKey) const;
  void Remember(qint64 aSecond, int aGeneral, int aKey);
  void Clear() { FKeys.clear(); }
  std::size_t Size() const { return FKeys.size(); }

private:
  struct TKey {
    qint64 Second;
    int General, Key;
    bool operator==(const TKey &) const = default;
  };
  struct THash {
    std::size_t operator()(const TKey &k) const noexcept;
  };
  std::unordered_set<TKey, THash> FKeys;
};

// The CSV of a grid: every field quoted (quotes inside doubled), ";" between fields, CR LF after
// each line, the headers first, then each row numbered from 1 in the first column.
QString LogCsvText(const QStringList &aHeaders, const QList<QStringList> &aRows);
