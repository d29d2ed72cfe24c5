#pragma once
// The special QR code of one key: a text code with an expiry date and time, which terminals that
// know special codes accept besides the key's own credentials. The key editor opens it modally,
// hands in the key's code and expiry and takes them back on "Сохранить". The code can be scanned
// at the terminal, shown as a QR picture and deleted.
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

#include "BIOClassesUnt.h"
#include "datetime.h"

class QAction;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimeEdit;
class QToolButton;
class TBIODevice;
class TBusyRunner;
class TfmUserQR;

class TfmUserSpecQR : public QDialog {
  Q_OBJECT
public:
  // aDevice: the key editor's current device (scanning needs it; without one "Сканировать" does
  // nothing); aClock: the clock the dates read (the device's when there is one).
  TfmUserSpecQR(QWidget *aParent, TBIODevice *aDevice, TqvkClock &aClock);
  ~TfmUserSpecQR() override;

  // The code, trimmed; writing it also fills the edit.
  QString Data() const { return FData.trimmed(); }
  void SetData(const QString &aValue);
  TDateTime DateExpire() const { return FDateExpire; }
  void SetDateExpire(TDateTime aValue);
  TDateTime TimeExpire() const { return FTimeExpire; }
  void SetTimeExpire(TDateTime aValue);
  // The date with its time of day; 0 while the date is 0.
  TDateTime DateTimeExpire() const;
  void SetDateTimeExpire(TDateTime aValue);

  // Told the outcome of a scan ("QR-код считан!" / "Ошибка чтения QR-кода!"): the key editor shows
  // it on its busy overlay and closes the overlay.
  std::function<void(const QString &aStatus)> OnScanFinished;
  // The QR window "Показать" shows the code in: the key editor's (without one, "Показать" shows
  // nothing).
  void SetQRWindow(TfmUserQR *aWindow);

  // The terminal stops what it does and starts the read, on a worker under the busy overlay.
  void Scan();
  TBusyRunner &Runner() const { return *FRunner; }
  // The runner handed in (the key editor's), over this window while it runs this window's
  // exchanges; nullptr: the window's own.
  void SetRunner(TBusyRunner *aRunner);
  void SpecQRReaded(TBIODevice *aDevice, const QString &aText);
  void ShowQR();
  void DeleteQR();

  // What the installer does here: the code typed, an action chosen ("Сканировать", "Показать",
  // "Удалить"), "Сохранить" pressed (a disabled item or button ignores it); and what it shows: the
  // code, "Сохранить" open, the hint to hold the code to the terminal while a scan waits.
  void TypeCode(const QString &aCode);
  QString CodeText() const;
  void ChooseScan();
  void ChooseShow();
  void ChooseDelete();
  bool CanSave() const;
  void PressSave();
  bool ScanHintShown() const;

  void done(int aResult) override;

protected:
  void showEvent(QShowEvent *e) override;

private:
  QLineEdit *edSpecQRCode = nullptr;
  QDateEdit *edDateExpire = nullptr;
  QTimeEdit *edTimeExpire = nullptr;
  QLabel *lbHoldSpecQR = nullptr;
  QPushButton *btSave = nullptr;
  QPushButton *btClose = nullptr;
  QToolButton *btActionPicture = nullptr;
  QMenu *pmAction = nullptr;
  QAction *miScanQR = nullptr;
  QAction *miShowQR = nullptr;
  QAction *miDelQR = nullptr;
  void UpdateSaveButton();
  void ShowDate();
  void ShowTime();
  void DateEdited();
  void TimeEdited();
  void Unhook();

  QPointer<TfmUserQR> FQRWindow;
  // The exchanges with the terminal (the scan's start, the stop when closing) run on its worker.
  TBusyRunner *FOwnRunner = nullptr;
  TBusyRunner *FRunner = nullptr;

  TBIODevice *FDevice;
  TqvkClock &FClock;
  TqvkClock &Clock() const { return FClock; }
  QString FData;
  TDateTime FDateExpire = 0;
  TDateTime FTimeExpire = 0;
};
