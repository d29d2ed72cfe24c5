// Draws the pictures the device server carries inside: the 54 frames of its start-up animation
// (JPEG, 768 x 450) and, as the last resource, the six sprites of the little game behind the
// animation, each one line of keyed base64. Run at build time: gxserver_art <folder>.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>

#include "QVKbase64.h"
#include "uGXSprites.h"

namespace {

constexpr int KW = 768;
constexpr int KH = 450;
constexpr int KFrames = 54;

const QColor KCyan(0x37, 0xD4, 0xFF);

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
// 0 before a, 1 after b, smooth in between.
double Ramp(double t, double a, double b) {
  const double x = Clamp01((t - a) / (b - a));
  return x * x * (3 - 2 * x);
}

// One frame: a fingerprint that builds up ridge by ridge, the program's name writing itself
// beside it, and a scanning beam that sweeps the finger in the frames the loop bounces through.
QImage Frame(int aIndex) {
  const double t = double(aIndex) / (KFrames - 1);
  QImage img(KW, KH, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // Everything that matters sits in the middle: a narrow window shows the picture at its full
  // height and cuts the sides.
  QRadialGradient bg(QPointF(KW * 0.5, KH * 0.4), KW * 0.6);
  bg.setColorAt(0, QColor(0x12, 0x30, 0x4F));
  bg.setColorAt(1, QColor(0x03, 0x07, 0x0E));
  p.fillRect(img.rect(), bg);

  // A faint grid of dots.
  const int dots = int(40 + 120 * Ramp(t, 0, 0.4));
  p.setPen(Qt::NoPen);
  for (int y = 15; y < KH; y += 30)
    for (int x = 15; x < KW; x += 30) {
      QColor c = KCyan;
      c.setAlpha(dots / 6);
      p.setBrush(c);
      p.drawEllipse(QPointF(x, y), 1.2, 1.2);
    }

  // The fingerprint: ridges as open ellipses around a core, each drawn as it appears.
  const QPointF core(KW / 2.0, 150);
  const int ridges = 10;
  for (int k = 0; k < ridges; ++k) {
    const double appear = Ramp(t, 0.02 + k * 0.045, 0.12 + k * 0.045);
    if (appear <= 0) continue;
    const double rx = 14 + 10 * k;
    const double ry = rx * 1.32;
    QColor c = KCyan;
    c.setAlphaF(0.35 + 0.65 * appear);
    QPen pen(c, 4.2, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF box(core.x() - rx, core.y() - ry * 0.8, 2 * rx, 2 * ry);
    // Open at the bottom like a finger's loop; the opening shifts a little from ridge to ridge.
    const int start = int((-60 + (k % 3) * 12) * 16);
    const int span = int((300 - (k % 2) * 28) * 16 * appear);
    p.drawArc(box, start, span);
    if (k % 3 == 1 && appear > 0.6) {
      // A ridge ending: a short separate stroke.
      p.drawArc(box.adjusted(-5, -5, 5, 5), int((250 + k * 7) * 16), int(22 * 16));
    }
  }

  // A dashed ring around the finger that turns with the frames.
  {
    QColor c = KCyan;
    c.setAlphaF(0.55 * Ramp(t, 0.25, 0.5));
    QPen pen(c, 2, Qt::CustomDashLine, Qt::FlatCap);
    pen.setDashPattern({6, 5});
    pen.setDashOffset(aIndex * 1.7);
    p.setPen(pen);
    p.drawEllipse(core + QPointF(0, 22), 132, 160);
  }

  // The scanning beam: only in the upper frames the loop bounces through.
  const double beam = Ramp(t, 0.52, 0.62);
  if (beam > 0) {
    const double top = core.y() - 120, bottom = core.y() + 170;
    const double y = top + (bottom - top) * Clamp01((t - 0.55) / 0.45);
    QLinearGradient g(QPointF(0, y - 26), QPointF(0, y + 4));
    QColor a = KCyan;
    a.setAlpha(0);
    QColor b = KCyan;
    b.setAlphaF(0.45 * beam);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(QRectF(core.x() - 150, y - 26, 300, 30), g);
    QColor line = QColor(0xC8, 0xF4, 0xFF);
    line.setAlphaF(beam);
    p.setPen(QPen(line, 2));
    p.drawLine(QPointF(core.x() - 150, y + 4), QPointF(core.x() + 150, y + 4));
  }

  // The name, letter by letter, centred under the finger, and the line under it.
  QFont title(QStringLiteral("DejaVu Sans"));
  title.setPixelSize(56);
  title.setBold(true);
  p.setFont(title);
  const QString name = QStringLiteral("GXServer");
  const double nameWidth = p.fontMetrics().horizontalAdvance(name);
  const double left = (KW - nameWidth) / 2;
  double x = left;
  for (int i = 0; i < name.size(); ++i) {
    const double a = Ramp(t, 0.18 + i * 0.04, 0.3 + i * 0.04);
    QColor c = i < 2 ? KCyan : QColor(0xF2, 0xF6, 0xFA);
    c.setAlphaF(a);
    p.setPen(c);
    const QString letter = name.mid(i, 1);
    p.drawText(QPointF(x, 385 - 10 * (1 - a)), letter);
    x += p.fontMetrics().horizontalAdvance(letter);
  }
  const double under = Ramp(t, 0.45, 0.7);
  if (under > 0) {
    QColor c = KCyan;
    c.setAlphaF(0.8);
    p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
    const double mid = KW / 2.0, half = nameWidth / 2 * under;
    p.drawLine(QPointF(mid - half, 400), QPointF(mid + half, 400));
  }
  QFont sub(QStringLiteral("DejaVu Sans"));
  sub.setPixelSize(20);
  p.setFont(sub);
  QColor subColor(0xA9, 0xC4, 0xD8);
  subColor.setAlphaF(Ramp(t, 0.55, 0.8));
  p.setPen(subColor);
  const QString subtitle = QStringLiteral("сервер устройств Gatrix");
  p.drawText(QPointF((KW - p.fontMetrics().horizontalAdvance(subtitle)) / 2.0, 430), subtitle);
  return img;
}

QByteArray Encode(const QImage &aImage, const char *aFormat) {
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  aImage.save(&buf, aFormat, 92);
  return bytes;
}

// Sprite 1: the game's background, sky, clouds, hills and ground.
QImage SpriteBackground() {
  QImage img(KW, KH, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, KH);
  sky.setColorAt(0, QColor(0x3E, 0xA9, 0xD6));
  sky.setColorAt(1, QColor(0xCF, 0xF1, 0xF4));
  p.fillRect(img.rect(), sky);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 210));
  for (const QPointF &c : {QPointF(90, 90), QPointF(330, 60), QPointF(560, 110), QPointF(700, 50)}) {
    p.drawEllipse(c, 46, 18);
    p.drawEllipse(c + QPointF(28, -10), 30, 20);
    p.drawEllipse(c + QPointF(-26, -6), 26, 15);
  }
  QPainterPath hills;
  hills.moveTo(0, KH);
  for (int x = 0; x <= KW; x += 8) hills.lineTo(x, 350 - 30 * std::sin(x / 70.0) - 18 * std::sin(x / 23.0));
  hills.lineTo(KW, KH);
  hills.closeSubpath();
  p.setBrush(QColor(0x5C, 0xB8, 0x5C));
  p.drawPath(hills);
  p.setBrush(QColor(0xDE, 0xD8, 0x95));
  p.drawRect(0, KH - 28, KW, 28);
  p.setBrush(QColor(0x73, 0xBF, 0x2E));
  p.drawRect(0, KH - 32, KW, 6);
  return img;
}

const QColor KTubeEdge(0x23, 0x3D, 0x0F);

// A piece of green tube lit from the left, with a dark outline: aFrame 3 pixels all round, or
// only the two sides (2 pixels) for a body slice that is stretched to any height.
QImage TubePiece(int aWidth, int aHeight, const QColor &aLight, bool aFrame) {
  QImage img(aWidth, aHeight, QImage::Format_RGB32);
  QPainter p(&img);
  QLinearGradient g(0, 0, aWidth, 0);
  g.setColorAt(0, QColor(0x4A, 0x8F, 0x1F));
  g.setColorAt(0.3, aLight);
  g.setColorAt(1, QColor(0x3A, 0x75, 0x18));
  p.fillRect(img.rect(), g);
  if (aFrame) {
    p.setPen(QPen(KTubeEdge, 3));
    p.drawRect(QRectF(1.5, 1.5, aWidth - 3, aHeight - 3));
  } else {
    p.fillRect(0, 0, 2, aHeight, KTubeEdge);
    p.fillRect(aWidth - 2, 0, 2, aHeight, KTubeEdge);
  }
  return img;
}

// Sprite 2: the cap at a tube's open end (tube width 102 + 20 each side).
QImage SpriteCap() { return TubePiece(142, 30, QColor(0xB5, 0xE8, 0x61), true); }

// Sprite 3: a slice of a tube's body, stretched to any height.
QImage SpriteBody() { return TubePiece(102, 4, QColor(0xA8, 0xDE, 0x56), false); }

// Sprites 4 to 6: the bird, 17 x 12 pixels on magenta, wings up, level and down.
QImage SpriteBird(int aWing) {
  static const char *body[12] = {
      ".....KKKKKK......", "...KKYYYYKWWK....", "..KYYYYYKWWWWK...", ".KYYYYYYKWWWKWK..",
      "KYYYYYYYKWWWKWK..", "KYYYYYYYYKWWWWK..", "KYYYYYYYYYKKKKKK.", "KYYYYYYYYKRRRRRRK",
      ".KYYYYYYKRKKKKKK.", "..KKYYYYYKRRRRRK.", "....KKYYYYKKKKK..", "......KKKKK......"};
  QImage img(17, 12, QImage::Format_RGB888);
  img.fill(QColor(255, 0, 255));
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 17; ++x) {
      QColor c;
      switch (body[y][x]) {
      case 'K': c = QColor(0x20, 0x20, 0x20); break;
      case 'Y': c = QColor(0xF8, 0xC8, 0x2A); break;
      case 'W': c = Qt::white; break;
      case 'R': c = QColor(0xF2, 0x5C, 0x2A); break;
      default: continue;
      }
      img.setPixelColor(x, y, c);
    }
  // The wing: a small patch that moves up and down.
  const int wy = aWing == 0 ? 2 : (aWing == 1 ? 4 : 6);
  for (int y = wy; y < wy + 3; ++y)
    for (int x = 1; x < 6; ++x) img.setPixelColor(x, y, y == wy || x == 1 ? QColor(0x20, 0x20, 0x20) : QColor(0xFF, 0xF4, 0xC0));
  return img;
}

} // namespace

int main(int argc, char **argv) {
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: gxserver_art <folder>\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  for (int i = 0; i < KFrames; ++i)
    if (!Frame(i).save(folder + QStringLiteral("/%1.jpg").arg(i + 1), "JPG", 90)) {
      std::fprintf(stderr, "gxserver_art: cannot write frame %d\n", i + 1);
      return 1;
    }
  const QByteArray sprites[6] = {Encode(SpriteBackground(), "JPG"), Encode(SpriteCap(), "JPG"),
                                 Encode(SpriteBody(), "BMP"),       Encode(SpriteBird(0), "BMP"),
                                 Encode(SpriteBird(1), "BMP"),      Encode(SpriteBird(2), "BMP")};
  QByteArray text;
  for (int n = 1; n <= 6; ++n) text += Base64Encode(sprites[n - 1], GXSpriteKey(n)) + "\r\n";
  QFile f(folder + QStringLiteral("/55.txt"));
  if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
    std::fprintf(stderr, "gxserver_art: cannot write the sprites\n");
    return 1;
  }
  return 0;
}
