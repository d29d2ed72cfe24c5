/*
 * Shows one picture scaled into a dialog and writes it to a JPEG file the user chooses. SetPicture
 * hands the picture to the box widget, which is its one holder: painting, the state of the save
 * button and the saving itself read it from there. The button, the context menu and Ctrl+S all end
 * in SavePicture, and the button's enabled state decides for the other two. The close button hides
 * the window, so the picture stays until the next SetPicture.
 */
#include "uUserFoto.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "qvkDialogs.h"

// The picture takes the largest size that fits with its proportions kept, then half of the spare
// room goes on each side. A 640x480 picture in a 360x420 box has an area of 350x410, so it is
// drawn 350x262 at left 5, top 5 + (410 - 262) / 2 = 79.
void TFotoBox::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  if (Picture.isNull()) return;
  const QRect area = rect().adjusted(5, 5, -5, -5);
  // A box no larger than its margins has no room left to scale into.
  if (area.width() <= 0 || area.height() <= 0) return;
  const QSize size = Picture.size().scaled(area.size(), Qt::KeepAspectRatio);
  const QRect target(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2,
                     size.width(), size.height());
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, Picture);
}

TfmUserFoto::TfmUserFoto(QWidget *aParent) : QDialog(aParent) {
  setObjectName(QStringLiteral("fmUserFoto"));
  setWindowTitle(QStringLiteral("Фотография"));
  setMinimumSize(300, 100);
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  auto *root = new QVBoxLayout(this);
  imgUserFoto = new TFotoBox;
  imgUserFoto->setObjectName(QStringLiteral("imgUserFoto"));
  imgUserFoto->setContextMenuPolicy(Qt::CustomContextMenu);
  root->addWidget(imgUserFoto, 1);
  auto *buttons = new QHBoxLayout;
  btSavePicture = new QPushButton(QStringLiteral("Сохранить в файле"));
  btSavePicture->setObjectName(QStringLiteral("btSavePicture"));
  buttons->addWidget(btSavePicture);
  buttons->addStretch(1);
  btClose = new QPushButton(QStringLiteral("Закрыть"));
  btClose->setObjectName(QStringLiteral("btClose"));
  buttons->addWidget(btClose);
  root->addLayout(buttons);
  pmFoto = new QMenu(this);
  miSavePicture = pmFoto->addAction(QStringLiteral("Сохранить в файле"));
  miSavePicture->setObjectName(QStringLiteral("miSavePicture"));
  // The menu item has no state of its own; it takes the button's each time the menu opens.
  connect(pmFoto, &QMenu::aboutToShow, this, [this] { miSavePicture->setEnabled(btSavePicture->isEnabled()); });
  connect(imgUserFoto, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &aAt) { pmFoto->exec(imgUserFoto->mapToGlobal(aAt)); });
  connect(miSavePicture, &QAction::triggered, this, &TfmUserFoto::SavePicture);
  connect(btSavePicture, &QPushButton::clicked, this, &TfmUserFoto::SavePicture);
  connect(btClose, &QPushButton::clicked, this, &QWidget::hide);
  resize(380, 480);
}

QImage TfmUserFoto::ShownPicture() const { return imgUserFoto->Picture; }
bool TfmUserFoto::CanSave() const { return btSavePicture->isEnabled(); }
void TfmUserFoto::PressSave() { btSavePicture->click(); }

void TfmUserFoto::SetPicture(const QImage &aPicture) {
  imgUserFoto->Picture = aPicture;
  imgUserFoto->update();
  // The product is taken in 64 bits so that a large picture cannot overflow it. A null picture is
  // 0 by 0 and disables saving.
  btSavePicture->setEnabled(qint64(aPicture.width()) * aPicture.height() > 0);
}

void TfmUserFoto::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  // The same test as in SetPicture, needed for a window shown before any picture was set: a new
  // button starts enabled.
  btSavePicture->setEnabled(qint64(imgUserFoto->Picture.width()) * imgUserFoto->Picture.height() > 0);
}

void TfmUserFoto::keyPressEvent(QKeyEvent *e) {
  // Ctrl+S is consumed even while saving is disabled, so it never reaches the dialog's own key
  // handling.
  if (e->modifiers() & Qt::ControlModifier && e->key() == Qt::Key_S) {
    if (btSavePicture->isEnabled()) SavePicture();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TfmUserFoto::SavePicture() {
  if (imgUserFoto->Picture.isNull()) return;
  QString name;
  if (!TqvkDialogs::SaveFile(this, QString(), UserName.isEmpty() ? QString() : UserName + QStringLiteral(".jpg"),
                             QStringLiteral("Файлы изображений JPEG(*.jpg,*.jpeg)|*.jpg;*.jpeg"), name))
    return;
  // The extension is added before the test for an existing file, so that the question concerns the
  // file really written: "ivan" becomes "ivan.jpg" first.
  if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".jpg");
  if (QFileInfo::exists(name)) {
    if (!TqvkDialogs::Message(this, QStringLiteral("Сохранеие фотографии"),
                              QStringLiteral("Файл с именем \"") + QFileInfo(name).fileName() +
                                  QStringLiteral("\" уже существует, перезаписать?"),
                              TqvkDialogRequest::mtConfirmation, true))
      return;
    QFile::remove(name);
  }
  QImageWriter writer(name, "jpg");
  if (!writer.write(imgUserFoto->Picture)) {
    TqvkDialogs::Message(this, QStringLiteral("Ошибка"), QStringLiteral("Не удалось сохранить фотографию!\r") + writer.errorString(),
                         TqvkDialogRequest::mtError, false);
    return;
  }
  TqvkDialogs::Message(this, QStringLiteral("Информация"),
                       QStringLiteral("Фотография успешно сохранена в файле ") + QFileInfo(name).absoluteFilePath(),
                       TqvkDialogRequest::mtInformation, false);
}
