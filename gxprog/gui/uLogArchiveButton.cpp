/*
 * Puts viewing, exporting and deleting the bound device's monthly event archives behind one menu
 * button. Each command asks Archive() for a fresh archive object, lists its months and lets the
 * user choose among them. Viewing hands the chosen month's file to OnView, so the owner of the
 * button decides how to show it. Exporting joins the marked months into one file and then runs the
 * same confirmed deletion as the delete command. The enabled state follows whether months exist,
 * refreshed by UpdateEnabled and after a deletion.
 */
#include "uLogArchiveButton.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QStyle>

#include "qvkDialogs.h"
#include "uDeviceTabHost.h"
#include "uGXProgSettings.h"

TLogArchiveButton::TLogArchiveButton(TDeviceTabHost &aHost, QWidget *aParent) : QToolButton(aParent), FHost(aHost) {
  setObjectName(QStringLiteral("btViewArchiveEvents"));
  setText(QString::fromUtf8("Архивные события"));
  setPopupMode(QToolButton::InstantPopup);
  auto *menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("pmArchiveEventsAction"));
  QAction *view = menu->addAction(QString::fromUtf8("Считать"));
  view->setObjectName(QStringLiteral("miViewArchiveEvents"));
  connect(view, &QAction::triggered, this, [this] { View(); });
  QAction *exportPolvar = menu->addAction(QString::fromUtf8("Экспорт в Polvar"));
  exportPolvar->setObjectName(QStringLiteral("miExportToPolvar"));
  connect(exportPolvar, &QAction::triggered, this, [this] { ExportToPolvarClick(); });
  menu->addSeparator();
  QAction *remove = menu->addAction(QString::fromUtf8("Удалить"));
  remove->setObjectName(QStringLiteral("miDeleteArchiveEvents"));
  connect(remove, &QAction::triggered, this, [this] { DeleteClick(); });
  setMenu(menu);
}

QSize TLogArchiveButton::sizeHint() const {
  // A hint of 120x24 with a 12 pixel indicator becomes 132x24; only the width grows.
  return QToolButton::sizeHint() + QSize(style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this), 0);
}

// Without this a layout could squeeze the button until the arrow covers the text again.
QSize TLogArchiveButton::minimumSizeHint() const { return sizeHint(); }

// Built anew on each call, so it follows the device bound at that moment. ID 0 stands in when none
// is bound, but the commands check Device() before they get here.
TLogArchive TLogArchiveButton::Archive() const {
  return TLogArchive(FHost.Settings().Folder() + QStringLiteral("DevConf/GX/Log/"), FHost.Device() ? FHost.Device()->ID() : 0);
}

QStringList TLogArchiveButton::ListMonths() const {
  QStringList out;
  if (!FHost.Device()) return out;
  for (const QDate &d : Archive().Months()) out << QLocale().toString(d, QLocale::ShortFormat);
  return out;
}

void TLogArchiveButton::UpdateEnabled() { setEnabled(!ListMonths().isEmpty()); }

void TLogArchiveButton::View() {
  if (!FHost.Device()) return;
  const QString caption = QString::fromUtf8("Архивные события");
  const std::vector<QDate> months = Archive().Months();
  if (months.empty()) {
    FHost.Say(caption, QString::fromUtf8("Архива событий не обнаружено!"), TqvkDialogRequest::mtInformation);
    return;
  }
  QStringList names;
  for (const QDate &m : months) names << TLogArchive::MonthText(m);
  QString chosen = names.first();
  if (!TqvkDialogs::ChooseItem(this, caption, QString::fromUtf8("Выберите месяц:"), names, QString::fromUtf8("Выбрать"),
                               QString::fromUtf8("Отмена"), chosen))
    return;
  // names was filled in step with months, so the position of the chosen text is also the position
  // of its date.
  if (OnView) OnView(Archive().FileOf(months.at(size_t(names.indexOf(chosen)))));
}

// The result is true even when nothing is marked; vMarked is then empty, and DeleteMonths returns
// at once on an empty list.
bool TLogArchiveButton::ChooseMonths(bool aExport, std::vector<QDate> &vMarked) {
  vMarked.clear();
  const std::vector<QDate> months = Archive().Months();
  if (months.empty()) {
    FHost.Say(QString::fromUtf8("Архивные события"), QString::fromUtf8("Архивов событий не обнаружено!"),
        TqvkDialogRequest::mtInformation);
    return false;
  }
  QStringList rows{QString::fromUtf8("Все")};
  for (const QDate &m : months) rows << TLogArchive::MonthText(m);
  QList<bool> marks;
  if (!TqvkDialogs::CheckList(this, QString::fromUtf8("Архивные события"),
                              QString::fromUtf8(aExport ? "Выберите архивы событий для экспорта:"
                                                        : "Выберите архивы событий для удаления:"),
                              rows, true, QString::fromUtf8("Выбрать"), QString::fromUtf8("Отмена"), marks))
    return false;
  // Row 0 is "Все", so month i has mark i + 1: marks {false, true, false, true} over three months
  // take the first and the third. A mark missing from the list counts as false.
  for (size_t i = 0; i < months.size(); ++i)
    if (marks.value(qsizetype(i) + 1)) vMarked.push_back(months[i]);
  return true;
}

void TLogArchiveButton::DeleteMonths(const std::vector<QDate> &aMonths) {
  if (aMonths.empty()) return;
  const QString caption = QString::fromUtf8("Удаление архивных событий");
  if (!FHost.Ask(caption, QString::fromUtf8("Удалить выделенные архивные события?"), TqvkDialogRequest::mtInformation, true))
    return;
  QStringList failed;
  const int deleted = Archive().Remove(aMonths, failed);
  // Both messages can appear: when one of three marked months cannot be removed, the error comes
  // first and the success message follows for the other two.
  if (!failed.isEmpty())
    FHost.Say(caption, QString::fromUtf8("Не удалось удалить архивы событий:\r\n") + failed.join(QStringLiteral("\r\n")),
        TqvkDialogRequest::mtError);
  if (deleted > 0) {
    FHost.Say(caption, QString::fromUtf8("Выделенные архивные события успешно удалены!"), TqvkDialogRequest::mtInformation);
    setEnabled(!Archive().Months().empty());
  }
}

void TLogArchiveButton::DeleteClick() {
  if (!FHost.Device()) return;
  std::vector<QDate> marked;
  if (ChooseMonths(false, marked)) DeleteMonths(marked);
}

void TLogArchiveButton::ExportToPolvarClick() {
  if (!FHost.Device()) return;
  std::vector<QDate> marked;
  if (!ChooseMonths(true, marked)) return;
  const QString folder = FHost.Settings().Folder() + QStringLiteral("DevConf/GX/DeviceCash/");
  const QString base = folder + QString::number(FHost.Device()->ID());
  const QString tmp = base + QStringLiteral("_archive.tmp"), evt = base + QStringLiteral("_archive.evt");
  const QString caption = QString::fromUtf8("Экспорт архивных событий");
  QDir().mkpath(folder);
  const TLogArchive::TJoin joined = Archive().Join(marked, tmp, evt);
  if (joined == TLogArchive::jNothing) return;
  // Returning before DeleteMonths keeps the archives when the joined file could not be prepared.
  if (joined == TLogArchive::jFailed) {
    FHost.Say(caption, QString::fromUtf8("Не удалось подготовить файл ") + evt, TqvkDialogRequest::mtError);
    return;
  }
  FHost.Say(caption,
      QString::fromUtf8("Выделенные архивные события подготовлены для загрузки в АРМ Polvar.\rСобытия будут "
                        "импортированы после загрузки программного модуля \"Skorvel\" или оболочки системы Polvar!"),
      TqvkDialogRequest::mtInformation);
  // The archived months are offered for deletion only once their events are in the joined file;
  // DeleteMonths still asks first.
  DeleteMonths(marked);
}
