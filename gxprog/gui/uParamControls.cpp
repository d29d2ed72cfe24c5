/*
 * Moves option values between the terminal and the edits, combo boxes and check boxes under one
 * root widget. Nothing is registered by hand: Controls finds them by the "Tag" property and the
 * tool tip's hint, so changing either changes what is read and written. ReadGroup fetches a whole
 * tag at once, while the context menu goes through ReadOne and WriteOne for a single option. Each
 * device call runs inside FHost.OnDevice, and values reach the controls through SetValue.
 */
#include "uParamControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

#include <memory>

#include "qvkDialogs.h"
#include "stringlist.h"
#include "uDeviceTabHost.h"
#include "uParamHint.h"

namespace {

// The text read as an integer, 0 when it is not one.
int IntOf(const QString &aText) {
  bool ok = false;
  const int v = aText.trimmed().toInt(&ok);
  return ok ? v : 0;
}

} // namespace

TParamControls::TParamControls(TDeviceTabHost &aHost, QWidget *aRoot) : FHost(aHost), FRoot(aRoot) {}

QList<QWidget *> TParamControls::Controls(int aTag) const {
  QList<QWidget *> out;
  // The search goes down through nested widgets too, so controls inside group boxes or panels are
  // found.
  for (QWidget *w : FRoot->findChildren<QWidget *>()) {
    TParamAttribute a;
    if (w->property("Tag").toInt() == aTag && TParamAttribute::Parse(w->toolTip(), a) && !a.ParamName.trimmed().isEmpty())
      out << w;
  }
  return out;
}

void TParamControls::SetValue(QWidget *aControl, const QString &aText) {
  auto *edit = qobject_cast<QLineEdit *>(aControl);
  auto *combo = qobject_cast<QComboBox *>(aControl);
  auto *check = qobject_cast<QCheckBox *>(aControl);
  // Clearing comes first, so no earlier value survives when the option is missing. Only the cast
  // that fits the control's class is non-null.
  if (edit) edit->clear();
  if (combo) combo->setCurrentIndex(-1);
  if (check) check->setChecked(false);
  // A missing option leaves the control cleared.
  if (aText.isEmpty()) return;
  const int tag = aControl->property("Tag").toInt();
  if (check) check->setChecked(aText == QLatin1String("1"));
  // The option holds the item's index: "2" selects the third item, and a text that is no number
  // selects the first.
  if (combo) combo->setCurrentIndex(IntOf(aText));
  if (edit)
    edit->setText(tag == tgTemperature ? TemperatureShown(aText)
                  : tag == tgGeneral   ? aText
                                       : QString::number(IntOf(aText)));
}

void TParamControls::ReadGroup(int aTag) {
  const QList<QWidget *> controls = Controls(aTag);
  QStringList names;
  for (QWidget *w : controls) {
    TParamAttribute a;
    // The result needs no check, since Controls returned only widgets whose hint parses. One name
    // is added for each control, which keeps names[i] matched to controls[i] below.
    TParamAttribute::Parse(w->toolTip(), a);
    names << a.ParamName.trimmed();
  }
  std::unique_ptr<TStringList> values;
  // A tag without controls causes no exchange with the terminal.
  if (!names.isEmpty())
    FHost.OnDevice(QString(), [&](TBIODevice &d) { values = d.GetSystemOptions(names.join(QLatin1Char(','))); });
  for (int i = 0; i < controls.size(); ++i) {
    // When the exchange brought nothing, values is null and every control of the group is cleared.
    SetValue(controls[i], values ? values->Values(names[i]).trimmed() : QString());
    PaintChanged(controls[i], false);
  }
}

void TParamControls::PaintChanged(QWidget *aControl, bool aChanged) const {
  QWidget *shown = aControl;
  // An edit or combo box is marked through its caption; without one set by SetLabel nothing is
  // painted and no "Changed" property is stored.
  if (!qobject_cast<QCheckBox *>(aControl)) shown = FLabels.value(aControl);
  if (!shown) return;
  QPalette p = shown->palette();
  // Both colours come from the window's palette, not from the caption's own, so unmarking brings
  // back the normal text colour after any number of changes.
  p.setColor(QPalette::WindowText,
             aChanged ? FRoot->window()->palette().color(QPalette::Highlight)
                      : FRoot->window()->palette().color(QPalette::WindowText));
  shown->setPalette(p);
  shown->setProperty("Changed", aChanged);
}

void TParamControls::AttachMenu(QWidget *aControl) {
  aControl->setContextMenuPolicy(Qt::CustomContextMenu);
  // The connection lasts as long as aControl and FRoot, and the lambda uses this object, so it
  // must live as long as the menu can be opened.
  QObject::connect(aControl, &QWidget::customContextMenuRequested, FRoot, [this, aControl](const QPoint &aAt) {
    QMenu menu(aControl);
    menu.setObjectName(QStringLiteral("pmSys"));
    QAction *read = menu.addAction(QString::fromUtf8("Считать"));
    read->setObjectName(QStringLiteral("pmReadParam"));
    QAction *write = menu.addAction(QString::fromUtf8("Записать"));
    write->setObjectName(QStringLiteral("pmWriteParam"));
    bool canRead = false, canWrite = false;
    MenuState(aControl, canRead, canWrite);
    read->setEnabled(canRead);
    write->setEnabled(canWrite);
    // A menu closed without a choice returns null, which matches neither action.
    QAction *chosen = menu.exec(aControl->mapToGlobal(aAt));
    if (chosen == read) ReadOne(aControl);
    if (chosen == write) {
      WriteOne(aControl);
      // Reading back shows what the terminal really keeps, so after a refused write the control
      // returns to the stored value.
      ReadOne(aControl);
    }
  });
}

void TParamControls::MenuState(QWidget *aControl, bool &vRead, bool &vWrite) const {
  vRead = vWrite = aControl->isEnabled() && aControl->isVisible();
  TParamAttribute a;
  if (TParamAttribute::Parse(aControl->toolTip(), a) && a.ReadOnly) vWrite = false;
}

void TParamControls::ReadOne(QWidget *aControl) {
  TParamAttribute a;
  if (!FHost.IsDeviceConnected() || !TParamAttribute::Parse(aControl->toolTip(), a)) return;
  const QString option = a.ParamName.trimmed();
  QString read;
  // A failed exchange leaves the control as it was, unlike ReadGroup, which clears it.
  if (FHost.OnDevice(QString::fromUtf8("Чтение параметра прибора"), [&](TBIODevice &d) { read = d.GetSystemOption(option); }))
    SetValue(aControl, read);
}

void TParamControls::WriteOne(QWidget *aControl) {
  TParamAttribute a;
  if (!FHost.IsDeviceConnected() || !TParamAttribute::Parse(aControl->toolTip(), a)) return;
  QString v;
  // The reverse of SetValue for these controls: a combo box with its third item selected gives
  // "2", a check box gives "1" or "0".
  if (auto *edit = qobject_cast<QLineEdit *>(aControl)) v = edit->text();
  if (auto *combo = qobject_cast<QComboBox *>(aControl)) v = QString::number(combo->currentIndex());
  if (auto *check = qobject_cast<QCheckBox *>(aControl)) v = QLatin1String(check->isChecked() ? "1" : "0");
  WriteOptionReported(a.ParamName.trimmed(), v);
}

bool TParamControls::WriteOptionReported(const QString &aName, const QString &aValue) {
  // Stays false both when the device call was not carried out and when the terminal refused the
  // value, so either case is told.
  bool written = false;
  FHost.OnDevice(QString::fromUtf8("Запись параметра прибора"), [&](TBIODevice &d) { written = d.SetSystemOption(aName, aValue); });
  if (written) return true;
  FHost.Say(QString::fromUtf8("Запись параметра"),
            QString::fromUtf8("Не удалось записать значение \"%1\" в параметр \"%2\"!").arg(aValue, aName),
            TqvkDialogRequest::mtError);
  return false;
}
