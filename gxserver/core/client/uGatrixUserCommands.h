#pragma once
// The transmit commands that write, read and delete one user (a key) of a terminal: the user
// record and its single fields, time zones, templates of fingers, faces and palms, photos,
// deletions by index and bulk uploads of whole SDK tables. Each handler turns its command into
// terminal command lines on the terminal's queue; a few wait for the terminal's answer or read
// the terminal's database. Every value placed in a command line is checked (uGatrixCommandTools).
#include <QString>

class TGatrixClient;
struct TGatrixCommand;

namespace GXUserCommands {

// Timings of the terminal (ms).
constexpr int cUserWriteTimeout = 40000;
constexpr int cPhotoTimeout = 10000;
// After a face photo the terminal derives its template; the query waits for that.
constexpr int cFacePhotoPause = 1000;
constexpr int cPhotoQueryPause = 3000;
// Lines of one queued command of a bulk upload, so that one poll reply carries a package.
constexpr int cPackageLines = 128;

// 4110: the user record; waits for the terminal's answer.
void SSR_SetUserInfo(TGatrixClient &s, TGatrixCommand &c);
// Single fields of the user record: 4112 verify mode, 4114 time zones, 4171 and 4172 validity,
// 4206 special QR code, 4209 alcohol check, 4210 Wiegand code.
void SetUserInfoEx(TGatrixClient &s, TGatrixCommand &c);
void SetUserTZStr(TGatrixClient &s, TGatrixCommand &c);
void SetUserValidDate(TGatrixClient &s, TGatrixCommand &c);
void SetUserValidDateNew(TGatrixClient &s, TGatrixCommand &c);
void SetUserSpecQRInfo(TGatrixClient &s, TGatrixCommand &c);
void SetUserAlcoholCheck(TGatrixClient &s, TGatrixCommand &c);
void SetUserWiegandCode(TGatrixClient &s, TGatrixCommand &c);
// 4147: one access time zone.
void SetTZInfo(TGatrixClient &s, TGatrixCommand &c);
// 4166: a whole SDK table (USER, PERS_BIOTEMPLATE, ACCTIMEZONE) in packages.
void SSR_SetDeviceData(TGatrixClient &s, TGatrixCommand &c);
// Templates and photos: 4176 finger, 4179 palm, 4184 face (template or photo), 4200 photo.
void SetUserTmpExStr(TGatrixClient &s, TGatrixCommand &c);
void SetUserPalmStr(TGatrixClient &s, TGatrixCommand &c);
void SetUserFaceStr(TGatrixClient &s, TGatrixCommand &c);
void SetUserFotoStr(TGatrixClient &s, TGatrixCommand &c);
// Reads from the terminal database: 4177 palm, 4182 face, 4199 photo (asked of the terminal first).
void GetUserPalmStr(TGatrixClient &s, TGatrixCommand &c);
void GetUserFaceStr(TGatrixClient &s, TGatrixCommand &c);
void GetUserFotoStr(TGatrixClient &s, TGatrixCommand &c);
// 4178 palm and 4183 face deletion.
void DelUserPalm(TGatrixClient &s, TGatrixCommand &c);
void DelUserFace(TGatrixClient &s, TGatrixCommand &c);
// 4103, 4106 and 4151: index 12 the whole user, 11 all fingers, 10 the password, 0 to 9 one finger.
void DeleteUserByIndex(TGatrixClient &s, TGatrixCommand &c, const QString &aPin, const QString &aIndex);

// The user line of 4110 as it reaches the terminal: reduced to the ANSI code page and sent as
// its UTF-8 bytes (each byte one character here, so the queue's ANSI conversion sends the bytes).
QString UTF8CommandLine(const QString &aText);

} // namespace GXUserCommands
