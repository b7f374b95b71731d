/*
 * Edits one report template as text in a dialog, next to lists of tables and fields and a preview.
 * The text is read from the given path but saved in the custom folder under the same file name.
 * Save and Preview both first load the text into a TReport, and they return an error text, empty
 * on success, which the button handlers show. The previewed report stays owned by the dialog,
 * because the preview works on its prepared pages.
 */
#include "platform/report/template_editor.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QVBoxLayout>

#include <filesystem>

#include "platform/report/report_data.h"
#include "platform/report/report_preview.h"
#include "platform/widgets/text_bridge.h"

namespace tvreport {
namespace {

// Opened without text translation, so the bytes arrive unchanged. Throws ETemplateError, which
// leaves the editor's constructor as well: no dialog comes into being for an unreadable template.
std::string ReadWhole(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) throw ETemplateError(path, 0, 0, "The file cannot be opened");
  // Tested before reading, so an oversized file is not brought into memory.
  if (file.size() > KMaxTemplateBytes)
    throw ETemplateError(path, 0, 0, "The file is larger than " + std::to_string(KMaxTemplateBytes) + " bytes");
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

TReportTemplateEditor::TReportTemplateEditor(const std::string& templatePath, std::string customFolder,
                                             TReportDEZIVAQueryBuilder* lists, QWidget* parent)
    : QDialog(parent),
      FFileName(std::filesystem::path(templatePath).filename().string()),
      FSourceFolder(std::filesystem::path(templatePath).parent_path().string()),
      FCustomFolder(std::move(customFolder)),
      FLists(lists) {
  setWindowTitle(QString::fromStdString(FFileName));
  FEdit = new QPlainTextEdit(this);
  FEdit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  FEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
  FEdit->setPlainText(QString::fromUtf8(ReadWhole(templatePath)));

  FTables = new QListWidget(this);
  FFields = new QListWidget(this);
  auto* lists_ = new QWidget(this);
  auto* listLayout = new QVBoxLayout(lists_);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->addWidget(new QLabel("Tables", lists_));
  listLayout->addWidget(FTables, 1);
  listLayout->addWidget(new QLabel("Fields", lists_));
  listLayout->addWidget(FFields, 1);
  // Without a query builder both lists stay empty. ShowFields uses the pointer again on each
  // change of table, so the builder must outlive the dialog.
  if (FLists) {
    tvds::TStringList tables;
    FLists->TableList(tables);
    for (const std::string& table : tables.Lines()) FTables->addItem(tvwidgets::TextToQString(table));
  }
  connect(FTables, &QListWidget::currentRowChanged, this, [this] { ShowFields(); });

  FPreview = new TReportPreview(this);
  // Stays hidden until the first preview succeeds.
  FPreview->hide();
  auto* splitter = new QSplitter(this);
  splitter->addWidget(FEdit);
  splitter->addWidget(lists_);
  splitter->addWidget(FPreview);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 1);
  splitter->setStretchFactor(2, 3);

  FStatus = new QLabel(this);
  auto* buttons = new QDialogButtonBox(this);
  // Buttons with ActionRole neither accept nor reject the dialog, so it stays open after Save and
  // Preview; only Close is tied to reject.
  QPushButton* save = buttons->addButton("Save", QDialogButtonBox::ActionRole);
  QPushButton* preview = buttons->addButton("Preview", QDialogButtonBox::ActionRole);
  buttons->addButton(QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // A local, so the slots below capture it by copy; they run long after the constructor has
  // returned.
  const auto report = [this](const std::string& error) {
    if (!error.empty()) QMessageBox::warning(this, windowTitle(), QString::fromUtf8(error));
  };
  connect(save, &QPushButton::clicked, this, [this, report] { report(Save()); });
  connect(preview, &QPushButton::clicked, this, [this, report] { report(Preview()); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter, 1);
  layout->addWidget(FStatus);
  layout->addWidget(buttons);
  resize(1100, 700);
}

TReportTemplateEditor::~TReportTemplateEditor() = default;

std::string TReportTemplateEditor::Text() const { return FEdit->toPlainText().toStdString(); }

void TReportTemplateEditor::SetText(const std::string& utf8) { FEdit->setPlainText(QString::fromUtf8(utf8)); }

std::string TReportTemplateEditor::SavePath() const {
  return (std::filesystem::path(FCustomFolder) / FFileName).string();
}

// The check comes before any access to the disk, so a template that does not load leaves an
// earlier saved file as it was.
std::string TReportTemplateEditor::Save() {
  const std::string text = Text();
  const std::string path = SavePath();
  try {
    // Loaded as a report would be, so that what is saved can be run.
    TReport check;
    check.Load(ReadTemplateText(text, path));
  } catch (const std::exception& error) {
    FStatus->setText(QString::fromUtf8("Not saved: " + std::string(error.what())));
    return std::string(error.what());
  }
  std::error_code ignored;
  // The error code keeps this from throwing; a folder that could not be made shows up as a failed
  // open below.
  std::filesystem::create_directories(FCustomFolder, ignored);
  // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed write
  // keeps the old content.
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
      !file.commit()) {
    const std::string error = "Cannot write \"" + path + "\": " + file.errorString().toStdString();
    FStatus->setText(QString::fromStdString(error));
    return error;
  }
  // Set only after a successful commit; a later failed save does not clear it.
  FSaved = true;
  FStatus->setText(QString::fromStdString("Saved as " + path));
  return "";
}

// Shows the text as it stands in the editor, saved or not. The new report is loaded, set up and
// prepared before the shown one is touched, so an error leaves the last good preview in place.
std::string TReportTemplateEditor::Preview() {
  auto report = std::make_unique<TReport>();
  try {
    report->Load(ReadTemplateText(Text(), SavePath()));
    // Optional hook of the caller; it runs after loading, when the report's content exists, and
    // before Prepare uses it.
    if (SetUpReport) SetUpReport(*report);
    report->Prepare();
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
  // The preview holds a pointer into the old report, so it must let go before the next line
  // destroys that report.
  FPreview->SetReport(nullptr);
  FReport = std::move(report);
  FPreview->SetReport(&FReport->Prepared(), FSourceFolder);
  FPreview->show();
  return "";
}

// Clears first, so that with no table selected the fields of the previous one do not remain.
void TReportTemplateEditor::ShowFields() {
  FFields->clear();
  if (!FLists || !FTables->currentItem()) return;
  tvds::TStringList fields;
  FLists->FieldList(tvwidgets::QStringToText(FTables->currentItem()->text()), fields);
  for (const std::string& field : fields.Lines()) FFields->addItem(tvwidgets::TextToQString(field));
}

}  // namespace tvreport
