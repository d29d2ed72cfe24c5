#pragma once
// The head of the main window's right-hand area: the picture of the current terminal's model (a
// blank one when none is connected), the current device's name ("aslDevice") and the title of the
// device page's open tab ("aslTitle").
#include <QHash>
#include <QList>
#include <QWidget>

class QLabel;

class TDeviceHeader : public QWidget {
  Q_OBJECT
public:
  explicit TDeviceHeader(QWidget *aParent = nullptr);

  void SetDeviceName(const QString &aName);
  void SetTitle(const QString &aTitle);
  // The pictures of a terminal of that type name (empty: the blank one).
  void ShowModelPictures(const QString &aTypeName);
  QLabel *ModelPicture(const QString &aName) const;
  // The object names of the pictures shown, joined by ",".
  QString VisibleModelPicture() const;

private:
  QLabel *MakeModelPicture(const QString &aName, const QString &aText);

  QList<QLabel *> FPictures;
  // Each picture by its model key, as the model table names it.
  QHash<QString, QLabel *> FPictureOf;
  QLabel *FAslDevice = nullptr;
  QLabel *FAslTitle = nullptr;
};
