// The statement model: construction, destruction in its fixed order, the small operations and the
// naming of result columns.

#include "engine/sql/data_query.h"

#include <algorithm>

#include "engine/cursor/cursor.h"
#include "engine/expr/expression_parser.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/session.h"
#include "platform/os/code_page.h"
#include "platform/os/collation.h"
#include "platform/os/locale_ids.h"

namespace deziva {

// ---- IQueryStatement defaults

void IQueryStatement::RaiseExecutionError(const std::string& message) {
  RaiseExecutionErrorDefault(DatabaseName(), message);
}

// Callable without going through an implementation's RaiseExecutionError, which lets TDataQuery
// fall back on it.
void IQueryStatement::RaiseExecutionErrorDefault(const std::string& databaseName,
                                                 const std::string& message) {
  TErrorNames names;
  names.DatabaseName = databaseName;
  names.Message = message;
  RaiseEngineError(DEZIVA_SQLEXEC, names);
}

// The engine decides when there is one. Without it, locale 0 is accepted as it is and any other
// must be installed on the platform.
bool IQueryStatement::IsValidLocaleId(uint32_t localeId) const {
  if (const TDataEngine* engine = EngineInstance()) return engine->IsValidLocaleId(localeId);
  return localeId == 0 || tvos::IsInstalledLocale(localeId);
}

// An engine whose locale list is empty is treated like no engine, and the platform's list answers.
// LocaleIdByName chooses its source by the same test, so the two look in the same place.
bool IQueryStatement::LocaleExists(const std::string& name) const {
  if (const TDataEngine* engine = EngineInstance(); engine && !engine->Locales().empty())
    return engine->LocaleExists(name);
  const auto list = tvos::SortedLocaleList();
  return std::any_of(list.begin(), list.end(),
                     [&](const tvos::TLocaleEntry& e) { return tvos::CompareShortText(e.Name, name) == 0; });
}

// On the platform's list an unknown name gives 0, which IsValidLocaleId accepts without an engine,
// so LocaleExists is the way to tell a missing locale.
uint32_t IQueryStatement::LocaleIdByName(const std::string& name) const {
  if (const TDataEngine* engine = EngineInstance(); engine && !engine->Locales().empty())
    return engine->LocaleIdByName(name);
  for (const tvos::TLocaleEntry& e : tvos::SortedLocaleList())
    if (tvos::CompareShortText(e.Name, name) == 0) return e.LocaleId;
  return 0;
}

// ---- elements

void TResultField::SetColumnName(std::string_view name) {
  if (ColumnName == name) return;
  ColumnName = name;
  // Only the first real name becomes the result name: setting A and then B leaves ResultName at A.
  // A star names no single column and gives none.
  if (ResultName.empty() && name != "*") ResultName = name;
}

// ---- TDataQuery

TDataQuery::TDataQuery(IQueryStatement& statement) : Statement(statement) {}

// Left to the language, members would go in reverse order of declaration, so they are released by
// hand here. A new member that holds a resource needs a deliberate place in this sequence.
TDataQuery::~TDataQuery() {
  // The order in which the parts let go of their resources: the tables before the result and
  // its database, the element lists, then the queries this one owns.
  ColumnNames.reset();
  TransactionTables.reset();
  StopWords.clear();
  SourceTables.clear();
  LastAutoIncTables.clear();
  TriedDrivers.clear();
  JoinExpressions.clear();
  // A shared cursor is merely forgotten here; the reset that follows destroys only an owned one.
  // Either way no pointer to a destroyed cursor is left.
  FResultCursor = nullptr;
  FOwnedResultCursor.reset();
  if (TargetDirectory) {
    if (TDataSession* session = Statement.Session()) {
      // A failing release must not escape a destructor; the session reports it on its own close.
      try {
        session->CloseDirectory(TargetDirectory);
      } catch (...) {
      }
    }
    TargetDirectory = nullptr;
  }
  ResultFields.clear();
  HiddenAggregates.clear();
  UpdateFields.clear();
  UpdateValues.clear();
  CreateFields.clear();
  CreateIndexes.clear();
  TextIndex.reset();
  FieldDescriptors.clear();
  IndexDescriptors.clear();
  TextIndexDescriptor.reset();
  OrderByFields.clear();
  GroupByFields.clear();
  Where.reset();
  Having.reset();
  ScanCondition.reset();
  DeferredCondition.reset();
  // Each owned query runs this same sequence in its own destructor, after the cursors and
  // expressions of this one are gone.
  SubQueries.clear();
  SetPartners.clear();
}

// Takes ownership and destroys a cursor owned before, so pointers to that earlier one must no
// longer be used.
void TDataQuery::SetResultCursor(std::unique_ptr<TDataCursor> cursor) {
  FOwnedResultCursor = std::move(cursor);
  FResultCursor = FOwnedResultCursor.get();
  SharedResultCursor = false;
}

// The owned cursor is destroyed first, so the argument must be a different one, and its owner must
// keep it alive while this query uses it. Null leaves the query with no result cursor and not
// marked as shared.
void TDataQuery::ShareResultCursor(TDataCursor* cursor) {
  FOwnedResultCursor.reset();
  FResultCursor = cursor;
  SharedResultCursor = cursor != nullptr;
}

// The returned reference stays valid when more queries are added, since the list holds pointers
// and its growth does not move the queries. ParseInsert parses through it.
TDataQuery& TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> query) {
  query->ParentQuery = this;
  SubQueries.push_back(std::move(query));
  return *SubQueries.back();
}

// The parent link set here is how a partner's ParseSelect learns that it belongs to an INSERT's
// source.
TDataQuery& TDataQuery::AddSetPartner(std::unique_ptr<TDataQuery> query) {
  query->ParentQuery = this;
  SetPartners.push_back(std::move(query));
  return *SetPartners.back();
}

// Null when no table has been read; the change statements dereference it unchecked, as their
// grammar reads the target first.
TSourceTable* TDataQuery::FirstSourceTable() const {
  return SourceTables.empty() ? nullptr : SourceTables.front().get();
}

// The hidden fields go behind the existing ones, so the positions of those do not shift. The
// emptied list makes a second call add nothing.
void TDataQuery::AppendHiddenAggregates() {
  for (auto& field : HiddenAggregates) ResultFields.push_back(std::move(field));
  HiddenAggregates.clear();
}

void TDataQuery::RaiseExecutionError(const std::string& message) const {
  Statement.RaiseExecutionError(message);
  // An implementation that returns breaks its contract; the error is raised here all the same.
  IQueryStatement::RaiseExecutionErrorDefault(Statement.DatabaseName(), message);
}

// ---- result names

namespace {

constexpr size_t MaxResultNameLength = 60;

constexpr const char* AggregatePrefix(uint8_t kind) {
  switch (kind) {
    case akSum:
      return "Sum Of ";
    case akRunSum:
      return "Running Sum Of ";
    case akMin:
      return "Min Of ";
    case akMax:
      return "Max Of ";
    case akAvg:
      return "Average Of ";
    case akStdDev:
      return "StdDev Of ";
    case akCount:
      return "Count Of ";
    default:
      return "";
  }
}

// Keeps the end of the text, not its start: abcdef with a count of 4 gives cdef. The count is in
// bytes.
std::string LastCharacters(std::string_view text, size_t count) {
  return std::string(text.size() > count ? text.substr(text.size() - count) : text);
}

}  // namespace

// An alias wins over the column name, and a column name over the generic text: Total summed gives
// "Sum Of Total", a count without a column "Count Of Expr". An overlong name loses its front,
// prefix first: "Running Sum Of " (15) with a 50-character column makes 65, so the first five
// characters go.
std::string TDataQuery::AggregateColumnName(std::string_view columnName, std::string_view alias,
                                            uint8_t kind) {
  if (!alias.empty()) return LastCharacters(alias, MaxResultNameLength);
  if (!columnName.empty())
    return LastCharacters(AggregatePrefix(kind) + std::string(columnName), MaxResultNameLength);
  if (kind == akNone) return "Expression";
  return std::string(AggregatePrefix(kind)) + "Expr";
}

// The base gives way to the suffix, so the number is never cut off: a 60-character base with
// number 12 keeps its last 57 characters and ends in _12, again 60 long.
std::string TDataQuery::SuffixColumnName(std::string_view base, int number) {
  const std::string suffix = "_" + std::to_string(number);
  const size_t room = MaxResultNameLength > suffix.size() ? MaxResultNameLength - suffix.size() : 0;
  return LastCharacters(base, room) + suffix;
}

namespace {

std::string UpperName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = char(tvos::CP1252Upper(uint8_t(c)));
  return upper;
}

}  // namespace

// Compares without regard to case but returns the name as spelled. Three columns called Name
// become Name, Name_1 and Name_2; RecordID becomes RecordID_1 at its first use.
std::string TDataQuery::TUniqueNames::Unique(std::string name) {
  // The record header's own names are never result names.
  const auto free = [this](const std::string& upper) {
    return upper != "RECORDID" && upper != "RECORDHASH" && !FTaken.contains(upper);
  };
  std::string upper = UpperName(name);
  if (free(upper)) {
    FTaken.insert(std::move(upper));
    return name;
  }
  // Numbers below the base's next one were taken when tried, and taken names stay taken.
  int& number = FNextNumber.try_emplace(upper, 1).first->second;
  for (;; ++number) {
    std::string candidate = SuffixColumnName(name, number);
    std::string candidateUpper = UpperName(candidate);
    // A numbered name may already be a column's real name: if Name_1 is taken, the second Name
    // becomes Name_2.
    if (!free(candidateUpper)) continue;
    // The return skips the loop's own increment, so the number moves on here and the next clash
    // starts past the one just used.
    ++number;
    FTaken.insert(std::move(candidateUpper));
    return candidate;
  }
}

// ---- parse errors at a saved position

void TDataQuery::RaiseAt(const std::string& message, int32_t line, int32_t column) const {
  const TExpressionParser& parser = Parser();
  TErrorNames names;
  names.DatabaseName = parser.DatabaseName;
  names.TableName = parser.TableName;
  names.Message = message.substr(0, 255);
  // The position is the caller's saved one, since the parser may have read on; the names and the
  // error code are the parser's present ones.
  names.Line = line;
  names.Column = column;
  RaiseEngineError(parser.ErrorCode, names);
}

// The context name stands last, so it is the first part lost when RaiseAt cuts the message to 255
// bytes.
void TDataQuery::RaiseExpectedAt(std::string_view what, std::string_view found, int32_t line,
                                 int32_t column) const {
  RaiseAt("Expected " + std::string(what) + " but instead found " + std::string(found) + " in " +
              Parser().ContextName,
          line, column);
}

}  // namespace deziva
