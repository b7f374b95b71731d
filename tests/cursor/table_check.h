#pragma once
// Checks of a whole open table for the maintenance tests: the engine's own verify, and beside it
// the live records against the record count, every index tree (consistent, one key per live
// record, leaves pointing at live records), and the index pages: no page in two trees or in a tree
// and on the free chain, and a free chain that ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table.h"

namespace tvtest {

// Physical numbers of the live records.
inline std::vector<int32_t> LiveRecords(deziva::TDataCursor& cursor) {
  std::vector<int32_t> live;
  for (int32_t i = 1; i <= cursor.GetPhysicalRecordCount(); ++i) {
    deziva::TRecord* record = nullptr;
    if (!cursor.GetRecord(i, false, false, record)) cursor.GetRecord(i, false, false, record);
    if (!record->IsDeleted()) live.push_back(i);
    cursor.ReleaseRecord(record);
  }
  return live;
}

// Collects the pages of index `slot`'s tree below `page`; false on a page met twice.
inline bool CollectTreePages(deziva::TDataCursor& cursor, uint8_t slot, uint32_t page,
                             std::set<uint32_t>& pages, std::set<uint32_t>& linked, int depth = 1) {
  if (depth > deziva::MaxTreeLevels || !pages.insert(page).second) return false;
  deziva::TPage* read = nullptr;
  if (!cursor.IndexFile().GetPage(nullptr, slot, page, read) || read == nullptr) return false;
  std::vector<uint32_t> children;
  for (int i = 1; i <= read->GetKeyCount(); ++i) {
    if (read->IsLeaf()) {
      linked.insert(read->GetKeyLink(i));
    } else {
      children.push_back(read->GetKeyLink(i));
    }
  }
  cursor.IndexFile().ReleaseBuffer(read);
  for (uint32_t child : children)
    if (!CollectTreePages(cursor, slot, child, pages, linked, depth + 1)) return false;
  return true;
}

// The (key, record) entries of the leaves of index `slot`'s tree below `page`, depth first.
inline bool CollectLeafEntries(deziva::TDataCursor& cursor, uint8_t slot, uint32_t page,
                               std::vector<std::pair<std::vector<uint8_t>, uint32_t>>& entries,
                               int depth = 1) {
  if (depth > deziva::MaxTreeLevels) return false;
  deziva::TPage* read = nullptr;
  if (!cursor.IndexFile().GetPage(nullptr, slot, page, read) || read == nullptr) return false;
  std::vector<uint32_t> children;
  for (int i = 1; i <= read->GetKeyCount(); ++i) {
    if (read->IsLeaf()) {
      entries.emplace_back(std::vector<uint8_t>(read->GetKey(i), read->GetKey(i) + read->GetKeySize()),
                           read->GetKeyLink(i));
    } else {
      children.push_back(read->GetKeyLink(i));
    }
  }
  cursor.IndexFile().ReleaseBuffer(read);
  for (uint32_t child : children)
    if (!CollectLeafEntries(cursor, slot, child, entries, depth + 1)) return false;
  return true;
}

// Empty when every index holds exactly one entry per live record, whose key is the one the
// record's fields give now (no entry of a freed record, no stale key, no record left out).
inline std::string CheckIndexKeys(deziva::TDataCursor& cursor) {
  const std::vector<int32_t> live = LiveRecords(cursor);
  const uint8_t saved = cursor.IndexNumber();
  std::string failure;
  for (int n = 0; n <= cursor.SecondaryIndexCount() && failure.empty(); ++n) {
    cursor.SelectIndex(uint8_t(n));
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> found, expected;
    const uint32_t root = cursor.Table()->GetRootPage(n);
    if (root != 0 && !CollectLeafEntries(cursor, uint8_t(n), root, found)) {
      failure = "index " + std::to_string(n) + " cannot be walked";
      break;
    }
    for (int32_t number : live) {
      deziva::TRecord* record = nullptr;
      if (!cursor.GetRecord(number, false, false, record)) cursor.GetRecord(number, false, false, record);
      std::vector<uint8_t> bytes(record->Data().begin(), record->Data().end());
      cursor.ReleaseRecord(record);
      bytes.resize(cursor.RecordSize());
      expected.emplace_back(cursor.BuildKey(bytes), uint32_t(number));
    }
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    if (found != expected)
      failure = "index " + std::to_string(n) + " holds " + std::to_string(found.size()) + " entries for " +
                std::to_string(expected.size()) + " live records, or keys that are not the records'";
  }
  cursor.SelectIndex(deziva::NoIndexChosen);
  cursor.SelectIndex(saved);
  return failure;
}

// Empty when the table holds up; else what failed.
inline std::string CheckTable(deziva::TDataCursor& cursor) {
  const std::vector<int32_t> live = LiveRecords(cursor);
  if (int32_t(live.size()) != cursor.GetTableRecordCount())
    return "record count " + std::to_string(cursor.GetTableRecordCount()) + " for " +
           std::to_string(live.size()) + " live records";
  const std::set<int32_t> liveSet(live.begin(), live.end());
  std::set<uint32_t> used;
  const uint8_t saved = cursor.IndexNumber();
  std::string failure;
  for (int n = 0; n <= cursor.SecondaryIndexCount() && failure.empty(); ++n) {
    cursor.SelectIndex(uint8_t(n));
    const uint32_t root = cursor.Table()->GetRootPage(n);
    const std::string name = "index " + std::to_string(n);
    if (root == 0) {
      if (!live.empty()) failure = name + " is empty";
      continue;
    }
    if (!cursor.Tree().VerifyIndexPage(root, nullptr, live.size())) {
      failure = name + " does not verify";
      continue;
    }
    std::set<uint32_t> pages, linked;
    if (!CollectTreePages(cursor, uint8_t(n), root, pages, linked)) failure = name + " meets a page twice";
    for (uint32_t page : pages)
      if (!used.insert(page).second) failure = name + " shares page " + std::to_string(page);
    for (uint32_t record : linked)
      if (liveSet.count(int32_t(record)) == 0) failure = name + " points at record " + std::to_string(record);
  }
  cursor.SelectIndex(deziva::NoIndexChosen);
  cursor.SelectIndex(saved);
  if (!failure.empty()) return failure;
  const uint32_t pageCount = cursor.IndexFile().GetNextPageNumber() - 1;
  uint32_t free =
      deziva::GetLE<uint32_t>(cursor.Table()->GetIndexHeader(), deziva::index_header_offset::FreePageHead);
  for (uint32_t steps = 0; free != 0; ++steps) {
    if (steps > pageCount || free > pageCount) return "free chain leaves the file or loops";
    if (used.count(free) != 0) return "free page " + std::to_string(free) + " is in a tree";
    deziva::TPage* read = nullptr;
    if (!cursor.IndexFile().GetPage(nullptr, 0, free, read) || read == nullptr) return "free page unreadable";
    const uint32_t next = read->GetNextPage();
    cursor.IndexFile().ReleaseBuffer(read);
    used.insert(free);
    free = next;
  }
  return {};
}

// True when the engine's verify of the table finds it sound; each finding line (all but the
// start and end lines) fails the test.
inline bool VerifiesClean(deziva::TDataDirectory& database, const std::string& tableName) {
  deziva::TDataCursor cursor(database);
  cursor.SetTableName(tableName);
  cursor.Exclusive = true;
  std::vector<std::string> lines;
  cursor.SetLogCallback([&](const std::string& line) { lines.push_back(line); });
  const bool sound = cursor.RepairTable(true, false);
  for (size_t i = 1; i + 1 < lines.size(); ++i) ADD_FAILURE() << lines[i];
  return sound;
}

}  // namespace tvtest
