// The photo window: nothing to save without a picture; saving adds ".jpg" and replaces an existing
// file only after Yes; a save that fails says why, and nothing of success.
#include "gxprog_fixture.h"

#include <QAction>
#include <QImage>
#include <QPainter>
#include <QPushButton>

#include "uUserFoto.h"

using namespace gxgui;

class UserFoto : public GXProgTest {};

TEST_F(UserFoto, SavesThePictureAsJpegAndAsksBeforeReplacing) {
  TfmUserFoto w;
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.isVisible(); }));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Фотография"));
  // It can be made larger, down to 300 x 100, and maximised.
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(w.minimumSize(), QSize(300, 100));
  EXPECT_FALSE(w.CanSave());
  w.SavePicture(); // nothing to save: no dialog

  QImage photo(300, 400, QImage::Format_RGB32);
  photo.fill(QColor(200, 180, 160));
  {
    QPainter p(&photo);
    p.setBrush(QColor(90, 60, 40));
    p.drawEllipse(QRect(75, 60, 150, 200));
  }
  w.UserName = QStringLiteral("Иванов");
  w.SetPicture(photo);
  w.hide();
  w.show();
  EXPECT_TRUE(w.CanSave());
  Screenshot(&w, QStringLiteral("gxprog_photo_window.png"));

  const QString target = Path(QStringLiteral("photo"));
  Expect(true, target);
  Expect(true);
  w.PressSave();
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked[0].Value, QStringLiteral("Иванов.jpg"));
  EXPECT_EQ(FAsked[1].Text, QStringLiteral("Фотография успешно сохранена в файле ") + target + QStringLiteral(".jpg"));
  const QImage saved(target + QStringLiteral(".jpg"), "JPG");
  EXPECT_EQ(saved.size(), QSize(300, 400));

  // The file exists: No keeps it, Yes replaces it.
  QFile::resize(target + QStringLiteral(".jpg"), 10);
  Expect(true, target + QStringLiteral(".jpg"));
  Expect(false);
  w.SavePicture();
  EXPECT_EQ(FAsked[3].Text, QStringLiteral("Файл с именем \"photo.jpg\" уже существует, перезаписать?"));
  EXPECT_EQ(QFileInfo(target + QStringLiteral(".jpg")).size(), 10);
  Expect(true, target + QStringLiteral(".jpg"));
  Expect(true);
  Expect(true);
  w.SavePicture();
  EXPECT_GT(QFileInfo(target + QStringLiteral(".jpg")).size(), 1000);

  // A folder that is not there: the error with its reason, and nothing said of success.
  const int asked = int(FAsked.size());
  const QString nowhere = Path(QStringLiteral("нет такой папки/photo"));
  Expect(true, nowhere);
  Expect(true);
  w.SavePicture();
  ASSERT_EQ(FAsked.size(), asked + 2);
  EXPECT_EQ(FAsked[asked + 1].Caption, QStringLiteral("Ошибка"));
  EXPECT_TRUE(FAsked[asked + 1].Text.startsWith(QStringLiteral("Не удалось сохранить фотографию!\r"))) << FAsked[asked + 1].Text.toStdString();
  EXPECT_GT(FAsked[asked + 1].Text.size(), QStringLiteral("Не удалось сохранить фотографию!\r").size());
  EXPECT_EQ(FAsked[asked + 1].Type, TqvkDialogRequest::mtError);
  EXPECT_FALSE(QFileInfo::exists(nowhere + QStringLiteral(".jpg")));
}

// Ctrl+S saves as the button does, and only with a picture to save; the menu's item follows the
// button; a save box closed saves nothing; Escape still closes the window.
TEST_F(UserFoto, CtrlSAndTheMenuSaveOnlyAPictureThereIs) {
  TfmUserFoto w;
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.isVisible(); }));
  QMenu *menu = w.findChild<QMenu *>();
  ASSERT_TRUE(menu);
  QAction *item = Find<QAction>(&w, QStringLiteral("miSavePicture"));
  emit menu->aboutToShow();
  EXPECT_FALSE(item->isEnabled());
  Key(&w, Qt::Key_S, Qt::ControlModifier); // nothing to save: no box
  EXPECT_TRUE(FAsked.isEmpty());

  QImage photo(120, 160, QImage::Format_RGB32);
  photo.fill(QColor(90, 60, 40));
  w.SetPicture(photo);
  emit menu->aboutToShow();
  EXPECT_TRUE(item->isEnabled());
  Expect(false); // the save box closed
  Key(&w, Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Kind, TqvkDialogRequest::dkSaveFile);
  EXPECT_TRUE(QDir(FDir.path()).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(w.isVisible());

  const QString target = Path(QStringLiteral("ctrl_s"));
  Expect(true, target);
  Expect(true);
  Key(&w, Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(FAsked.size(), 3);
  EXPECT_EQ(QImage(target + QStringLiteral(".jpg"), "JPG").size(), QSize(120, 160));

  Key(&w, Qt::Key_Escape);
  EXPECT_FALSE(w.isVisible());
}
