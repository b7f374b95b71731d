#pragma once
// The program's standard dialogs, each shown through the application's dialog runner, titled with
// the application title unless a title is given, parented to the active window:
//
// | dialog                  | object name         | its controls' object names                  |
// |-------------------------|---------------------|---------------------------------------------|
// | information box         | "MessageInformation"| "ButtonOK"                                  |
// | warning box             | "MessageWarning"    | "ButtonOK"                                  |
// | error box               | "MessageError"      | "ButtonOK"                                  |
// | question box (OK)       | "MessageQuestion"   | "ButtonOK"                                  |
// | confirmation (Yes/No)   | "MessageConfirm"    | "ButtonYes" (the default), "ButtonNo"       |
// | task dialog             | the caller's        | "LabelInstruction", "LabelContent",         |
// |                         |                     | "CommandLink100", "CommandLink101", ...     |
// | input box               | "InputBox"          | "LabelPrompt", "EditInput", "ButtonOK",     |
// |                         |                     | "ButtonCancel"                              |
// | open, save, folder      | "OpenDialog",       | Qt's own file dialog (never the desktop's)  |
// |                         | "SaveDialog",       |                                             |
// |                         | "FolderDialog"      |                                             |
//
// The confirmation answers No for Escape and the window's close button. The task dialog answers
// the number of the link chosen (100, 101, ... in the order given) and TaskCancelled for Escape
// and the close button. File paths are the file system's bytes on the caller's side
// (QFile::encodeName and decodeName), never program text.
//
// GUI thread only; each function returns when its dialog has closed.

#include <QString>
#include <QStringList>
#include <string>

namespace tvwidgets {

enum class TMessageIcon { Information, Warning, Error, Question };

void ShowMessageBox(TMessageIcon icon, const QString& text);
void ShowInfo(const QString& text);
void ShowWarning(const QString& text);
void ShowErrorBox(const QString& text);
// Yes and No; true for Yes.
bool Confirm(const QString& text);

// A task dialog answers the number of the command link chosen (TaskFirstLink + its index), else
// TaskCancelled. One without command links shows an OK button ("ButtonOK"), as a message box does,
// which answers TaskOk.
inline constexpr int TaskFirstLink = 100;
inline constexpr int TaskOk = 1;
inline constexpr int TaskCancelled = 2;
struct TTaskDialogSpec {
  QString ObjectName;  // "TaskDialog" when empty
  QString Title;       // the application title when empty
  QString Instruction;
  QString Content;
  QStringList CommandLinks;
  TMessageIcon Icon = TMessageIcon::Information;
};
int TaskDialog(const TTaskDialogSpec& spec);

// OK answers true with the text in `value`; Cancel false, `value` unchanged.
bool InputBox(const QString& caption, const QString& prompt, QString& value);

struct TFileDialogSpec {
  QString Title;
  // "Name|pattern|Name|pattern", patterns separated by ";" ("All|*.*" lists every file).
  QString Filter;
  QString DefaultExt;  // added (with a dot) to a chosen name that has no extension
  std::string InitialDir;
};
// The Qt filters of a filter text in the form above: "Name (pattern pattern)" each.
QStringList FileDialogFilters(const QString& filter);
// `fileName` holds the proposed name and receives the chosen path; false when cancelled.
bool OpenFileDialog(const TFileDialogSpec& spec, std::string& fileName);
// Asks before replacing a file that exists.
bool SaveFileDialog(const TFileDialogSpec& spec, std::string& fileName);
bool SelectFolder(const QString& title, std::string& folder);

}  // namespace tvwidgets
