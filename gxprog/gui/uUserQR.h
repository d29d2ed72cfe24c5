#pragma once
// The QR window: shows a text (a key's QR number or special QR code) as a QR symbol (level Q,
// encoding chosen automatically, no quiet zone) and saves it as a picture file (JPEG unless the
// name given ends in another picture format's extension), copies it to the
// clipboard, prints it, or mails it - through the desktop's mail client (xdg-email) or straight
// through the SMTP server of the mail settings (on a worker, under the window's busy overlay, which
// can stop it). One window serves the whole run; callers close it, set Data and show it.
//
// A picture made for mailing lies in a private temporary folder (readable by its owner only): the
// SMTP route removes it as soon as the send is over, the mail client's route when the window goes
// (the client reads the file after xdg-email has returned).
#include <QDialog>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "qvkClock.h"

class QAction;
class QLabel;
class QMenu;
class QPrinter;
class QPushButton;
class QTemporaryDir;
class QToolButton;
class TBusyRunner;
class TfmSettingsEmail;
class TGXProgSettings;

// The modules of a QR symbol, row by row (true = dark).
struct TQRSymbol {
  int Columns = 0;
  int Rows = 0;
  std::vector<bool> Modules;
  bool Black(int aColumn, int aRow) const { return Modules[size_t(aRow) * size_t(Columns) + size_t(aColumn)]; }
  bool IsEmpty() const { return Columns == 0 || Rows == 0; }
};

// The symbol of a text at level Q without quiet zone; empty for an empty text or one too long.
TQRSymbol EncodeQRSymbol(const QString &aText);
// The symbol as a picture: aScale pixels a module and aCorner pixels of background around it;
// grey-scale when the colours are black on white. A null image for an empty symbol.
QImage RenderQRSymbol(const TQRSymbol &aSymbol, int aScale, int aCorner, const QColor &aForeground,
                      const QColor &aBackground);
// A Windows colour value (0x00BBGGRR) as a colour.
QColor WindowsColor(int aValue);

// A new door QR number: drawn from the system's cryptographic random source, uniformly from
// 999999 up to 99999999, the first draw that aUnique accepts; aBetweenDraws runs after each
// refused draw. -1 when 1001 draws found none.
qint64 GenerateQRNumber(const std::function<bool(qint64)> &aUnique, const std::function<void()> &aBetweenDraws = {});

// The paint box of the window: the symbol drawn square and centred in the whole widget.
class TQRPaintBox : public QWidget {
  Q_OBJECT
public:
  using QWidget::QWidget;
  const TQRSymbol *Symbol = nullptr;
  QColor Foreground = Qt::black;
  QColor Background = Qt::white;
  int Corner = 0;
  QSize sizeHint() const override { return QSize(320, 320); }

protected:
  void paintEvent(QPaintEvent *) override;
};

class TfmUserQR : public QDialog {
  Q_OBJECT
public:
  // aSettings: the program's settings (outliving the window).
  // aClock: the program's clock, the names of the pictures it saves (it outlives the window).
  TfmUserQR(TGXProgSettings &aSettings, QWidget *aParent, TqvkClock &aClock);
  ~TfmUserQR() override;

  QString Data() const { return FData; }
  // A new text: the symbol is made anew and the mailing picture forgotten.
  void SetData(const QString &aValue);

  const TQRSymbol &Symbol() const { return FSymbol; }
  // The symbol rendered at ScaleToSave (null when there is none).
  QImage Picture() const;
  bool PictureAvailable() const;

  // Drawing settings from [QR] of the settings file.
  int BackgroundColor = 16777215;
  int ForegroundColor = 0;
  int CornerThickness = 0;
  int ScaleToSave = 10;
  // 1 the desktop's mail client, 2 SMTP.
  int MailClient = 1;
  quint8 ErrorCode = 0;
  QString EMailValue;
  // The picture file made for mailing; empty when none.
  QString FileName() const { return FFileName; }

  // The desktop's mail client command, and the trusted authorities for the SMTP server's
  // certificate (empty: the system's store).
  QString MailClientProgram = QStringLiteral("xdg-email");
  QString MailCAFile;
  // Stands in for the print dialog when set (tests print to a PDF file through it): true to print.
  std::function<bool(QPrinter &)> PrintDialogHook;
  // The mail settings window (made on first use).
  TfmSettingsEmail *SettingsWindow();
  // What the window sends runs on a worker under its busy overlay, cancellable.
  TBusyRunner &Runner() const { return *FRunner; }

  bool SavePicture(const QString &aFileName);
  void SavePictureClick();
  void CopyToClipboard();
  void PrintPicture();
  // Picks a route ("Используя GXProg" 2, the mail client 1), stores it and sends.
  void ChooseMailRoute(int aRoute);
  void SendMail();
  void SendByMailClient();
  void SendBySMTP();
  void ShowMailSettings();

  // The symbol's size as shown under it, and whether the picture's actions are open to the installer.
  QString MetricsText() const;
  bool ActionsEnabled() const;

protected:
  void showEvent(QShowEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;

private:
  TQRPaintBox *imgUserQR = nullptr;
  QLabel *lblQRMetrics = nullptr;
  QToolButton *btActionPicture = nullptr;
  QPushButton *btClose = nullptr;
  QMenu *pmImage = nullptr;
  QAction *miSavePicture = nullptr;
  QAction *miSendMailPicture = nullptr;
  QAction *miDefaultEmailClient = nullptr;
  QAction *miGXProgEmailClient = nullptr;
  QAction *miSettingsEMail = nullptr;
  QAction *miCopyQRToClipboard = nullptr;
  QAction *miPrintQR = nullptr;
  void ReadSettings();
  bool MakeMailPicture();
  void DropMailPicture();

  QString FData;
  TQRSymbol FSymbol;
  QString FFileName;
  std::unique_ptr<QTemporaryDir> FMailDir;
  TfmSettingsEmail *FOwnSettings = nullptr;
  TGXProgSettings *FSettings = nullptr;
  TqvkClock &FClock;
  TBusyRunner *FRunner = nullptr;
};

// The QR window aWindow closed, given aData and shown without waiting, as a window of aCaller: a
// modal caller (the key editor, the special QR window) lets no other window take a click or a key,
// but its own ones do.
void ShowUserQR(TfmUserQR *aWindow, QWidget *aCaller, const QString &aData);
// aCaller goes: the QR window it holds passes to the window that opened aCaller (or stands on its
// own), still showing when it was; it lives on with its owner, not with its caller.
void ReleaseUserQR(QWidget *aCaller);
