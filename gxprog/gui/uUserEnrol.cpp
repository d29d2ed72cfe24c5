// The key editor's enrolment part: its tools and template pages, the key's templates, photos and
// template texts; the enrolment itself is its session's (uUserEnrolSession).
#include "uUserEnrol.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "BIOClassesUnt.h"
#include "uClockWait.h"
#include "uWindowThread.h"
#include "BIOClassesUnt_Key.h"
#include "BIOClassesUnt_Thread.h"
#include "uBusyOverlay.h"
#include "DeviceFrameUnt_Parts.h"
#include "uRuleEngine.h"
#include "qvkDialogs.h"
#include "uBoxes.h"
#include "uKeyEditorContext.h"
#include "uUserEnrolSession.h"
#include "uUserFoto.h"

namespace {

const QString cFotoCaption = QStringLiteral("Загрузка фото");
const QString cFromFoto = QStringLiteral("Создание шаблона лица из фотографии.");
const QString cReadTemplates = QStringLiteral("Чтение шаблонов из прибора.");

// A photo larger than this on either side is offered to be shrunk.
constexpr int cMaxPhotoSide = 1500;
// Callers take true as the user's consent and false as a refusal; CheckPhotoSize chains two of
// these questions.
bool Ask(QWidget *aParent, const QString &aCaption, const QString &aText) {
  return TqvkDialogs::Message(aParent, aCaption, aText, TqvkDialogRequest::mtConfirmation, true);
}

// A picture read with its EXIF orientation applied, so that it stands upright; vStored is the size
// as stored in the file (before the orientation).
QImage ReadUpright(const QByteArray &aJpeg, QSize *vStored = nullptr, bool *vTurned = nullptr) {
  // Bytes that can't be decoded give a null image, which the caller has to test for. The
  // transformation is read from the same reader that decoded the picture, so the size and the turn
  // belong together.
  QBuffer in;
  in.setData(aJpeg);
  in.open(QIODevice::ReadOnly);
  QImageReader reader(&in);
  reader.setAutoTransform(true);
  const QImage image = reader.read();
  // The 90 degree flag is a bit that the 270 degree turn and the mirrored quarter turns also
  // contain, so the mask catches each case in which width and height change places. A half turn or
  // a plain mirroring leaves it clear.
  const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
  if (vTurned) *vTurned = turned;
  // The image is already turned here, so its size is swapped back: a file stored as 4000x3000 with
  // a quarter turn reads as 3000x4000 and is reported as 4000x3000.
  if (vStored) *vStored = turned ? image.size().transposed() : image.size();
  return image;
}

} // namespace

// =================================================================================================
// Making the part

TUserEnrolPart::TUserEnrolPart(TKeyEditorContext &aContext, QWidget *aParent) : QWidget(aParent), FContext(aContext) {
  // FRunner is the runner in use and FOwnRunner the part's own, kept so that SetRunner can return
  // to it. The own runner is a child of the part and goes with it.
  FOwnRunner = FRunner = new TBusyRunner(this);
  FRunner->SetClock(FContext.Clock());
  // The editor's overlay always showed at once.
  FRunner->OverlayDelayMs = 0;
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // The order matters: the session is handed this part and Connect uses the buttons and menu
  // items, so the tools and pages have to exist before both.
  BuildEnrolTools(column);
  BuildTemplatePages(column);
  FSession = new TUserEnrolSession(FContext, *this);
  Connect();
  ScanPager->setCurrentWidget(tsFinger);
}

TUserEnrolPart::~TUserEnrolPart() = default;

// The progress calls from here to CloseProgress go straight to the session; the part keeps no
// progress state of its own.
TBlurProgress *TUserEnrolPart::NewProgress(bool aCancel, int aMax, const QString &aText, bool aMarquee) {
  return FSession->NewProgress(aCancel, aMax, aText, aMarquee);
}
TBlurProgress *TUserEnrolPart::Progress() const { return FSession->Progress(); }
void TUserEnrolPart::ShowProgress(int aProgress, const QString &aText) { FSession->ShowProgress(aProgress, aText); }
void TUserEnrolPart::EnrollMessage(int aMsg, qint64 WParam, qint64 LParam) { FSession->EnrollMessage(aMsg, WParam, LParam); }
void TUserEnrolPart::CloseProgress() { FSession->CloseProgress(); }

// A null runner brings back the part's own one. The host is set on either, but the clock and the
// zero overlay delay were given only to the own runner, so a runner handed in keeps its own
// settings.
void TUserEnrolPart::SetRunner(TBusyRunner *aRunner) {
  FRunner = aRunner ? aRunner : FOwnRunner;
  FRunner->SetHost(this);
}

void TUserEnrolPart::BuildEnrolTools(QVBoxLayout *aColumn) {
  using devframe::Named;
  auto *tools = new QHBoxLayout;
  btnScan = Named<QToolButton>(this, "btnScan");
  btnScan->setText(QStringLiteral("   Сканировать"));
  // The button has no action of its own: a press opens the menu at once. The same holds for the
  // photo button below.
  btnScan->setPopupMode(QToolButton::InstantPopup);
  pmScan = new QMenu(btnScan);
  miFingerScan = pmScan->addAction(QStringLiteral("Палец"));
  miFingerScan->setObjectName(QStringLiteral("miFingerScan"));
  miFaceScan = pmScan->addAction(QStringLiteral("Лицо"));
  miFaceScan->setObjectName(QStringLiteral("miFaceScan"));
  miPalmScan = pmScan->addAction(QStringLiteral("Ладонь"));
  miPalmScan->setObjectName(QStringLiteral("miPalmScan"));
  btnScan->setMenu(pmScan);
  btnFotoOperation = Named<QToolButton>(this, "btnFotoOperation");
  btnFotoOperation->setText(QStringLiteral("   Операции с фото"));
  btnFotoOperation->setPopupMode(QToolButton::InstantPopup);
  pmFoto = new QMenu(btnFotoOperation);
  miSetFoto = pmFoto->addAction(QStringLiteral("Создать шаблон из фото"));
  miSetFoto->setObjectName(QStringLiteral("miSetFoto"));
  miRegFotoAsTemplate = pmFoto->addAction(QStringLiteral("Использовать фото как шаблон"));
  miRegFotoAsTemplate->setObjectName(QStringLiteral("miRegFotoAsTemplate"));
  miReadUserFoto = pmFoto->addAction(QStringLiteral("Считать фото из прибора"));
  miReadUserFoto->setObjectName(QStringLiteral("miReadUserFoto"));
  btnFotoOperation->setMenu(pmFoto);
  btnSpecQRCode = Named<QPushButton>(this, "btnSpecQRCode");
  btnSpecQRCode->setText(QStringLiteral(" Специальный QR-код"));
  // Fitted after the text and the menu are set, since both bear on the room such a button needs.
  FitMenuButton(btnScan);
  FitMenuButton(btnFotoOperation);
  tools->addWidget(btnScan);
  tools->addWidget(btnFotoOperation);
  tools->addWidget(btnSpecQRCode);
  tools->addStretch(1);
  aColumn->addLayout(tools);
}

// Builds three like pages from one table. A page's index is also its template kind: 0 finger, 1
// face, 2 palm. TemplateMemo, TemplateChange, StartScan and the tab order rely on these numbers,
// so a row can't be moved alone.
void TUserEnrolPart::BuildTemplatePages(QVBoxLayout *aColumn) {
  using devframe::Named;
  ScanPager = Named<QTabWidget>(this, "ScanPager");
  pmTemplate = new QMenu(this);
  pmTemplate->setObjectName(QStringLiteral("pmTemplate"));
  miSelectAll = pmTemplate->addAction(QStringLiteral("Выделить все"));
  miSelectAll->setObjectName(QStringLiteral("miSelectAll"));
  miCopy = pmTemplate->addAction(QStringLiteral("Копировать"));
  miCopy->setObjectName(QStringLiteral("miCopy"));
  miPaste = pmTemplate->addAction(QStringLiteral("Вставить"));
  miPaste->setObjectName(QStringLiteral("miPaste"));
  struct TPage {
    const char *Page, *Caption, *Memo, *Label, *Len;
    // Addresses of the part's own members, through which the loop hands over the widgets it makes.
    QWidget **PageVar;
    QPlainTextEdit **MemoVar;
    QLabel **LabelVar, **LenVar;
  };
  const TPage pages[] = {
      {"tsFinger", " Палец ", "memKS", "lbFing", "lbFingerLen", &tsFinger, &memKS, &lbFing, &lbFingerLen},
      {"tsFace", " Лицо ", "memFT", "lbFace", "lbFaceLen", &tsFace, &memFT, &lbFace, &lbFaceLen},
      {"tsPalm", "Ладонь", "memPT", "lbPalm", "lbPalmLen", &tsPalm, &memPT, &lbPalm, &lbPalmLen},
  };
  for (int i = 0; i < 3; ++i) {
    const TPage &p = pages[i];
    auto *page = Named<QWidget>(ScanPager, p.Page);
    auto *pl = new QVBoxLayout(page);
    auto *memo = Named<QPlainTextEdit>(page, p.Memo);
    // Read-only stops typing, not setPlainText, so scans, reads and the paste item can still
    // replace the text.
    memo->setReadOnly(true);
    memo->setContextMenuPolicy(Qt::CustomContextMenu);
    // The click arrives in the memo's coordinates and the popup wants screen ones. One menu serves
    // the three pages; its items act on the page that is current when they are used.
    connect(memo, &QWidget::customContextMenuRequested, this,
            [this, memo](const QPoint &aAt) { pmTemplate->popup(memo->mapToGlobal(aAt)); });
    // Also fires when the program sets the text, and that is how a template put into a memo
    // reaches the key. The handler finds the memo and the length label through members filled at
    // the end of this loop, so no text may be set before then.
    connect(memo, &QPlainTextEdit::textChanged, this, [this, i] { TemplateChange(i); });
    pl->addWidget(memo, 1);
    auto *lr = new QHBoxLayout;
    auto *label = Named<QLabel>(page, p.Label);
    label->setText(QStringLiteral("Длина шаблона:"));
    auto *len = Named<QLabel>(page, p.Len);
    len->setText(QStringLiteral("0"));
    lr->addWidget(label);
    lr->addWidget(len);
    lr->addStretch(1);
    pl->addLayout(lr);
    ScanPager->addTab(page, QString::fromUtf8(p.Caption));
    *p.PageVar = page;
    *p.MemoVar = memo;
    *p.LabelVar = label;
    *p.LenVar = len;
  }
  ScanPager->setMinimumSize(360, 260);
  aColumn->addWidget(ScanPager, 1);
}

void TUserEnrolPart::Connect() {
  connect(btnSpecQRCode, &QPushButton::clicked, this, &TUserEnrolPart::SpecQRCodeClicked);
  // The items' enabled state is worked out just before the menu opens, so it needs no upkeep when
  // the selection or the clipboard changes.
  connect(pmTemplate, &QMenu::aboutToShow, this, &TUserEnrolPart::UpdateTemplateMenu);
  connect(miSelectAll, &QAction::triggered, this, &TUserEnrolPart::miSelectAllClick);
  connect(miCopy, &QAction::triggered, this, &TUserEnrolPart::miCopyClick);
  connect(miPaste, &QAction::triggered, this, &TUserEnrolPart::miPasteClick);
  // The number is the template kind, the same as the page index.
  connect(miFingerScan, &QAction::triggered, this, [this] { FSession->StartScan(0); });
  connect(miFaceScan, &QAction::triggered, this, [this] { FSession->StartScan(1); });
  connect(miPalmScan, &QAction::triggered, this, [this] { FSession->StartScan(2); });
  connect(miSetFoto, &QAction::triggered, this, &TUserEnrolPart::miSetFotoClick);
  connect(miRegFotoAsTemplate, &QAction::triggered, this, &TUserEnrolPart::miRegFotoAsTemplateClick);
  connect(miReadUserFoto, &QAction::triggered, this, &TUserEnrolPart::miReadUserFotoClick);
}

// Null for an index outside 0..2, such as the -1 a tab widget gives when it has no current page.
// Callers that pass the pager's index mostly test for it.
QPlainTextEdit *TUserEnrolPart::TemplateMemo(int aPage) const {
  switch (aPage) {
  case 0: return memKS;
  case 1: return memFT;
  case 2: return memPT;
  default: return nullptr;
  }
}

// aKind has to be 0, 1 or 2, since the memo is used without a test. Face text takes the way
// through SetFaceText because it can be long enough to need another wrap mode.
void TUserEnrolPart::PutTemplate(int aKind, const QString &aText) {
  if (aKind == 1)
    SetFaceText(aText);
  else
    TemplateMemo(aKind)->setPlainText(aText);
}

void TUserEnrolPart::ShowTemplatePageOf(int aKind) { ScanPager->setCurrentIndex(aKind); }

// =================================================================================================
// The key's templates and its identification type

void TUserEnrolPart::ShowTemplates() {
  // Shows the key's three templates, first fetching from the terminal those that the
  // identification type uses but the key lacks. Texts already in the key are not read again.
  TBIOKey *key = FContext.Key;
  const TAccessCombination bio = key->Biometric();
  const bool used[3] = {bio.acFinger, bio.acFace, bio.acPalm};
  // Local copies: the memos write back into the key as they are filled, while the loops go on
  // working from these.
  QString templates[3] = {key->Finger(), key->Face(), key->Palm()};
  // Member pointers in page order, so that one loop can make the three different reads.
  int (TBIODevice::*const reads[3])(int, QString &) = {&TBIODevice::GetUserFinger, &TBIODevice::GetUserFace,
                                                       &TBIODevice::GetUserPalm};
  TBIODevice *d = FContext.CurrentDevice;
  const auto lacking = [&](int aPage) { return used[aPage] && templates[aPage].isEmpty(); };
  // Tested before the scope is opened, so that a key with nothing lacking shows no overlay. Only
  // an existing key being edited is read, and only with a terminal at hand.
  if (FContext.FormMode() == fmEdit && d && (lacking(0) || lacking(1) || lacking(2))) {
    // A cancel leaves the templates not yet read empty, as a read the terminal failed does.
    TBusyRunner::TScope scope(*FRunner, cReadTemplates);
    // Taken before the exchanges, so that the reading function works with a plain number and
    // doesn't touch the key.
    const int id = key->ID();
    for (int i = 0; i < 3; ++i) {
      if (!lacking(i)) continue;
      // Each read goes into its own text and is taken over only when Run reports success; after a
      // failure the template stays empty.
      QString read;
      if (FRunner->Run(d, QString(), [&](TBIODevice &aDevice) { (aDevice.*reads[i])(id, read); })) templates[i] = read;
    }
  }
  // Filling the memos raises TemplateChange, so a template just read from the terminal is also
  // stored in the key.
  for (int i = 0; i < 3; ++i) {
    if (i == 1)
      SetFaceText(templates[i]);
    else
      TemplateMemo(i)->setPlainText(templates[i]);
  }
}

// The order of the list is the order of preference. When none of the pages is visible, the current
// one stays.
void TUserEnrolPart::ShowFirstVisible(std::initializer_list<QWidget *> aOrder) {
  for (QWidget *p : aOrder)
    if (ScanPager->isTabVisible(ScanPager->indexOf(p))) {
      ScanPager->setCurrentWidget(p);
      return;
    }
}

// Leaves a visible current page alone; it moves only when the current tab has been hidden.
void TUserEnrolPart::ShowVisiblePage() {
  if (!ScanPager->isTabVisible(ScanPager->currentIndex())) ShowFirstVisible({tsFinger, tsFace, tsPalm});
}

// Chooses the page in three steps, each able to override the one before: the first filled
// template, then a visible page if that one is hidden, then the factor of the identification type.
// With finger and face both filled and aCode matching both, the first step picks the finger page
// and the last one the face page.
void TUserEnrolPart::ShowTemplatePage(int aCode) {
  if (!memKS->toPlainText().isEmpty())
    ScanPager->setCurrentWidget(tsFinger);
  else if (!memFT->toPlainText().isEmpty())
    ScanPager->setCurrentWidget(tsFace);
  else if (!memPT->toPlainText().isEmpty())
    ScanPager->setCurrentWidget(tsPalm);
  if (!ScanPager->isTabVisible(ScanPager->currentIndex())) ShowFirstVisible({tsPalm, tsFace, tsFinger});
  // Palm is asked before face and face before finger, so a type matching several factors opens on
  // the first match in this order.
  if (FContext.IsTypeOf(aCode, cIdentPalm))
    ScanPager->setCurrentWidget(tsPalm);
  else if (FContext.IsTypeOf(aCode, cIdentFace))
    ScanPager->setCurrentWidget(tsFace);
  else if (FContext.IsTypeOf(aCode, cIdentFinger))
    ScanPager->setCurrentWidget(tsFinger);
}

// Enables the controls of the factors in use. The face scan and template-from-photo items are not
// set here: they follow memFT by the rule made in RegisterRules.
void TUserEnrolPart::ApplyIdentType(bool aFinger, bool aFace, bool aPalm) {
  const QString e = QStringLiteral("Enabled");
  FContext.SetControl(memKS, e, aFinger);
  FContext.SetControl(FContext.ProxyOf(miFingerScan), e, aFinger);
  FContext.SetControl(memFT, e, aFace);
  FContext.SetControl(btnFotoOperation, e, aFace);
  // Needs a face text as well as the face factor. TemplateChange applies the same condition when
  // the text changes, so the two have to stay alike.
  FContext.SetControl(FContext.ProxyOf(miReadUserFoto), e, aFace && !memFT->toPlainText().isEmpty());
  FContext.SetControl(FContext.ProxyOf(miRegFotoAsTemplate), e, aFace);
  FContext.SetControl(memPT, e, aPalm);
  FContext.SetControl(FContext.ProxyOf(miPalmScan), e, aPalm);
  // Comes last because ScanOffered reads the state of the scan items, which the calls above
  // change.
  FContext.SetControl(btnScan, e, ScanOffered());
}

// Counts the key's text, not the memo's.
void TUserEnrolPart::ShowFingerLength() { lbFingerLen->setText(QString::number(FContext.Key->Finger().size())); }


void TUserEnrolPart::AddMenuProxies() {
  // Menu items are actions, not widgets, so the rules and SetControl reach them through proxies.
  // miPaste gets none; UpdateTemplateMenu sets its state directly.
  for (QAction *item : {miFingerScan, miFaceScan, miPalmScan, miSetFoto, miRegFotoAsTemplate, miReadUserFoto, miSelectAll, miCopy})
    FContext.AddProxy(item);
}

void TUserEnrolPart::RegisterRules(const TKeyEditorRules &aRules) {
  using R = TKeyEditorRules;
  TGXGUIControl &gui = aRules.GUI;
  const QString visible = QStringLiteral("Visible"), enabled = QStringLiteral("Enabled");
  const auto proxy = [this](QAction *aItem) { return FContext.ProxyOf(aItem); };
  // In these three rules the labels and menu items follow the enabled state of their page's memo,
  // so ApplyIdentType has to switch only the memo for them to come along.
  gui.SetTrigger(enabled, {lbFing, lbFingerLen, proxy(miFingerScan)}, R::CopiesEnabled(memKS));
  gui.SetTrigger(enabled, {lbFace, lbFaceLen, proxy(miFaceScan), proxy(miSetFoto)}, R::CopiesEnabled(memFT));
  gui.SetTrigger(enabled, {lbPalm, lbPalmLen, proxy(miPalmScan)}, R::CopiesEnabled(memPT));
  gui.SetTrigger(QStringLiteral("OnFingerReaded"), {proxy(miFingerScan)}, R::Has(visible, aRules.Device));
  gui.SetTrigger(QStringLiteral("OnFaceReaded"), {proxy(miFaceScan)}, R::Has(visible, aRules.Device));
  gui.SetTrigger(QStringLiteral("OnFaceFotoReaded"), {btnFotoOperation}, R::Has(visible, aRules.Device));
  gui.SetTrigger(QStringLiteral("OnPalmReaded"), {proxy(miPalmScan)}, R::Has(visible, aRules.Device));
  gui.SetTrigger(QStringLiteral("SpecialQRCode"), {btnSpecQRCode}, R::Has(visible, aRules.Device));
  // A tab widget shows and hides its page widgets itself as the user changes tabs, so the pages
  // have a property of their own instead of Visible, which the buttons and items use.
  const QString tabVisible = QStringLiteral("TabVisible");
  gui.SetTrigger(QStringLiteral("OnFingerReaded"), {tsFinger}, R::Has(tabVisible, aRules.Device));
  gui.SetTrigger(QStringLiteral("OnFaceReaded"), {tsFace}, R::Has(tabVisible, aRules.Device));
  gui.SetTrigger(QStringLiteral("OnPalmReaded"), {tsPalm}, R::Has(tabVisible, aRules.Device));
}

bool TUserEnrolPart::ScanOffered() const {
  return miPalmScan->isEnabled() || miFaceScan->isEnabled() || miFingerScan->isEnabled();
}

// Looks at the key, not at the memos; that suffices because TemplateChange stores each change of
// text at once. The first missing template, in the order finger, face, palm, ends the check with
// the result of aRefuse.
bool TUserEnrolPart::CheckTemplates(const TKeyRefusal &aRefuse) {
  const TBIOKey *key = FContext.Key;
  const int code = key->AccessCombination();
  // A type of alternatives needs none of them in particular.
  if (!FContext.RequiresEachFactor()) return true;
  if (FContext.IsTypeOf(code, cIdentFinger) && key->Finger().isEmpty())
    return aRefuse(QStringLiteral("Отсутствует шаблон отпечатка пальца!"), nullptr);
  if (FContext.IsTypeOf(code, cIdentFace) && key->Face().isEmpty()) return aRefuse(QStringLiteral("Отсутствует шаблон лица!"), nullptr);
  if (FContext.IsTypeOf(code, cIdentPalm) && key->Palm().isEmpty()) return aRefuse(QStringLiteral("Отсутствует шаблон ладони!"), nullptr);
  return true;
}

// Carries a changed text into the key and the length label. Without a key only the label is
// updated.
void TUserEnrolPart::TemplateChange(int aPage) {
  QPlainTextEdit *memo = TemplateMemo(aPage);
  const QString text = memo->toPlainText();
  TBIOKey *key = FContext.Key;
  if (key) {
    if (aPage == 0) key->SetFinger(text);
    if (aPage == 1) key->SetFace(text);
    if (aPage == 2) key->SetPalm(text);
  }
  QLabel *len[] = {lbFingerLen, lbFaceLen, lbPalmLen};
  // The length is in characters of the text, not in the bytes it encodes: a photo of 300 bytes
  // held as base64 counts 400.
  len[aPage]->setText(QString::number(text.size()));
  if (aPage == 1 && key)
    FContext.SetControl(FContext.ProxyOf(miReadUserFoto), QStringLiteral("Enabled"),
                        FContext.IsTypeOf(key->AccessCombination(), cIdentFace) && !text.isEmpty());
}

// =================================================================================================
// Photos

bool TUserEnrolPart::CheckPhotoSize(QByteArray &vJpeg) {
  // True means go on with vJpeg, which is replaced only when shrinking succeeds. False comes from
  // a picture that can't be decoded, from a user who declines both questions, or from a failed
  // encoding.
  QSize stored;
  bool turned = false;
  const QImage upright = ReadUpright(vJpeg, &stored, &turned);
  if (upright.isNull()) return false;
  // A side of exactly 1500 still passes; one side over the limit is enough to raise the question.
  if (stored.width() <= cMaxPhotoSide && stored.height() <= cMaxPhotoSide) return true;
  if (!Ask(window(), cFotoCaption, QStringLiteral("Размер фото слишком большой, уменьшить размер?")))
    return Ask(window(), cFotoCaption, QStringLiteral("Продолжить операцию?"));
  // The size as stored, halves rounded to even; the picture is then turned upright as its EXIF
  // orientation says.
  int width, height;
  // The longer stored side gets a fixed length and the other keeps the proportion: 3000x4000
  // becomes 960x1280, and 4000x3000 becomes 720x540. A square picture takes the second branch and
  // becomes 720x720.
  if (stored.height() > stored.width()) {
    height = 1280;
    width = int(std::nearbyint(1280.0 / stored.height() * stored.width()));
  } else {
    width = 720;
    height = int(std::nearbyint(720.0 / stored.width() * stored.height()));
  }
  // The new size was worked out for the stored picture, but the one being scaled is already
  // upright, so a quarter turn swaps the sides: 4000x3000 stored and turned gives 540x720. The
  // proportion is settled by then, hence the scaling that ignores it.
  const QSize target = turned ? QSize(height, width) : QSize(width, height);
  const QImage shrunk =
      upright.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB888);
  // Encoded into a buffer of its own, so that vJpeg keeps the full picture if the writer fails.
  // The pixels are already upright, so the new JPEG needs no orientation mark.
  QByteArray encoded;
  QBuffer out(&encoded);
  out.open(QIODevice::WriteOnly);
  QImageWriter writer(&out, "jpeg");
  if (!writer.write(shrunk)) return false;
  vJpeg = encoded;
  return true;
}

// vJpeg is set only when the result is true. Apart from the wrong-format warning and the questions
// about size, a refusal is silent.
bool TUserEnrolPart::ChoosePhoto(QByteArray &vJpeg) {
  QString file;
  if (!TqvkDialogs::OpenFile(window(), QString(), QString(), QStringLiteral("Файлы изображений JPEG(*.jpg,*.jpeg)|*.jpg;*.jpeg"),
                             file))
    return false;
  const QFileInfo info(file);
  if (!info.exists()) return false;
  // Lowered first, so that "JPG" passes as well as "jpg".
  const QString extension = info.suffix().toLower();
  if (extension != QLatin1String("jpg") && extension != QLatin1String("jpeg")) return false;
  if (GetImageKind(file) != 0) {
    Tell(window(), QString(), QStringLiteral("Фотография должна быть в формате JPEG!"), TqvkDialogRequest::mtWarning);
    return false;
  }
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return false;
  QByteArray jpeg = f.readAll();
  // The first two bytes are the JPEG start marker. They are tested before CheckPhotoSize, so the
  // user isn't asked about the size of something that doesn't begin as a JPEG.
  if (!jpeg.startsWith("\xFF\xD8") || !CheckPhotoSize(jpeg)) return false;
  vJpeg = jpeg;
  return true;
}

// Works without the terminal: the JPEG itself, as base64, becomes the face text, and
// TemplateChange then stores it in the key.
void TUserEnrolPart::miRegFotoAsTemplateClick() {
  QByteArray jpeg;
  if (!ChoosePhoto(jpeg)) return;
  FSession->NewProgress(false, 1, cFromFoto, false);
  SetFaceText(QString::fromLatin1(jpeg.toBase64()));
  FSession->CloseProgress();
}

// Lets the terminal make the template: the photo is sent under user number -1, the face is read
// back under the same number, and the session receives it as template kind 1.
void TUserEnrolPart::miSetFotoClick() {
  TBIODevice *d = FContext.CurrentDevice;
  QByteArray jpeg;
  // The terminal is tested first, so no file dialog opens when there is nothing to send the photo
  // to.
  if (!d || !ChoosePhoto(jpeg)) return;
  const QString foto = QString::fromLatin1(jpeg.toBase64());
  // How far the terminal got, for what a cancel has to tell.
  bool sent = false, loaded = false, stopped = false;
  {
    TBusyRunner::TScope scope(*FRunner, cFromFoto);
    FRunner->Run(d, QString(), [&](TBIODevice &aDevice) {
      aDevice.Abort();
      // Cancelled during the abort: the photo never goes.
      if (aDevice.ExchangesAborted()) return;
      // Set before the call, not after it: once the sending begins, the terminal may have the
      // photo even if loaded stays false.
      sent = true;
      loaded = aDevice.SetUserFoto(-1, foto);
    });
    if (loaded) {
      ShowStep(scope, QStringLiteral("Фотография успешно загружена в прибор"));
      QString face;
      int read = 0;
      FRunner->Run(d, QString(), [&](TBIODevice &aDevice) { read = aDevice.GetUserFace(-1, face); });
      // Both a positive result and a text are required. An unfinished read is reported as a
      // failure only when the user didn't cancel it.
      if (read > 0 && !face.isEmpty()) {
        ShowStep(scope, QStringLiteral("Шаблон успешно считан"));
        FSession->TemplateReaded(1, face);
      } else if (!scope.Cancelled()) {
        ShowStep(scope, QStringLiteral("Не удалось считать шаблон!"));
      }
    } else if (!scope.Cancelled()) {
      ShowStep(scope, QStringLiteral("Не удалось загрузить в прибор фотографию!"));
    }
    // Read while the scope still exists; the messages that depend on it come after the block, when
    // the scope has ended.
    stopped = scope.Cancelled();
    Linger();
  }
  // A cancel before the photo went leaves the terminal as it was; after, the user is told what it
  // may hold.
  if (stopped && loaded)
    Tell(window(), cFotoCaption, QStringLiteral("Операция прервана: фотография загружена в прибор, шаблон лица не считан."),
         TqvkDialogRequest::mtWarning);
  else if (stopped && sent)
    Tell(window(), cFotoCaption, QStringLiteral("Операция прервана: прибор мог принять фотографию."),
         TqvkDialogRequest::mtWarning);
}

void TUserEnrolPart::miReadUserFotoClick() {
  TBIODevice *d = FContext.CurrentDevice;
  if (!d) return;
  int read = 0;
  bool stopped = false;
  {
    TBusyRunner::TScope scope(*FRunner, QStringLiteral("Загрузка фото  из прибора."));
    QString foto;
    // Only a key being edited has its own number to ask for; otherwise the photo is read under -1.
    const int id = FContext.FormMode() == fmEdit && FContext.Key ? FContext.Key->ID() : -1;
    // The administrator's photo is not read.
    if (FContext.FormMode() != fmAdmin)
      FRunner->Run(d, QString(), [&](TBIODevice &aDevice) { read = aDevice.GetUserFoto(id, foto); });
    stopped = scope.Cancelled();
    // A photo that arrived before a cancel is dropped, not shown.
    if (read != 0 && !stopped) FotoReaded(d, foto);
    Linger();
  }
  // Nothing is changed by a read: a cancelled one is not reported.
  if (read == 0 && !stopped)
    Tell(window(), QStringLiteral("Ошибка!"), QStringLiteral("Не удалось считать фотографию!"), TqvkDialogRequest::mtError);
}

void TUserEnrolPart::ShowStep(TBusyRunner::TScope &aScope, const QString &aText) {
  aScope.Step(-1, aText);
  // Painted at once: the next exchange keeps the worker, not the window, busy, but the text is to
  // be seen before it.
  if (TBlurProgress *o = FRunner->Overlay()) o->repaint();
}

// Has to be called while the runner's scope is still open. Events go on being handled during the
// wait, and without a visible overlay there is no wait.
void TUserEnrolPart::Linger() {
  // The last text of the overlay stays a moment before the overlay goes.
  if (TBlurProgress *o = FRunner->Overlay(); o && o->isVisible()) ClockWait(FContext.Clock(), 500, {}, LetEventsRun);
}

// Shows the photo in its own window and leaves the face memo as it is. An empty text goes to the
// session as an empty face template instead.
void TUserEnrolPart::FotoReaded(TBIODevice *aDevice, const QString &aText) {
  if (aText.isEmpty()) {
    FSession->TemplateReaded(1, QString());
    return;
  }
  // Tells the session the length of the text received; the closing message at the end follows once
  // the photo window is shown.
  FSession->EnrollMessage(TKeyEditorContext::cmFaceReaded, aText.size(), 0);
  ScanPager->setCurrentWidget(tsFace);
  TfmUserFoto *photo = FContext.PhotoWindow();
  photo->UserName = FContext.Key ? FContext.Key->Owner() : QString();
  photo->SetPicture(ReadUpright(QByteArray::fromBase64(aText.toLatin1())));
  photo->show();
  FSession->EnrollMessage(TKeyEditorContext::cmCloseProgress, 0, 0);
}

// =================================================================================================
// Template texts

void TUserEnrolPart::SetFaceText(const QString &aText) {
  // Painting is held back until both the wrap mode and the text are in place. The mode is set
  // before the text, so a long text is not first laid out wrapped. Both branches set the mode and
  // the bars in full, because the previous text may have left the other setting.
  memFT->setUpdatesEnabled(false);
  // A long text is not wrapped: wrapping a photo's worth of base64 takes the window's time.
  if (aText.toLatin1().size() <= 50000) {
    memFT->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memFT->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memFT->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  } else {
    // Base64 makes 4 characters of 3 bytes, so a photo of 37500 bytes gives 50000 characters and
    // is still wrapped, while one byte more gives 50004 and comes here.
    memFT->setLineWrapMode(QPlainTextEdit::NoWrap);
    memFT->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memFT->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }
  memFT->setPlainText(aText);
  memFT->setUpdatesEnabled(true);
}

// Reduces pasted text to base64: what follows the padding is cut off, then characters outside the
// alphabet are dropped. "QUJD RA== end" becomes "QUJDRA==". Whether the rest decodes is not
// tested.
QString TUserEnrolPart::CleanTemplateText(const QString &aText) {
  QString text = aText;
  // The double padding is looked for first; a search for a single sign would cut "RA==" down to
  // "RA=".
  const qsizetype pad2 = text.indexOf(QLatin1String("=="));
  if (pad2 >= 0) {
    text.truncate(pad2 + 2);
  } else {
    const qsizetype pad = text.indexOf(QLatin1Char('='));
    if (pad >= 0) text.truncate(pad + 1);
  }
  QString clean;
  clean.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // Plain ASCII ranges, so that letters of other alphabets, line breaks and spaces fall out.
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/' || u == '=')
      clean += c;
  }
  return clean;
}

void TUserEnrolPart::UpdateTemplateMenu() {
  QPlainTextEdit *memo = TemplateMemo(ScanPager->currentIndex());
  miSelectAll->setEnabled(memo && !memo->toPlainText().isEmpty());
  // Copying needs a selection, so the select-all item usually comes before it.
  miCopy->setEnabled(memo && memo->textCursor().hasSelection());
  miPaste->setEnabled(!QApplication::clipboard()->text().isEmpty());
}

void TUserEnrolPart::miSelectAllClick() {
  if (QPlainTextEdit *memo = TemplateMemo(ScanPager->currentIndex())) memo->selectAll();
}

void TUserEnrolPart::miCopyClick() {
  if (QPlainTextEdit *memo = TemplateMemo(ScanPager->currentIndex())) memo->copy();
}

// Replaces the whole text of the current page, not just a selection, and the change reaches the
// key through TemplateChange.
void TUserEnrolPart::miPasteClick() {
  // The pager always shows one of its three template pages.
  QPlainTextEdit *memo = TemplateMemo(ScanPager->currentIndex());
  devframe::TWaitCursor wait;
  // As the terminal's templates are: single-byte text.
  const QString text = CleanTemplateText(QString::fromLatin1(QApplication::clipboard()->text().toLatin1()));
  if (memo == memFT)
    SetFaceText(text);
  else
    memo->setPlainText(text);
}
