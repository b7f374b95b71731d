/*
 * Builds the program's message boxes, questions, task dialogs, input boxes and file dialogs, and
 * shows each of them through the application's dialog runner, so that a scripted runner can answer
 * in place of a user. The dialogs live on the stack for one call, and their object names let code
 * find the dialog and its buttons. Text, file name and folder arguments go in as the starting
 * value and are written only on acceptance, so a cancelled dialog leaves the caller's value alone.
 * File names are held as encoded bytes and become QString only inside the dialogs.
 */
#include "platform/widgets/dialogs.h"

#include <QCommandLinkButton>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/widgets/application.h"
#include "platform/widgets/dialog_runner.h"

namespace tvwidgets {

namespace {

// The one way to a modal loop in this code; calling exec() directly would bypass a scripted runner
// and the program runner's guard.
int RunModal(QDialog& dialog) {
  return TApplication::Instance().DialogRunner().RunModal(dialog);
}

QString TitleOr(const QString& title) {
  return title.isEmpty() ? QString(TApplication::Title) : title;
}

// Information also serves as the fallback, since a value outside the enumeration leaves the switch
// and reaches the last return.
QMessageBox::Icon BoxIcon(TMessageIcon icon) {
  switch (icon) {
    case TMessageIcon::Warning:
      return QMessageBox::Warning;
    case TMessageIcon::Error:
      return QMessageBox::Critical;
    case TMessageIcon::Question:
      return QMessageBox::Question;
    case TMessageIcon::Information:
      break;
  }
  return QMessageBox::Information;
}

QStyle::StandardPixmap StylePixmap(TMessageIcon icon) {
  switch (icon) {
    case TMessageIcon::Warning:
      return QStyle::SP_MessageBoxWarning;
    case TMessageIcon::Error:
      return QStyle::SP_MessageBoxCritical;
    case TMessageIcon::Question:
      return QStyle::SP_MessageBoxQuestion;
    case TMessageIcon::Information:
      break;
  }
  return QStyle::SP_MessageBoxInformation;
}

const char* BoxName(TMessageIcon icon) {
  switch (icon) {
    case TMessageIcon::Warning:
      return "MessageWarning";
    case TMessageIcon::Error:
      return "MessageError";
    case TMessageIcon::Question:
      return "MessageQuestion";
    case TMessageIcon::Information:
      break;
  }
  return "MessageInformation";
}

// Adds the extension only to a name that has no suffix: with ".txt", "report" becomes "report.txt"
// while "report.csv" stays. Leading dots of the extension are dropped first, so "txt" and ".txt"
// work alike. An empty path or extension gives the path back unchanged.
QString WithExtension(const QString& path, const QString& defaultExt) {
  QString ext = defaultExt;
  while (ext.startsWith('.')) ext.remove(0, 1);
  if (ext.isEmpty() || path.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
  return path + '.' + ext;
}

void SetUpFileDialog(QFileDialog& dialog, const TFileDialogSpec& spec, const std::string& fileName) {
  // Set before the other properties, because Qt expects its options first; the widget-based dialog
  // also keeps its child widgets reachable.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setWindowTitle(TitleOr(spec.Title));
  const QStringList filters = FileDialogFilters(spec.Filter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  QString ext = spec.DefaultExt;
  while (ext.startsWith('.')) ext.remove(0, 1);
  // With the suffix known to the dialog, a save dialog's overwrite question concerns the completed
  // name, not the bare one typed.
  dialog.setDefaultSuffix(ext);
  if (!spec.InitialDir.empty()) dialog.setDirectory(QFile::decodeName(spec.InitialDir.c_str()));
  // Comes after setDirectory, so that a file name with an absolute path of its own decides the
  // folder over InitialDir.
  if (!fileName.empty()) dialog.selectFile(QFile::decodeName(fileName.c_str()));
}

// Returns false and leaves fileName untouched on cancel or an empty selection; otherwise only the
// first chosen file is taken.
bool RunFileDialog(QFileDialog& dialog, const QString& defaultExt, std::string& fileName) {
  if (RunModal(dialog) != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  // encodeName is the counterpart of the decodeName used when the dialog was filled, so a name
  // survives the round trip in the file system's encoding.
  fileName = QFile::encodeName(WithExtension(chosen.first(), defaultExt)).toStdString();
  return true;
}

}  // namespace

// The box is created with NoButton and OK is added by hand, which gives the pointer needed to name
// it. As both default and escape button, OK answers Enter, Escape and the close button alike.
void ShowMessageBox(TMessageIcon icon, const QString& text) {
  QMessageBox box(BoxIcon(icon), TApplication::Title, text, QMessageBox::NoButton, DialogParent());
  box.setObjectName(BoxName(icon));
  QPushButton* ok = box.addButton(QMessageBox::Ok);
  ok->setObjectName("ButtonOK");
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  RunModal(box);
}

void ShowInfo(const QString& text) {
  ShowMessageBox(TMessageIcon::Information, text);
}

void ShowWarning(const QString& text) {
  ShowMessageBox(TMessageIcon::Warning, text);
}

void ShowErrorBox(const QString& text) {
  ShowMessageBox(TMessageIcon::Error, text);
}

// True only when Yes was the button clicked. Enter takes Yes as the default, while Escape or
// closing the box counts as No. The answer comes from clickedButton(), so the runner's result code
// is not used.
bool Confirm(const QString& text) {
  QMessageBox box(QMessageBox::Question, TApplication::Title, text, QMessageBox::NoButton, DialogParent());
  box.setObjectName("MessageConfirm");
  QPushButton* yes = box.addButton(QMessageBox::Yes);
  yes->setObjectName("ButtonYes");
  QPushButton* no = box.addButton(QMessageBox::No);
  no->setObjectName("ButtonNo");
  box.setDefaultButton(yes);
  box.setEscapeButton(no);
  RunModal(box);
  return box.clickedButton() == yes;
}

// Returns TaskFirstLink plus the index of the clicked link, TaskOk from the OK button shown when
// there are no links, or TaskCancelled. With three links, the second one returns TaskFirstLink +
// 1.
int TaskDialog(const TTaskDialogSpec& spec) {
  QDialog dialog(DialogParent());
  dialog.setObjectName(spec.ObjectName.isEmpty() ? QString("TaskDialog") : spec.ObjectName);
  dialog.setWindowTitle(TitleOr(spec.Title));
  auto* layout = new QVBoxLayout(&dialog);
  auto* head = new QHBoxLayout;
  auto* icon = new QLabel(&dialog);
  icon->setObjectName("LabelIcon");
  const int side = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &dialog);
  icon->setPixmap(dialog.style()->standardIcon(StylePixmap(spec.Icon), nullptr, &dialog).pixmap(side, side));
  icon->setAlignment(Qt::AlignTop);
  head->addWidget(icon);
  auto* texts = new QVBoxLayout;
  auto* instruction = new QLabel(spec.Instruction, &dialog);
  instruction->setObjectName("LabelInstruction");
  QFont large = instruction->font();
  large.setBold(true);
  large.setPointSizeF(large.pointSizeF() * 1.3);
  instruction->setFont(large);
  instruction->setWordWrap(true);
  texts->addWidget(instruction);
  auto* content = new QLabel(spec.Content, &dialog);
  content->setObjectName("LabelContent");
  content->setWordWrap(true);
  texts->addWidget(content);
  // The stretch of 1 gives the spare width to the wrapped texts, while the icon keeps its own
  // size.
  head->addLayout(texts, 1);
  layout->addLayout(head);
  for (int i = 0; i < spec.CommandLinks.size(); ++i) {
    const int number = TaskFirstLink + i;
    auto* link = new QCommandLinkButton(spec.CommandLinks[i], &dialog);
    link->setObjectName(QString("CommandLink%1").arg(number));
    // The number is captured by value because it ends with each pass of the loop. It is both the
    // result code and the suffix of the object name, so the two always agree.
    QObject::connect(link, &QCommandLinkButton::clicked, &dialog, [&dialog, number] { dialog.done(number); });
    layout->addWidget(link);
  }
  if (spec.CommandLinks.isEmpty()) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    buttons->setObjectName("ButtonBox");
    buttons->button(QDialogButtonBox::Ok)->setObjectName("ButtonOK");
    // A button box only emits its signal and closes nothing itself. done(TaskOk) is used because
    // accept() would end the dialog with QDialog::Accepted instead.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&dialog] { dialog.done(TaskOk); });
    layout->addWidget(buttons);
  }
  dialog.setMinimumWidth(420);
  const int result = RunModal(dialog);
  if (spec.CommandLinks.isEmpty() && result == TaskOk) return TaskOk;
  // Escape and the close button reject: result 0, which no link has.
  return result >= TaskFirstLink && result < TaskFirstLink + spec.CommandLinks.size() ? result
                                                                                      : TaskCancelled;
}

// True when accepted, even with an empty text, so a caller needing input must check the value
// itself. The caption is used as given, without the fallback to the application title.
bool InputBox(const QString& caption, const QString& prompt, QString& value) {
  QDialog dialog(DialogParent());
  dialog.setObjectName("InputBox");
  dialog.setWindowTitle(caption);
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(prompt, &dialog);
  label->setObjectName("LabelPrompt");
  label->setWordWrap(true);
  layout->addWidget(label);
  auto* edit = new QLineEdit(value, &dialog);
  edit->setObjectName("EditInput");
  // The starting value is selected, so typing replaces it at once.
  edit->selectAll();
  layout->addWidget(edit);
  auto* buttons = new QDialogButtonBox(&dialog);
  QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
  ok->setObjectName("ButtonOK");
  ok->setDefault(true);
  buttons->addButton(QDialogButtonBox::Cancel)->setObjectName("ButtonCancel");
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog.setMinimumWidth(360);
  if (RunModal(dialog) != QDialog::Accepted) return false;
  value = edit->text();
  return true;
}

// Turns "Text|*.txt;*.log|All|*.*" into the Qt filters "Text (*.txt *.log)" and "All (*)". Parts
// are read in pairs of description and patterns; the loop condition drops a last description that
// has no partner.
QStringList FileDialogFilters(const QString& filter) {
  QStringList result;
  const QStringList parts = filter.split('|');
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (QString pattern : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
      pattern = pattern.trimmed();
      // "*.*" means every file, also those without a dot.
      patterns << (pattern == "*.*" ? QString("*") : pattern);
    }
    // A pair without patterns is left out, as it would offer a filter that names no files.
    if (patterns.isEmpty()) continue;
    result << QString("%1 (%2)").arg(parts[i].trimmed(), patterns.join(' '));
  }
  return result;
}

// fileName preselects a file on entry and receives the choice; ExistingFile keeps the dialog from
// accepting a name that does not exist.
bool OpenFileDialog(const TFileDialogSpec& spec, std::string& fileName) {
  QFileDialog dialog(DialogParent());
  dialog.setObjectName("OpenDialog");
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  SetUpFileDialog(dialog, spec, fileName);
  return RunFileDialog(dialog, spec.DefaultExt, fileName);
}

// AnyFile permits a name that does not exist yet, and AcceptSave makes Qt ask before an existing
// file is chosen.
bool SaveFileDialog(const TFileDialogSpec& spec, std::string& fileName) {
  QFileDialog dialog(DialogParent());
  dialog.setObjectName("SaveDialog");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  SetUpFileDialog(dialog, spec, fileName);
  return RunFileDialog(dialog, spec.DefaultExt, fileName);
}

// Opens in the given folder, if any. The empty extension passed on makes WithExtension return the
// path as it is, so a folder name without a dot gains no suffix.
bool SelectFolder(const QString& title, std::string& folder) {
  QFileDialog dialog(DialogParent());
  dialog.setObjectName("FolderDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setWindowTitle(TitleOr(title));
  if (!folder.empty()) dialog.setDirectory(QFile::decodeName(folder.c_str()));
  return RunFileDialog(dialog, QString(), folder);
}

}  // namespace tvwidgets
