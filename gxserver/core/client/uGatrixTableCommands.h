#pragma once
// Terminal tables as the SDK's SSR_GetDeviceData texts, and the two table commands that answer
// from the terminal database the server keeps: 4154 (count rows) and 4155 (rows as text).
//
// A client's Filter never becomes SQL text: it is read as conditions name=value (separated by
// TAB or the word AND) over the table's own columns and the SDK's names for them, each value
// bound; a condition on anything else refuses the command with Result -1.
#include <QString>
#include <QStringList>
#include <QVariantList>

class TGatrixClient;
class TqvkCustomColumnList;
class TZKTecoPushDevice;
struct TGatrixCommand;

namespace GXTableCommands {

// The enrolment user that enrolments create on the terminal; it never shows in counts or tables.
constexpr int cEnrollUserPIN = 2147483647;

// Default field lists of the converters.
extern const QString cTimeZoneFields;
extern const QString cBioDataFields;
extern const QString cUserFields;

// The field list of a request: blanks around it removed, TABs as ","; aDefault for none or "*".
QString FieldList(const QString &aFiledNames, const QString &aDefault);

// The converters: the header (the field list) and one line per row, values joined by ",",
// lines by CR LF; an empty text without rows.
QString TimeZonesAsText(const TqvkCustomColumnList &aRows, const QString &aFiledNames);
QString BioDataAsText(const TqvkCustomColumnList &aRows, const QString &aFiledNames);
QString FingerTemplatesAsText(const TqvkCustomColumnList &aRows, const QString &aFiledNames);
QString UsersAsText(const TqvkCustomColumnList &aRows, const QString &aFiledNames);
// "yyyymmdd" or "yyyy-mm-dd[ time]" as "yyyy-mm-dd hh:nn:ss" (empty or "0": 1970-01-01).
QString UserDateText(const QString &aValue);

// A Filter as conditions on one terminal table.
struct TGXTableFilter {
  QString Table;           // the table to read: "USER", "BioData", "FP" or "AccTimeZone"
  QStringList Conditions;  // SQL of our own with "?" for each value
  QVariantList Params;
  bool Palm = false;       // a BioData condition Type=8: the pieces of each palm joined
  QString Error;           // why the filter was refused (empty: accepted)
};
// aTable is the request's TableName upper-cased (USER, BIODATA, PERS_BIOTEMPLATE, ACCTIMEZONE);
// aDeviceType the terminal's kind (its columns). A BioData condition Type=1 reads the
// fingerprints (table FP) without it.
TGXTableFilter ParseFilter(const QString &aTable, int aDeviceType, const QString &aFilter);
// The table name a request gives, as the commands take it: upper-cased, PERS_BIOTEMPLATE as BIODATA.
QString RequestTable(const QString &aTableName);
bool IsAcceptedTable(const QString &aTable);

// 4154 and 4155.
void SSR_GetDeviceDataCount(TGatrixClient &s, TGatrixCommand &c);
void SSR_GetDeviceData(TGatrixClient &s, TGatrixCommand &c);

// Removes the enrolment user from the terminal and the local tables when the local tables hold
// it, unless an enrolment is running (its user is still needed then).
void RemoveEnrollUser(TZKTecoPushDevice *aDevice);
// What the user rows of the copy read from other tables: on the access-control kind the user's
// zones (its table userauthorize) as the TZ field; on the attendance kind the validity the
// terminal confirmed, where the row itself has none.
void CompleteUsers(TZKTecoPushDevice *aDevice, TqvkCustomColumnList &vRows);

} // namespace GXTableCommands
