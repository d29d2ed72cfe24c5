#pragma once
// The utility's settings file "GXProg.ini": read once into these values when the program starts,
// handed to the windows that use them, and written back only here. No other unit opens the file;
// the secrets of the secret store and the mail settings' coded text go through here as well.
//
// One rule for every number of the file: a key is taken when it holds a whole number (decimal, or
// hexadecimal with "$" or "0x") from the key's least value to its greatest; anything else (a text,
// a number outside, a missing key) keeps the default.
//
// Some values are put into the file when they are read, as the utility has always done, so that
// an installer finds them there to edit: the lists' column orders and widths when they were not
// usable, [LAN] "ChangeID", [PUSH] "CloseIfNotRespondingLater" and "Params", and the [QR] keys.
//
// One object per program run (the main window's), used on the window's thread.
#include <QString>
#include <QStringList>

#include <array>
#include <climits>
#include <optional>

class TIniFile;

// The columns a device list may show, by their headers.
struct TGXProgColumn {
  int Width = 64;
  // Absent from the file: only the name column shows.
  std::optional<bool> Visible;
};

// [DEVICES] keys of one device list (the push list's keys end in "Push").
struct TGXProgDeviceList {
  // The column order as "Прибор$IP$Тип" (empty: the default order).
  QString Order;
  TGXProgColumn Type, IP, Name, ID;
  QString SortedField;
  bool SortedDescending = false;

  TGXProgColumn &Column(const QString &aHeader);
  const TGXProgColumn &Column(const QString &aHeader) const;
};

// [PUSH]: the device server the utility connects to.
struct TGXProgPushSettings {
  static constexpr int cLeastPollInterval = 1000;
  static constexpr int cGreatestPollInterval = 10000;
  static constexpr int cDefaultPollInterval = 2000;
  static QString DefaultParams() { return QStringLiteral("+tray +form +die [pl=%s,ip=%s,pt=%s,ss=r]"); }

  // "Addres": the server's URL, without the proxy password.
  QString Address;
  int PollInterval = cDefaultPollInterval;
  bool RunStartup = false;
  // "CloseIfNotRespondingLater": seconds below 1000, milliseconds from there.
  int CloseIfNotRespondingLater = 0;
  // The command line of a device server started on this machine.
  QString Params = DefaultParams();
  // "SrvList": the saved servers' URLs (without proxy passwords), in list order.
  QStringList ServerList;
  // The client protocol's values; empty keeps the built-in one.
  QString ClientAgent, ClientSaltConstant, ServerCertFingerprint, ServerCAFile;
};

// [SEARCH]: the search of terminals on the network.
struct TGXProgSearchSettings {
  QStringList Addresses;
  int SearchTimeoutMs = 2000;
  int ConnectTimeoutMs = 3000;
};

// [QR] and [MAIL] "MailClient": the QR window.
struct TGXProgQRSettings {
  int ScaleToSave = 10;
  int BackgroundColor = 16777215;
  int ForegroundColor = 0;
  int CornerThickness = 0;
  // 1 the desktop's mail program, 2 the mail server of the settings.
  int MailClient = 1;
};

// The desktop's secret store as this run finds it; no value of the file. Every secret store of the
// run is made over the program's one settings object, so what one learns serves the others.
struct TGXProgKeychainState {
  // Whether the desktop's secret store is tried at all (tests turn it off to test the file).
  bool Enabled = true;
  // Set once it did not answer: the file serves for the rest of the run.
  bool Failed = false;
  // How long one request to it may take.
  int TimeoutMs = 3000;
};

class TGXProgSettings {
public:
  // The least and greatest values of one number key.
  struct TRange {
    int Least = INT_MIN;
    int Greatest = INT_MAX;
  };

  // aFileName: the settings file (it need not exist); read at once.
  explicit TGXProgSettings(const QString &aFileName);
  ~TGXProgSettings();
  TGXProgSettings(const TGXProgSettings &) = delete;
  TGXProgSettings &operator=(const TGXProgSettings &) = delete;

  // "GXProg.ini" in aFolder (which ends with a separator).
  static QString FileIn(const QString &aFolder);
  QString FileName() const { return FFileName; }
  // The folder of the file, ending with a separator: the program's folder, where its other files lie.
  QString Folder() const;
  // Whether the file was there when it was read.
  bool Existed() const { return FExisted; }

  // --- the values (read when the object was made)
  bool DebugMode = false;
  // [LAN] "ChangeID": what the device page passes as ChangeID of Connect.
  bool ChangeID = false;
  TGXProgDeviceList List, PushList;
  int ListWidth = 195;
  // [MAINFORM] Left, Top, Width, Height, when the file was there.
  std::optional<std::array<int, 4>> Bounds;
  // [SERVICE] "FirmwarePassword": the firmware service password's stored form (empty: none).
  QString FirmwarePassword;
  // [DEVICES] "AdminPassword": the password of the administrator the utility registers (empty:
  // the built-in one).
  QString AdminPassword;
  TGXProgPushSettings Push;
  TGXProgSearchSettings Search;
  TGXProgQRSettings QR;
  // Not read from the file: the secret stores' shared state.
  TGXProgKeychainState Keychain;

  // The number rule (see the top of this file) on one key of a file.
  static int Number(const TIniFile &aIni, const QString &aSection, const QString &aKey, int aDefault,
                    TRange aRange);

  // --- writing: each puts its values into the file now; false when the file could not be written
  // The device lists, the list area's width and the window's bounds (the main window at its end).
  bool WriteMainWindow();
  // [LAN] "ChangeID".
  bool WriteChangeID();
  // [PUSH] "Addres", "PollInterval", "RunStartup".
  bool WritePush();
  // [PUSH] "Addres" alone, aAddress when the file has none yet.
  bool WritePushAddressIfNone(const QString &aAddress);
  bool WriteServerList();
  // The [QR] keys the file lacks, with their values.
  bool WriteMissingQR();
  bool WriteMailClient();
  // [PUSH] "CloseIfNotRespondingLater" and "Params" when the file lacks them (the file must exist).
  bool WriteMissingCloseIfNotResponding();
  bool WriteMissingParams();

  // --- coded texts kept apart from the values: the secret store's fallback and the mail
  // settings. Read from the file as it is now.
  QString Stored(const QString &aSection, const QString &aKey) const;
  bool IsStored(const QString &aSection, const QString &aKey) const;
  // aOwnerOnly: the file is made readable by its owner only from the moment it holds the text.
  bool Store(const QString &aSection, const QString &aKey, const QString &aText, bool aOwnerOnly);
  // True when the key is gone.
  bool Unstore(const QString &aSection, const QString &aKey);

private:
  void Read();
  void ReadList(TIniFile &aIni, bool aPush);
  void WriteList(TIniFile &aIni, bool aPush);

  QString FFileName;
  bool FExisted = false;
};
