/*
 * Builds the head once and afterwards only switches what it shows. The constructor draws one
 * picture per model, stacks them in a single grid cell and files each under its key.
 * ShowModelPictures hides the whole stack and unhides the labels that ModelPictureNames lists, so
 * a change of device redraws no picture.
 */
#include "uDeviceHeader.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "uMainWindowRules.h"

namespace {

// A picture of a terminal model, drawn: a body, a screen and the model's name.
QPixmap ModelPixmap(const QString &aText, bool aBlank) {
  QPixmap pm(86, 86);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(aBlank ? QColor(0xc8, 0xc8, 0xc8) : QColor(0x3a, 0x4a, 0x5c));
  p.drawRoundedRect(18, 2, 50, 82, 8, 8);
  p.setBrush(aBlank ? QColor(0xe6, 0xe6, 0xe6) : QColor(0x9f, 0xd3, 0xf0));
  p.drawRoundedRect(24, 9, 38, 28, 3, 3);
  p.setBrush(aBlank ? QColor(0xb0, 0xb0, 0xb0) : QColor(0x20, 0x20, 0x20));
  p.drawEllipse(QPoint(43, 62), 11, 11);
  // The blank model comes with an empty text, so its screen stays bare; a model name is centred in
  // the same rectangle as the screen.
  if (!aText.isEmpty()) {
    QFont f = p.font();
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QRect(24, 9, 38, 28), Qt::AlignCenter, aText);
  }
  return pm;
}

} // namespace

TDeviceHeader::TDeviceHeader(QWidget *aParent) : QWidget(aParent) {
  setObjectName(QStringLiteral("pnlDeviceHead"));
  auto *head = new QHBoxLayout(this);
  head->setContentsMargins(0, 0, 0, 0);
  // The spacing of the right-hand area this head lies in.
  head->setSpacing(4);
  auto *pictures = new QWidget(this);
  pictures->setObjectName(QStringLiteral("pnlPictures"));
  pictures->setFixedSize(86, 86);
  auto *stack = new QGridLayout(pictures);
  stack->setContentsMargins(0, 0, 0, 0);
  const std::pair<const char *, const char *> models[] = {
      {"imF8", "F8"},     {"imF22", "F22"},     {"imF18", "F18"},     {"imFace", "SB101TC"},
      {"imMA300", "MA300"}, {"imPalm", "PA10"}, {"imW1", "W1"},       {"imW2", "W2"},
      {"imSF10", "SF10"}, {"imSF10T", "SF10T"}, {"imSF50", "SF50"},   {"imSF6P", "SF6P"},
      {"imBlankDevice", ""}};
  // Using cell (0, 0) for each picture makes them overlap, and the layout hands the parentless
  // label to the picture panel, which then owns it.
  for (const auto &m : models) stack->addWidget(MakeModelPicture(QLatin1String(m.first), QLatin1String(m.second)), 0, 0);
  head->addWidget(pictures);
  auto *captions = new QVBoxLayout;
  FAslDevice = new QLabel(this);
  FAslDevice->setObjectName(QStringLiteral("aslDevice"));
  QFont cf = FAslDevice->font();
  cf.setPointSize(cf.pointSize() + 3);
  cf.setBold(true);
  FAslDevice->setFont(cf);
  FAslTitle = new QLabel(QStringLiteral("Краткое руководство"), this);
  FAslTitle->setObjectName(QStringLiteral("aslTitle"));
  captions->addWidget(FAslDevice);
  captions->addWidget(FAslTitle);
  captions->addStretch(1);
  head->addLayout(captions, 1);
}

QLabel *TDeviceHeader::MakeModelPicture(const QString &aName, const QString &aText) {
  auto *l = new QLabel;
  l->setObjectName(aName);
  l->setFixedSize(86, 86);
  l->setPixmap(ModelPixmap(aText, aName == QLatin1String("imBlankDevice")));
  l->setVisible(aName == QLatin1String("imBlankDevice"));
  FPictures << l;
  FPictureOf.insert(aName, l);
  return l;
}

void TDeviceHeader::SetDeviceName(const QString &aName) { FAslDevice->setText(aName); }

void TDeviceHeader::SetTitle(const QString &aTitle) { FAslTitle->setText(aTitle); }

// Each name that ModelPictureNames yields must be a key of the constructor's models table, because
// ModelPicture returns null for an unknown key and the result is dereferenced at once.
void TDeviceHeader::ShowModelPictures(const QString &aTypeName) {
  for (QLabel *l : FPictures) l->hide();
  for (const QString &name : ModelPictureNames(aTypeName)) ModelPicture(name)->show();
}

QLabel *TDeviceHeader::ModelPicture(const QString &aName) const { return FPictureOf.value(aName); }

// Asks isHidden, the label's own flag, because isVisible would be false for each label while the
// window itself is not on screen. The names come in creation order.
QString TDeviceHeader::VisibleModelPicture() const {
  QStringList shown;
  for (QLabel *l : FPictures)
    if (!l->isHidden()) shown << l->objectName();
  return shown.join(QLatin1Char(','));
}
