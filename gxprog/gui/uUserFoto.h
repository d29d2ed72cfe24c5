#pragma once
// The photo window: a user's photo read from a terminal, shown scaled to fit, and saved as a JPEG
// file. The device page's access tab owns one for the run, which every key editor it opens fills
// and shows.
#include <QDialog>
#include <QImage>

class QAction;
class QMenu;
class QPushButton;

// The picture, centred and scaled to fit with its proportions kept, inside a 5-pixel margin.
class TFotoBox : public QWidget {
  Q_OBJECT
public:
  using QWidget::QWidget;
  QImage Picture;
  QSize sizeHint() const override { return QSize(360, 420); }

protected:
  void paintEvent(QPaintEvent *) override;
};

class TfmUserFoto : public QDialog {
  Q_OBJECT
public:
  explicit TfmUserFoto(QWidget *aParent = nullptr);

  QString UserName;
  // The picture as shown; "Сохранить" open to a press, and pressed (ignored while disabled).
  QImage ShownPicture() const;
  bool CanSave() const;
  void PressSave();

  void SetPicture(const QImage &aPicture);
  void SavePicture();

protected:
  void showEvent(QShowEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;

private:
  TFotoBox *imgUserFoto = nullptr;
  QPushButton *btSavePicture = nullptr;
  QPushButton *btClose = nullptr;
  QMenu *pmFoto = nullptr;
  QAction *miSavePicture = nullptr;
};
