/*
 * Keeps lines of text and reports changes. Mutators end in Changed, which calls OnChange at once
 * or, during an update, only sets a flag for EndUpdate to act on.
 */
#include "platform/dataset/string_list.h"

namespace tvds {

void TStringList::Changed() {
  if (FUpdateCount > 0) {
    FChanged = true;
  } else if (OnChange) {
    OnChange();
  }
}

void TStringList::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FChanged) {
    // Reset before the call, so a handler that runs its own update does not fire again for this
    // change.
    FChanged = false;
    if (OnChange) OnChange();
  }
}

void TStringList::Add(const std::string& line) {
  FLines.push_back(line);
  Changed();
}

void TStringList::Clear() {
  if (FLines.empty()) return;
  FLines.clear();
  Changed();
}

void TStringList::Assign(const std::vector<std::string>& lines) {
  FLines = lines;
  Changed();
}

std::string TStringList::Text() const {
  std::string text;
  for (const auto& line : FLines) text += line + "\r\n";
  return text;
}

void TStringList::SetText(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // A final line break adds no empty line: "a\n\nb\n" gives a, an empty line and b.
  if (start < text.size()) lines.push_back(text.substr(start));
  Assign(lines);
}

}  // namespace tvds
