#pragma once
// A server's values as one tuple, in the order of TGXServerConfig, so that a test compares them
// all at once (and a failure prints each).
#include <QString>

#include <ostream>
#include <tuple>

#include "uGXServerConfig.h"

using TConfigValues =
    std::tuple<QString, QString, QString, int, int, int, qint64, int, int, int, int, qint64, qint64, qint64, qint64, qint64, qint64>;

inline TConfigValues ConfigValues(const TGXServerConfig &c) {
  return {c.ClientAgent,    c.ClientSaltConstant,  c.TestPassword,    c.ClientMaxWaitTime, c.TestMaxLines,
          c.CommandTimeout, c.MaxCommandQueueSize, c.MaxAddedColumns, c.UploadPartLines,   c.HeadTimeout,
          c.MinBodyRate,    c.MaxUploadSize,       c.MaxRequestSize,  c.MaxBodiesInFlight, c.MaxHeadsInFlight, c.MaxLogFolderSize,
          c.MaxAnswersInFlight};
}

// Texts in failure messages as text.
inline void PrintTo(const QString &aText, std::ostream *os) { *os << '"' << aText.toStdString() << '"'; }
