// TDataModuleReports: the templates on disk, the report list, running a report and its prompts.
// The functions templates call and the report actions are in data_module_reports_actions.cpp.

#include "data/data_module_reports.h"

#include <filesystem>

#include "data/data_module.h"
#include "data/database_lifecycle.h"
#include "data/dataset_helpers.h"
#include "data/exceptions.h"
#include "data/ini_helpers.h"
#include "data/new_database.h"
#include "data/report_prompts.h"
#include "data/settings_folders.h"
#include "data/shell_services.h"
#include "data/trace_log.h"
#include "data/user_settings.h"
#include "data/utilities.h"
#include "platform/dataset/formats.h"
#include "platform/dataset/text.h"

namespace tvdata {

namespace fs = std::filesystem;

namespace {

constexpr const char* KReportExtension = ".fr3";
constexpr const char* KVisibilitySection = "ReportVisibility";

TDataModuleReports* GInstalled = nullptr;

bool HasReportExtension(const std::string& fileName) {
  const std::string ext = fs::path(fileName).extension().string();
  return tvds::SameText(ext, KReportExtension);
}

// The file of that name in the folder, its case ignored; "" when there is none.
std::string FindIgnoringCase(const std::string& folder, const std::string& fileName) {
  // Errors go into the code instead of being thrown, so a missing folder ends the loop at once and
  // gives "". Trying the exact spelling first spares the scan; otherwise the first entry that
  // matches wins.
  std::error_code error;
  const fs::path exact = fs::path(folder) / fileName;
  if (fs::is_regular_file(exact, error)) return exact.string();
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (tvds::SameText(it->path().filename().string(), fileName) && it->is_regular_file(error))
      return it->path().string();
  }
  return "";
}

// The files of a folder with the report extension, in name order (the folder's own order is the
// file system's and not stable).
std::vector<fs::path> ScanReportFolder(const std::string& folder) {
  // A missing folder gives an empty list, not an exception. ExecuteReport creates the custom
  // folder only for ReportDesign, so it may not exist yet.
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && HasReportExtension(it->path().filename().string()))
      found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A file name for the attachment from the report's title, of letters, digits, blanks, "-", "_"
// and ".": some mail clients are handed the name inside a compose text where a quote or a comma
// would start a field of its own. It starts with neither "-" nor "." (an option, a hidden file).
std::string AttachmentName(const std::string& title) {
  std::string name;
  // Works byte by byte, so a character stored in two bytes becomes two underscores. "Rent:
  // May/June" ends as "Rent_ May_June.pdf".
  for (char c : title) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == ' ' || c == '-' || c == '_' || c == '.';
    name += safe ? c : '_';
  }
  if (!name.empty() && (name[0] == '-' || name[0] == '.')) name[0] = '_';
  if (name.empty() || name.find_first_not_of("_. ") == std::string::npos) name = "Report";
  return name + ".pdf";
}

// A filter that no row passes: what a prompt answered with nothing selected asks for.
std::string NoRowFilter(const std::string& field) {
  return "((" + field + " is null) and (" + field + " is not null))";
}

}  // namespace

TReportFolders DefaultReportFolders() {
  return {ProgramShareFolder() + "/SystemReports", AppDataFolder() + "CustomReports"};
}

TDataModuleReports::TDataModuleReports(TDataModuleData& data, TReportPlatform& platform,
                                       TReportFolders folders, tvini::TIniFile& settings)
    : FData(data), FPlatform(platform), FFolders(std::move(folders)), FSettings(settings) {
  // Done before a report is made, so that templates loaded later have the primary database as
  // their default. WireActions comes last because its handlers capture this object and use its
  // members.
  FPlatform.SetDefaultDatabase(&FData.DbPrimary());
  WireActions();
}

TDataModuleReports::~TDataModuleReports() {
  // Keeps ReportsModule from returning a dead object; another instance installed meanwhile stays
  // in place.
  if (GInstalled == this) GInstalled = nullptr;
}

// ---- finding templates

std::string TDataModuleReports::EnsureReportExtension(const std::string& name) {
  // "Rent" becomes "Rent.fr3"; a name that has an extension, whichever it is, stays as it is.
  return fs::path(name).has_extension() ? name : name + KReportExtension;
}

// The custom folder is searched first, so a user's changed copy hides the system template of the
// same name. When neither folder has the file, the result is the path it would have in the system
// folder, and the callers test whether that exists.
std::string TDataModuleReports::LookUp(const std::string& prefix, const std::string& name) {
  const std::string fileName = EnsureReportExtension(prefix + name);
  const std::string custom = FindIgnoringCase(FFolders.Custom, fileName);
  if (!custom.empty()) return custom;
  const std::string system = FindIgnoringCase(FFolders.System, fileName);
  return system.empty() ? FFolders.System + "/" + fileName : system;
}

std::string TDataModuleReports::FindReportFile(const std::string& name) {
  // A name with a slash is a path the caller has chosen: neither the folders nor the sales-tax
  // form are tried for it.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
    return EnsureReportExtension(name);
  // The sales-tax form is sought in both folders before the plain name, so a system "ST_Rent.fr3"
  // is preferred to a custom "Rent.fr3". LookUp returns a path even when it finds nothing, hence
  // the test on disk.
  if (FData.Lifecycle().SalesTaxUsed()) {
    const std::string taxed = LookUp("ST_", name);
    std::error_code error;
    if (fs::exists(taxed, error)) return taxed;
  }
  return LookUp("", name);
}

void TDataModuleReports::LoadReportTemplate(TReportDocument& report, const std::string& name) {
  const std::string path = FindReportFile(name);
  std::error_code error;
  if (!fs::is_regular_file(path, error)) throw ENonLoggedException("Couldn't find report \"" + name + "\"");
  report.LoadFromFile(path);
}

// ---- the report list

void TDataModuleReports::BuildReportList(bool force) {
  // The list is kept until a forced rebuild, so templates added meanwhile do not appear before
  // one. An empty list is scanned again at each call.
  if (!FReportList.empty() && !force) return;
  FReportList.clear();
  for (const std::string* folder : {&FFolders.Custom, &FFolders.System}) {
    for (const fs::path& file : ScanReportFolder(*folder)) {
      const std::string name = file.stem().string();
      if (IndexOfReport(name) >= 0) continue;  // a custom template of that name came first
      std::string categories;
      try {
        categories = ReadReportCategories(file.string());
      } catch (const std::exception&) {
        ShowWarningFmt("Error loading report \"%s\"", file.string().c_str());
        continue;
      }
      // The description lines "Reports" and "Contact" come back as "Reports,Contact," and are
      // stored as ",REPORTS,CONTACT,,". Each line is thus followed by a comma, which
      // ReportInCategory relies on.
      FReportList.push_back({name, "," + tvds::UpperCase1252(categories) + ",", file.string()});
    }
  }
}

// The order is custom templates by name, then the system templates they do not hide, so the result
// is not sorted as a whole.
std::vector<std::string> TDataModuleReports::GetReportNames(const std::string& category, bool includeHidden) {
  BuildReportList(false);
  std::vector<std::string> names;
  for (int i = 0; i < ReportCount(); ++i) {
    const std::string& name = FReportList[static_cast<size_t>(i)].Name;
    // An "ST_" template is the sales-tax form of the report of its plain name, which running that
    // name already finds: the list shows the report once.
    if (name.size() > 3 && tvds::SameText(name.substr(0, 3), "ST_") && IndexOfReport(name.substr(3)) >= 0)
      continue;
    if (ReportInCategory(i, category) && (includeHidden || IsReportVisible(name))) names.push_back(name);
  }
  return names;
}

bool TDataModuleReports::ReportInCategory(int index, const std::string& category) const {
  if (index < 0 || index >= ReportCount()) return false;
  // "Reports" is looked up as "REPORTS,". An empty category becomes ",", which each stored text
  // contains, so it matches the whole list.
  return FReportList[static_cast<size_t>(index)].Categories.find(tvds::UpperCase1252(category) + ",") !=
         std::string::npos;
}

int TDataModuleReports::IndexOfReport(const std::string& name) const {
  for (size_t i = 0; i < FReportList.size(); ++i)
    if (tvds::SameText(FReportList[i].Name, name)) return static_cast<int>(i);
  return -1;
}

bool TDataModuleReports::IsReportVisible(const std::string& name) {
  // A report without an entry counts as visible, so new templates show up without any setting.
  return IniReadBoolDef(FSettings, KVisibilitySection, name, true);
}

void TDataModuleReports::SetReportVisible(const std::string& name, bool visible) {
  if (name.empty()) return;
  IniWriteBool(FSettings, KVisibilitySection, name, visible);
}

std::string TDataModuleReports::ReadReportCategories(const std::string& path) {
  // A report of its own, so that reading the list leaves the run's report and its query alone.
  std::unique_ptr<TReportDocument> report = FPlatform.NewReport();
  report->LoadFromFile(path);
  std::string text;
  // Each line ends in a line break, which the list turns into ",".
  for (const std::string& line : report->Description()) text += line + ",";
  return text;
}

bool TDataModuleReports::ReportQueryMentions(const std::string& word) const {
  // The word is sought in the raw SQL text and also counts inside a longer name. Without a report
  // or a query the answer is false, so AskPrompts has no question for that word.
  if (!FCurrentReport) return false;
  dezivadb::TDEZIVAQuery* query = FCurrentReport->FirstQuery();
  if (!query) return false;
  return tvds::UpperCase1252(query->SQL()).find(tvds::UpperCase1252(word)) != std::string::npos;
}

std::string TDataModuleReports::AndFilters(const std::string& a, const std::string& b) {
  // The parentheses keep an OR inside either part from mixing with the AND: "A or B" and "C" give
  // "(A or B) AND (C)". Two empty filters give "".
  if (!a.empty() && !b.empty()) return "(" + a + ") AND (" + b + ")";
  return a.empty() ? b : a;
}

std::string TDataModuleReports::QuotedVariable(const std::string& text) {
  // For example, O'Brien becomes 'O''Brien', and an empty text becomes a pair of quotes, which is
  // still a valid expression.
  std::string quoted = "'";
  for (char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

void TDataModuleReports::SetHeaderDetails(TReportDocument& report, const std::string& text,
                                          const std::string& extra) {
  // A caller that has only the extra text passes it as the main text, as ExecuteReport does;
  // otherwise the header would start with a comma.
  report.SetVariable("HeaderDetails", QuotedVariable(extra.empty() ? text : text + ", " + extra));
}

void TDataModuleReports::SetHeaderPeriod(TReportDocument& report, const std::string& extra,
                                         tvds::TDateTime start, tvds::TDateTime end) {
  SetHeaderDetails(report, "Period " + tvds::ShortDateText(start) + " - " + tvds::ShortDateText(end), extra);
}

// ---- running

void TDataModuleReports::RunReport(const std::string& name, const std::string& title,
                                   const std::string& filter, int destination, int options, int32_t currentId,
                                   const std::string& headerExtra) {
  FPlatform.ClearFirstQuery();
  // The previous run's report goes first: its queries leave the slot to this one's.
  FCurrentReport.reset();
  // The pointer refers to a query of the report just released. If it were kept, a new query at the
  // same address would pass for the old one, and the filter dialog would be told that its fields
  // had not changed.
  FFilterQuery = nullptr;
  FCurrentReport = FPlatform.NewReport();
  // UserFunction answers for all the functions, so each handler keeps a copy of its function's
  // name to tell it which one was called.
  for (const TScriptFunctionDef& function : ScriptFunctions()) {
    FCurrentReport->RegisterFunction(
        function.Name, function.ArgCount,
        [this, name = function.Name](const std::vector<TReportScriptValue>& args) {
          return UserFunction(name, args);
        });
  }
  LoadReportTemplate(*FCurrentReport, name);
  ExecuteReport(*FCurrentReport, title.empty() ? name : title, filter, destination, options, currentId,
                headerExtra);
}

// Asks only for what the template uses, judged mostly by words in its SQL, and joins the answers
// to the filter with AND. False means the user cancelled, and the caller then drops the whole run.
bool TDataModuleReports::AskPrompts(TReportDocument& report, std::string& filter,
                                    const std::string& headerExtra) {
  TUserSettings& settings = FData.Services().Settings;
  TShellServices& shell = FData.Services().Shell;
  const bool mentionsPiDate = ReportQueryMentions("PiDate");
  // A template can ask for a period without filtering on PiDate: a PiDateStart variable that is
  // neither empty nor "null" is enough. The period then goes into the variables and the header,
  // and the filter is left alone.
  const std::string periodVariable = report.Variable("PiDateStart");
  const bool periodVariableSet = !periodVariable.empty() && !tvds::SameText(periodVariable, "null");
  auto setPeriod = [&](tvds::TDateTime start, tvds::TDateTime end) {
    report.SetVariable("PiDateStart", QuotedVariable(tvds::ShortDateText(start)));
    report.SetVariable("PiDateEnd", QuotedVariable(tvds::ShortDateText(end)));
    SetHeaderPeriod(report, headerExtra, start, end);
  };
  if ((mentionsPiDate || periodVariableSet) && filter.find("IncomeId") == std::string::npos) {
    tvds::TDateTime start = settings.GetFinancialYear();
    tvds::TDateTime end = IncYear(start, 1);
    if (!SelectPeriod(shell, start, end)) return false;
    if (mentionsPiDate) filter = AndFilters(filter, tvdata::DateRangeFilter("PiDate", start, end));
    setPeriod(start, end);
  }
  if (ReportQueryMentions("InclusiveDate")) {
    tvds::TDateTime start = settings.GetFinancialYear();
    // Here the end is the last day inside the period, while for PiDate it starts as the day after.
    // With a financial year starting on 1 April 2023 the user is offered 31 March 2024, and the +
    // 1 hands DateRangeFilter 1 April 2024, the same end as for PiDate.
    tvds::TDateTime end = IncYear(start, 1) - 1;
    if (!SelectPeriod(shell, start, end)) return false;
    filter = AndFilters(filter, tvdata::DateRangeFilter("InclusiveDate", start, end + 1));
    setPeriod(start, end);
  }
  // Word is both the text sought in the SQL and the field that the answer filters on.
  struct TCategoryPrompt {
    const char* Word;
    int Type, AltType;
    bool Codes;
  };
  static const TCategoryPrompt prompts[] = {{"MoneyCategoryId", 2, 3, true},
                                            {"ExpenseCategoryId", 3, 3, true},
                                            {"IncomeCategoryId", 2, 2, true},
                                            {"LogCategory", 8, 8, false}};
  // Nothing selected gives a filter that no row passes, while an empty Result adds no condition. A
  // Result of 3,7 for MoneyCategoryId gives "MoneyCategoryId in (3,7)".
  auto addSelection = [&](const char* field, const TRowSelection& selection) {
    if (selection.NothingSelected)
      filter = AndFilters(filter, NoRowFilter(field));
    else if (!selection.Result.empty())
      filter = AndFilters(filter, std::string(field) + " in (" + selection.Result + ")");
  };
  for (const TCategoryPrompt& prompt : prompts) {
    if (!ReportQueryMentions(prompt.Word)) continue;
    const TRowSelection selection = SelectCategories(FData, prompt.Type, prompt.AltType, prompt.Codes);
    if (!selection.Ok) return false;
    addSelection(prompt.Word, selection);
  }
  if (ReportQueryMentions("UnitFilter") && filter.find("TenantId") == std::string::npos) {
    const TRowSelection selection = SelectUnits(FData);
    if (!selection.Ok) return false;
    addSelection("UnitFilter", selection);
  }
  return true;
}

void TDataModuleReports::ExecuteReport(TReportDocument& report, const std::string& title, std::string filter,
                                       int destination, int options, int32_t currentId,
                                       const std::string& headerExtra) {
  FEmailTenants = (options & ReportNoTenantCopy) == 0;
  // Set before the prompts, so that the extra text is there even when no period is asked for; a
  // period prompt writes the header again with the period in front.
  SetHeaderDetails(report, headerExtra, "");
  report.SetVariable("CurrentId", std::to_string(currentId));
  if (!title.empty()) report.SetVariable("REPORTNAME", QuotedVariable(title));
  if (destination != ReportDesign && destination != ReportLoadOnly && (options & ReportNoPrompts) == 0) {
    if (!AskPrompts(report, filter, headerExtra)) return;
  }
  // The empty text comes first, so that the variable is a valid expression even without a filter
  // or a query. The query's own filter has to be in place before HasRows is asked, or the check
  // would not be about the rows of this run.
  report.SetVariable("Filter", QuotedVariable(""));
  if (dezivadb::TDEZIVAQuery* query = report.FirstQuery(); query && !filter.empty()) {
    query->SetFilterText(filter);
    query->SetFiltered(true);
    report.SetVariable("Filter", QuotedVariable(filter));
  }
  // A report whose rows are all filtered away would show or print a blank page.
  const bool output =
      destination == ReportPreview || destination == ReportPrint || destination == ReportEmail;
  if (output && !report.HasRows()) {
    FData.Services().Shell.ShowMessage(TMessageKind::Information,
                                       "There is nothing to print for " + title + ".");
    return;
  }
  // Taken after the prompts and the row check, so the time the user needs to answer is not
  // counted.
  const auto started = std::chrono::steady_clock::now();
  auto secondsTaken = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  switch (destination) {
    case ReportPreview:
      // The preview can call back for the filter dialog, so this module has to live as long as the
      // preview does.
      report.Preview([this] { FilterPreviewedReport(); });
      break;
    case ReportPrint:
      report.Print();
      // The seconds are turned into a fraction of a day: 43.2 / 86400 is 0.0005.
      LogElapsedFmt(secondsTaken() / 86400.0, "Report printed,%s,", title.c_str());
      break;
    case ReportDesign: {
      std::error_code error;
      fs::create_directories(FFolders.Custom, error);
      report.Edit(FFolders.Custom);
      break;
    }
    case ReportLoadOnly:
      break;
    case ReportTimed: {
      const double seconds = report.TimedPreparation();
      LogElapsedFmt(seconds / 86400.0, "Report printed,%s,", title.c_str());
      ShowWarningFmt("Report took %f seconds", seconds);
      break;
    }
    case ReportEmail:
      EmailReport(report, title);
      break;
    default:
      throw ENonLoggedException("Unknown print destination: " + std::to_string(destination));
  }
}

void TDataModuleReports::EmailReport(TReportDocument& report, const std::string& title) {
  // The private temporary folder goes with the process, so the attachment leaves nothing behind.
  const std::string path = TempFolder() + AttachmentName(title);
  report.ExportPdf(path);
  FData.SendMail("", title, "", {path}, FEmailTenants);
}

std::string TDataModuleReports::FilterDialogEncodeDateTime(tvds::TDateTime date) {
  return TDataModuleData::SqlDateText(false, date);
}

bool TDataModuleReports::ShowQueryFilterDialog(dezivadb::TDEZIVAQuery* query) {
  if (!query) return false;
  TFilterDialogParams params;
  params.Filter = query->Filter();
  // True when the dialog was last bound to another query. The pointer is updated before the dialog
  // opens, so a cancelled dialog counts as bound too.
  params.FieldsChanged = query != FFilterQuery;
  params.EncodeDateTime = &FilterDialogEncodeDateTime;
  FFilterQuery = query;
  if (!FData.Services().Shell.ShowQueryFilterDialog(*query, params)) return false;
  // Cancelling never gets here, so it leaves the query's filter as it was. Confirming an empty
  // text switches the filtering off.
  query->SetFilterText(params.Filter);
  query->SetFiltered(!params.Filter.empty());
  return true;
}

void TDataModuleReports::FilterPreviewedReport() {
  if (!FCurrentReport) return;
  dezivadb::TDEZIVAQuery* query = FCurrentReport->FirstQuery();
  if (!query) return;
  if (!query->Active()) query->Open();
  if (ShowQueryFilterDialog(query)) FCurrentReport->RefreshPreview();
}

// ---- the program's instance

TDataModuleReports& ReportsModule() {
  // Tested at each call, so an instance installed later takes over even when the static one
  // already exists. The static one is made only when a call finds nothing installed.
  if (GInstalled) return *GInstalled;
  static TDataModuleReports instance(DataModuleData(), ReportPlatform(), DefaultReportFolders(),
                                     AppIniFile());
  return instance;
}

void SetReportsModule(TDataModuleReports* instance) {
  // The caller keeps ownership; nullptr brings the static instance back.
  GInstalled = instance;
}

}  // namespace tvdata
