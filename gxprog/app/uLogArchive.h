#pragma once
// The monthly event archives of a device's log: one file a month, "<device ID>_<yyyy>_<MM>_events.log",
// in one folder, listed, named for the user, joined into one file for Polvar and deleted.
#include <QDate>
#include <QString>
#include <QStringList>

#include <vector>

class TLogArchive {
public:
  TLogArchive(const QString &aFolder, int aDeviceID);

  // The months that have a file, the latest first; a name that is no month is passed over.
  std::vector<QDate> Months() const;
  QString FileOf(const QDate &aMonth) const;
  // The month as the lists show it: "январь 2025".
  static QString MonthText(const QDate &aMonth);
  // Appends aSource to aTarget; false when aSource is missing, aTarget blank, or a read or write failed.
  static bool AppendFileContents(const QString &aSource, const QString &aTarget);

  enum TJoin { jNothing, jJoined, jFailed };
  // The files of aMonths (those that exist), in that order, as one file aTarget, made beside it
  // under aTemporary and renamed over it: a half-joined file never stands as aTarget.
  TJoin Join(const std::vector<QDate> &aMonths, const QString &aTemporary, const QString &aTarget) const;
  // Deletes the files of aMonths; the count deleted, and the names of those that could not be.
  int Remove(const std::vector<QDate> &aMonths, QStringList &vFailed) const;

private:
  QString FFolder;
  int FDeviceID;
};
