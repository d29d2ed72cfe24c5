/*
 * Shows a fixed-size about box with a drawn picture and a table of ten facts in two columns. The
 * constructor lays out the widgets once and writes the captions, leaving the value cells empty;
 * Refresh puts text into those same cells and runs again at each show. Seven values come from a
 * TExeInfo block and three are asked of the system, and caption and value are matched by row
 * number alone.
 */
#include "About.h"

#include <QDir>

#include <algorithm>

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSysInfo>
#include <QTableWidget>

#ifndef GXPROG_VERSION
// Used when the build passes no version of its own. A replacement must be a quoted literal too,
// since QStringLiteral is applied to it.
#define GXPROG_VERSION "1.0.0"
#endif

TExeInfo TExeInfo::Program() {
  TExeInfo i;
  i.CompanyName = QStringLiteral("Gatrix");
  i.FileDescription = QStringLiteral("Утилита настройки Gatrix");
  i.FileVersion = QStringLiteral(GXPROG_VERSION);
  i.LegalCopyright = QStringLiteral("© Gatrix");
  i.OriginalFileName = QStringLiteral("gxprog");
  i.ProductName = QStringLiteral("GXProg");
  i.ProductVersion = QStringLiteral(GXPROG_VERSION);
  return i;
}

namespace {

// The program's picture: a terminal with a finger print window.
QPixmap ProgramPicture() {
  // The size equals that of the Image label, so its scaled contents are shown one to one. A new
  // pixmap has undefined contents, hence the transparent fill before drawing.
  QPixmap pm(120, 160);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x3a, 0x4a, 0x5c));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(10, 5, 100, 150, 14, 14);
  p.setBrush(QColor(0x9f, 0xd3, 0xf0));
  p.drawRoundedRect(22, 18, 76, 56, 6, 6);
  p.setBrush(QColor(0x20, 0x20, 0x20));
  p.drawEllipse(QPoint(60, 115), 24, 24);
  p.setPen(QPen(QColor(0x60, 0xc0, 0x60), 2));
  // Draws three arcs, with radii 6, 11 and 16. Qt counts angles in sixteenths of a degree, so each
  // arc starts at 30 degrees and spans 300, leaving a 60 degree gap on the right.
  for (int r = 6; r <= 20; r += 5) p.drawArc(QRect(60 - r, 115 - r, 2 * r, 2 * r), 30 * 16, 300 * 16);
  return pm;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget *aParent) : QDialog(aParent) {
  setObjectName(QStringLiteral("frmAbout"));
  setWindowTitle(QStringLiteral("О программе..."));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(658, 338);
  auto *title = new QLabel(QStringLiteral("О программе GXProg"), this);
  title->setObjectName(QStringLiteral("lbTitle"));
  QFont tf = title->font();
  tf.setPointSize(tf.pointSize() + 4);
  tf.setBold(true);
  title->setFont(tf);
  title->setAlignment(Qt::AlignCenter);
  title->setGeometry(0, 10, 658, 30);
  auto *image = new QLabel(this);
  image->setObjectName(QStringLiteral("Image"));
  image->setPixmap(ProgramPicture());
  image->setScaledContents(true);
  image->setGeometry(16, 56, 120, 160);
  FInfo = new QTableWidget(10, 2, this);
  FInfo->setObjectName(QStringLiteral("sgInfo"));
  FInfo->horizontalHeader()->hide();
  FInfo->verticalHeader()->hide();
  FInfo->setColumnWidth(0, 135);
  FInfo->horizontalHeader()->setStretchLastSection(true);
  FInfo->verticalHeader()->setDefaultSectionSize(18);
  FInfo->setSelectionBehavior(QAbstractItemView::SelectRows);
  FInfo->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FInfo->setShowGrid(false);
  FInfo->setStyleSheet(QStringLiteral("QTableWidget { background: palette(button); }"));
  // Two columns of 135 and 349 and ten rows of 18, with 4 pixels added each way. The scroll bars
  // are off, so another row needs a greater height here.
  FInfo->setGeometry(150, 56, 135 + 349 + 4, 10 * 18 + 4);
  static const char *const KHeads[10] = {"Название компании: ", "Описание файла: ", "Версия файла: ",
                                         "Авторские права: ", "Исходное имя файла: ", "Название продукта: ",
                                         "Версия продукта: ", "Имя компьютера: ", "ОС: ", "Папка Windows: "};
  for (int r = 0; r < 10; ++r) {
    FInfo->setItem(r, 0, new QTableWidgetItem(QString::fromUtf8(KHeads[r])));
    // The empty item must exist, because Refresh calls setText on it without a null check.
    FInfo->setItem(r, 1, new QTableWidgetItem());
  }
  auto *maker = new QLabel(QStringLiteral("Разработка и поддержка: Gatrix"), this);
  maker->setObjectName(QStringLiteral("lbMaker"));
  maker->setGeometry(16, 300, 400, 24);
  auto *close = new QPushButton(QStringLiteral("Закрыть"), this);
  close->setObjectName(QStringLiteral("btnClose"));
  close->setGeometry(658 - 16 - 100, 296, 100, 28);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

QString TfrmAbout::getProductVersion(const TExeInfo &aInfo) {
  if (aInfo.CompanyName.isEmpty()) return QStringLiteral("разработчика");
  return aInfo.ProductVersion;
}

void TfrmAbout::Refresh(const TExeInfo &aInfo) {
  // The order must follow KHeads in the constructor, row by row.
  const QString values[10] = {aInfo.CompanyName,    aInfo.FileDescription, aInfo.FileVersion,
                              aInfo.LegalCopyright, aInfo.OriginalFileName, aInfo.ProductName,
                              aInfo.ProductVersion, QSysInfo::machineHostName(), QSysInfo::prettyProductName(),
                              // The system's folder stands where Windows had its own.
                              QDir::rootPath()};
  for (int r = 0; r < 10; ++r) FInfo->item(r, 1)->setText(values[r]);
  // The captions are not cut where the font is wider than the column.
  FInfo->resizeColumnToContents(0);
  // The caption column only grows: contents of 110 give 135, contents of 150 stay 150. The
  // stretched last column takes what remains.
  FInfo->setColumnWidth(0, std::max(135, FInfo->columnWidth(0)));
}

// Fills the table with the program's own block, so values from an earlier Refresh with another
// block are replaced when the box appears.
void TfrmAbout::showEvent(QShowEvent *aEvent) {
  Refresh();
  QDialog::showEvent(aEvent);
}
