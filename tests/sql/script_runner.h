/*
 * Turns script text into records and runs them one by one against an engine, comparing what comes
 * back as text. ParseScript cuts the text up, and TScriptRun::RunFile hands the records in order
 * to RunRecord, whose empty string means passed and whose non-empty string is the report. Query
 * values go through FormatValue and then SameValue, which allows a small difference for
 * floating-point and money columns. The current connection name is the state carried from record
 * to record, next to the sessions and the engine that TScriptDatabase holds. Sessions close before
 * the engine shuts down, and the folder is deleted after both.
 */
#pragma once
// The SQL script runner: reads script files and runs their records on a fresh database in a new
// temporary folder, reporting each failing record as "FILE:LINE: expected ..., got ...".
//
// A script is plain text: "#" lines are comments, records are separated by blank lines. Records:
//   statement ok                  the SQL prepares and executes
//   statement error [code]        it fails with that engine error (any without a code); an
//                                 optional line after "----" is the exact text (with or without
//                                 the "DEZIVA Engine Error # N " prefix) or "contains: fragment"
//   query <letters>               one type family per column (I R M T B D ?), then "----" and the
//                                 rows in order, values separated by one TAB
//   plan [live]                   the SQL runs with a plan (asking for a live result with "live");
//                                 after "----", lines that the plan's
//                                 lines (blank ones left out) hold in this order, each run of
//                                 them one after the other: "..." passes over any lines, and a
//                                 line ending in "..." matches a plan line that starts with it
//   restart                       closes and reopens the database
//   connection <name>             the following records run on that session ("main" first)
//
// Header-only, so that the program and the tests share it.

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/value_convert.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_file_registry.h"
#include "engine/storage/field_types.h"
#include "engine/storage/session.h"
#include "engine/storage/table_files.h"
#include "engine/storage/text_format.h"

namespace tvscript {

using namespace deziva;

// Line is the 1-based line of the header and is what a failure report points at. Sql leaves out
// "#" lines, while Expected keeps its lines as written.
struct TScriptRecord {
  int Line = 0;
  std::string Header;
  std::string Sql;
  bool HasExpected = false;
  std::vector<std::string> Expected;
};

// One index walks the lines and a blank line ends a record, so neither the SQL nor the expected
// part can hold an empty line. Text without records gives an empty vector.
inline std::vector<TScriptRecord> ParseScript(const std::string& text) {
  std::vector<TScriptRecord> records;
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  size_t i = 0;
  while (i < lines.size()) {
    // Skips blank lines and comments between records; "#" counts as a comment here only in the
    // first column.
    if (lines[i].empty() || lines[i][0] == '#') {
      ++i;
      continue;
    }
    TScriptRecord record;
    record.Line = int(i + 1);
    record.Header = lines[i++];
    std::vector<std::string> sql;
    while (i < lines.size() && !lines[i].empty() && lines[i] != "----") {
      // A comment inside the SQL is dropped but still counts as a line, so later records keep
      // their true line numbers.
      if (lines[i][0] != '#') sql.push_back(lines[i]);
      ++i;
    }
    for (size_t k = 0; k < sql.size(); ++k) record.Sql += (k ? "\n" : "") + sql[k];
    // From here to the blank line the text is data: a line starting with "#" is an expected row,
    // not a comment.
    if (i < lines.size() && lines[i] == "----") {
      record.HasExpected = true;
      ++i;
      while (i < lines.size() && !lines[i].empty()) record.Expected.push_back(lines[i++]);
    }
    records.push_back(std::move(record));
  }
  return records;
}

// Gives false when the file cannot be opened and then leaves records alone; otherwise it replaces
// their contents. Binary mode passes the bytes on without newline translation.
inline bool ReadRecords(const std::string& file, std::vector<TScriptRecord>& records) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  records = ParseScript(text.str());
  return true;
}

// Keeps empty parts, so n tabs give n + 1 values: "a\t\tb" gives "a", "" and "b", and an empty
// line gives one empty value.
inline std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    parts.push_back(line.substr(start, tab - start));
  parts.push_back(line.substr(start));
  return parts;
}

// The subtype decides in two cases: a float is M when it is money and R otherwise, and a blob is T
// when it is a memo and ? otherwise. BCD shares M with money.
inline char TypeFamily(uint8_t type, uint8_t subType) {
  switch (type) {
    case ftSmallInt:
    case ftInteger:
    case ftWord:
    case ftLargeInt:
      return 'I';
    case ftFloat:
      return subType == fstMoney ? 'M' : 'R';
    case ftBcd:
      return 'M';
    case ftString:
      return 'T';
    case ftBlob:
      return subType == fstMemo ? 'T' : '?';
    case ftBoolean:
      return 'B';
    case ftDate:
      return 'D';
    default:
      return '?';
  }
}

// Converts a copy in place and reads the double from its start. A failed conversion gives NaN,
// which fails the tolerance test in SameValue against whatever number was expected.
inline double AsFloat(const TExpToken& value) {
  std::vector<uint8_t> buffer(size_t(std::max<int32_t>(value.Size, 34)), 0);
  // Clamping to 0 matters because a negative Size cast to size_t would become a huge copy length.
  std::memcpy(buffer.data(), value.Value(), size_t(std::max<int32_t>(value.Size, 0)));
  if (value.DataType != ftFloat &&
      !ConvertFieldValue(buffer, {value.DataType, value.Size, value.Scale}, {ftFloat, 8, 0}))
    return std::nan("");
  double result = 0;
  std::memcpy(&result, buffer.data(), sizeof result);
  return result;
}

// Gives the text that SameValue compares and the failure report prints. NULL is settled first, so
// the branches below read real value bytes.
inline std::string FormatValue(TQueryResult& result, size_t column) {
  const TExpToken& value = result.Value(column);
  if (value.IsNull) return "NULL";
  switch (TypeFamily(value.DataType, value.SubType)) {
    case 'I': {
      int64_t n = 0;
      // Each width is read into its own type before widening, which keeps the sign: a small
      // integer of -2 stays -2, while the same two bytes in a word field read as 65534.
      if (value.DataType == ftSmallInt) {
        int16_t v;
        std::memcpy(&v, value.Value(), 2);
        n = v;
      } else if (value.DataType == ftWord) {
        uint16_t v;
        std::memcpy(&v, value.Value(), 2);
        n = v;
      } else if (value.DataType == ftInteger) {
        int32_t v;
        std::memcpy(&v, value.Value(), 4);
        n = v;
      } else {
        std::memcpy(&n, value.Value(), 8);
      }
      return std::to_string(n);
    }
    case 'R':
    case 'M': {
      std::ostringstream text;
      // 17 significant digits tell two different doubles apart, at the price of texts such as
      // 0.10000000000000001 for 0.1. SameValue therefore compares these families as numbers.
      text.precision(17);
      text << AsFloat(value);
      return text.str();
    }
    case 'B': {
      // The boolean is read as two bytes, and a nonzero value prints as True.
      uint16_t v = 0;
      std::memcpy(&v, value.Value(), 2);
      return v ? "True" : "False";
    }
    case 'D': {
      int32_t day = 0;
      std::memcpy(&day, value.Value(), 4);
      int y = 0, m = 0, d = 0;
      DecodeEngineDate(day, y, m, d);
      char text[32];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
      return text;
    }
    case 'T':
      return result.Text(column);
    default: {
      // Values of family "?" are shown through the engine's own conversion to a string. The buffer
      // is at least as large as the 513 given as the target size, and the text ends at its first
      // zero byte.
      std::vector<uint8_t> buffer(size_t(std::max<int32_t>(value.Size, 513)), 0);
      std::memcpy(buffer.data(), value.Value(), size_t(std::max<int32_t>(value.Size, 0)));
      if (!ConvertFieldValue(buffer, {value.DataType, value.Size, value.Scale}, {ftString, 513, 0}))
        return "?";
      return std::string(reinterpret_cast<const char*>(buffer.data()));
    }
  }
}

// Equal text passes at once, which covers NULL against NULL. Otherwise R and M values may differ
// by a billionth of the larger magnitude: 1.5 and 1.500001 differ by 0.000001, far above the
// roughly 0.0000000015 allowed, so they are unequal. The tolerance is relative, so an expected 0
// matches nothing but zero.
inline bool SameValue(char family, const std::string& expected, const std::string& got) {
  if (expected == got) return true;
  if ((family == 'R' || family == 'M') && expected != "NULL" && got != "NULL") {
    char* end = nullptr;
    const double a = std::strtod(expected.c_str(), &end);
    // The expected text must be a number to its last character; "1.5x" or an empty value does not
    // match.
    if (end == expected.c_str() || *end != '\0') return false;
    const double b = std::strtod(got.c_str(), nullptr);
    return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
  }
  return false;
}

// Rows 1 and 2 become "[1 / 2]", and an empty list becomes "no rows", so it cannot be mistaken for
// one empty row.
inline std::string JoinRows(const std::vector<std::string>& rows) {
  if (rows.empty()) return "no rows";
  std::string text;
  for (size_t i = 0; i < rows.size(); ++i) text += (i ? " / " : "") + rows[i];
  return "[" + text + "]";
}

// Owns the engine and the named sessions of one script run. The sessions depend on the
// environment, which is built from the registry and the engine, so they are the first to go.
class TScriptDatabase {
 public:
  explicit TScriptDatabase(const std::string& folder)
      : FFolder(folder),
        FRegistry(FEngine),
        FEnvironment(SessionEnvironmentOf(FEngine, FRegistry, EngineTableFiles(FEngine, FRegistry))) {}
  ~TScriptDatabase() {
    // Sessions are closed while the engine is still running. Exceptions from the shutdown are
    // swallowed, since one that left a destructor would end the program.
    CloseAll();
    try {
      if (FEngine.Active()) FEngine.Shutdown();
    } catch (const std::exception&) {
    }
  }

  // Opens a session the first time a name is asked for and returns the same directory afterwards.
  // Sessions of different names open the same folder, so they work on the same tables. The
  // reference holds until CloseAll.
  TDataDirectory& Connection(const std::string& name) {
    auto& entry = FConnections[name];
    if (!entry.Session) {
      entry.Session = std::make_unique<TDataSession>(FEnvironment);
      entry.Session->SetLockRetryCount(0);
      entry.Session->SetPrivateDir(FFolder);
      entry.Database = &entry.Session->OpenDirectory("Script", FFolder, false, false, false);
    }
    return *entry.Database;
  }
  // A close that throws does not keep the remaining sessions from being closed. The engine keeps
  // running, so a later Connection call simply opens a new session on the same files.
  void CloseAll() {
    for (auto& [name, entry] : FConnections) {
      try {
        if (entry.Database) entry.Session->CloseDirectory(entry.Database);
      } catch (const std::exception&) {
      }
    }
    FConnections.clear();
  }
  static TDataEngine& StartedEngine(TDataEngine& engine) {
    engine.LoadLocales();
    engine.Startup("");
    return engine;
  }

 private:
  // Database is not owned here: it comes from Session's OpenDirectory and is handed back through
  // the same session.
  struct TConnection {
    std::unique_ptr<TDataSession> Session;
    TDataDirectory* Database = nullptr;
  };
  std::string FFolder;
  TDataEngine FEngine;
  // Exists for its initializer. Members are built in declaration order, so the engine is started
  // after FEngine is constructed and before FRegistry and FEnvironment are built from it; moving
  // this line would change that order.
  bool FStarted = (StartedEngine(FEngine), true);
  TEngineFileRegistry FRegistry;
  TSessionEnvironment FEnvironment;
  std::map<std::string, TConnection> FConnections;
};

// The counts add up over several RunFile calls, so one object can total many files. The output
// stream is held by reference and must outlive the run.
class TScriptRun {
 public:
  explicit TScriptRun(std::ostream& out) : FOut(out) {}
  int Passed = 0;
  int Failed = 0;
  // Runs before the first record, on the main connection's database.
  std::function<void(TDataDirectory&)> Setup;

  // Gives the records a folder and a database of their own. A failing record is reported and
  // counted, and the next one still runs on whatever state it left.
  void RunFile(const std::string& file, const std::vector<TScriptRecord>& records) {
    std::string pattern = (std::filesystem::temp_directory_path() / "sqlscriptXXXXXX").string();
    // mkdtemp replaces the X characters in place, so from here on pattern holds the name of the
    // real folder.
    if (mkdtemp(pattern.data()) == nullptr) {
      FOut << file << ":0: expected a temporary folder, got none\n";
      ++Failed;
      return;
    }
    {
      // The enclosing block ends the database, and with it the sessions and the engine, before the
      // folder is removed below.
      TScriptDatabase database(pattern);
      // Passed to RunRecord by reference: a "connection" record changes it for the records that
      // follow.
      std::string connection = "main";
      if (Setup) Setup(database.Connection(connection));
      for (const TScriptRecord& record : records) {
        const std::string where = file + ":" + std::to_string(record.Line) + ": ";
        std::string failure;
        try {
          failure = RunRecord(database, connection, record);
        } catch (const std::exception& e) {
          // Catches what RunRecord lets through, such as an error while opening a connection or
          // reading rows, and turns it into a failure of this one record.
          failure = std::string("expected the record to run, got ") + e.what();
        }
        if (failure.empty()) {
          ++Passed;
        } else {
          ++Failed;
          FOut << where << failure << "\n";
        }
      }
    }
    // With an error code the removal reports trouble instead of throwing, so leftover files do not
    // change the result.
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
  }

 private:
  std::ostream& FOut;

  // "" when the plan's non-blank lines hold the expected runs in order (see "plan" above).
  static std::string MatchPlan(const std::vector<std::string>& expected, const std::string& text) {
    // First the plan text is split at CR LF and its empty lines are dropped, so the expected lines
    // need not show the plan's spacing.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; start <= text.size(); start = end + 2) {
      end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      if (end > start) lines.push_back(text.substr(start, end - start));
      if (end == text.size()) break;
    }
    const auto matches = [](const std::string& want, const std::string& line) {
      // The length test leaves a bare "..." out of this rule; it is handled in the loop below.
      // "Scan..." matches a line that begins with "Scan".
      const bool prefix = want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0;
      return prefix ? line.rfind(want.substr(0, want.size() - 3), 0) == 0 : line == want;
    };
    size_t at = 0;  // the first plan line a run may start at
    for (size_t e = 0; e < expected.size();) {
      if (expected[e] == "...") {
        ++e;
        continue;
      }
      // A run is the stretch of expected lines up to the next "..." or the end.
      size_t runEnd = e;
      while (runEnd < expected.size() && expected[runEnd] != "...") ++runEnd;
      bool found = false;
      // Takes the earliest place where the whole run fits, leaving as many lines as possible for
      // later runs. With the plan X, A, C, A, B, D and the expected A, B, "...", D, the run A, B
      // fails at index 1 and fits at 3, so at becomes 5 and D is found there. Lines before the
      // first run and after the last are not checked.
      for (size_t from = at; !found && from + (runEnd - e) <= lines.size(); ++from) {
        found = true;
        for (size_t k = e; found && k < runEnd; ++k) found = matches(expected[k], lines[from + k - e]);
        if (found) at = from + (runEnd - e);
      }
      if (!found)
        return "expected the plan to hold \"" + expected[e] + "\" and what follows it, got:\n" + text;
      e = runEnd;
    }
    return {};
  }

  // "" when the record passed, else what was expected and what came.
  std::string RunRecord(TScriptDatabase& database, std::string& connection, const TScriptRecord& record) {
    // Words missing from the header come out empty, which the branches below rely on.
    std::istringstream header(record.Header);
    std::string word, second;
    header >> word >> second;
    if (word == "restart") {
      // Closes the sessions of all names but reopens just the current one; the others come back
      // when a record next uses them.
      database.CloseAll();
      database.Connection(connection);
      return {};
    }
    if (word == "connection") {
      if (second.empty()) return "expected a connection name, got none";
      connection = second;
      database.Connection(connection);
      return {};
    }
    TDataDirectory& db = database.Connection(connection);
    if (word == "statement" && second == "ok") {
      try {
        TQueryStatement statement(db);
        statement.Prepare(record.Sql);
        statement.Execute();
      } catch (const EDEZIVAEngineError& e) {
        // Engine errors are reported here as the record's own result; other exceptions go on to
        // RunFile.
        return std::string("expected success, got ") + e.what();
      }
      return {};
    }
    if (word == "statement" && second == "error") {
      // Stays 0 when the header has no number, and 0 accepts whatever engine error comes. An error
      // from Prepare counts the same as one from Execute.
      int code = 0;
      header >> code;
      try {
        TQueryStatement statement(db);
        statement.Prepare(record.Sql);
        statement.Execute();
      } catch (const EDEZIVAEngineError& e) {
        if (code != 0 && e.ErrorCode() != code)
          return "expected error " + std::to_string(code) + ", got " + e.what();
        if (!record.Expected.empty()) {
          // Just the first expected line is compared.
          const std::string& want = record.Expected.front();
          const std::string text = e.what();
          const std::string prefix = "DEZIVA Engine Error # " + std::to_string(e.ErrorCode()) + " ";
          // Strips the prefix built from the actual code, so "SQL parsing error - ..." can be
          // written without "DEZIVA Engine Error # 11949 " before it. A "contains: " fragment is
          // searched in the full text instead.
          const std::string bare = text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
          const std::string contains = "contains: ";
          const bool ok = want.rfind(contains, 0) == 0
                              ? text.find(want.substr(contains.size())) != std::string::npos
                              : (want == text || want == bare);
          if (!ok) return "expected the error text \"" + want + "\", got \"" + text + "\"";
        }
        return {};
      }
      return "expected an error" + (code ? " " + std::to_string(code) : std::string()) + ", got success";
    }
    if (word == "plan") {
      TQueryStatement statement(db);
      // Set before Prepare, so that the request is in place for both preparing and executing.
      statement.RequestLive = second == "live";
      try {
        statement.Prepare(record.Sql);
        statement.Execute({}, true);
      } catch (const EDEZIVAEngineError& e) {
        return std::string("expected a plan, got ") + e.what();
      }
      // Without expected lines MatchPlan has nothing to look for, and the record passes once the
      // SQL has run.
      return MatchPlan(record.Expected, statement.PlanText());
    }
    if (word == "query") {
      const std::string& letters = second;
      TQueryStatement statement(db);
      try {
        statement.Prepare(record.Sql);
        statement.Execute();
      } catch (const EDEZIVAEngineError& e) {
        return std::string("expected rows, got ") + e.what();
      }
      TQueryResult* result = statement.Result();
      if (result == nullptr) return "expected a result, got none";
      std::string families;
      for (size_t c = 0; c < result->ColumnCount(); ++c)
        families += TypeFamily(result->ColumnType(c), result->ColumnSubType(c));
      // Checked before the rows are read. Past this point letters has exactly one character per
      // column, which makes letters[c] below a valid index.
      if (families != letters) return "expected columns " + letters + ", got " + families;
      std::vector<std::string> got;
      // The separate values are what is compared; the joined lines in got serve the report and the
      // row count.
      std::vector<std::vector<std::string>> gotValues;
      for (bool found = result->First(); found; found = result->Next()) {
        std::vector<std::string> row;
        for (size_t c = 0; c < result->ColumnCount(); ++c) row.push_back(FormatValue(*result, c));
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) line += (c ? "\t" : "") + row[c];
        got.push_back(line);
        gotValues.push_back(std::move(row));
      }
      // Row count first, then the number of values in a row, then the values. The flag stops both
      // loops at the first difference and keeps r within record.Expected.
      bool same = got.size() == record.Expected.size();
      for (size_t r = 0; same && r < got.size(); ++r) {
        const std::vector<std::string> want = SplitTabs(record.Expected[r]);
        same = want.size() == gotValues[r].size();
        for (size_t c = 0; same && c < want.size(); ++c)
          same = SameValue(letters[c], want[c], gotValues[r][c]);
      }
      if (!same) return "expected " + JoinRows(record.Expected) + ", got " + JoinRows(got);
      return {};
    }
    // Also reached by "statement" with a second word other than ok or error.
    return "expected a record header, got \"" + record.Header + "\"";
  }
};

}  // namespace tvscript
