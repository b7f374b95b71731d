/*
 * Drives a cursor's text import and export through real files in the fixture's directory, and
 * checks record counts, stored values and reported errors. The usual path is to create a table,
 * open a cursor on it, write a text file, fill in a TDelimitedTextOptions, call ImportTable and
 * read the rows back through the same cursor. Values are matched to fields by position when the
 * test gives the field list; with Headers on and the list empty, the file's first line names the
 * fields. A refused line ends the import with an error, and the tests expect the records appended
 * before it to stay in the table.
 */
#include "engine/cursor/table_import_export.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/text_format.h"
#include "tests/support/all_types_table.h"
#include "tests/support/cursor_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

using namespace deziva;
using tvtest::ErrorOf;

namespace {

// T(Name string 20, Amount integer, Day date, Memo memo), RecordID primary, ByAmount.
tvtest::TTableSpec SmallSpec() {
  tvtest::TTableSpec spec;
  spec.Fields = {
      {"Name", ftString, 20}, {"Amount", ftInteger}, {"Day", ftDate}, {"Memo", ftBlob, 0, fstMemo}};
  spec.Secondary = {{"ByAmount", {"Amount"}}};
  return spec;
}

class TableImportExportTest : public tvtest::TCursorTest {
 protected:
  std::string File(const std::string& name) const { return Db.Path() + "/" + name; }
  void Write(const std::string& name, const std::string& text) const {
    // Binary mode keeps CR and LF exactly as the test spells them. The temporary stream closes at
    // the end of this statement, so the file is complete before an import opens it.
    std::ofstream(File(name), std::ios::binary) << text;
  }
  std::string Read(const std::string& name) const { return tvtest::ReadFileText(File(name)); }
  // Options over every field of the cursor, in its order.
  static TDelimitedTextOptions AllFields(TDataCursor& cursor, const std::string& file) {
    TDelimitedTextOptions options;
    options.FileName = file;
    // Field numbers start at 1, so the loop runs up to and including FieldCount().
    for (int32_t i = 1; i <= cursor.FieldCount(); ++i)
      options.Fields.emplace_back(cursor.FieldDefByNumber(i));
    return options;
  }
  // Name and Amount of every record, as "name/amount" ("-" for null).
  static std::vector<std::string> Rows(TDataCursor& cursor) {
    std::vector<std::string> rows;
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    // One buffer is reused for all records, and a nonzero result ends the loop. Rows come in the
    // order of the active index and within an active range, so callers choose the index first.
    while (cursor.GetNextRecord(record) == 0) {
      const auto name = tvtest::GetString(cursor, record, "Name");
      const auto amount = tvtest::GetInteger(cursor, record, "Amount");
      rows.push_back((name ? *name : "-") + "/" + (amount ? std::to_string(*amount) : "-"));
    }
    return rows;
  }
};

TEST_F(TableImportExportTest, ExportThenImportGivesBackEveryValue) {
  struct TCase {
    char Delimiter;
    char Separator;
    std::string DateFormat, TimeFormat;
    bool Headers;
  };
  // The second case pairs a decimal comma with a semicolon delimiter, so that a decimal number is
  // not cut in two. The cases also vary the order of day, month and year, and whether a header
  // line is written.
  const TCase cases[] = {{',', '.', "yyyy-mm-dd", "hh:mm:ss.zzz", true},
                         {';', ',', "dd/mm/yyyy", "hh:mm:ss.zzz", false},
                         {'\t', '.', "m/d/yyyy", "hh:mm:ss.zzz", true}};
  Db.CreateTable("A", tvtest::AllTypesSpec());
  auto source = Db.OpenCursor("A");
  tvtest::FillAllTypes(*source, 24, false);
  int n = 0;
  for (const TCase& c : cases) {
    const std::string target = "B" + std::to_string(++n);
    Db.CreateTable(target, tvtest::AllTypesSpec());
    auto copy = Db.OpenCursor(target);
    TDelimitedTextOptions options = AllFields(*source, File(target + ".txt"));
    options.Delimiter = c.Delimiter;
    options.DecimalSeparator = c.Separator;
    options.DateFormat = c.DateFormat;
    options.TimeFormat = c.TimeFormat;
    options.Headers = c.Headers;
    EXPECT_EQ(source->ExportTable(options), 24);
    // With a header the import has to find the fields from the names the export wrote. Without one
    // the same list stays in place and gives the column order.
    if (c.Headers) options.Fields.clear();
    EXPECT_EQ(copy->ImportTable(options), 24) << c.Delimiter;
    EXPECT_EQ(tvtest::DumpTable(*copy), tvtest::DumpTable(*source)) << c.Delimiter;
  }
  // The quote and line-break strings went out quoted and doubled.
  const std::string text = Read("B1.txt");
  EXPECT_EQ(text.substr(0, 5), "Id,S,");
  EXPECT_NE(text.find("\"a\"\"b\""), std::string::npos);
  EXPECT_NE(text.find("\"line\r\nbreak\""), std::string::npos);
  EXPECT_NE(text.find(",,,"), std::string::npos);  // null values and BLOBs are empty
}

TEST_F(TableImportExportTest, LinesOfAFile) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> Rows;
  };
  // In the short-line case "a" leaves Amount null, giving "a/-", and ",5" leaves Name null, giving
  // "-/5". In the quotes case blanks before a value are dropped, either quote character may
  // enclose it, and a doubled one inside stands for one: 'it''s' becomes it's.
  const TCase cases[] = {
      {"last line without a line end", "a,1\r\nb,2", {"a/1", "b/2"}},
      {"empty lines add nothing", "\r\na,1\r\n\r\n\nb,2\r\n", {"a/1", "b/2"}},
      {"a short line keeps the defaults", "a\r\n,5\r\n", {"a/-", "-/5"}},
      {"LF-only lines", "a,1\nb,2\nc,3", {"a/1", "b/2", "c/3"}},
      {"quotes and blanks", "  'it''s',  7\r\n\"x, \"\"y\"\"\",8\r\n", {"it's/7", "x, \"y\"/8"}},
      {"a quoted line break", "\"two\r\nlines\",1\r\n\"lf\nonly\",2\n", {"two\r\nlines/1", "lf\nonly/2"}},
      {"an empty file", "", {}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    // A new table per case keeps the records of one case out of the next one's rows, while in.txt
    // is simply overwritten.
    const std::string table = "T" + std::to_string(++n);
    Db.CreateTable(table, SmallSpec());
    auto cursor = Db.OpenCursor(table);
    Write("in.txt", c.Text);
    TDelimitedTextOptions options;
    options.FileName = File("in.txt");
    options.Fields = {cursor->FieldDefByName("Name"), cursor->FieldDefByName("Amount")};
    EXPECT_EQ(cursor->ImportTable(options), int32_t(c.Rows.size())) << c.Name;
    cursor->SetIndexName("ByAmount");
    // Goes back to the primary index, on RecordID, so that rows are read in the order they were
    // appended, which is how the expected lists are written.
    cursor->SetIndexNumber(0);
    EXPECT_EQ(Rows(*cursor), c.Rows) << c.Name;
  }
}

TEST_F(TableImportExportTest, RefusedLinesNameTheirLineAndColumn) {
  // Code 0 means the import must succeed. Message, Line and Column are compared for
  // DEZIVA_IMPORTERROR alone, so the other cases leave them empty or zero. Appended is the record
  // count that must remain afterwards.
  struct TCase {
    const char* Name;
    std::string Text;
    bool Headers;
    uint16_t Code;
    std::string Message;
    int32_t Line, Column;
    int32_t Appended;
  };
  const TCase cases[] = {
      {"too many values", "a,1\r\nb,2,3\r\n", false, DEZIVA_IMPORTERROR,
       "Invalid number of fields in import data", 2, 5, 1},
      {"a value that is no number", "a,1\r\nb,x2\r\n", false, DEZIVA_IMPORTERROR,
       "Invalid expression x2 found in import data", 2, 3, 1},
      {"CR without LF", "a,1\rb,2\r\n", false, DEZIVA_IMPORTERROR,
       "Expected \n but instead found b in import data", 1, 5, 0},
      {"an unclosed quote", "a,1\r\n\"b,2\r\nc,3\r\n", false, DEZIVA_IMPORTERROR, "Missing \" in import data",
       2, 1, 1},
      {"a zero byte", std::string("a,1\r\nb,\0\r\n", 10), false, DEZIVA_IMPORTERROR,
       "Invalid expression  found in import data", 2, 3, 1},
      {"an empty header line", "\r\na,1\r\n", true, DEZIVA_IMPORTERROR, "No fields specified in import data",
       1, 1, 0},
      {"an unknown header name", "Name,Nope\r\na,1\r\n", true, DEZIVA_OUTOFRANGE, "", 0, 0, 0},
      {"a header only", "Name,Amount\r\n", true, 0, "", 0, 0, 0},
  };
  int n = 0;
  for (const TCase& c : cases) {
    const std::string table = "T" + std::to_string(++n);
    Db.CreateTable(table, SmallSpec());
    auto cursor = Db.OpenCursor(table);
    Write("in.txt", c.Text);
    TDelimitedTextOptions options;
    options.FileName = File("in.txt");
    options.Headers = c.Headers;
    // With Headers on, the list stays empty and the names must come from the file.
    if (!c.Headers) options.Fields = {cursor->FieldDefByName("Name"), cursor->FieldDefByName("Amount")};
    try {
      cursor->ImportTable(options);
      // Reached when nothing was thrown, so a case that expects an error fails here instead of
      // passing unnoticed.
      EXPECT_EQ(c.Code, 0) << c.Name;
    } catch (const EDEZIVAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code) << c.Name << ": " << e.what();
      if (c.Code == DEZIVA_IMPORTERROR) {
        EXPECT_EQ(e.ErrorText(), c.Message) << c.Name;
        EXPECT_EQ(e.Line(), c.Line) << c.Name;
        EXPECT_EQ(e.Column(), c.Column) << c.Name;
        EXPECT_EQ(e.TableName(), table);
      }
    }
    // Checked after both outcomes: lines before the refused one stay appended, and neither that
    // line nor a later one adds a record.
    EXPECT_EQ(cursor->GetTableRecordCount(), c.Appended) << c.Name;
  }
}

TEST_F(TableImportExportTest, AHeaderWithMoreNamesThanTheListHoldsIsRefused) {
  Db.CreateTable("T", SmallSpec());
  auto cursor = Db.OpenCursor("T");
  TDelimitedTextOptions options;
  options.FileName = File("in.txt");
  options.Headers = true;
  // One less than the four names in the header below, so the header itself is refused before the
  // line "a,1" can be appended.
  options.Capacity = 3;
  Write("in.txt", "Name,Amount,Day,Memo\r\na,1\r\n");
  std::string text;
  EXPECT_EQ(ErrorOf([&] { cursor->ImportTable(options); }, &text), DEZIVA_IMPORTERROR);
  EXPECT_NE(text.find("Invalid number of fields"), std::string::npos) << text;

  // Whatever the capacity, no more than 1,024 names.
  std::string header;
  // Builds 1,025 names, one over the limit, while the capacity set below would leave room for far
  // more.
  for (int i = 0; i < 1025; ++i) header += i == 0 ? "Name" : ",Name";
  Write("in.txt", header + "\r\n");
  options.Capacity = 100000;
  EXPECT_EQ(ErrorOf([&] { cursor->ImportTable(options); }), DEZIVA_IMPORTERROR);
  // The list must stay within the limit even though the import failed.
  EXPECT_LE(options.Fields.size(), 1024u);
  EXPECT_EQ(cursor->GetTableRecordCount(), 0);
}

TEST_F(TableImportExportTest, DatesInTheGivenFormat) {
  Db.CreateTable("T", SmallSpec());
  auto cursor = Db.OpenCursor("T");
  TDelimitedTextOptions options;
  options.FileName = File("in.txt");
  options.Headers = true;
  options.DateFormat = "dd/mm/yyyy";
  // A leading 31 can only be a day, so the first line shows that the day-first format is used. The
  // second has the right shape but names a day that February lacks, and must be refused rather
  // than moved into March.
  Write("in.txt", "Name,Day\r\na,31/12/2024\r\nb,31/02/2024\r\n");
  std::string text;
  EXPECT_EQ(ErrorOf([&] { cursor->ImportTable(options); }, &text), DEZIVA_IMPORTERROR);
  EXPECT_NE(text.find("Invalid expression 31/02/2024 found"), std::string::npos) << text;
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record), 0);
  const TFieldDesc& day = cursor->FieldDefByName("Day");
  int32_t stored = 0;
  // The date is a 4-byte integer that starts one byte past the field's RecordOffset. Copying it
  // avoids reading an integer from an address that may not be aligned.
  std::memcpy(&stored, record.data() + day.RecordOffset + 1, 4);
  EXPECT_EQ(EngineDateToStr(stored), "2024-12-31");
}

TEST_F(TableImportExportTest, FilesLargerThanTheReadBufferWithRecordsAcrossItsEdges) {
  tvtest::TTableSpec spec;
  spec.Fields = {{"Name", ftString, 500}, {"Amount", ftInteger}};
  spec.Secondary = {{"ByAmount", {"Amount"}}};
  Db.CreateTable("T", spec);
  auto cursor = Db.OpenCursor("T");
  // Records of varying lengths, some with quoted line breaks, so that the 65,528-byte pieces cut
  // records, quoted values, doubled quotes and CR LF pairs at every kind of place.
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 900; ++i) {
    // The longest name is 489 letters, a line break, a quote and three digits, 495 characters in
    // all, so it fits the 500 of the field. For i = 15 the name is 65 letters (555 % 490), CR LF,
    // a quote and "15".
    std::string name =
        std::string(size_t(i * 37 % 490), 'n') + (i % 3 == 0 ? "\r\n" : "") + (i % 5 == 0 ? "\"" : "");
    name += std::to_string(i);
    text += "\"";
    // Quotes are doubled in the file but stay single in the expected name, as the import has to
    // undo the doubling.
    for (char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
    text += "\"," + std::to_string(i) + (i % 2 == 0 ? "\r\n" : "\n");
    expected.push_back(name + "/" + std::to_string(i));
  }
  // Guards the purpose of the test: should the read size grow or the text shrink, the file would
  // no longer span more than three pieces, and the checks below would prove little.
  ASSERT_GT(text.size(), 3 * ImportReadSize);
  Write("in.txt", text);
  TDelimitedTextOptions options;
  options.FileName = File("in.txt");
  options.Fields = {cursor->FieldDefByName("Name"), cursor->FieldDefByName("Amount")};
  std::vector<int32_t> progress;
  cursor->SetProgressCallback([&](int32_t percent) { progress.push_back(percent); });
  EXPECT_EQ(cursor->ImportTable(options), 900);
  EXPECT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.back(), 100);
  // Amount equals the line's number, so this index gives the rows back in file order.
  cursor->SetIndexName("ByAmount");
  EXPECT_EQ(Rows(*cursor), expected);
}

TEST_F(TableImportExportTest, ARecordBeyondTheLimitIsRefusedNotSplit) {
  Db.CreateTable("T", SmallSpec());
  auto cursor = Db.OpenCursor("T");
  // The quoted value alone is 10 characters over the limit. The short line after it shows that the
  // import stops there instead of skipping ahead.
  Write("in.txt", "a,1\r\n\"" + std::string(ImportMaxRecordSize + 10, 'x') + "\",2\r\nb,3\r\n");
  TDelimitedTextOptions options;
  options.FileName = File("in.txt");
  options.Fields = {cursor->FieldDefByName("Name"), cursor->FieldDefByName("Amount")};
  EXPECT_EQ(ErrorOf([&] { cursor->ImportTable(options); }), DEZIVA_IMPORTERROR);
  EXPECT_EQ(Rows(*cursor), std::vector<std::string>{"a/1"});
}

TEST_F(TableImportExportTest, ExportWritesTheVisibleRecordsOfTheGivenFields) {
  Db.CreateTable("T", SmallSpec());
  auto cursor = Db.OpenCursor("T");
  std::vector<uint8_t> record(cursor->RecordSize());
  for (int i = 1; i <= 5; ++i) {
    cursor->InitRecord(record);
    tvtest::PutString(*cursor, record, "Name", i == 2 ? "a\"b" : "n" + std::to_string(i));
    tvtest::PutInteger(*cursor, record, "Amount", i * 10);
    tvtest::AppendRow(*cursor, record, "memo");
  }
  // The index must be chosen before the keys are sized and built, because KeySize, BuildKey and
  // SetRange work on the active one.
  cursor->SetIndexName("ByAmount");
  std::vector<uint8_t> low(cursor->KeySize()), high(cursor->KeySize());
  cursor->InitRecord(record);
  tvtest::PutInteger(*cursor, record, "Amount", 20);
  low = cursor->BuildKey(record);
  tvtest::PutInteger(*cursor, record, "Amount", 40);
  high = cursor->BuildKey(record);
  // Both ends belong to the range: of the amounts 10 to 50, the records with 20, 30 and 40 stay
  // visible, which gives the three exported lines.
  cursor->SetRange(true, low, 1, high, 1);

  TDelimitedTextOptions options;
  options.FileName = File("out.txt");
  options.Delimiter = '|';
  options.Headers = true;
  options.Fields = {cursor->FieldDefByName("Amount"), cursor->FieldDefByName("Name"),
                    cursor->FieldDefByName("Memo")};
  EXPECT_EQ(cursor->ExportTable(options), 3);
  // Columns follow the order of the options, not that of the table. Strings are quoted, numbers
  // and header names are not, and the Memo column is left empty, so each data line ends with the
  // delimiter.
  EXPECT_EQ(Read("out.txt"), "Amount|Name|Memo\r\n20|\"a\"\"b\"|\r\n30|\"n3\"|\r\n40|\"n4\"|\r\n");

  // Unlike an import with headers, an export has no other source for its fields, so an empty list
  // is an error even with Headers on.
  options.Fields.clear();
  std::string text;
  EXPECT_EQ(ErrorOf([&] { cursor->ExportTable(options); }, &text), DEZIVA_EXPORTERROR);
  EXPECT_NE(
      text.find(
          "An error occurred during the export from the table 'T' - No fields specified for export data"),
      std::string::npos)
      << text;
  // A missing import file.
  options.FileName = File("missing.txt");
  options.Fields = {cursor->FieldDefByName("Name")};
  // The missing file is reported with its own code, not as DEZIVA_IMPORTERROR.
  EXPECT_EQ(ErrorOf([&] { cursor->ImportTable(options); }), DEZIVA_OSENOENT);
}

}  // namespace
