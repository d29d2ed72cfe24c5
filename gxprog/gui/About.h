#pragma once
// The about box: the program's version data (compiled in) and a few facts about the computer.
// Esc and "Закрыть" close it.
#include <QDialog>

class QTableWidget;

// The program's version block.
struct TExeInfo {
  QString CompanyName, FileDescription, FileVersion, LegalCopyright, OriginalFileName, ProductName,
      ProductVersion;
  // This program's own.
  static TExeInfo Program();
};

class TfrmAbout : public QDialog {
  Q_OBJECT
public:
  explicit TfrmAbout(QWidget *aParent = nullptr);

  // The product version, or "разработчика" when the block names no company.
  static QString getProductVersion(const TExeInfo &aInfo = TExeInfo::Program());
  // Fills the facts (every show).
  void Refresh(const TExeInfo &aInfo = TExeInfo::Program());
  QTableWidget *sgInfo() const { return FInfo; }

protected:
  void showEvent(QShowEvent *aEvent) override;

private:
  QTableWidget *FInfo;
};
