// The security tab: the protected mode of the MA300 and F18 terminals, in which the terminal is a
// Wiegand reader of an external access controller that drives the lock, and the two share one
// secret card.
#include "uSecurityTab.h"

#include "uBusyRunner.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>

#include "DeviceFrameUnt_Parts.h"
#include "uChecksums.h"
#include "qvkDialogs.h"
#include "uDeviceTabHost.h"

using namespace devframe;

namespace {

// The 16 upper-case hex digits of a card number's 1-Wire code; empty for no number.
QString OneWireText(const QString &aCard) {
  // Only a whole decimal number converts, with spaces around it ignored: " 123 " passes as 123,
  // while "12AB" or an empty field gives an empty text.
  bool ok = false;
  const qint64 card = aCard.trimmed().toLongLong(&ok);
  if (!ok) return QString();
  return OneWireCodeText(card);
}

} // namespace

TSecurityTab::TSecurityTab(TDeviceTabHost &aHost, QWidget *aParent) : TDeviceTab(aHost, aParent) { BuildTab(); }

// Disabling the group box disables everything inside it, so the four buttons, the restart
// included, are blocked together with the fields.
void TSecurityTab::SetGroupEnabled(bool aEnabled) { pnZR->setEnabled(aEnabled); }

void TSecurityTab::BuildTab() {
  QWidget *body = ScrollPage(this);
  auto *panel = pnZR = new QGroupBox(QString::fromUtf8("Защищенный режим"), body);
  panel->setObjectName(QStringLiteral("pnZR"));
  auto *grid = new QGridLayout(panel);
  auto *status = chbZRStatus = new TCheckBox(QString::fromUtf8("ЗР включен"), panel);
  status->setObjectName(QStringLiteral("chbZRStatus"));
  grid->addWidget(status, 0, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("ID"), panel), 1, 0);
  auto *id = edZRID = Named<QLineEdit>(panel, "edZRID");
  // Four characters hold IDs up to 9999 but also let "-1" through, which btZRSetStatusClick turns
  // away itself.
  id->setMaxLength(4);
  id->setText(QStringLiteral("9999"));
  grid->addWidget(id, 1, 1);
  grid->addWidget(new QLabel(QString::fromUtf8("Код"), panel), 2, 0);
  auto *code = edZRCode = Named<QLineEdit>(panel, "edZRCode");
  grid->addWidget(code, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("HEX"), panel), 3, 0);
  auto *hex = edCardHEx = Named<QLineEdit>(panel, "edCardHEx");
  hex->setReadOnly(true);
  grid->addWidget(hex, 3, 1);
  const struct {
    const char *Name, *Text;
    void (TSecurityTab::*Handler)();
  } buttons[] = {{"btZRGetStatus", "Считать параметры защищенного режима", &TSecurityTab::btZRGetStatusClick},
                 {"btZRSetStatus", "Задать параметры защищенного режима", &TSecurityTab::btZRSetStatusClick},
                 {"btReadCard", "Зарегистрировать карту", &TSecurityTab::btReadCardClick},
                 {"btRESET1", "Перегрузить", &TSecurityTab::btRESET1Click}};
  // Rows 0 to 3 hold the check box and the three fields, so the four buttons take rows 4 to 7.
  int row = 4;
  for (const auto &b : buttons) {
    auto *button = Named<QPushButton>(panel, b.Name, QString::fromUtf8(b.Text));
    grid->addWidget(button, row++, 0, 1, 2);
    // Copied out of the table because the array is local to this method and is gone by the time a
    // click arrives.
    const auto handler = b.Handler;
    connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
  }
  body->layout()->addWidget(panel);
  auto *memo = new QPlainTextEdit(
      QString::fromUtf8("В защищенном режиме прибор не управляет замком сам: он подключается по Wiegand к внешнему "
                        "контроллеру доступа, который управляет замком. Порядок настройки: задайте на этой вкладке ID "
                        "и код секретной карты, включите режим и нажмите «Задать параметры защищенного режима»; во "
                        "внешнем контроллере зарегистрируйте одного пользователя с той же картой и правом прохода. "
                        "В обоих приборах зарегистрирован ровно один ключ — секретная карта."),
      body);
  memo->setReadOnly(true);
  memo->setFixedHeight(110);
  body->layout()->addWidget(memo);
  // The cast relies on ScrollPage giving the body a vertical box layout; another layout type there
  // would make it undefined behaviour.
  static_cast<QVBoxLayout *>(body->layout())->addStretch(1);
}

// Every button handler asks this first, and the later uses of FHost.Device() without a null check
// depend on it.
bool TSecurityTab::SecurityTabShown() const { return FHost.Device() && FHost.TabShown(this); }

// The work fills locals captured by reference and the widgets are set from them afterwards, so
// this relies on OnDevice returning only once the work has ended.
void TSecurityTab::btZRGetStatusClick() {
  if (!SecurityTabShown()) return;
  int mode = 0;
  bool working = false;
  QString id, card;
  bool hasCard = false;
  FHost.OnDevice(QString::fromUtf8("Чтение настроек безопасности"), [&](TBIODevice &d) {
    // The assignment is intended: a failed read of the mode ends the work here, and the tab then
    // keeps what it showed.
    if (!(working = d.GetNewWorking(mode))) return;
    d.SetUseTesmarControl(mode == 1);
    id = d.GetSystemOption(QStringLiteral("TesmarControId"));
    if (id.isEmpty()) return;
    bool ok = false;
    const int n = id.toInt(&ok);
    // An ID that is no number is kept as -1: "12" gives 12, "abc" gives -1. The card is then asked
    // for by the ID the device object holds.
    d.SetTesmarControlID(ok ? n : -1);
    hasCard = d.GetTesmarControId(d.TesmarControlID(), card);
  });
  if (!working) return;
  chbZRStatus->setChecked(mode == 1);
  // With no ID reported, only the check box has been brought up to date; the ID and card fields
  // stay as they were.
  if (id.isEmpty()) return;
  edZRID->setText(id);
  if (hasCard) {
    edZRCode->setText(card);
    edCardHEx->setText(OneWireText(card));
  }
}

void TSecurityTab::btZRSetStatusClick() {
  if (!SecurityTabShown()) return;
  const QString type = FHost.Device()->TypeName();
  // Matched as a part of the type name. A name with neither mark leaves the method without writing
  // anything, and one with both would count as MA300.
  const bool ma300 = type.contains(QLatin1String("MA300"));
  if (!ma300 && !type.contains(QLatin1String("F18"))) return;
  const QString caption = QString::fromUtf8("Запись настроек безопасности");
  // Switching off writes only the working mode 0; the Wiegand options and the card set earlier are
  // not touched here.
  if (!chbZRStatus->isChecked()) {
    FHost.OnDevice(caption, [](TBIODevice &d) {
      if (d.SetNewWorking(0)) d.Refresh();
    });
    return;
  }
  bool ok = false;
  const int id = edZRID->text().trimmed().toInt(&ok);
  const QString code = edZRCode->text().trimmed();
  // -1 stands for an unusable ID in the reading handler, so it is refused here as well. The code
  // only has to be non-empty.
  if (!ok || id == -1 || code.isEmpty()) return;
  FHost.OnDevice(caption, [ma300, id, code](TBIODevice &d) {
    // Each step only after the one before it was taken; the first refusal ends the sequence.
    const auto set = [&d](const char *aName, const char *aValue) {
      return d.SetSystemOption(QString::fromLatin1(aName), QString::fromLatin1(aValue));
    };
    // The first two options depend on the model and the other four are common. The parentheses
    // around the conditional keep the common ones in both branches.
    const bool written = (ma300 ? set("Is3677FunOn", "1") && set("WiegandID", "1")
                                : set("Is3678FunOn", "1") && set("WiegandOutType", "1")) &&
                         set("Usetesmarcontrol", "1") && set("WiegandFmt", "PEEEEEEEEEEEEOOOOOOOOOOOOP") &&
                         set("ExtWiegandInFmt", "WIEGAND26") && set("WGSiteCode", "-1");
    // The options are refreshed before the mode is switched on, and the card goes last. Nothing is
    // rolled back, so a refusal midway leaves the earlier steps written.
    if (!written || !d.Refresh() || !d.SetNewWorking(1) || !d.Refresh()) return;
    if (d.SetTesmarControId(id, code)) d.Refresh();
  });
}

void TSecurityTab::btReadCardClick() {
  if (!SecurityTabShown()) return;
  // The event can arrive after the tab is destroyed; the guarded pointer is then null and the card
  // is dropped.
  const QPointer<TSecurityTab> self(this);
  // The card comes as the terminal's event, on whatever thread delivers it.
  FHost.Device()->OnCardReaded = [self](TBIODevice *, const QString &aCard) {
    // Posting through the application object moves the update to the GUI thread, the only one that
    // may touch widgets; the guard is tested there, just before use.
    QMetaObject::invokeMethod(qApp, [self, aCard] {
      if (!self) return;
      self->edZRCode->setText(aCard);
      self->edCardHEx->setText(OneWireText(aCard));
    });
  };
  // What the card's event asks of the terminal goes on a worker too, under the overlay.
  FHost.Device()->OnEventWork = RunnerEventWork(FHost.Runner(), FHost.Device(), QString::fromUtf8("Чтение карты"));
  // Reading starts only after both callbacks are in place, so an early card event finds its
  // handler.
  FHost.OnDevice(QString::fromUtf8("Чтение карты"), [](TBIODevice &d) { d.ReadNewCard(-1); });
  // Brings the HEX field in line with the code shown now; the card's event sets both fields again
  // when it comes.
  edCardHEx->setText(OneWireText(edZRCode->text()));
}

void TSecurityTab::btRESET1Click() {
  if (!SecurityTabShown() || !FHost.IsDeviceConnected()) return;
  // Read before the work starts, so the work itself needs only the copied value and not the host.
  const bool changeID = FHost.ChangeIDOnConnect();
  bool lost = false, connected = true;
  FHost.OnDevice(QString::fromUtf8("Перезагрузка прибора"), [&](TBIODevice &d) {
    d.Restart();
    // A terminal no longer connected after the restart is not reconnected, and the flag keeps the
    // failure message below from showing.
    if (!d.Connected()) {
      lost = true;
      return;
    }
    d.Disconnect();
    connected = d.Connect(changeID, true);
  });
  // Since connected starts as true, the message appears only when a reconnection was really tried
  // and failed.
  if (!lost && !connected)
    FHost.Say(QString::fromUtf8("Подключение к прибору"), FHost.ConnectFailureText(), TqvkDialogRequest::mtInformation);
}
