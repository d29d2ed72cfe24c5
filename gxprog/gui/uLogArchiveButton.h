#pragma once
// "Архивные события" of the logs tab: the bound device's monthly event archives viewed (a month
// read into the logs tab's grid), joined into one file for Polvar, and deleted.
#include <QStringList>
#include <QToolButton>

#include <functional>
#include <vector>

#include "uLogArchive.h"

class TDeviceTabHost;

class TLogArchiveButton : public QToolButton {
  Q_OBJECT
public:
  TLogArchiveButton(TDeviceTabHost &aHost, QWidget *aParent = nullptr);

  // Room for the menu's arrow past the text (the style draws it in the corner, over the text).
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The file of the month chosen to view; the logs tab reads it into its grid.
  std::function<void(const QString &aFile)> OnView;

  // The archive months of the bound device in the locale's short date, the latest first.
  QStringList ListMonths() const;
  // "Считать": a month chosen and viewed.
  void View();
  // Usable while the bound device has an archive.
  void UpdateEnabled();

private:
  // The bound device's archive of monthly event files.
  TLogArchive Archive() const;
  // The months marked in the check list (false: none listed, or the list was cancelled).
  bool ChooseMonths(bool aExport, std::vector<QDate> &vMarked);
  void DeleteMonths(const std::vector<QDate> &aMonths);
  void DeleteClick();
  void ExportToPolvarClick();

  TDeviceTabHost &FHost;
};
