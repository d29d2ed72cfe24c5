// Reading what the server sends a push terminal: command lines "C:<id>:<text>" and the
// name=value field lists inside them, and writing the one-line command replies.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace pushemu {

struct TPushCommand {
  std::string Id;
  std::string Text;  // the command text; records that followed it on their own lines are joined by LF
};

// A getrequest body: "OK" (nothing), or "C:" lines separated by LF (CR LF tolerated). A line
// without the "C:" frame continues the command before it (multi-record DATA commands).
std::vector<TPushCommand> ParseCommandBody(const std::string& aBody);

using TFieldList = std::vector<std::pair<std::string, std::string>>;

// "k=v<sep>k=v"; an item without "=" gets an empty value, empty items are skipped.
TFieldList ParseFields(const std::string& aText, char aSeparator);
std::string JoinFields(const TFieldList& aFields, char aSeparator);
bool HasField(const TFieldList& aFields, const std::string& aName);          // case-insensitive
std::string FieldValue(const TFieldList& aFields, const std::string& aName, const std::string& aDefault = "");
// The first of several spellings that is present (Pri / Privilege, Passwd / Password).
std::string FieldValueAny(const TFieldList& aFields, std::initializer_list<const char*> aNames,
                          const std::string& aDefault = "");
void SetField(TFieldList& aFields, const std::string& aName, const std::string& aValue);

// Splits off the first blank-separated word: "DATA UPDATE x" -> "DATA", rest "UPDATE x".
std::string TakeWord(std::string& aText);

// "ID=<id>&Return=<n>&CMD=<cmd>"; aReturnKey lets a test send the lower-case "return" of some firmware.
std::string CommandReplyLine(const std::string& aId, int aReturn, const std::string& aCmd,
                             const std::string& aReturnKey = "Return");

}  // namespace pushemu
