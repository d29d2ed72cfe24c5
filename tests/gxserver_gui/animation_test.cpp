// The animation scene and the start-up animation: layout, drawing helpers, the bounce pattern of
// the logo and its run-down, the pictures the program carries, the hidden game, and the hidden
// word that brings it back, taken from the test password setting.
#include "gui_fixture.h"

#include <QPainter>

#include "uMainFrame.h"

using namespace guitest;

namespace {

// The protected steps, for driving the scene without its thread.
class TTestLogo : public TAnimateLogo {
public:
  TTestLogo() : TAnimateLogo(nullptr, 384, 225) {}
  using TAnimateLogo::Process;
};

// Shown indices from a to b inclusive, either way.
void AppendRun(QList<int> &vList, int a, int b) {
  for (int i = a; a <= b ? i <= b : i >= b; i += a <= b ? 1 : -1) vList << i;
}

QList<int> Shown(TAnimateLogo &aLogo, int aSteps) {
  QList<int> shown;
  for (int i = 0; i < aSteps; ++i) {
    shown << aLogo.CurrentSprite();
    aLogo.FrameStep();
  }
  return shown;
}

TEST(Scene, LayoutAndLimits) {
  TScene scene(nullptr, 400, 400);
  scene.SetFPSMax(5000);
  EXPECT_EQ(scene.FPSMax(), 1000);
  scene.SetFPSMax(0);
  EXPECT_EQ(scene.FPSMax(), 0) << "no cap";
  // The diagnostic back buffer is 320 x 240: unscaled, it leaves background around it.
  EXPECT_EQ(scene.OutRect(), QRect(0, 0, 320, 240));
  EXPECT_TRUE(scene.OutBgUse());
  scene.FrameStep();
  EXPECT_EQ(scene.OutBitmap().pixelColor(399, 399), QColor(Qt::black));
  scene.SetStyle(ssScale);
  scene.SetProportion(ssAuto);
  scene.SetPosition(spCenterCenter);
  // 320 x 240 full height in 400 x 400 is 533 wide: it covers the output.
  EXPECT_EQ(scene.OutRect().size(), QSize(533, 400));
  EXPECT_EQ(scene.OutRect().left(), (400 - 533) / 2);
  EXPECT_FALSE(scene.OutBgUse());
  scene.SetProportion(ssVertical);
  EXPECT_EQ(scene.OutRect().size(), QSize(400, 300));
  EXPECT_TRUE(scene.OutBgUse());
  scene.SetPosition(spRightBottom);
  EXPECT_EQ(scene.OutRect().topLeft(), QPoint(0, 100));
  scene.SetStyle(ssStretch);
  scene.SetProportion(ssAuto);
  EXPECT_EQ(scene.OutRect(), QRect(0, 0, 400, 400));
  // The background area grows with the output and never shrinks.
  scene.Resize(500, 300);
  EXPECT_EQ(scene.OutBgRect(), QRect(0, 0, 500, 400));
  scene.KeyDown(200, Qt::NoModifier);
  for (int k = 0; k < 128; ++k) EXPECT_FALSE(scene.KeyState(k));
  scene.KeyDown(65, Qt::NoModifier);
  EXPECT_TRUE(scene.KeyState(65));
  scene.KeyUp(65, Qt::NoModifier);
  EXPECT_FALSE(scene.KeyState(65));
}

TEST(Scene, LogoLaidIntoANarrowWindow) {
  TTestLogo logo;
  logo.Resize(400, 400);
  // The logo fills the height and is centred, cut at the sides.
  EXPECT_EQ(logo.OutRect().size(), QSize(683, 400));
  EXPECT_FALSE(logo.OutBgUse());
}

TEST(Scene, BlurAndRotate) {
  QImage one(1, 5, QImage::Format_RGB888);
  QImage out;
  EXPECT_FALSE(TScene::BitmapBlur(one, out, 1)) << "a picture one pixel wide";
  EXPECT_FALSE(TScene::BitmapBlur(QImage(4, 4, QImage::Format_RGB32), out, 1)) << "not 24-bit";
  QImage img(3, 3, QImage::Format_RGB888);
  img.fill(Qt::black);
  img.setPixelColor(1, 1, QColor(90, 90, 90));
  ASSERT_TRUE(TScene::BitmapBlur(img, out, 0));
  EXPECT_EQ(out, img);
  ASSERT_TRUE(TScene::BitmapBlur(img, out, 1));
  // The corner pixel averages its 2 x 2 neighbourhood: 90 / 4.
  EXPECT_EQ(out.pixelColor(0, 0).red(), 22);

  QImage pic(20, 10, QImage::Format_RGB888);
  pic.fill(QColor(255, 0, 255));
  for (int x = 5; x < 15; ++x) pic.setPixelColor(x, 5, Qt::white);
  ASSERT_TRUE(TScene::BitmapRotate(pic, out, 0));
  EXPECT_EQ(out, pic);
  ASSERT_TRUE(TScene::BitmapRotate(pic, out, 1.0));
  EXPECT_EQ(out.size(), pic.size());
  EXPECT_EQ(out.pixelColor(0, 0), QColor(255, 0, 255)) << "uncovered corners take the transparent colour";
  EXPECT_FALSE(TScene::BitmapRotate(QImage(1, 1, QImage::Format_RGB888), out, 1.0));
}

TEST(StartupAnimation, PicturesAreCarriedInside) {
  for (int i = 0; i < TAnimateLogo::KFrameCount; ++i) {
    const QImage f = TAnimateLogo::LoadFrame(i);
    ASSERT_FALSE(f.isNull()) << i;
    EXPECT_EQ(f.size(), QSize(768, 450));
  }
  const QList<QImage> sprites = TAnimateLogo::LoadSprites();
  ASSERT_EQ(sprites.size(), 6);
  for (const QImage &s : sprites) EXPECT_FALSE(s.isNull());
  EXPECT_EQ(sprites[0].size(), QSize(768, 450));
  for (int b = 3; b < 6; ++b) {
    EXPECT_EQ(sprites[b].size(), QSize(68, 48)) << "enlarged four times";
    EXPECT_EQ(sprites[b].pixelColor(0, 47), QColor(255, 0, 255)) << "magenta is transparent";
  }
}

TEST(StartupAnimation, BouncePattern) {
  TTestLogo logo;
  QList<int> expected;
  AppendRun(expected, 0, 53);
  for (const auto &[a, b] : {std::pair{53, 38}, {38, 53}, {53, 38}, {38, 53}, {53, 2}, {2, 53}, {53, 38}, {38, 53}})
    AppendRun(expected, a, b);
  EXPECT_EQ(Shown(logo, int(expected.size())), expected);
}

TEST(StartupAnimation, StoppingRunsDownToTheFirstPicture) {
  struct TCase {
    const char *Name;
    std::function<void(TTestLogo &)> Prepare;
    QList<int> Expected;
  };
  QList<int> up;
  AppendRun(up, 20, 39);
  AppendRun(up, 38, 0);
  QList<int> down;
  AppendRun(down, 30, 2);
  AppendRun(down, 2, 39);
  AppendRun(down, 38, 0);
  const TCase cases[] = {
      {"going up at 20", [](TTestLogo &l) { l.SetSprite(20, 1); }, up},
      {"running down to 2, below 38",
       [](TTestLogo &l) {
         // Into the long run from 53 down to 2.
         while (!(l.RepeatCounter() == 5 && l.Direction() < 0 && l.CurrentSprite() == 30)) l.FrameStep();
       },
       down},
  };
  for (const TCase &c : cases) {
    TTestLogo logo;
    int reports = 0;
    logo.OnStoped = [&] { ++reports; };
    c.Prepare(logo);
    logo.SetActive(false);
    EXPECT_FALSE(logo.Active());
    QList<int> shown;
    while (reports == 0 && shown.size() < 500) {
      shown << logo.CurrentSprite();
      logo.FrameStep();
    }
    EXPECT_EQ(shown, c.Expected) << c.Name;
    EXPECT_EQ(reports, 1) << c.Name;
    EXPECT_EQ(logo.CurrentSprite(), 0) << c.Name;
    logo.FrameStep();
    EXPECT_EQ(logo.CurrentSprite(), 0) << "stays at the first picture";
  }
}

TEST(StartupAnimation, GameScoresEachTubeOnceAndEndsAtTheBottom) {
  TTestLogo logo;
  logo.SetFlappy(true);
  for (int i = 0; i < 8 && !logo.FlappyLoaded(); ++i) logo.Process();
  ASSERT_TRUE(logo.FlappyLoaded()) << "one sprite per pass";
  EXPECT_FALSE(logo.GameShown()) << "only at the last picture";
  logo.SetSprite(TAnimateLogo::KFrameCount - 1, 1);
  ASSERT_TRUE(logo.GameShown());
  EXPECT_TRUE(logo.GameOver()) << "waits for SPACE";
  logo.GameKey(32, Qt::NoModifier);
  EXPECT_FALSE(logo.GameOver());
  const QSize bird = logo.BirdSize();
  ASSERT_EQ(bird, QSize(68, 48));
  const int birdX = (768 - bird.width()) / 2;
  const double birdY = 200;
  // The bird sits in tube 0's gap for several frames: one point.
  for (int f = 0; f < 4; ++f) {
    logo.SetBird(birdY, 0);
    logo.SetTube(0, birdX - 10, int(birdY) - 40);
    logo.SetTube(1, 2000, 100);
    logo.SetTube(2, 3000, 100);
    logo.FrameStep();
    ASSERT_FALSE(logo.GameOver()) << f;
  }
  EXPECT_EQ(logo.Score(), 1);
  for (int f = 0; f < 3; ++f) {
    logo.SetBird(birdY, 0);
    logo.SetTube(0, 1500, 100);
    logo.SetTube(1, birdX, int(birdY) - 60);
    logo.FrameStep();
  }
  EXPECT_EQ(logo.Score(), 2);
  // Into a tube's wall: over.
  logo.SetBird(birdY, 0);
  logo.SetTube(1, birdX, int(birdY) + 10);
  logo.FrameStep();
  EXPECT_TRUE(logo.GameOver());
  // A new game; the bird falls to the bottom.
  logo.GameKey(32, Qt::NoModifier);
  ASSERT_FALSE(logo.GameOver());
  EXPECT_EQ(logo.Score(), 0);
  for (int i = 0; i < 3; ++i) logo.SetTube(i, 2000 + 500 * i, 100);
  logo.SetBird(450 - bird.height() + 1, 0);
  logo.FrameStep();
  EXPECT_TRUE(logo.GameOver());
  // ESC leaves the game.
  int exits = 0;
  logo.OnExit = [&] { ++exits; };
  logo.GameKey(27, Qt::NoModifier);
  EXPECT_EQ(exits, 1);
}

TEST_F(GuiTest, HiddenWordFromTheTestPasswordSettingBringsTheGame) {
  WriteSettings(QStringLiteral("{\"TestPassword\":\"zorro\"}"));
  TMainForm *form = Start();
  TWaitFrame *wait = form->WaitFrame();
  ASSERT_NE(wait, nullptr);
  EXPECT_FALSE(wait->FrameVisible());
  wait->Scene()->SetFPSMax(37);
  // The built-in word does nothing: the setting's word is the one.
  TypeWithCtrl(form, QStringLiteral("lumen"));
  Settle(50);
  EXPECT_FALSE(wait->FrameVisible());
  TypeWithCtrl(form, QStringLiteral("zorro"));
  ASSERT_TRUE(wait->FrameVisible());
  EXPECT_TRUE(wait->ExtendedMode());
  EXPECT_FALSE(form->Pages()->isEnabled());
  // Hot keys wait while the animation shows.
  KeyUp(form, Qt::Key_W);
  EXPECT_EQ(form->MainFrame()->ServerList()->SelectedCount(), 0);

  ASSERT_TRUE(WaitFor([&] { return wait->Scene()->CurrentSprite() >= 48; }, 20000));
  Screenshot(form, QStringLiteral("startup_animation.png"));
  ASSERT_TRUE(WaitFor([&] { return wait->Scene()->GameShown(); }, 20000));
  Settle(100);
  Screenshot(form, QStringLiteral("game.png"));
  // A left click starts a game, a right click leaves it; the animation then runs down and the
  // pages come back.
  wait->Scene()->SetFPSMax(1000);
  MouseClick(wait->PaintBox(), QPoint(50, 50), Qt::LeftButton);
  EXPECT_FALSE(wait->Scene()->GameOver());
  MouseClick(wait->PaintBox(), QPoint(50, 50), Qt::RightButton);
  EXPECT_FALSE(wait->ExtendedMode());
  ASSERT_TRUE(WaitFor([&] { return !wait->FrameVisible(); }, 20000));
  EXPECT_TRUE(form->Pages()->isEnabled());
}

TEST_F(GuiTest, HiddenWordDefaultsToTheBuiltInPassword) {
  TMainForm *form = Start();
  TWaitFrame *wait = form->WaitFrame();
  ASSERT_NE(wait, nullptr);
  TypeWithCtrl(form, QStringLiteral("lumen"));
  EXPECT_TRUE(wait->FrameVisible());
  EXPECT_TRUE(wait->ExtendedMode());
  KeyUp(form, Qt::Key_Escape, Qt::NoModifier);
}

} // namespace
