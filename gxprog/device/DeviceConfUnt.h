#pragma once
// The device lists of the main window: a grid of terminals (one TBIODevice per row) read from and
// written to "devices.bio" (the standard list) or filled from the device server's terminal list
// (the push list, never stored).
//
// "devices.bio" is one line holding one JSON object: "Count" and "Device0" ... "Device<Count-1>",
// each a JSON string whose content is the JSON text of one terminal: "ID", "IPAddr", "Port",
// "IsOpros", "Alias", "DriverClass" (the terminal's type name) and "DateAddons" (regional date and
// time format). Objects from the device server, or older files, may also carry "Token", "Status"
// (250 held by another client, 251 available), "HeldBy" and "HoldSeconds" (that client and how
// long its hold lasts unless it goes on working) and "Aliace" (preferred alias). The file is written
// in UTF-8 and read as UTF-8 when it is valid UTF-8, else in the ANSI code page.
//
// The terminal classes are not known here: whoever makes a list hands it the model classes by their
// class names (the driver's table, ZKDeviceClasses), and DriverClass texts map to those names.
#include <QAbstractTableModel>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "BIOClassesUnt.h"
#include "stringlist.h"
#include "uPushServerStates.h"

class TqvkLkJSONNode;

// A grid of text cells with a terminal per row, as the main window's device lists: row 0 holds the
// column headers ("Тип", "IP", "ID", "Прибор"), each data row may hold its terminal. The grid
// shares each terminal with whoever took it (Device): removing a row or reloading the list drops
// the grid's hold only, so a terminal that a window or worker still uses lives on until they let
// it go. As a table model it shows the data rows under the headers.
class TDeviceGrid : public QAbstractTableModel {
  Q_OBJECT
public:
  explicit TDeviceGrid(const QStringList &aHeaders = {}, QObject *aParent = nullptr);
  ~TDeviceGrid() override;

  int RowCount() const { return int(FRows.size()); }
  // Rows beyond the new count are removed with their terminals; new rows are empty. At least 1.
  void SetRowCount(int aCount);
  int ColCount() const { return int(FHeaders.size()); }
  int FixedRows() const { return 1; }
  QString Cell(int aCol, int aRow) const;
  void SetCell(int aCol, int aRow, const QString &aText);
  // The row's terminal for a look on this thread, nullptr for none.
  TBIODevice *Object(int aRow) const;
  // The row's terminal for whoever keeps it beyond the moment (the current device, a worker).
  TBIODeviceRef Device(int aRow) const;
  // Puts a terminal into a row (the grid's hold on one already there is dropped).
  void SetObject(int aRow, TBIODeviceRef aDevice);
  // Drops the grid's hold on the terminals of every row (the cells stay).
  void FreeObjects();
  // Removes a data row and the grid's hold on its terminal (the header row stays).
  void RemoveRow(int aRow);
  // Orders the data rows by the text of column aCol (case-insensitive, numbers by value), rows of
  // equal text keeping their order.
  void SortRows(int aCol, bool aDescending);
  // Tells the views that row aRow (or every row, -1) is to be drawn again.
  void RepaintRow(int aRow = -1);
  // The column whose header is aHeader; -1 when none.
  int ColumnByHeader(const QString &aHeader) const;
  void BeginUpdate();
  void EndUpdate();
  bool AutoSize = true;

  // --- table model (data rows only; the header row is the horizontal header)
  int rowCount(const QModelIndex &aParent = QModelIndex()) const override;
  int columnCount(const QModelIndex &aParent = QModelIndex()) const override;
  QVariant data(const QModelIndex &aIndex, int aRole = Qt::DisplayRole) const override;
  QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole = Qt::DisplayRole) const override;

private:
  struct TRow {
    QStringList Cells;
    TBIODeviceRef Device;
  };
  void Changed();
  QStringList FHeaders;
  std::vector<TRow> FRows;
  int FUpdateCount = 0;
};

// One list entry while reading.
struct TDeviceInfo {
  int ID = 0;
  int Token = 0;
  int Status = 0;
  QString IPAddr;
  int Port = 0;
  bool IsOpros = false;
  QString Alias;
  QString DriverClass;
  TDateTime DateAddons = 0;
  // Another client's hold, as the device server lists a terminal it holds: "HeldBy" (the holder's
  // name) and "HoldSeconds" (until the hold ends unless the holder goes on working).
  QString HeldBy;
  qint64 HoldSeconds = -1;
  // "SN": the terminal's serial number, as the device server lists it.
  QString SerialNumber;
};

// A standard list entry is its address and port together: terminals behind one forwarded address
// are entries of their own. True when aDevice's entry is at aIP and aPort (a port of 0 or less is the
// terminals' own, 4370).
bool ListedAt(const TBIODevice &aDevice, const QString &aIP, int aPort);

// Makes a terminal of a model class: with the caller's route when aProtocol is given, else with the
// class's own default route.
using TDeviceClassFactory = std::function<std::unique_ptr<TBIODevice>(const TTransportProtocol *aProtocol)>;
// The model classes a list makes its terminals of, by class name.
using TDeviceClasses = std::map<QString, TDeviceClassFactory>;

class TDeviceConf : public QObject {
  Q_OBJECT
public:
  // aClasses: the model classes the list's terminals are made of (none: a list that makes none);
  // aClock: what the list's dates and its terminals read (it outlives the list and them).
  TDeviceConf(TDeviceClasses aClasses, TqvkClock &aClock);
  // Drops the grid's hold on its row terminals.
  ~TDeviceConf() override;

  TDeviceGrid *ConfigList() const { return FConfigList; }
  void SetConfigList(TDeviceGrid *Value) { FConfigList = Value; }

  // Reads a list text into the grid; the number of terminals added, -1 without a grid, for an
  // empty text or a text that is not a JSON object. vWhole (when given): whether the text was a
  // whole list, every one of its "Count" entries read and taken.
  int LoadConfigFromString(const QString &_ConfigString, bool bClearRows, TTransportProtocol tpProtocol,
                           bool *vWhole = nullptr);
  // The grid cut to its header row, then the file read (standard route); false without a grid or
  // file, and for a file that could not be read whole (what could be read is in the grid, and the
  // file is kept from being written over: UnreadFile).
  bool LoadConfig(const QString &_FileName);
  // Writes "devices.bio" into _DirPath (created when missing); false without a grid, on any
  // failure, and in place of a file that could not be read.
  bool SaveConfig(const QString &_DirPath, const QString &_FileName);
  // The list file the last LoadConfig could not read whole; empty when there is none.
  QString UnreadFile() const { return FUnreadFile; }
  // Renames the unread file aside ("<name>.damaged-<yyMMddhhmmss>"), so that a new list may take
  // its place; the new name, or empty when it could not be renamed (it then stays protected).
  QString PutUnreadFileAside();
  bool FindDeviceByID(int ID, int &iRecNo) const;
  bool FindDeviceByIP(const QString &sIP, int &iRecNo) const;
  bool FindDeviceByToken(int Token, int &iRecNo) const;

  static QString DeviceToJSON(TBIODevice *aDevice);
  // Fill vInfo from a terminal object; what was read before an error stays.
  void ReadDeviceObject(const TqvkLkJSONNode *aObject, TDeviceInfo &vInfo) const;
  void ReadDeviceText(const QString &aText, TDeviceInfo &vInfo) const;

  // The model class a DriverClass text names, and whether it is made with the caller's route.
  // False for a text outside the table. A type name such as "VeskGX F18" is recognised by its
  // model part too.
  static bool DriverClassToModelClass(const QString &aDriverClass, QString &vClassName, bool &vWithProtocol);
  // A terminal of the model that aDriverClass names; nullptr when the text or the class is unknown.
  std::unique_ptr<TBIODevice> CreateDevice(const QString &aDriverClass, TTransportProtocol tpProtocol) const;

private:
  static bool MatchModelClass(const QString &aUpper, QString &vClassName, bool &vWithProtocol);
  void ReadDevice(const TqvkLkJSONNode *aObject, TDeviceInfo &vInfo, bool aReadDate) const;
  // The hold an entry tells of (none: the terminal's hold is forgotten).
  void SetHold(TBIODevice &aDevice, const TDeviceInfo &aInfo) const;

  const TDeviceClasses FClasses;
  TqvkClock &FClock;
  TDeviceGrid *FConfigList = nullptr;
  std::unique_ptr<TStringList> FProcList;
  QString FUnreadFile;
};
