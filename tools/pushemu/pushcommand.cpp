/*
 * Turns the server's text into commands and field lists, and builds field lists and command
 * replies as text. ParseCommandBody splits a poll answer into commands; TakeWord then peels the
 * leading words off a command and ParseFields reads what is left. Field lists keep their order and
 * may hold a name twice, in which case lookups and SetField use the first one. Nothing here keeps
 * state between calls.
 */
#include "pushcommand.h"

#include "pushhttp.h"

namespace pushemu {

std::vector<TPushCommand> ParseCommandBody(const std::string& aBody) {
  std::vector<TPushCommand> list;
  size_t pos = 0;
  while (pos < aBody.size()) {
    size_t end = aBody.find('\n', pos);
    std::string line = aBody.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? aBody.size() : end + 1;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    // "C:12:SET OPTION A=1:2" gives Id 12 and the text "SET OPTION A=1:2": the second colon ends
    // the ID and later ones belong to the text.
    if (line.size() > 2 && (line[0] == 'C' || line[0] == 'c') && line[1] == ':') {
      size_t colon = line.find(':', 2);
      if (colon == std::string::npos)
        continue;  // no ID frame: nothing a terminal could answer
      list.push_back({line.substr(2, colon - 2), line.substr(colon + 1)});
    } else if (!list.empty() && !line.empty()) {
      // Lines before the first command, such as a plain "OK", have nothing to continue and are
      // dropped.
      list.back().Text += "\n" + line;
    }
  }
  return list;
}

TFieldList ParseFields(const std::string& aText, char aSeparator) {
  TFieldList fields;
  size_t pos = 0;
  while (pos <= aText.size()) {
    size_t end = aText.find(aSeparator, pos);
    std::string item = aText.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!item.empty() && item.back() == '\r')
      item.pop_back();
    if (!item.empty()) {
      size_t eq = item.find('=');
      // Names are trimmed, but a value is kept as sent, with its blanks and any further "=", as in
      // padded Base64.
      if (eq == std::string::npos)
        fields.emplace_back(Trim(item), "");
      else
        fields.emplace_back(Trim(item.substr(0, eq)), item.substr(eq + 1));
    }
    if (end == std::string::npos)
      break;
    pos = end + 1;
  }
  return fields;
}

std::string JoinFields(const TFieldList& aFields, char aSeparator) {
  std::string out;
  for (size_t i = 0; i < aFields.size(); ++i) {
    if (i)
      out += aSeparator;
    out += aFields[i].first + "=" + aFields[i].second;
  }
  return out;
}

bool HasField(const TFieldList& aFields, const std::string& aName) {
  for (const auto& f : aFields)
    if (SameText(f.first, aName))
      return true;
  return false;
}

std::string FieldValue(const TFieldList& aFields, const std::string& aName, const std::string& aDefault) {
  for (const auto& f : aFields)
    if (SameText(f.first, aName))
      return f.second;
  return aDefault;
}

std::string FieldValueAny(const TFieldList& aFields, std::initializer_list<const char*> aNames,
                          const std::string& aDefault) {
  for (const char* name : aNames)
    if (HasField(aFields, name))
      return FieldValue(aFields, name);
  return aDefault;
}

void SetField(TFieldList& aFields, const std::string& aName, const std::string& aValue) {
  for (auto& f : aFields)
    if (SameText(f.first, aName)) {
      f.second = aValue;
      return;
    }
  aFields.emplace_back(aName, aValue);
}

// Shortens aText to what follows the word. Exactly one separator after the word is removed:
// "UPDATE  x" leaves " x". With no word left it returns an empty string and clears aText.
std::string TakeWord(std::string& aText) {
  size_t b = aText.find_first_not_of(" \t");
  if (b == std::string::npos) {
    aText.clear();
    return "";
  }
  size_t e = aText.find_first_of(" \t", b);
  std::string word = aText.substr(b, e == std::string::npos ? std::string::npos : e - b);
  if (e == std::string::npos) {
    aText.clear();
  } else {
    // One separator belongs to the frame; the rest (a TAB-led field list) stays.
    aText = aText.substr(e + 1);
  }
  return word;
}

std::string CommandReplyLine(const std::string& aId, int aReturn, const std::string& aCmd,
                             const std::string& aReturnKey) {
  return "ID=" + aId + "&" + aReturnKey + "=" + std::to_string(aReturn) + "&CMD=" + aCmd;
}

}  // namespace pushemu
