#pragma once
// TStringList: lines of text with a change notification (the SQL text of a query listens to it).
// BeginUpdate/EndUpdate nest; OnChange fires once when the outermost EndUpdate ends a changed
// update, or after each change outside an update. Not thread-safe.

#include <functional>
#include <string>
#include <vector>

namespace tvds {

class TStringList {
 public:
  std::function<void()> OnChange;

  int Count() const { return static_cast<int>(FLines.size()); }
  const std::string& operator[](int index) const { return FLines.at(index); }
  const std::vector<std::string>& Lines() const { return FLines; }
  void Add(const std::string& line);
  void Clear();
  void Assign(const std::vector<std::string>& lines);
  // The lines joined with CR LF after each; setting splits at CR LF, LF or CR.
  std::string Text() const;
  void SetText(const std::string& text);

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();

 private:
  void Changed();
  std::vector<std::string> FLines;
  int FUpdateCount = 0;
  bool FChanged = false;
};

}  // namespace tvds
