#pragma once
// The user lines of access-control-kind terminals (the security variant of the PUSH protocol).
// That kind refuses the attendance kind's lines (USERINFO, FINGERTMP, AccTimeZone, -1004): a user
// is written to its table "user" (Pin, Name, Password, CardNo, Privilege, Disable), its time zones
// as rows of "userauthorize" (a zone and the doors it opens), a time zone as a row of "timezone"
// (each day's start and end packed into one number, start << 16 | end), and a finger as a row of
// "templatev10". It has no per-user identification type, validity dates in the attendance form,
// special QR code, alcohol check or Wiegand code: a command that writes one of those is refused
// at once (cNotTaken) instead of being sent to be refused later.
#include <QString>
#include <QStringList>

#include "uGatrixCommandTools.h"

class TZKTecoPushDevice;

namespace GXAccLines {

// The terminals' own "table or feature not available on this model".
constexpr int cNotTaken = -1004;
// A duress finger is kept under its finger's number plus this.
constexpr int cDuressFinger = 16;

// Whether the terminal speaks the access-control kind.
bool IsAccessKind(const TZKTecoPushDevice *aDevice);

// The user record; aPri is the attendance kind's privilege (0 user, 14 administrator, each plus 1
// when disabled).
GXCommands::TGXCommandLine UserLine(const QString &aPin, const QString &aName, const QString &aPassword,
                                    const QString &aCard, int aPri);
// The query that brings one user (or, with an empty PIN, every user) back to the server's copy.
QString QueryUserLine(const QString &aPin);
// The user's zones "a:b:c" (or three numbers) as userauthorize rows after the deletion of the old
// ones. A user without zones of its own gets window 1 (always): on the attendance kind such a user
// keeps its group's windows and passes; this kind has no groups, and a user without a row there
// could not pass at all.
QStringList AuthorizeLines(const QString &aPin, const QStringList &aZones);
// The queries that bring one user's authorisation (every user's with an empty PIN), and one time
// zone (every one with an empty number), back to the server's copy.
QString QueryAuthorizeLine(const QString &aPin);
QString QueryTimeZoneLine(const QString &aIndex);
// One time zone from the attendance kind's 56 digits (Sunday first, HHMM start and end per day);
// empty when a piece is no time of day or the line would not stand as one command.
QString TimeZoneLine(const QString &aIndex, const QString &aWeek);
// The same from the day values of an "acctimezone" row (SunStart=800 ...): a day the row does not
// name is closed (0); empty when a value is no time or a day has its start or its end only.
QString TimeZoneRowLine(const QString &aIndex, const QStringList &aCells);
// A finger template and the query that brings the user's fingers back.
GXCommands::TGXCommandLine FingerLine(const QString &aPin, const QString &aFinger, const QString &aValid,
                                      const QString &aTemplate);
QString QueryFingersLine(const QString &aPin);
// The query that brings the user's unified templates of one type (8 palm, 9 face) back.
QString QueryBioDataLine(const QString &aPin, const QString &aType);
// The lines that delete a user with all it holds, and those that delete its fingers (one finger
// when aFinger is not empty: the finger and its duress form, which this kind keeps as the finger's
// number + 16).
QStringList DeleteUserLines(const QString &aPin);
QStringList DeleteFingerLines(const QString &aPin, const QString &aFinger = QString());
// The lines that delete the user's unified templates of the types given (palm 6 and 8, face 2 and 9).
QStringList DeleteBioDataLines(const QString &aPin, const QStringList &aTypes);
// The lines that empty the terminal's user tables (this kind knows no "CLEAR DATA").
QStringList ClearUserLines();

} // namespace GXAccLines
