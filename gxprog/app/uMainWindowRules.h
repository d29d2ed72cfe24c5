#pragma once
// The main window's rules that draw nothing: where the saved window bounds go on the screens, which
// model picture a terminal type shows, and the lines of the device server's log.
#include <QDateTime>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The saved bounds (left, top, width, height) where they lie on a screen: on the screen that holds
// the saved top-left corner (else on the first one, at the default place); a width or height
// beyond that screen or below what the window needs becomes the default one (at most the
// screen's); the window is moved as far as it takes to lie on that screen whole. No screens: the
// default place.
QRect FittedWindowRect(const std::array<int, 4> &aSaved, const QList<QRect> &aScreens);

// The pictures (object names) a terminal of that type name shows; "imBlankDevice" for none.
QStringList ModelPictureNames(const QString &aTypeName);

// A type name without its maker ("ZKTeco F22" is "F22"), as the list's type column shows it.
QString ShortTypeName(const QString &aTypeName);

// A log line from the device-server link, "1@text" (information) or "2@text" (error), as the log
// shows it after its time stamp ("ERROR: " before an error); none for anything else.
std::optional<QString> ServerLogText(const QString &aPayload);

// The file the log's lines are saved into when it grows long: "GXServer_log_yy_MM_dd_hh_mm_ss.log"
// in aFolder (ending in "/").
QString ServerLogFileName(const QString &aFolder, const QDateTime &aNow);

// The time stamp before a log line: "yy.MM.dd hh:mm:ss > " with the locale's date separator.
QString ServerLogStamp(const QDateTime &aNow, QChar aDateSeparator);
