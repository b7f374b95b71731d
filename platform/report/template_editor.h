#pragma once
// TReportTemplateEditor: the window in which a report template is edited as text, with Save and
// Preview, beside the lists of the query builder (the database's tables and the fields of the one
// selected).
//
// Save writes only into the custom templates folder given, under the template's file name: a
// system template is thereby copied there and never changed in place, and later saves and
// previews go to the copy. A text that no longer loads as a template is refused with its error
// and nothing is written; the file is replaced whole (written beside it, then renamed), so a
// failed write leaves the old one.
//
// Save and Preview load the text into a report of their own, so the first-query slot
// (report_data.h) is the editor's check report's for that while and empty after it.
//
// The query builder, when given, must outlive the window. Needs a QApplication; GUI thread only.

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "platform/report/report.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;

namespace tvreport {

class TReportDEZIVAQueryBuilder;
class TReportPreview;

class TReportTemplateEditor : public QDialog {
 public:
  // Reads the template's text; raises ETemplateError (line 0) when the file cannot be read.
  TReportTemplateEditor(const std::string& templatePath, std::string customFolder,
                        TReportDEZIVAQueryBuilder* lists = nullptr, QWidget* parent = nullptr);
  ~TReportTemplateEditor() override;

  // The template's text, as UTF-8.
  std::string Text() const;
  void SetText(const std::string& utf8);
  // The file that Save writes and that was last saved (in the custom folder).
  std::string SavePath() const;
  bool Saved() const { return FSaved; }

  // "" when saved, else the error (of the template, or of the write).
  std::string Save();
  // Loads the text as it stands, hands the report to SetUpReport, prepares it and shows it in the
  // preview; "" or the error (the last good preview stays).
  std::string Preview();
  // Registers the program's functions and sets the variables a run would set.
  std::function<void(TReport&)> SetUpReport;
  TReportPreview* PreviewControl() const { return FPreview; }
  QListWidget* TableList() const { return FTables; }
  QListWidget* FieldList() const { return FFields; }

 private:
  void ShowFields();

  std::string FFileName;
  std::string FSourceFolder;  // where the template's relative picture files are
  std::string FCustomFolder;
  TReportDEZIVAQueryBuilder* FLists;
  bool FSaved = false;
  QPlainTextEdit* FEdit = nullptr;
  QListWidget* FTables = nullptr;
  QListWidget* FFields = nullptr;
  QLabel* FStatus = nullptr;
  TReportPreview* FPreview = nullptr;
  std::unique_ptr<TReport> FReport;
};

}  // namespace tvreport
