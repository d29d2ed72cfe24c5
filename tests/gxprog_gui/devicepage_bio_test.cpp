// The biometric-protection groups of the system tab against emulated push terminals behind the
// server: read, edit (changes marked), write only what changed, refuse values out of bounds.
#include "devicepage_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

using namespace pagetest;

namespace {

// Shared helpers for the tests below. They look at both ends of a setting: the option text held by
// the emulated terminal and the state of the page's control, so a test can tell a value that is
// merely displayed from one that was really stored.
class BioGroups : public DevicePage {
protected:
  // The terminal started last. StartPush must have run first, because back() needs a non-empty
  // container.
  pushemu::TPushTerminalEmulator &Terminal() { return *FTerminals.back(); }
  // Stores options straight in the emulator, past the page. The controls keep their old contents
  // until the next read, which the tests use to set up a terminal that differs from what is shown.
  void Options(std::initializer_list<std::pair<const char *, const char *>> aOptions) {
    for (const auto &[name, value] : aOptions) Terminal().SetOption(name, value);
  }
  std::string Option(const char *aName) { return Terminal().Option(aName); }
  // isHidden() rather than !isVisible(): it tells whether the widget itself was hidden, while
  // isVisible() is also false when merely an ancestor, such as a tab that is not current, is not
  // shown.
  bool Hidden(const char *aName) { return C<QWidget>(aName)->isHidden(); }
  QString Text(const char *aName) { return C<QLineEdit>(aName)->text(); }
  // With unsaved changes on the page the read raises a question, so a caller in that state sets
  // the answer with Expect() beforehand.
  void ReadAll() {
    ShowTab("tsSystem");
    Click("btnReadBioProtection");
  }

  // An option of the terminal, the control that shows it, and a value that is not the control's
  // default.
  struct TValue {
    const char *Option, *Control, *Value;
  };
  // Every control shows its own option as the terminal has it.
  void ExpectEachControlShowsItsOption(const std::vector<TValue> &aValues) {
    // All options are stored before the single read, so a control tied to a neighbour's option
    // shows up as a mismatch wherever the two values differ.
    for (const TValue &v : aValues) Terminal().SetOption(v.Option, v.Value);
    // A failed ASSERT leaves only this helper, not the calling test. The tests call it as their
    // last step, so nothing runs on after a failed connection.
    ASSERT_TRUE(BindAndConnect());
    ReadAll();
    for (const TValue &v : aValues) EXPECT_EQ(Shown(v), Expected(v, v.Value)) << v.Control << " " << v.Value;
    // Filling the controls from the terminal must not count as editing, otherwise a plain read
    // would already offer a write.
    EXPECT_FALSE(C<QPushButton>("btnWriteBioProtection")->isEnabled());
  }
  // Turns a control's state back into the terminal's notation: a box gives "1" or "0", a list the
  // index of its choice, an edit its text. A control named in TValue has to be one of these three
  // kinds, since the last cast is used without a check.
  QString Shown(const TValue &aValue) {
    QWidget *w = C<QWidget>(aValue.Control);
    if (auto *c = qobject_cast<QCheckBox *>(w)) return QString::number(c->isChecked() ? 1 : 0);
    if (auto *c = qobject_cast<QComboBox *>(w)) return QString::number(c->currentIndex());
    return qobject_cast<QLineEdit *>(w)->text();
  }
  // Defined outside the class because it needs Degrees(), which comes after it.
  static QString Expected(const TValue &aValue, const char *aText);
};

QString Degrees(double aValue) { return QLocale().toString(aValue, 'f', QLocale::FloatingPointShortest); }

// The temperature is kept in hundredths of a degree and shown in degrees.
QString BioGroups::Expected(const TValue &aValue, const char *aText) {
  // "3650" becomes 36.5; dividing by 100.0 and not by 100 keeps the fraction.
  if (std::string(aValue.Option) == "IRTempThreshold") return Degrees(QString::fromLatin1(aText).toInt() / 100.0);
  return QString::fromLatin1(aText);
}

} // namespace

// One long session in which the steps build on each other: what an earlier write left in the
// terminal (4100 for the temperature, 3 for sen_time) is what the reads at the end expect, so
// steps cannot be reordered freely.
TEST_F(BioGroups, TemperatureMaskAndExternalControllerOfTheSF10T) {
  ASSERT_NO_FATAL_FAILURE(StartPush("GXBIO0000001", 14, "VeskGX SF10T"));
  Options({{"EnalbeIRTempDetection", "1"}, {"IRTempThreshold", "3710"}, {"EnableNormalIRTempPass", "0"},
           {"EnableShowTemp", "1"}, {"IRTempDetectDistance", "2"}, {"EnalbeMaskDetection", "1"},
           {"EnableWearMaskPass", "1"}, {"EnableUnregisterPass", "1"}, {"sen_flag", "0"}, {"sen_time", "3"}});
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsSystem");
  // Which groups appear is settled by the connection alone, before any option has been read.
  EXPECT_FALSE(Hidden("grpBioProtection"));
  EXPECT_FALSE(Hidden("grpTemperature"));
  EXPECT_FALSE(Hidden("grpMask"));
  EXPECT_FALSE(Hidden("grpWiegandCode"));
  EXPECT_TRUE(Hidden("grpSpecialQRCode"));
  EXPECT_TRUE(Hidden("grpAlcoCheck"));
  // Nothing usable before the first read.
  EXPECT_FALSE(C<QWidget>("grpTemperature")->isEnabled());
  EXPECT_FALSE(C<QPushButton>("btnWriteBioProtection")->isEnabled());

  ReadAll();
  EXPECT_TRUE(C<QWidget>("grpTemperature")->isEnabled());
  EXPECT_EQ(Text("edtHighTemperatureThresholdValue"), Degrees(37.1));
  EXPECT_TRUE(C<QCheckBox>("chbTemperatureScreening")->isChecked());
  // The option's 0 shows as an unchecked box; the value is taken over as it is, without inversion.
  EXPECT_FALSE(C<QCheckBox>("chbTemperatureOverThresholdAccessDenided")->isChecked());
  EXPECT_EQ(C<QComboBox>("cmbIRTempDetectDistance")->currentIndex(), 2);
  EXPECT_TRUE(C<QCheckBox>("chbEnableUnregisterPass")->isEnabled());
  EXPECT_EQ(Text("edtWiegandCodeThreshold"), "3");
  // sen_flag is 0, so the stored 3 is displayed but cannot be edited until the external controller
  // is switched on.
  EXPECT_FALSE(C<QWidget>("edtWiegandCodeThreshold")->isEnabled());
  EXPECT_FALSE(C<QPushButton>("btnWriteBioProtection")->isEnabled());
  Screenshot(Page.get(), QStringLiteral("devicepage_push_tsSystem_bio_SF10T.png"));
  // The read button's menu offers reading all, and each group this model shows.
  auto *menu = C<QMenu>("pmBioProtection");
  ASSERT_TRUE(menu);
  // The menu is never popped up here, so its signal is emitted by hand before the items'
  // visibility is checked.
  emit menu->aboutToShow();
  for (const auto &[item, offered] : {std::pair{"miReadAllBioProtection", true}, std::pair{"miTemperature", true},
                                      std::pair{"miMask", true}, std::pair{"miWiegandCode", true},
                                      std::pair{"miSpecialQRCode", false}, std::pair{"miAlcoCheck", false}})
    EXPECT_EQ(C<QAction>(item)->isVisible(), offered) << item;

  // A change marks its caption and enables writing.
  C<QCheckBox>("chbDenyAccessWithoutMask")->click();
  EXPECT_TRUE(C<QPushButton>("btnWriteBioProtection")->isEnabled());
  EXPECT_TRUE(C<QCheckBox>("chbDenyAccessWithoutMask")->property("Changed").toBool());
  // A temperature out of bounds: the mask group (written first) is stored, the temperature not.
  C<QLineEdit>("edtHighTemperatureThresholdValue")->setText("42");
  // The mark for an edit sits on its separate label, whereas a check box, which has its own
  // caption, carries the mark itself.
  EXPECT_TRUE(C<QLabel>("lbHighTemperatureThresholdValue")->property("Changed").toBool());
  // The answer is set before the click because the message comes up while the click is being
  // handled.
  Expect(true);
  Click("btnWriteBioProtection");
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Значение 42 должно быть не менее 35 и не более 41"));
  // The click took the box from 1 to 0 and that was stored. The refused 42 leaves 3710 in the
  // terminal and remains an unsaved change, which is why writing stays enabled.
  EXPECT_EQ(Option("EnableWearMaskPass"), "0");
  EXPECT_EQ(Option("IRTempThreshold"), "3710");
  EXPECT_TRUE(C<QPushButton>("btnWriteBioProtection")->isEnabled());
  // Either separator; hundredths with at least four digits.
  for (const auto &[typed, sent] : {std::pair{"36,5", "3650"}, std::pair{"35", "3500"}, std::pair{"41.", "4100"}}) {
    // 35 and 41 are also the exact limits, and both are accepted. The last round leaves 4100 in
    // the terminal.
    C<QLineEdit>("edtHighTemperatureThresholdValue")->setText(QString::fromLatin1(typed));
    Click("btnWriteBioProtection");
    EXPECT_EQ(Option("IRTempThreshold"), sent) << typed;
    EXPECT_FALSE(C<QPushButton>("btnWriteBioProtection")->isEnabled()) << typed;
  }

  // The external controller on: strangers are refused whatever the mask control says; the
  // terminal must restart, which is told.
  C<QCheckBox>("chbWiegandCodeFunOn")->click();
  // The box was checked from the terminal's 1. Switching the controller on clears and locks it at
  // once, before anything is written.
  EXPECT_FALSE(C<QCheckBox>("chbEnableUnregisterPass")->isEnabled());
  EXPECT_FALSE(C<QCheckBox>("chbEnableUnregisterPass")->isChecked());
  EXPECT_TRUE(C<QWidget>("edtWiegandCodeThreshold")->isEnabled());
  Expect(true);
  Click("btnWriteBioProtection");
  EXPECT_EQ(FAsked.last().Text,
            QString::fromUtf8("После включения режима связи с внешним контроллером необходимо перезагрузить биоконтроллер!"));
  EXPECT_EQ(Option("sen_flag"), "1");
  // The box cleared by the switch is written along with sen_flag, although it was never clicked
  // itself.
  EXPECT_EQ(Option("EnableUnregisterPass"), "0");

  // Reading again over an unsaved change asks first; No keeps the change.
  C<QLineEdit>("edtWiegandCodeThreshold")->setText("7");
  Expect(false);
  ReadAll();
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Параметры биозащиты"));
  EXPECT_EQ(Text("edtWiegandCodeThreshold"), "7");
  // One group read through the menu: asked about that group only, and read.
  Expect(true);
  C<QAction>("miWiegandCode")->trigger();
  // The terminal still holds 3, since the typed 7 was never written; agreeing to the question
  // gives the 7 up.
  EXPECT_EQ(Text("edtWiegandCodeThreshold"), "3");
  C<QAction>("miTemperature")->trigger();
  // No answer is prepared for this group: its last write succeeded, so nothing in it is unsaved.
  // The terminal's 4100 shows as 41.
  EXPECT_EQ(Text("edtHighTemperatureThresholdValue"), Degrees(41));
}

TEST_F(BioGroups, EachControlOfTheSF10TShowsItsOwnOption) {
  ASSERT_NO_FATAL_FAILURE(StartPush("GXBIO0000004", 17, "VeskGX SF10T"));
  // Each row gives the option, its control and the terminal's text; 3650 is compared as 36.5, the
  // others as they stand.
  ExpectEachControlShowsItsOption({{"EnalbeIRTempDetection", "chbTemperatureScreening", "1"},
                                   {"IRTempThreshold", "edtHighTemperatureThresholdValue", "3650"},
                                   {"EnableNormalIRTempPass", "chbTemperatureOverThresholdAccessDenided", "0"},
                                   {"EnableShowTemp", "chbEnableShowTemp", "1"},
                                   {"IRTempDetectDistance", "cmbIRTempDetectDistance", "0"},
                                   {"EnalbeMaskDetection", "chbCheckMask", "1"},
                                   {"EnableWearMaskPass", "chbDenyAccessWithoutMask", "0"},
                                   {"EnableUnregisterPass", "chbEnableUnregisterPass", "1"},
                                   {"sen_flag", "chbWiegandCodeFunOn", "0"},
                                   {"sen_time", "edtWiegandCodeThreshold", "7"}});
}

TEST_F(BioGroups, EachControlOfTheSF6PShowsItsOwnOption) {
  ASSERT_NO_FATAL_FAILURE(StartPush("GXBIO0000005", 18, "VeskGX SF6P"));
  // Within each pair of boxes one is 1 and the other 0, and the two edits get 37 and 12, so
  // swapping the controls of a pair would fail.
  ExpectEachControlShowsItsOption({{"CheckQRCode", "chbCheckSpecQR", "1"},
                                   {"AllowBlankQRCode", "chbDenyAccessWithoutSpecQR", "0"},
                                   {"AlcoholCheckFunOn", "chbAlcoholCheckFunOn", "0"},
                                   {"Allow_drunk_pass", "chbAllowDrunkPass", "1"},
                                   {"AlcoholCheckThreshold", "edtAlcoholCheckThreshold", "37"},
                                   {"AlcoholWaitTime", "edtAlcoholWaitTime", "12"}});
}

TEST_F(BioGroups, OnlyTheChangedAlcoholValueIsWrittenAndBoundsHold) {
  ASSERT_NO_FATAL_FAILURE(StartPush("GXBIO0000002", 15, "VeskGX SF6P"));
  Options({{"AlcoholCheckFunOn", "1"}, {"Allow_drunk_pass", "0"}, {"AlcoholCheckThreshold", "16"},
           {"AlcoholWaitTime", "5"}, {"CheckQRCode", "0"}, {"AllowBlankQRCode", "1"}});
  ASSERT_TRUE(BindAndConnect());
  ReadAll();
  EXPECT_FALSE(Hidden("grpAlcoCheck"));
  EXPECT_FALSE(Hidden("grpSpecialQRCode"));
  EXPECT_TRUE(Hidden("grpTemperature"));
  // The blank-QR box follows the special QR code's own.
  EXPECT_FALSE(C<QWidget>("chbDenyAccessWithoutSpecQR")->isEnabled());
  EXPECT_EQ(Text("edtAlcoholCheckThreshold"), "16");
  Screenshot(Page.get(), QStringLiteral("devicepage_push_tsSystem_bio_SF6P.png"));
  // The terminal changes a value itself after the read: a write of another value leaves it.
  Terminal().SetOption("AlcoholWaitTime", "9");
  C<QLineEdit>("edtAlcoholCheckThreshold")->setText("25");
  Click("btnWriteBioProtection");
  EXPECT_EQ(Option("AlcoholCheckThreshold"), "25");
  // The page still shows the 5 it read. Writing the whole group would have put that 5 back over
  // the terminal's 9.
  EXPECT_EQ(Option("AlcoholWaitTime"), "9");
  // Bounds: the exact limits pass, one past them is refused.
  struct TCase {
    const char *Control, *Typed;
    bool Refused;
  };
  // Every refused value is followed by an accepted one for the same control, which replaces the
  // bad text; left in place, it would be refused again at the next write. Zero is valid for the
  // threshold but not for the waiting time.
  for (const TCase &c : {TCase{"edtAlcoholWaitTime", "0", true}, TCase{"edtAlcoholWaitTime", "1", false},
                         TCase{"edtAlcoholWaitTime", "61", true}, TCase{"edtAlcoholWaitTime", "60", false},
                         TCase{"edtAlcoholCheckThreshold", "201", true}, TCase{"edtAlcoholCheckThreshold", "200", false},
                         TCase{"edtAlcoholCheckThreshold", "0", false}}) {
    C<QLineEdit>(c.Control)->setText(QString::fromLatin1(c.Typed));
    if (c.Refused) Expect(true);
    const qsizetype asked = FAsked.size();
    Click("btnWriteBioProtection");
    // A refusal gives exactly one message, and an accepted value gives none.
    EXPECT_EQ(FAsked.size(), asked + (c.Refused ? 1 : 0)) << c.Control << " " << c.Typed;
    // Wrapping one side in std::string makes this compare the text and not the two pointers.
    if (!c.Refused) EXPECT_EQ(Terminal().Option(c.Control == std::string("edtAlcoholWaitTime") ? "AlcoholWaitTime" : "AlcoholCheckThreshold"), c.Typed);
  }
  // The first message of the whole test belongs to the first case, so neither the read nor the
  // write of 25 asked anything.
  EXPECT_EQ(FAsked.first().Text, QString::fromUtf8("Значение 0 должно быть не менее 1 и не более 60"));
}

TEST_F(BioGroups, AnotherDeviceClearsAndDisablesTheGroupsUntilRead) {
  ASSERT_NO_FATAL_FAILURE(StartPush("GXBIO0000003", 16, "VeskGX SF6P"));
  Options({{"AlcoholCheckThreshold", "16"}, {"AlcoholCheckFunOn", "1"}});
  ASSERT_TRUE(BindAndConnect());
  ReadAll();
  // Makes sure a value was really on display; otherwise the emptiness checked after the device is
  // let go would prove nothing.
  ASSERT_EQ(Text("edtAlcoholCheckThreshold"), "16");
  Page->SetCurrentDevice(nullptr);
  EXPECT_TRUE(Text("edtAlcoholCheckThreshold").isEmpty());
  EXPECT_FALSE(C<QCheckBox>("chbAlcoholCheckFunOn")->isChecked());
  EXPECT_FALSE(C<QWidget>("grpAlcoCheck")->isEnabled());
  ASSERT_TRUE(BindAndConnect());
  // Connecting again does not unlock the group; it takes a read, even for the same terminal.
  EXPECT_FALSE(C<QWidget>("grpAlcoCheck")->isEnabled());
  // No question: nothing counts as changed after the clearing.
  ReadAll();
  EXPECT_EQ(Text("edtAlcoholCheckThreshold"), "16");
}

TEST_F(DevicePage, TheTemperatureTextsOfTheTerminal) {
  auto *edit = Page->findChild<QLineEdit *>(QStringLiteral("edtHighTemperatureThresholdValue"));
  ASSERT_TRUE(edit);
  // With nothing read yet, the untouched controls must not count as changed.
  EXPECT_TRUE(Bio()->ValuesUnchanged(Bio()->ParamControls(TParamControls::tgTemperature)));
  struct TCase {
    const char *Stored;
    QString Shown;
  };
  // Two digits are whole degrees and four are hundredths. "371" and the empty text leave the edit
  // empty, and "3x10" falls back to 37.3. Both empty results come right after a case that shows a
  // number, so they also prove that the old text is removed.
  for (const TCase &c : {TCase{"37", Degrees(37)}, TCase{"3710", Degrees(37.1)}, TCase{"371", QString()},
                         TCase{"3x10", Degrees(37.3)}, TCase{"", QString()}}) {
    Bio()->SetControlParam(edit, QString::fromLatin1(c.Stored));
    EXPECT_EQ(edit->text(), c.Shown) << c.Stored;
  }
  // Written back: hundredths, at least four digits; 37.3 for no number.
  for (const auto &[typed, sent] : {std::pair{"37,1", "IRTempThreshold=3710"}, std::pair{"37.1", "IRTempThreshold=3710"},
                                    std::pair{"35", "IRTempThreshold=3500"}}) {
    edit->setText(QString::fromLatin1(typed));
    // The result is the complete name=value text, and either separator works whatever the locale.
    EXPECT_EQ(Bio()->ControlParamText(edit), QString::fromLatin1(sent)) << typed;
  }
  edit->setText("34,99");
  // 34.99 lies just under the lower limit of 35; the conversion throws instead of returning a text
  // that could be sent.
  EXPECT_THROW(Bio()->ControlParamText(edit), TParamRangeError);
}

// A count or a choice the terminal gives that is no number shows as 0 (the first choice); blanks
// around a number do not matter.
TEST_F(DevicePage, ANumberOfTheTerminalThatIsNoneShowsAsZero) {
  auto *edit = Page->findChild<QLineEdit *>(QStringLiteral("edtWiegandCodeThreshold"));
  auto *combo = Page->findChild<QComboBox *>(QStringLiteral("cmbIRTempDetectDistance"));
  ASSERT_TRUE(edit && combo);
  // The loop over the list below selects index 2, which needs at least three choices.
  ASSERT_GE(combo->count(), 3);
  for (const auto &[stored, shown] : {std::pair{"7", "7"}, std::pair{" 7 ", "7"}, std::pair{"x", "0"}, std::pair{"7x", "0"}}) {
    // 5 is none of the expected results, so a call that left the edit untouched would be noticed.
    // "7x" must give 0 and not 7: a leading number is not enough.
    edit->setText(QStringLiteral("5"));
    Bio()->SetControlParam(edit, QString::fromLatin1(stored));
    EXPECT_EQ(edit->text(), QString::fromLatin1(shown)) << stored;
  }
  for (const auto &[stored, shown] : {std::pair{"2", 2}, std::pair{" 1 ", 1}, std::pair{"x", 0}}) {
    // Starting from 2 makes the expected 1 and 0 real changes of the selection.
    combo->setCurrentIndex(2);
    Bio()->SetControlParam(combo, QString::fromLatin1(stored));
    EXPECT_EQ(combo->currentIndex(), shown) << stored;
  }
}
