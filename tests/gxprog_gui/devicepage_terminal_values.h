#pragma once
// What the device page shows of a terminal's settings, on either route: the numeric settings of the
// configuration tab's hardware group, and the parameter controls of the system tab and of its
// biometric protection, each with its option and two values that differ from the emulators'
// defaults and from each other; how a control shows an option's text.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pagetest {

// A numeric setting of the hardware group: the terminal's option, its read button, the field that
// shows it, and its two values.
struct THardwareNumber {
  const char *Option, *Button, *Edit, *First, *Second;
};

inline const std::vector<THardwareNumber> &HardwareNumbers() {
  static const std::vector<THardwareNumber> numbers = {
      {"LockOn", "btReadDoorConfig", "edDoorOpenTimeout", "7", "0"},
      {"DoorSensorTimeout", "btBlockDoorRead", "edBlockTime", "17", "0"},
      {"ERRTimes", "btAlarmRead", "edMaxFailedAccess", "4", "0"},
      {"ODD", "btAlarmDlitRead", "edAlarmDlit", "23", "0"},
      {"ODD", "btDoorSDRead", "edAlarmSD", "23", "0"},
  };
  return numbers;
}

// The volume aValue as the slider and its label show it: the label in percent of the slider's
// maximum.
inline void ExpectVolumeShown(QSlider *aSlider, QLabel *aLabel, int aValue) {
  ASSERT_TRUE(aSlider && aLabel);
  EXPECT_EQ(aSlider->value(), aValue);
  ASSERT_GT(aSlider->maximum(), 0);
  EXPECT_EQ(aLabel->text(), QString::number(aValue * 100 / aSlider->maximum()) + QLatin1Char('%'));
}

// An option, the control that shows it, and its two values: the terminal has First, later Second.
// A combo box shows its option's number as the selected item; the two-item boxes alternate 0 and 1
// so that neighbours never show the same.
struct TOptionValue {
  const char *Option, *Control, *First, *Second;
};

// "Считать приборные настройки": every general parameter, hidden ones too.
inline const std::vector<TOptionValue> &SystemParameterValues() {
  static const std::vector<TOptionValue> values = {
      {"UDPPort", "edSysTCPPort", "4377", "4388"},
      {"IPAddress", "edSysTCPAddress", "10.20.30.40", "10.20.31.41"},
      {"NetMask", "edSysTCPMask", "255.255.254.0", "255.255.0.0"},
      {"GATEIPAddress", "edSysTCPGW", "10.20.30.1", "10.20.0.254"},
      {"MAC", "edSysmac", "00:17:61:AB:CD:EF", "00:17:61:12:34:56"},
      {"~NetworkFunOn", "cmbEthernet", "1", "0"},
      {"~RFCardOn", "cbUseCardRider", "0", "1"},
      {"FingerFunOn", "cbUseFingerRider", "1", "0"},
      {"FaceFunOn", "cbUseFaceRider", "0", "1"},
      {"PvFunOn", "cbUsePalmRider", "1", "0"},
      {"Usetesmarcontrol", "edTesmar1", "2", "0"},
      {"TesmarControId", "edTesmarID", "7781", "7782"},
      {"WiegandID", "edWiegandID", "31", "32"},
      {"WiegandFmt", "edWiegandFmt", "PEEEEEEEEEEEEOOOOOOOOOOOOP", "PEEEEEEEEEEEEEEEEOOOOOOOOOOOOOOOOP"},
      {"ExtWGInBitsCount", "edExtWGInBitsCount", "34", "26"},
      {"ExtWiegandInFmt", "edExtWiegandInFmt", "3", "4"},
      {"WiegandOutType", "edWiegandOutType", "5", "6"},
      {"WGOutputType", "edWGOutputType", "8", "9"},
      {"WGSiteCode", "edWGSiteCode", "211", "212"},
      {"Is3678FunOn", "edTesmar2", "11", "12"},
      {"Is3677FunOn", "edIs3677FunOn", "13", "14"},
      {"Is3212FunOn", "edIs3212FunOn", "15", "16"},
      {"Language", "edSyslang", "83", "73"},
      {"VOLUME", "edSysVol", "9", "0"},
      {"~Platform", "edSysPlatform", "ZMM510_TFT", "JZ4725_TFT"},
      {"~ZKFPVersion", "edSysAlg", "12", "13"},
      {"VoiceOn", "chbSysSound", "1", "0"},
      {"LimitFpCount", "edSysmaxFinger", "3000", "4500"},
      {"EnableDoorContactLock", "cbRelayByDoorContact", "0", "1"},
  };
  return values;
}

// The temperature is kept in hundredths of a degree and shown in degrees.
inline QString TerminalValueDegrees(double aValue) {
  return QLocale().toString(aValue, 'f', QLocale::FloatingPointShortest);
}

// What a parameter control shows: a check box "1" or "0", a combo box its item index, an edit its
// text.
inline QString ParameterShown(QWidget *aControl) {
  if (auto *c = qobject_cast<QCheckBox *>(aControl)) return QString::number(c->isChecked() ? 1 : 0);
  if (auto *c = qobject_cast<QComboBox *>(aControl)) return QString::number(c->currentIndex());
  if (auto *e = qobject_cast<QLineEdit *>(aControl)) return e->text();
  return QStringLiteral("?");
}

// What a control shows of aText: the general parameters' edits the text itself, the biometric
// groups' edits the number (the temperature in degrees).
inline QString ParameterExpected(const TOptionValue &aValue, const char *aText) {
  const QString text = QString::fromLatin1(aText);
  if (std::string(aValue.Option) == "IRTempThreshold") return TerminalValueDegrees(text.toInt() / 100.0);
  return text;
}

// A control that shows no option: an empty edit, an unchecked box, no item.
inline QString ParameterCleared(QWidget *aControl) {
  if (qobject_cast<QCheckBox *>(aControl)) return QStringLiteral("0");
  if (qobject_cast<QComboBox *>(aControl)) return QStringLiteral("-1");
  return QString();
}

// The network group as it shows the terminal's address, port, mask and gateway (aControl finds a
// field by name); the address and mask take typed values unless the terminal is on DHCP.
struct TNetworkShown {
  const char *Address, *Port, *Mask, *Gateway;
};
template <class TFind> void ExpectNetworkShown(TFind aControl, const TNetworkShown &aNetwork, bool aTyped = true) {
  const auto text = [&](const char *aName) {
    auto *e = qobject_cast<QLineEdit *>(aControl(aName));
    return e ? e->text() : QStringLiteral("?");
  };
  EXPECT_EQ(text("edNewIP"), QString::fromLatin1(aNetwork.Address));
  EXPECT_EQ(text("edNewPort"), QString::fromLatin1(aNetwork.Port));
  if (aNetwork.Mask) EXPECT_EQ(text("edNewSubMask"), QString::fromLatin1(aNetwork.Mask));
  if (aNetwork.Gateway) EXPECT_EQ(text("edNewGateway"), QString::fromLatin1(aNetwork.Gateway));
  EXPECT_EQ(aControl("edNewIP")->isEnabled(), aTyped);
  EXPECT_EQ(aControl("edNewSubMask")->isEnabled(), aTyped);
  EXPECT_TRUE(aControl("edNewPort")->isEnabled());
}

// The options of aValues as the terminal has them in one round: aRound is &TOptionValue::First or
// &TOptionValue::Second; none gives every option empty.
using TOptionRound = const char *TOptionValue::*;
inline std::vector<std::pair<std::string, std::string>> OptionsOfRound(const std::vector<TOptionValue> &aValues,
                                                                       TOptionRound aRound) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const TOptionValue &v : aValues) out.emplace_back(v.Option, aRound ? v.*aRound : "");
  return out;
}

// Every control of aValues (aControl finds it by name) shows its option's value of aRound; with
// none, every control shows nothing.
template <class TFind> void ExpectParametersShown(TFind aControl, const std::vector<TOptionValue> &aValues, TOptionRound aRound) {
  for (const TOptionValue &v : aValues) {
    QWidget *w = aControl(v.Control);
    ASSERT_TRUE(w) << v.Control;
    EXPECT_EQ(ParameterShown(w), aRound ? ParameterExpected(v, v.*aRound) : ParameterCleared(w))
        << v.Control << " " << (aRound ? v.*aRound : "(empty)");
  }
}

} // namespace pagetest
