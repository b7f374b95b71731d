#pragma once
// TDataModuleReports: the report templates on disk, the list of available reports with their
// categories and the user's hidden ones, running a report by name (variables, prompts, the record
// filter on the template's first query, the destination), the functions templates may call, and
// the report actions of the menus.
//
// Folders: the system templates in the program's share folder under "SystemReports", the user's
// own and changed ones in the settings folder under "CustomReports" (searched first). A template
// is a ".fr3" file; the report name is the file name without it, and "ST_" + name is the sales-tax
// variant. File names are matched ignoring case.
//
// Uses (must outlive it): the data module (its settings, clock, shell services, sales tax and
// DbPrimary), the report platform and the settings file ("ReportVisibility", one boolean per
// report name). Raises ENonLoggedException "Couldn't find report \"%s\"" for a missing template and
// "Unknown print destination: %d" for a destination it does not know; a cancelled prompt ends a run
// silently; the platform's and the engine's errors pass on. GUI thread only; not copyable.

#include <memory>
#include <string>
#include <vector>

#include "data/data_action.h"
#include "data/report_platform.h"
#include "platform/dataset/dates.h"
#include "platform/ini/ini_file.h"

namespace tvdata {

class TDataModuleData;

struct TReportDef {
  std::string Name;
  std::string Categories;  // "," + the description lines upper-cased, each followed by ","
  std::string FileName;
};

struct TReportFolders {
  std::string System;  // no trailing "/"
  std::string Custom;
};
// The program's share folder (ProgramShareFolder) + "SystemReports", the settings folder +
// "CustomReports".
TReportFolders DefaultReportFolders();

// What RunReport's options hold.
enum TReportOption : int { ReportNoPrompts = 1, ReportNoTenantCopy = 2 };

// The destinations of a run.
enum TReportDestination : int {
  ReportPreview = 0,
  ReportPrint = 1,
  ReportDesign = 2,
  ReportLoadOnly = 3,
  ReportTimed = 4,
  ReportEmail = 5
};

class TDataModuleReports {
 public:
  TDataModuleReports(TDataModuleData& data, TReportPlatform& platform, TReportFolders folders,
                     tvini::TIniFile& settings);
  ~TDataModuleReports();
  TDataModuleReports(const TDataModuleReports&) = delete;
  TDataModuleReports& operator=(const TDataModuleReports&) = delete;

  const TReportFolders& Folders() const { return FFolders; }

  // ---- running
  // `options` of TReportOption; `currentId` goes to the variable "CurrentId", `headerExtra` to
  // "HeaderDetails". The name may be a path (the designer's "Edit Report").
  void RunReport(const std::string& name, const std::string& title, const std::string& filter,
                 int destination, int options = 0, int32_t currentId = 0,
                 const std::string& headerExtra = "");
  void ExecuteReport(TReportDocument& report, const std::string& title, std::string filter, int destination,
                     int options, int32_t currentId, const std::string& headerExtra);
  void LoadReportTemplate(TReportDocument& report, const std::string& name);
  std::string FindReportFile(const std::string& name);
  static std::string EnsureReportExtension(const std::string& name);
  // The run's report (nullptr before the first run); stays loaded until the next run.
  TReportDocument* CurrentReport() const { return FCurrentReport.get(); }
  bool EmailTenants() const { return FEmailTenants; }

  // The filter dialog over the first query of the report shown, then the report again.
  void FilterPreviewedReport();
  bool ShowQueryFilterDialog(dezivadb::TDEZIVAQuery* query);
  // How the filter dialog writes dates: year-month-day without quotes.
  static std::string FilterDialogEncodeDateTime(tvds::TDateTime date);

  // ---- the report list
  void BuildReportList(bool force);
  const std::vector<TReportDef>& ReportList() const { return FReportList; }
  int ReportCount() const { return static_cast<int>(FReportList.size()); }
  // In list order: the reports of the category ("" every one) that are visible, or all of them;
  // an "ST_" name whose plain name is listed is left out (its sales-tax form, run by that name).
  std::vector<std::string> GetReportNames(const std::string& category, bool includeHidden);
  bool ReportInCategory(int index, const std::string& category) const;
  // -1 when absent; names compare ignoring case.
  int IndexOfReport(const std::string& name) const;
  bool IsReportVisible(const std::string& name);
  void SetReportVisible(const std::string& name, bool visible);
  // The template's description lines joined by ","; raises when it does not load.
  std::string ReadReportCategories(const std::string& path);
  // Whether the SQL of the current report's first query holds the word (ignoring case).
  bool ReportQueryMentions(const std::string& word) const;
  static std::string AndFilters(const std::string& a, const std::string& b);
  // An expression text: the text between single quotes, inner ones doubled.
  static std::string QuotedVariable(const std::string& text);
  void SetHeaderDetails(TReportDocument& report, const std::string& text, const std::string& extra);
  void SetHeaderPeriod(TReportDocument& report, const std::string& extra, tvds::TDateTime start,
                       tvds::TDateTime end);

  // ---- the functions templates call
  struct TScriptFunctionDef {
    std::string Declaration;  // "function PadNonNull(AString, APrefix, ASuffix: string): string"
    std::string Name;
    int ArgCount = 0;
  };
  // The 24 functions, in the order they are registered.
  static const std::vector<TScriptFunctionDef>& ScriptFunctions();
  // The answer of a function by name (ignoring case); ENonLoggedException for an unknown name.
  TReportScriptValue UserFunction(const std::string& name, const std::vector<TReportScriptValue>& args);
  static std::string PadNonNull(const std::string& text, const std::string& prefix,
                                const std::string& suffix);
  double RunningTotalValue = 0;

  // ---- actions
  const std::vector<std::unique_ptr<TDataAction>>& Actions() const { return FActions; }
  TDataAction* Action(const std::string& name) const;
  // Visibility of the report actions from the hidden reports.
  void ActionList1Update();
  // The report that a report action runs, "" for another action.
  static std::string ActionReportName(const std::string& action);

 private:
  std::string LookUp(const std::string& prefix, const std::string& name);
  bool AskPrompts(TReportDocument& report, std::string& filter, const std::string& headerExtra);
  void EmailReport(TReportDocument& report, const std::string& title);
  void WireActions();
  void RunFromAction(const std::string& action);

  TDataModuleData& FData;
  TReportPlatform& FPlatform;
  TReportFolders FFolders;
  tvini::TIniFile& FSettings;
  std::vector<TReportDef> FReportList;
  std::unique_ptr<TReportDocument> FCurrentReport;
  dezivadb::TDEZIVAQuery* FFilterQuery = nullptr;  // the query the filter dialog was last bound to
  bool FEmailTenants = true;
  std::vector<std::unique_ptr<TDataAction>> FActions;
};

// The program's instance: the installed one, else one made on first use over DataModuleData(),
// ReportPlatform(), the default folders and the settings file.
TDataModuleReports& ReportsModule();
void SetReportsModule(TDataModuleReports* instance);

}  // namespace tvdata
