#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "tests/support/cursor_fixture.h"

using namespace deziva;

namespace {

constexpr int32_t MemoField = 2;

// TX(Note string 80, Memo memo, Other string 20); the full-text index holds Note and Memo.
class TextIndexTest : public tvtest::TCursorTest {
 protected:
  void SetUp() override {
    tvtest::TTableSpec spec;
    spec.Fields = {{"Note", ftString, 80}, {"Memo", ftBlob, 0, fstMemo}, {"Other", ftString, 20}};
    spec.TextFields = {"Note", "Memo"};
    Db.CreateTable("TX", spec);
    Cursor = Db.OpenCursor("TX");
  }

  std::vector<uint8_t> NewRecord() { return std::vector<uint8_t>(Cursor->RecordSize(), 0); }
  void SetMemo(std::vector<uint8_t>& record, const std::string& text) {
    Cursor->OpenBlob(MemoField, record, true, false, false, BlobModeReadWrite);
    Cursor->TruncateBlob(MemoField, record, false, 0);
    Cursor->PutBlob(MemoField, record, false,
                    std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
  }
  int32_t Append(const std::string& note, const std::string& memo = "") {
    std::vector<uint8_t> record = NewRecord();
    if (!note.empty()) tvtest::PutString(*Cursor, record, "Note", note);
    if (!memo.empty()) SetMemo(record, memo);
    Cursor->AppendRecord(record);
    return int32_t(TDataCursor::GetRecordResult(record));
  }
  // The record n, read for an edit.
  std::vector<uint8_t> Edit(int32_t n) {
    Cursor->SetIndexNumber(PhysicalOrderIndex);
    Cursor->SetToBookmark(std::span(reinterpret_cast<const uint8_t*>(&n), 4), false);
    std::vector<uint8_t> record = NewRecord();
    EXPECT_EQ(Cursor->GetCurrentRecord(record, false), 0);
    EXPECT_EQ(Cursor->GetCurrentRecord(record, true), 0);
    return record;
  }
  void Modify(int32_t n, const std::optional<std::string>& note, const std::optional<std::string>& memo,
              const std::string& other = "") {
    std::vector<uint8_t> record = Edit(n);
    if (note) tvtest::PutString(*Cursor, record, "Note", *note);
    if (memo) SetMemo(record, *memo);
    if (!other.empty()) tvtest::PutString(*Cursor, record, "Other", other);
    Cursor->ModifyRecord(record);
    Cursor->SetIndexNumber(0);
  }
  void Delete(int32_t n) {
    std::vector<uint8_t> record = Edit(n);
    Cursor->DeleteRecord(record);
    Cursor->SetIndexNumber(0);
  }

  std::string MemoText(std::vector<uint8_t> record) {
    TExpToken column;
    column.FieldNumber = MemoField;
    Cursor->GetFieldForExpression(record, column);
    if (column.IsNull) return {};
    return std::string(reinterpret_cast<const char*>(column.Value()));
  }

  // The words the index should hold for a text: blanks, commas and full stops separate, apostrophes
  // are dropped, words upper-cased, the default stop words left out.
  static std::set<std::string> Words(const std::string& text) {
    static const std::set<std::string> stop = {"A",   "AN",   "AND",  "BE",    "FOR",  "HOW", "IN",   "IS",
                                               "IT",  "OF",   "ON",   "OR",    "THAT", "THE", "THIS", "TO",
                                               "WAS", "WHAT", "WHEN", "WHICH", "WHY",  "WILL"};
    std::set<std::string> words;
    std::string word;
    const auto end = [&] {
      if (word.size() > 61) word.resize(61);
      if (!word.empty() && !stop.count(word)) words.insert(word);
      word.clear();
    };
    for (const char c : text) {
      if (c == ' ' || c == ',' || c == '.') {
        end();
      } else if (c != '\'') {
        word.push_back(char(std::toupper(uint8_t(c))));
      }
    }
    end();
    return words;
  }

  struct TRow {
    int32_t Number;
    int32_t RecordID;
    std::string Note, Memo;
  };
  std::vector<TRow> Rows() {
    std::vector<TRow> rows;
    Cursor->SetIndexNumber(PhysicalOrderIndex);
    Cursor->SetToBegin();
    std::vector<uint8_t> record = NewRecord();
    while (Cursor->GetNextRecord(record) == 0) {
      rows.push_back({int32_t(TDataCursor::GetRecordResult(record)), TDataCursor::GetRecordID(record),
                      tvtest::GetString(*Cursor, record, "Note").value_or(""), MemoText(record)});
    }
    Cursor->SetIndexNumber(0);
    return rows;
  }

  // "field:WORD:RecordID@record" for every key of the full-text index, and as the records say.
  std::multiset<std::string> IndexKeys() {
    std::multiset<std::string> keys;
    Cursor->SetIndexNumber(FullTextIndexSlot);
    Cursor->GoFirst();
    while (Cursor->HasCurrentKey()) {
      const uint8_t* key = Cursor->Tree().CurrentKey();
      const int field = key[1] * 256 + key[2];
      const std::string word(reinterpret_cast<const char*>(key + 3),
                             strnlen(reinterpret_cast<const char*>(key + 3), 61));
      const int32_t id =
          int32_t((uint32_t(key[64]) << 24 | uint32_t(key[65]) << 16 | uint32_t(key[66]) << 8 | key[67]) ^
                  0x80000000u);
      std::ostringstream out;
      out << field << ':' << word << ':' << id << '@' << Cursor->GetPhysicalRecordNumber();
      keys.insert(out.str());
      Cursor->MoveBy(1);
      if (Cursor->AtEnd()) break;
    }
    Cursor->SetIndexNumber(0);
    return keys;
  }
  std::multiset<std::string> Recount() {
    std::multiset<std::string> keys;
    for (const TRow& row : Rows()) {
      for (const auto& [field, text] : {std::pair{1, row.Note}, std::pair{2, row.Memo}}) {
        for (const std::string& word : Words(text)) {
          std::ostringstream out;
          out << field << ':' << word << ':' << row.RecordID << '@' << row.Number;
          keys.insert(out.str());
        }
      }
    }
    return keys;
  }

  std::set<int32_t> FilterRecords(const std::string& condition, uint8_t* level = nullptr) {
    TFilter* filter = Cursor->AddExpressionFilter(condition);
    if (level != nullptr) *level = filter->OptimizationLevel;
    Cursor->ActivateFilter(filter);
    std::set<int32_t> records;
    int32_t n = 0;
    while (Cursor->FilterBitmap.FindNext(n, 1)) records.insert(n);
    Cursor->DropFilter(filter);
    return records;
  }

  std::unique_ptr<TDataCursor> Cursor;
};

TEST_F(TextIndexTest, KeysStayExactThroughAppendModifyAndDelete) {
  const std::vector<std::string> vocabulary = {"alpha",  "Beta",    "gamma",    "the",  "and", "delta",
                                               "O'Neil", "epsilon", "alphabet", "Zeta", "beta"};
  const auto text = [&](int seed, int words) {
    std::string result;
    for (int i = 0; i < words; ++i) {
      if (i > 0) result += (i % 3 == 0) ? ", " : " ";
      result += vocabulary[size_t(seed * 7 + i * 3) % vocabulary.size()];
    }
    return result;
  };
  for (int i = 0; i < 12; ++i) Append(text(i, 1 + i % 5), i % 3 == 0 ? "" : text(i + 5, 2 + i % 4));
  EXPECT_EQ(IndexKeys(), Recount());

  // A field the index does not hold: no key changes.
  const std::multiset<std::string> before = IndexKeys();
  Modify(2, std::nullopt, std::nullopt, "other text");
  EXPECT_EQ(IndexKeys(), before);

  Modify(1, std::string("alpha gamma zeta"), std::nullopt);
  Modify(3, std::nullopt, std::string("the new memo words"));
  Modify(4, std::string("beta"), std::string("beta beta"));
  Modify(5, std::string(""), std::nullopt);
  Modify(1, std::string("zeta"), std::string("alpha"));  // a memo added where none was
  EXPECT_EQ(IndexKeys(), Recount());
  Delete(6);
  Delete(3);
  EXPECT_EQ(IndexKeys(), Recount());
  // A freed slot is taken again.
  Append("reused slot", "with memo");
  EXPECT_EQ(IndexKeys(), Recount());
  EXPECT_TRUE(Cursor->VerifyTextIndexKeys(Edit(1), 1));
  Cursor->CancelRecord();
  Cursor->SetIndexNumber(0);
}

TEST_F(TextIndexTest, AModifyThatChangesTheRecordIDMovesItsKeys) {
  Append("kept words");
  Cursor->Close();
  Cursor->KeepRecordIDs = true;
  Cursor->Open();
  std::vector<uint8_t> record = Edit(1);
  TDataCursor::SetRecordID(record, 500);
  Cursor->ModifyRecord(record);
  EXPECT_EQ(IndexKeys(), Recount());
  EXPECT_EQ(IndexKeys().count("1:KEPT:500@1"), 1u);
}

TEST_F(TextIndexTest, TextSearchThroughTheIndexEqualsTheRecordsAndABruteForceSearch) {
  const std::vector<std::string> notes = {
      "alpha beta",  "Beta gamma",         "the cat", "alphabet soup", "gamma, delta. eta", "",
      "O'Neil said", std::string(70, 'q'), "THE AND", "beta beta beta"};
  for (const std::string& note : notes) Append(note, note.empty() ? "" : "memo " + note);
  Delete(10);
  const std::vector<std::string> searches = {
      "alpha", "alph*", "beta gamma",         "GAMMA", "zzz", "", "the", "the and", "th*",
      "*",     "oneil", std::string(65, 'q'), "b* g*"};
  const auto bruteForce = [&](const std::string& search, bool memo) {
    std::set<int32_t> records;
    std::vector<std::string> wanted;
    std::string word;
    for (const char c : search + " ") {
      if (c == ' ') {
        if (!word.empty()) wanted.push_back(word);
        word.clear();
      } else {
        word.push_back(char(std::toupper(uint8_t(c))));
      }
    }
    for (const TRow& row : Rows()) {
      const std::set<std::string> words = Words(memo ? row.Memo : row.Note);
      bool all = true;
      for (std::string w : wanted) {
        if (w.size() > 61) w.resize(61);
        if (w.back() == '*') {
          const std::string prefix = w.substr(0, w.size() - 1);
          all = all && std::any_of(words.begin(), words.end(), [&](const std::string& x) {
                  return x.compare(0, prefix.size(), prefix) == 0;
                });
        } else if (!Words(w).empty()) {
          all = all && words.count(w) > 0;
        }
      }
      if (all) records.insert(row.Number);
    }
    return records;
  };
  for (const bool memo : {false, true}) {
    const std::string column = memo ? "Memo" : "Note";
    for (const std::string& search : searches) {
      SCOPED_TRACE(column + " '" + search + "'");
      uint8_t level = 0;
      const std::set<int32_t> indexed =
          FilterRecords("TEXTSEARCH('" + search + "' IN " + column + ")", &level);
      EXPECT_EQ(level, FilterOptimized);
      // OR with an unindexed condition: the whole condition is tested record by record.
      const std::set<int32_t> scanned =
          FilterRecords("TEXTSEARCH('" + search + "' IN " + column + ") OR Other = 'x'", &level);
      EXPECT_EQ(level, FilterUnoptimized);
      EXPECT_EQ(indexed, bruteForce(search, memo));
      EXPECT_EQ(scanned, indexed);
      // Compared with FALSE: the other records, never the matching ones.
      std::set<int32_t> others;
      for (const TRow& row : Rows())
        if (!indexed.count(row.Number)) others.insert(row.Number);
      EXPECT_EQ(FilterRecords("TEXTSEARCH('" + search + "' IN " + column + ") = FALSE"), others);
    }
  }
}

TEST_F(TextIndexTest, TextOccursCountsTheSearchWords) {
  Append("foo foo foo bar");
  Append("foo bar bar");
  Append("the the");
  EXPECT_EQ(FilterRecords("TEXTOCCURS('foo' IN Note) = 3"), (std::set<int32_t>{1}));
  EXPECT_EQ(FilterRecords("TEXTOCCURS('bar foo' IN Note) = 3"), (std::set<int32_t>{2}));
  EXPECT_EQ(FilterRecords("TEXTOCCURS('fo*' IN Note) = 2"), (std::set<int32_t>{}));
  EXPECT_EQ(FilterRecords("TEXTOCCURS('fo*' IN Note) = 1"), (std::set<int32_t>{2}));
  // Stop words count nothing.
  EXPECT_EQ(FilterRecords("TEXTOCCURS('the' IN Note) = 0"), (std::set<int32_t>{1, 2, 3}));
}

TEST(TextIndexTableTest, ATableWithoutIndexedFieldsAddsNoKeys) {
  tvtest::TCursorDatabase db;
  tvtest::TTableSpec spec;
  spec.Fields = {{"Note", ftString, 40}};
  db.CreateTable("Plain", spec);
  auto cursor = db.OpenCursor("Plain");
  EXPECT_FALSE(cursor->IsTextIndexFieldNumber(1));
  for (int i = 0; i < 50; ++i) {
    std::vector<uint8_t> record(cursor->RecordSize(), 0);
    tvtest::PutString(*cursor, record, "Note", "some words here");
    cursor->AppendRecord(record);
  }
  cursor->SetIndexNumber(FullTextIndexSlot);
  cursor->GoFirst();
  EXPECT_FALSE(cursor->HasCurrentKey());
}

}  // namespace
