#pragma once
// The key editor's enrolment and photos: the scan menu (finger, face, palm enrolled at the
// terminal), the photo operations (a photo turned into a face template on the terminal, taken as
// the template itself, or read from the terminal), the template pages with their texts and popup,
// and the busy overlays of those operations. Every change of a template text is written into the
// edited key at once.
//
// An enrolment runs at the terminal and reports through the device's events; its session
// (TUserEnrolSession) has its overlay, the watchdog and the repeat of a failed scan. Every
// exchange with the terminal (the template reads of a key opened, the start, cancel and watchdog
// stop of an enrolment, the photo operations) runs on a worker through the busy runner, under its
// overlay, and its Cancel ends it.
//
// Threads: the GUI thread; a device event raised elsewhere is handed to it before it touches the
// part.
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <memory>

#include "uBusyRunner.h"
#include "uUserEnrolSession.h"
#include "uUserPerson.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;
class TBIODevice;
class TBlurProgress;
class TKeyEditorContext;
struct TKeyEditorRules;
class TUserEnrolSession;

class TUserEnrolPart : public QWidget, public TUserEnrolHost {
  Q_OBJECT
public:
  TUserEnrolPart(TKeyEditorContext &aContext, QWidget *aParent);
  ~TUserEnrolPart() override;

  // The key's templates into the pages; in the edit mode a template the key uses but lacks is read
  // from the terminal.
  void ShowTemplates();
  // A visible page shown when the one shown is hidden (before the key is loaded).
  void ShowVisiblePage();
  // The page of the key's template, or as its identification type has it (aCode), a visible one in
  // any case.
  void ShowTemplatePage(int aCode);
  // The items and pages in use for the identification type's kinds, the scan button when any scan
  // item is.
  void ApplyIdentType(bool aFinger, bool aFace, bool aPalm);
  // Any scan item in use.
  bool ScanOffered() const;
  // A template for every biometric kind the key uses; false after a refusal.
  bool CheckTemplates(const TKeyRefusal &aRefuse);

  // --- the busy overlays: the enrolment session's
  TBlurProgress *NewProgress(bool aCancel, int aMax, const QString &aText, bool aMarquee);
  TBlurProgress *Progress() const;
  void ShowProgress(int aProgress, const QString &aText);
  void EnrollMessage(int aMsg, qint64 WParam, qint64 LParam);
  void CloseProgress();
  // The enrolment of fingers, faces and palms: its overlay, watchdog and repeat.
  TUserEnrolSession *Session() const { return FSession; }
  // The runner of every exchange with the terminal.
  TBusyRunner &Runner() const override { return *FRunner; }
  // The runner handed in (the device page's: what waits for the page's device work, the device
  // server's events among it, then waits for the editor's too), over this part's window; nullptr:
  // the part's own.
  void SetRunner(TBusyRunner *aRunner);

  // Takes a JPEG as it is, shrunk (and turned by its EXIF orientation) or not at all; false when
  // refused.
  bool CheckPhotoSize(QByteArray &vJpeg);
  void SetFaceText(const QString &aText);
  // Cut after the first "==" (or "="), then only A-Z, a-z, 0-9, "+", "/" and "=".
  static QString CleanTemplateText(const QString &aText);

  // The key's finger template length into its caption.
  void ShowFingerLength();
  // The menu items' stand-ins for the rule engine, through the context.
  void AddMenuProxies();
  // The scan items, the photo operations, the special QR code's button and the template pages as
  // the terminal and the key have them.
  void RegisterRules(const TKeyEditorRules &aRules);

signals:
  // The special QR code's button shares the tools row; the editor handles it.
  void SpecQRCodeClicked();

private:
  void BuildEnrolTools(QVBoxLayout *aColumn);
  void BuildTemplatePages(QVBoxLayout *aColumn);
  void ShowFirstVisible(std::initializer_list<QWidget *> aOrder);
  void Connect();
  // The open box and the checks of a chosen photo; false when nothing was chosen or it is no JPEG.
  bool ChoosePhoto(QByteArray &vJpeg);
  void miRegFotoAsTemplateClick();
  void miSetFotoClick();
  void miReadUserFotoClick();
  void FotoReaded(TBIODevice *aDevice, const QString &aText);
  // A step of the runner's operation shown on its overlay.
  void ShowStep(TBusyRunner::TScope &aScope, const QString &aText);
  // The overlay's last text left a moment to be read.
  void Linger();
  // Writes a memo's text into the key's template (0 finger, 1 face, 2 palm).
  void TemplateChange(int aPage);
  void UpdateTemplateMenu();
  // The memo of a page (0 finger, 1 face, 2 palm).
  QPlainTextEdit *TemplateMemo(int aPage) const;
  void miSelectAllClick();
  void miCopyClick();
  void miPasteClick();

  // --- the session's host
  QWidget &HostWidget() override { return *this; }
  void PutTemplate(int aKind, const QString &aText) override;
  void ShowTemplatePageOf(int aKind) override;

  QToolButton *btnScan = nullptr;
  QMenu *pmScan = nullptr;
  QAction *miFingerScan = nullptr;
  QAction *miFaceScan = nullptr;
  QAction *miPalmScan = nullptr;
  QToolButton *btnFotoOperation = nullptr;
  QMenu *pmFoto = nullptr;
  QAction *miSetFoto = nullptr;
  QAction *miRegFotoAsTemplate = nullptr;
  QAction *miReadUserFoto = nullptr;
  QPushButton *btnSpecQRCode = nullptr;
  QTabWidget *ScanPager = nullptr;
  QWidget *tsFinger = nullptr;
  QWidget *tsFace = nullptr;
  QWidget *tsPalm = nullptr;
  QPlainTextEdit *memKS = nullptr;
  QPlainTextEdit *memFT = nullptr;
  QPlainTextEdit *memPT = nullptr;
  QLabel *lbFing = nullptr;
  QLabel *lbFace = nullptr;
  QLabel *lbPalm = nullptr;
  QLabel *lbFingerLen = nullptr;
  QLabel *lbFaceLen = nullptr;
  QLabel *lbPalmLen = nullptr;
  // The template popup of the three pages.
  QMenu *pmTemplate = nullptr;
  QAction *miSelectAll = nullptr;
  QAction *miCopy = nullptr;
  QAction *miPaste = nullptr;

  TKeyEditorContext &FContext;
  TUserEnrolSession *FSession = nullptr;
  TBusyRunner *FOwnRunner = nullptr;
  TBusyRunner *FRunner = nullptr;
};
