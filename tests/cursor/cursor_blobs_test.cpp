#include <gtest/gtest.h>

#include <numeric>

#include "engine/cursor/cursor.h"
#include "engine/storage/directory.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/engine_file_registry.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"
#include "engine/storage/table_files.h"
#include "tests/cursor/definition_builders.h"
#include "tests/support/cursor_sides.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/error_of.h"

using namespace deziva;
using tvtest::ErrorOf;
using tvtest::StoredField;

namespace {

constexpr int32_t BlockSize = 64;  // 46 data bytes a block
constexpr uint32_t DataPerBlock = BlockSize - 18;
constexpr int32_t IdField = 1, NotesField = 2, PictureField = 3;

std::vector<uint8_t> Bytes(size_t size, uint32_t seed = 7) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  return bytes;
}

// "T" (Id integer, Notes memo, Picture graphic compressed at level 6, 64-byte BLOB blocks).
void CreateBlobTable(TDataDirectory& database) {
  TDataCursor creator(database);
  creator.SetTableName("T");
  creator.Exclusive = true;
  TTableCreateRequest r;
  r.Definition.Fields = {StoredField(IdField, "Id", ftInteger),
                         StoredField(NotesField, "Notes", ftBlob, 0, fstMemo),
                         StoredField(PictureField, "Picture", ftBlob, 0, fstGraphic)};
  r.Definition.Fields[2].Compression = 6;
  r.Definition.BlobBlockSize = BlockSize;
  creator.CreateTable(r);
}

// The table "T" on the engine's own files, and cursors on it from sessions of their own.
class CursorBlobsTest : public tvtest::TEngineTest {
 protected:
  CursorBlobsTest()
      : FRegistry(Engine()),
        FEnvironment(SessionEnvironmentOf(Engine(), FRegistry, EngineTableFiles(Engine(), FRegistry))) {
    CreateBlobTable(Database(Session()));
  }

  TDataSession& Session() {
    if (FSessions.empty()) NewSession();
    return *FSessions.front();
  }
  TDataSession& NewSession() {
    FSessions.push_back(std::make_unique<TDataSession>(FEnvironment));
    FSessions.back()->SetLockRetryCount(0);
    return *FSessions.back();
  }
  TDataDirectory& Database(TDataSession& session) {
    return session.OpenDirectory("DB", Dir.Path(), false, false, false);
  }
  std::unique_ptr<TDataCursor> OpenCursor(TDataSession& session) {
    auto cursor = std::make_unique<TDataCursor>(Database(session));
    cursor->SetTableName("T");
    cursor->Open();
    return cursor;
  }
  static std::vector<uint8_t> NewRecord(TDataCursor& cursor) {
    return std::vector<uint8_t>(cursor.RecordSize());
  }

  // Writes the value into the field of the record and stores it as the record operations do.
  static bool Store(TDataCursor& cursor, std::vector<uint8_t>& record, int32_t field,
                    const std::vector<uint8_t>& value) {
    cursor.OpenBlob(field, record, true, true, false, BlobModeReadWrite);
    cursor.TruncateBlob(field, record, false, 0);
    cursor.PutBlob(field, record, false, value, 0);
    return WriteBack(cursor, record);
  }
  static bool WriteBack(TDataCursor& cursor, std::vector<uint8_t>& record) {
    cursor.AssignBlobIDs(record);
    const bool written = cursor.WriteBackBlobs();
    cursor.WriteOpenBlobs(record);
    cursor.FreeAllBlobs(false);
    cursor.Table()->FlushBuffers();
    return written;
  }
  static std::vector<uint8_t> Read(TDataCursor& cursor, std::vector<uint8_t>& record, int32_t field) {
    std::vector<uint8_t> value(cursor.OpenBlob(field, record));
    EXPECT_EQ(cursor.GetBlob(field, record, false, value, 0), value.size());
    cursor.FreeBlob(field, record);
    return value;
  }
  static TBlobSlot Slot(TDataCursor& cursor, const std::vector<uint8_t>& record, int32_t field) {
    return ReadBlobSlot(cursor.FieldDefByNumber(field), record, {});
  }
  static TBlobFile& Blobs(TDataCursor& cursor) { return cursor.Table()->BlobFile(); }

  // Puts the record into the data file as record n (appended when n is past the end).
  static void WriteRecord(TDataCursor& cursor, std::vector<uint8_t>& record, int32_t n) {
    TDataTable& table = *cursor.Table();
    table.WriteLock();
    TRecord* stored = nullptr;
    ASSERT_TRUE(table.DataFile().GetRecord(nullptr, n, false, 0, stored));
    TDataCursor::SetRecordResult(record, 0);
    stored->LoadFrom(record);
    table.DataFile().ReleaseBuffer(stored);
    if (n > table.DataFile().GetRecordCount()) table.DataFile().IncRecordCount();
    table.FlushBuffers();
    table.WriteUnlock();
    TDataCursor::SetRecordResult(record, uint32_t(n));
  }

  TEngineFileRegistry FRegistry;
  TSessionEnvironment FEnvironment;
  std::vector<std::unique_ptr<TDataSession>> FSessions;
};

// On either side: BLOBs opened, read and written in the cursor's copy and stored with their
// record's append or modify.
class CursorBlobSidesTest : public tvtest::TCursorSidesTest {
 protected:
  void SetUp() override {
    CreateBlobTable(Sides.Files().Database());
    Cursor = Sides.OpenCursor("T");
  }
  // Appends record `id` with the value in the field, and answers the record as read back.
  std::vector<uint8_t> Append(int32_t id, int32_t field, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    Cursor->InitRecord(record);
    Cursor->PutField(IdField, record, std::span(reinterpret_cast<const uint8_t*>(&id), 4));
    Cursor->OpenBlob(field, record, true, false, false, BlobModeReadWrite);
    Cursor->PutBlob(field, record, false, value, 0);
    Cursor->AppendRecord(record);
    Cursor->FreeAllBlobs(true);
    return ReadBack(*Cursor, id);
  }
  static std::vector<uint8_t> ReadBack(TDataCursor& cursor, int32_t id) {
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      int32_t value = 0;
      bool isNull = true;
      cursor.GetField(IdField, record, isNull, std::span(reinterpret_cast<uint8_t*>(&value), 4));
      if (value == id) return record;
    }
    ADD_FAILURE() << "no record " << id;
    return record;
  }
  static std::vector<uint8_t> Read(TDataCursor& cursor, std::vector<uint8_t>& record, int32_t field) {
    std::vector<uint8_t> value(cursor.OpenBlob(field, record));
    EXPECT_EQ(cursor.GetBlob(field, record, false, value, 0), value.size());
    cursor.FreeBlob(field, record);
    return value;
  }
  static TBlobSlot Slot(TDataCursor& cursor, const std::vector<uint8_t>& record, int32_t field) {
    return ReadBlobSlot(cursor.FieldDefByNumber(field), record, {});
  }

  std::unique_ptr<TDataCursor> Cursor;
};

INSTANTIATE_TEST_SUITE_P(Sides, CursorBlobSidesTest, tvtest::BothSides, tvtest::SideName);

TEST_P(CursorBlobSidesTest, ValuesRoundTripWithTheirRecord) {
  const struct {
    const char* Name;
    int32_t Field;
    std::vector<uint8_t> Value;
  } cases[] = {
      {"empty", NotesField, {}},
      {"one byte", NotesField, {42}},
      {"one full block", NotesField, Bytes(DataPerBlock)},
      {"one byte past a block", NotesField, Bytes(DataPerBlock + 1)},
      {"many blocks", NotesField, Bytes(1000)},
      {"compressed", PictureField, std::vector<uint8_t>(5000, 'x')},
      {"compressed, incompressible", PictureField, Bytes(700)},
  };
  int32_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> record = Append(++id, c.Field, c.Value);
    EXPECT_EQ(Slot(*Cursor, record, c.Field).HasValue, !c.Value.empty());
    EXPECT_EQ(Read(*Cursor, record, c.Field), c.Value);
    // A second cursor reads the stored value.
    auto other = Sides.OpenCursor("T");
    std::vector<uint8_t> seen = ReadBack(*other, id);
    EXPECT_EQ(Read(*other, seen, c.Field), c.Value);
    EXPECT_EQ(other->OpenBlobCount(), 0u);
  }
  // An edit replaces one value and keeps the other.
  std::vector<uint8_t> record = Append(++id, NotesField, Bytes(300, 1));
  ASSERT_EQ(Cursor->GetCurrentRecord(record, true), 0);
  Cursor->OpenBlob(PictureField, record, true, false, false, BlobModeReadWrite);
  Cursor->PutBlob(PictureField, record, false, Bytes(200, 2), 0);
  Cursor->ModifyRecord(record);
  Cursor->FreeAllBlobs(true);
  record = ReadBack(*Cursor, id);
  EXPECT_EQ(Read(*Cursor, record, NotesField), Bytes(300, 1));
  EXPECT_EQ(Read(*Cursor, record, PictureField), Bytes(200, 2));
}

TEST_P(CursorBlobSidesTest, AfterAnAppendTheBufferNamesNoFreedBlob) {
  std::vector<uint8_t> record(Cursor->RecordSize(), 0);
  Cursor->InitRecord(record);
  Cursor->OpenBlob(NotesField, record, true, false, false, BlobModeReadWrite);
  Cursor->PutBlob(NotesField, record, false, Bytes(50), 0);
  Cursor->AppendRecord(record);
  // A handle left in the buffer must still name its BLOB, never one opened later in its place.
  std::vector<uint8_t> next(Cursor->RecordSize(), 0);
  Cursor->InitRecord(next);
  Cursor->OpenBlob(NotesField, next, true, false, false, BlobModeReadWrite);
  Cursor->PutBlob(NotesField, next, false, Bytes(7), 0);
  const TBlobSlot slot = Slot(*Cursor, record, NotesField);
  if (slot.Value < 0) {
    EXPECT_NE(slot.Value, Slot(*Cursor, next, NotesField).Value);
    EXPECT_EQ(Cursor->GetBlobSize(NotesField, record, false), 50u);
  }
  Cursor->FreeAllBlobs(true);
}

TEST_F(CursorBlobsTest, ValuesRoundTripThroughTheBlobFile) {
  auto cursor = OpenCursor(Session());
  const std::vector<uint8_t> repetitive(5000, 'x');
  struct TCase {
    const char* Name;
    int32_t Field;
    std::vector<uint8_t> Value;
    uint32_t Blocks;
  };
  const std::vector<TCase> cases = {
      {"empty", NotesField, {}, 0},
      {"one byte", NotesField, {42}, 1},
      {"one full block", NotesField, Bytes(DataPerBlock), 1},
      {"one byte past a block", NotesField, Bytes(DataPerBlock + 1), 2},
      {"many blocks", NotesField, Bytes(1000), 22},
      {"compressed", PictureField, repetitive, 0},
      {"compressed, incompressible", PictureField, Bytes(700), 0},
      {"compressed, empty", PictureField, {}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> record = NewRecord(*cursor);
    const int32_t before = cursor->Table()->GetBlobBlockCount();
    EXPECT_EQ(Store(*cursor, record, c.Field, c.Value), !c.Value.empty());
    const int32_t used = cursor->Table()->GetBlobBlockCount() - before;
    const TBlobSlot slot = Slot(*cursor, record, c.Field);
    EXPECT_EQ(slot.HasValue, !c.Value.empty());
    EXPECT_EQ(slot.Value > 0, !c.Value.empty());
    if (c.Field == NotesField) {
      EXPECT_EQ(used, int32_t(c.Blocks));
    }
    if (c.Name == std::string("compressed")) {
      EXPECT_LT(used, int32_t(c.Value.size() / DataPerBlock / 10));
    }
    EXPECT_EQ(Read(*cursor, record, c.Field), c.Value);
    // A second cursor of another session reads the stored value from the files.
    auto other = OpenCursor(NewSession());
    EXPECT_EQ(Read(*other, record, c.Field), c.Value);
    EXPECT_EQ(other->OpenBlobCount(), 0u);
  }
  // The first block of a chain holds the total size; the later ones 0, linked both ways.
  std::vector<uint8_t> record = NewRecord(*cursor);
  Store(*cursor, record, NotesField, Bytes(100));
  const uint32_t first = uint32_t(Slot(*cursor, record, NotesField).Value);
  TBlock* block = nullptr;
  ASSERT_TRUE(Blobs(*cursor).GetBlock(nullptr, first, false, block));
  const uint32_t second = block->GetNextBlock();
  EXPECT_EQ(block->GetBlobSize(), 100u);
  EXPECT_EQ(block->GetBlobID(), Slot(*cursor, record, NotesField).BlobID);
  Blobs(*cursor).ReleaseBuffer(block);
  ASSERT_TRUE(Blobs(*cursor).GetBlock(nullptr, second, false, block));
  EXPECT_EQ(block->GetBlobSize(), 0u);
  EXPECT_EQ(block->GetPriorBlock(), first);
  Blobs(*cursor).ReleaseBuffer(block);
}

TEST_P(CursorBlobSidesTest, OpensCountUpAndReadsStayInTheValue) {
  TDataCursor* cursor = Cursor.get();
  std::vector<uint8_t> record = Append(1, NotesField, Bytes(100));
  const TBlobSlot stored = Slot(*cursor, record, NotesField);

  EXPECT_EQ(cursor->OpenBlob(NotesField, record), 100u);
  EXPECT_EQ(cursor->OpenBlob(NotesField, record), 100u);
  EXPECT_EQ(cursor->OpenBlobCount(), 1u);
  EXPECT_LT(Slot(*cursor, record, NotesField).Value, 0);
  cursor->FreeBlob(NotesField, record);
  EXPECT_EQ(cursor->GetBlobSize(NotesField, record), 100u);
  cursor->FreeBlob(NotesField, record);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  EXPECT_EQ(Slot(*cursor, record, NotesField).Value, stored.Value);
  EXPECT_TRUE(Slot(*cursor, record, NotesField).HasValue);
  EXPECT_EQ(ErrorOf([&] { cursor->GetBlobSize(NotesField, record); }), DEZIVA_INVALIDBLOBHANDLE);

  // Counts: at or past the end nothing, across the end the rest.
  cursor->OpenBlob(NotesField, record);
  std::vector<uint8_t> buffer(50);
  const std::vector<uint8_t> value = Bytes(100);
  EXPECT_EQ(cursor->GetBlob(NotesField, record, false, buffer, 100), 0u);
  EXPECT_EQ(cursor->GetBlob(NotesField, record, false, buffer, 4000000000u), 0u);
  EXPECT_EQ(cursor->GetBlob(NotesField, record, false, buffer, 80), 20u);
  EXPECT_TRUE(std::equal(value.begin() + 80, value.end(), buffer.begin()));
  // Mode 1: writes and truncation change nothing.
  cursor->PutBlob(NotesField, record, false, buffer, 0);
  cursor->TruncateBlob(NotesField, record, false, 0);
  EXPECT_EQ(cursor->GetBlobSize(NotesField, record), 100u);
  EXPECT_FALSE(cursor->FindOpenBlob(NotesField, record)->Changed);
  cursor->FreeBlob(NotesField, record);

  // A temporary open taken over by an open for writing stops being temporary, count unchanged.
  cursor->OpenBlob(NotesField, record, true, true, false, BlobModeReadWrite);
  cursor->OpenBlob(NotesField, record, true, false, false, BlobModeReadWrite);
  TOpenBlob* blob = cursor->FindOpenBlob(NotesField, record);
  EXPECT_FALSE(blob->Temporary);
  EXPECT_EQ(blob->GetOpenCount(), 1);
  cursor->FreeAllBlobs(false);
  EXPECT_EQ(cursor->OpenBlobCount(), 1u);
  // Writing past the end fills the gap with zeros; the field stays non-null.
  const std::vector<uint8_t> tail = {1, 2, 3};
  cursor->PutBlob(NotesField, record, false, tail, 110);
  EXPECT_EQ(cursor->GetBlobSize(NotesField, record), 113u);
  EXPECT_EQ(cursor->GetBlob(NotesField, record, false, buffer, 100), 13u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 13),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}));
  cursor->TruncateBlob(NotesField, record, false, 0);
  EXPECT_FALSE(Slot(*cursor, record, NotesField).HasValue);
  EXPECT_EQ(ErrorOf([&] { cursor->PutBlob(NotesField, record, false, tail, 0x7FFFFFFE); }),
            DEZIVA_INVALIDBLOBLEN);
  cursor->FreeAllBlobs(true);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
}

// The value as opened is kept only for a field of the full-text index, which compares old and new.
TEST_F(CursorBlobsTest, AnOriginalCopyOnlyForFullTextFields) {
  {
    TDataCursor exclusive(Database(Session()));
    exclusive.SetTableName("T");
    exclusive.Exclusive = true;
    exclusive.Open();
    TIndexDescriptor text = FullTextIndexDesc();
    text.SetFlag(index_desc_offset::FieldCount, 1);
    text.SetFieldNumber(0, NotesField);
    exclusive.Table()->SetIndexDesc(FullTextIndexSlot, text);
    exclusive.Table()->FlushBuffers();
  }
  auto cursor = OpenCursor(Session());
  std::vector<uint8_t> record = NewRecord(*cursor);
  Store(*cursor, record, NotesField, Bytes(60));
  Store(*cursor, record, PictureField, Bytes(60));
  cursor->OpenBlob(NotesField, record, true, false, false, BlobModeReadWrite);
  cursor->OpenBlob(PictureField, record);
  cursor->TruncateBlob(NotesField, record, false, 10);
  EXPECT_EQ(cursor->FindOpenBlob(NotesField, record)->GetOriginal(), Bytes(60));
  EXPECT_TRUE(cursor->FindOpenBlob(PictureField, record)->GetOriginal().empty());
}

TEST_P(CursorBlobSidesTest, HandlesAndLimits) {
  TDataCursor* cursor = Cursor.get();
  std::vector<std::vector<uint8_t>> records(MaxOpenBlobs + 1, std::vector<uint8_t>(cursor->RecordSize(), 0));
  for (size_t i = 0; i < MaxOpenBlobs; ++i) cursor->OpenBlob(NotesField, records[i]);
  uint16_t code = 0;
  try {
    cursor->OpenBlob(NotesField, records.back());
  } catch (const EDEZIVAEngineError& e) {
    code = e.ErrorCode();
    EXPECT_EQ(EngineErrorText(code, e.Names()), "Too many BLOBs opened in the table 'T'");
  }
  EXPECT_EQ(code, DEZIVA_OPENBLOBLIMIT);
  cursor->FreeAllBlobs(true);

  // A handle of another cursor, or one already freed, is not this cursor's.
  auto other = Sides.OpenCursor("T");
  std::vector<uint8_t> record(cursor->RecordSize(), 0);
  other->OpenBlob(NotesField, record);
  EXPECT_EQ(ErrorOf([&] { cursor->OpenBlob(NotesField, record); }), DEZIVA_INVALIDBLOBOFFSET);
  std::vector<uint8_t> buffer(4);
  EXPECT_EQ(ErrorOf([&] { cursor->GetBlob(NotesField, record, false, buffer, 0); }),
            DEZIVA_INVALIDBLOBHANDLE);
  EXPECT_EQ(ErrorOf([&] { cursor->FreeBlob(NotesField, record); }), DEZIVA_INVALIDBLOBHANDLE);
  other->FreeAllBlobs(true);
  EXPECT_EQ(ErrorOf([&] { other->TruncateBlob(NotesField, record, false, 0); }), DEZIVA_INVALIDBLOBHANDLE);
  // Not a BLOB field.
  EXPECT_EQ(ErrorOf([&] { cursor->OpenBlob(IdField, record); }), DEZIVA_NOTABLOB);
  std::vector<uint8_t> fresh(cursor->RecordSize(), 0);
  // A changed BLOB left open does not outlive its table: Close frees it.
  cursor->OpenBlob(NotesField, fresh, true, false, false, BlobModeReadWrite);
  cursor->PutBlob(NotesField, fresh, false, Bytes(10), 0);
  cursor->Close();
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
}

TEST_F(CursorBlobsTest, TableNumberingReachesTheSameField) {
  auto cursor = OpenCursor(Session());
  std::vector<uint8_t> fresh = NewRecord(*cursor);
  cursor->OpenBlob(NotesField, fresh, true, false, true, BlobModeRead);
  EXPECT_NE(cursor->FindOpenBlob(NotesField, fresh), nullptr);
  cursor->ReleaseRecordBlobs(fresh, true);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
}

TEST_F(CursorBlobsTest, RewritesReuseTheChainAndFreedBlocksAreReused) {
  auto cursor = OpenCursor(Session());
  std::vector<uint8_t> record = NewRecord(*cursor);
  Store(*cursor, record, NotesField, Bytes(10 * DataPerBlock, 1));
  const int32_t first = Slot(*cursor, record, NotesField).Value;
  EXPECT_EQ(cursor->Table()->GetBlobBlockCount(), 10);

  // Same length: rewritten in place, the free chain untouched.
  Store(*cursor, record, NotesField, Bytes(10 * DataPerBlock, 2));
  EXPECT_EQ(Slot(*cursor, record, NotesField).Value, first);
  EXPECT_EQ(cursor->Table()->GetNextFreeBlock(), 11u);
  // Shorter: the surplus goes onto the free chain ...
  Store(*cursor, record, NotesField, Bytes(4 * DataPerBlock, 3));
  EXPECT_EQ(Slot(*cursor, record, NotesField).Value, first);
  EXPECT_NE(cursor->Table()->GetNextFreeBlock(), 11u);
  EXPECT_EQ(Read(*cursor, record, NotesField), Bytes(4 * DataPerBlock, 3));
  // ... and longer takes it back before the file grows.
  Store(*cursor, record, NotesField, Bytes(12 * DataPerBlock, 4));
  EXPECT_EQ(cursor->Table()->GetBlobBlockCount(), 12);
  EXPECT_EQ(Read(*cursor, record, NotesField), Bytes(12 * DataPerBlock, 4));

  // Truncated to 0: the field becomes null and 0, the whole chain is free; another value reuses it.
  Store(*cursor, record, NotesField, {});
  EXPECT_FALSE(Slot(*cursor, record, NotesField).HasValue);
  EXPECT_EQ(Slot(*cursor, record, NotesField).Value, 0);
  std::vector<uint8_t> second = NewRecord(*cursor);
  Store(*cursor, second, PictureField, Bytes(12 * DataPerBlock, 5));  // incompressible: a little longer
  Store(*cursor, second, NotesField, Bytes(DataPerBlock, 6));
  EXPECT_LE(cursor->Table()->GetBlobBlockCount(), 14);
  EXPECT_EQ(Read(*cursor, second, PictureField), Bytes(12 * DataPerBlock, 5));
  EXPECT_EQ(Read(*cursor, second, NotesField), Bytes(DataPerBlock, 6));

  // Removing the record's BLOBs frees both chains for the next values.
  const int32_t blocks = cursor->Table()->GetBlobBlockCount();
  EXPECT_TRUE(cursor->RemoveRecordBlobs(second));
  EXPECT_EQ(Slot(*cursor, second, NotesField).Value, 0);
  EXPECT_EQ(Slot(*cursor, second, PictureField).Value, 0);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  cursor->Table()->FlushBuffers();
  std::vector<uint8_t> third = NewRecord(*cursor);
  Store(*cursor, third, NotesField, Bytes(12 * DataPerBlock, 7));
  EXPECT_EQ(cursor->Table()->GetBlobBlockCount(), blocks);
}

TEST_F(CursorBlobsTest, WriteBackOnlyForChangedBlobsOfOneRecord) {
  auto cursor = OpenCursor(Session());
  std::vector<uint8_t> a = NewRecord(*cursor), b = NewRecord(*cursor);
  Store(*cursor, a, NotesField, Bytes(10));
  // Unchanged and copy-mode BLOBs are not written and keep their ids. The record operations write
  // back into a copy of the caller's buffer, which keeps its handles.
  const TBlobSlot before = Slot(*cursor, a, NotesField);
  cursor->OpenBlob(NotesField, a);
  cursor->OpenBlob(PictureField, a, true, false, false, BlobModeCopy);
  std::vector<uint8_t> written = a;
  EXPECT_FALSE(WriteBack(*cursor, written));
  EXPECT_EQ(Slot(*cursor, written, NotesField).Value, before.Value);
  EXPECT_EQ(Slot(*cursor, written, NotesField).BlobID, before.BlobID);
  EXPECT_LT(Slot(*cursor, written, PictureField).Value, 0);  // a copy is never written back
  cursor->ReleaseRecordBlobs(a);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  EXPECT_EQ(Slot(*cursor, a, NotesField).Value, before.Value);
  EXPECT_EQ(Slot(*cursor, a, PictureField).Value, 0);

  // Changed BLOBs of two different records cannot be written back together.
  TDataCursor::SetRecordResult(a, 1);
  TDataCursor::SetRecordResult(b, 2);
  for (auto* record : {&a, &b}) {
    cursor->OpenBlob(PictureField, *record, true, false, false, BlobModeReadWrite);
    cursor->PutBlob(PictureField, *record, false, std::vector<uint8_t>{1}, 0);
  }
  EXPECT_EQ(ErrorOf([&] { cursor->WriteBackBlobs(); }), DEZIVA_MEMOCORRUPT);
  // Freeing unchanged ones leaves the changed.
  cursor->OpenBlob(NotesField, a);
  cursor->FreeUnchangedBlobs(a);
  EXPECT_EQ(cursor->OpenBlobCount(), 2u);
  EXPECT_GT(Slot(*cursor, a, NotesField).Value, 0);
  cursor->FreeAllBlobs(true);
}

TEST_F(CursorBlobsTest, DamagedChainsGiveTheEnginesErrors) {
  auto cursor = OpenCursor(Session());
  std::vector<uint8_t> record = NewRecord(*cursor);
  Store(*cursor, record, NotesField, Bytes(3 * DataPerBlock));
  const uint32_t first = uint32_t(Slot(*cursor, record, NotesField).Value);
  TBlobFile& file = Blobs(*cursor);
  const auto edit = [&](uint32_t n, const std::function<void(TBlock&)>& change) {
    TBlock* block = nullptr;
    ASSERT_TRUE(file.GetBlock(nullptr, n, false, block));
    change(*block);
    block->SetDirty(true);
    file.ReleaseBuffer(block);
  };
  TBlock* block = nullptr;
  ASSERT_TRUE(file.GetBlock(nullptr, first, false, block));
  const uint32_t second = block->GetNextBlock();
  file.ReleaseBuffer(block);

  struct TCase {
    const char* Name;
    uint32_t Block;
    std::function<void(TBlock&)> Change;
    uint16_t Code;
  };
  const std::vector<TCase> cases = {
      {"loop", second, [&](TBlock& b) { b.SetNextBlock(first); }, DEZIVA_MEMOCORRUPT},
      {"past the file", second, [](TBlock& b) { b.SetNextBlock(99); }, DEZIVA_MEMOCORRUPT},
      {"ends early", second, [](TBlock& b) { b.SetNextBlock(0); }, DEZIVA_ENDOFBLOB},
      {"size beyond the blocks", first, [](TBlock& b) { b.SetBlobSize(0xFFFFFFF0u); }, DEZIVA_MEMOCORRUPT},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    uint32_t savedNext = 0, savedSize = 0;
    edit(c.Block, [&](TBlock& b) {
      savedNext = b.GetNextBlock();
      savedSize = b.GetBlobSize();
      c.Change(b);
    });
    EXPECT_EQ(ErrorOf([&] { cursor->OpenBlob(NotesField, record); }), c.Code);
    EXPECT_EQ(cursor->OpenBlobCount(), 0u);
    EXPECT_EQ(Slot(*cursor, record, NotesField).Value, int32_t(first));
    edit(c.Block, [&](TBlock& b) {
      b.SetNextBlock(savedNext);
      b.SetBlobSize(savedSize);
    });
  }
  EXPECT_EQ(Read(*cursor, record, NotesField), Bytes(3 * DataPerBlock));
  // A first block outside the file.
  std::vector<uint8_t> bad = record;
  WriteBlobSlot(cursor->FieldDefByNumber(NotesField), bad, {.HasValue = true, .Value = 1000, .BlobID = 1},
                {});
  EXPECT_EQ(ErrorOf([&] { cursor->OpenBlob(NotesField, bad); }), DEZIVA_MEMOCORRUPT);
}

// Another session rewrites the memo of a stored record: a cursor holding the old record buffer
// notices through the BLOB id, re-reads the record and loads the new value; once the record is
// deleted it gets 8708.
TEST_F(CursorBlobsTest, AConcurrentChangeIsNoticedAndReRead) {
  auto writer = OpenCursor(NewSession());
  TDataSession& readerSession = NewSession();
  readerSession.SetStrictChangeDetection(true);
  auto reader = OpenCursor(readerSession);
  std::vector<uint8_t> stored = NewRecord(*writer);
  TDataCursor::SetRecordID(stored, 1);
  Store(*writer, stored, NotesField, Bytes(200, 1));
  WriteRecord(*writer, stored, 1);
  std::vector<uint8_t> old = stored;
  EXPECT_EQ(Read(*reader, old, NotesField), Bytes(200, 1));

  for (const size_t size : {300, 100}) {
    SCOPED_TRACE(size);
    Store(*writer, stored, NotesField, Bytes(size, uint32_t(size)));
    WriteRecord(*writer, stored, 1);
    std::vector<uint8_t> held = old;
    EXPECT_EQ(Read(*reader, held, NotesField), Bytes(size, uint32_t(size)));
    EXPECT_EQ(Slot(*reader, held, NotesField).BlobID, Slot(*writer, stored, NotesField).BlobID);
  }
  // An open inside the caller's read lock leaves that lock held.
  TDataTable& table = *reader->Table();
  table.ReadLock();
  std::vector<uint8_t> copy = stored;
  Read(*reader, copy, NotesField);
  EXPECT_NE(table.Slot()->State() & TDataTableLocks::StateRead, 0);
  table.ReadUnlock();

  TDataCursor::SetRecordStatus(stored, RecordStatusDeleted);
  WriteRecord(*writer, stored, 1);
  EXPECT_EQ(ErrorOf([&] { reader->OpenBlob(NotesField, old); }), DEZIVA_KEYORRECDELETED);
  EXPECT_EQ(reader->OpenBlobCount(), 0u);
}

// Under lax change detection a reader's BLOB header may be older than a chain it is given: a
// block beyond its block count is checked against fresh headers before it counts as damage.
TEST_F(CursorBlobsTest, ALaxReaderWithAnOldHeaderReadsANewerChain) {
  auto writer = OpenCursor(NewSession());
  auto reader = OpenCursor(NewSession());
  EXPECT_EQ(reader->Table()->GetBlobBlockCount(), 0);
  std::vector<uint8_t> stored = NewRecord(*writer);
  TDataCursor::SetRecordID(stored, 1);
  Store(*writer, stored, NotesField, Bytes(500));
  WriteRecord(*writer, stored, 1);
  std::vector<uint8_t> copy = stored;
  EXPECT_EQ(Read(*reader, copy, NotesField), Bytes(500));
}

// A lax reader whose cached chain is older than the record it is given: the first block carries
// another BLOB id, the fresh headers then drop the whole cache while that block is still in hand,
// and the value is read again through the stored record.
TEST_F(CursorBlobsTest, ALaxReaderWithACachedOlderChainReadsTheNewValue) {
  auto writer = OpenCursor(NewSession());
  auto reader = OpenCursor(NewSession());
  std::vector<uint8_t> stored = NewRecord(*writer);
  TDataCursor::SetRecordID(stored, 1);
  Store(*writer, stored, NotesField, Bytes(5 * DataPerBlock, 1));
  WriteRecord(*writer, stored, 1);
  std::vector<uint8_t> copy = stored;
  EXPECT_EQ(Read(*reader, copy, NotesField), Bytes(5 * DataPerBlock, 1));

  // The rewrite keeps the first block under a new BLOB id.
  const TBlobSlot before = Slot(*writer, stored, NotesField);
  Store(*writer, stored, NotesField, Bytes(6 * DataPerBlock, 2));
  WriteRecord(*writer, stored, 1);
  ASSERT_EQ(Slot(*writer, stored, NotesField).Value, before.Value);
  ASSERT_NE(Slot(*writer, stored, NotesField).BlobID, before.BlobID);
  copy = stored;
  EXPECT_EQ(Read(*reader, copy, NotesField), Bytes(6 * DataPerBlock, 2));
  EXPECT_EQ(reader->Table()->Slot()->State(), 0);
}

// A lax reader's cache misses take the read lock only for their own reads: by the time the value
// is decompressed, writers are no longer kept out.
TEST_F(CursorBlobsTest, ALaxReaderHoldsNoReadLockPastItsChainReads) {
  struct TSeen {
    TDataCursor* Reader = nullptr;
    int Calls = 0;
    uint8_t State = 0xFF;
  } seen;
  TEngineHooks& hooks = Engine().Hooks();
  hooks.SetCompressHandler(nullptr, [](void*, std::span<const uint8_t> in, int32_t,
                                       std::vector<uint8_t>& out) { out.assign(in.begin(), in.end()); });
  hooks.SetDecompressHandler(&seen, [](void* user, std::span<const uint8_t> in, std::vector<uint8_t>& out) {
    TSeen& s = *static_cast<TSeen*>(user);
    if (s.Reader != nullptr) {
      ++s.Calls;
      s.State = s.Reader->Table()->Slot()->State();
    }
    out.assign(in.begin(), in.end());
  });
  auto writer = OpenCursor(NewSession());
  auto reader = OpenCursor(NewSession());
  std::vector<uint8_t> stored = NewRecord(*writer);
  TDataCursor::SetRecordID(stored, 1);
  Store(*writer, stored, PictureField, Bytes(4 * DataPerBlock, 3));
  WriteRecord(*writer, stored, 1);
  seen.Reader = reader.get();
  std::vector<uint8_t> copy = stored;
  EXPECT_EQ(Read(*reader, copy, PictureField), Bytes(4 * DataPerBlock, 3));
  EXPECT_EQ(seen.Calls, 1);
  EXPECT_EQ(seen.State, 0);
  hooks.SetCompressHandler(nullptr, nullptr);
  hooks.SetDecompressHandler(nullptr, nullptr);
}

// Through the record operations: a BLOB appended with its record, read back, rewritten shorter
// and longer, emptied, and its blocks reused after the record is deleted.
TEST_F(CursorBlobsTest, RecordOperationsWriteBackAndFreeTheChains) {
  auto cursor = OpenCursor(Session());
  const auto blocks = [&] { return cursor->Table()->GetBlobBlockCount(); };
  // The table holds one record: the cursor stands on it.
  const auto first = [&](std::vector<uint8_t>& record) {
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record), 0);
  };
  const auto edit = [&](std::vector<uint8_t>& record, const std::vector<uint8_t>& value) {
    first(record);
    ASSERT_EQ(cursor->GetCurrentRecord(record, true), 0);
    cursor->OpenBlob(NotesField, record, true, false, false, BlobModeReadWrite);
    cursor->TruncateBlob(NotesField, record, false, 0);
    cursor->PutBlob(NotesField, record, false, value, 0);
    cursor->ModifyRecord(record);
    cursor->FreeBlob(NotesField, record);
  };
  const auto current = [&](int32_t field) {
    std::vector<uint8_t> record = NewRecord(*cursor);
    first(record);
    return Read(*cursor, record, field);
  };

  std::vector<uint8_t> record = NewRecord(*cursor);
  cursor->InitRecord(record);
  cursor->OpenBlob(NotesField, record, true, false, false, BlobModeReadWrite);
  cursor->PutBlob(NotesField, record, false, Bytes(20 * DataPerBlock, 1), 0);
  cursor->OpenBlob(PictureField, record, true, false, false, BlobModeReadWrite);
  cursor->PutBlob(PictureField, record, false, std::vector<uint8_t>(4000, 'p'), 0);
  cursor->AppendRecord(record);
  cursor->ReleaseRecordBlobs(record);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  EXPECT_EQ(current(NotesField), Bytes(20 * DataPerBlock, 1));
  EXPECT_EQ(current(PictureField), std::vector<uint8_t>(4000, 'p'));
  const int32_t appended = blocks();
  EXPECT_LT(appended, 20 + 4000 / int32_t(DataPerBlock) / 4);  // the picture went in compressed

  edit(record, Bytes(5 * DataPerBlock, 2));
  EXPECT_EQ(current(NotesField), Bytes(5 * DataPerBlock, 2));
  EXPECT_EQ(blocks(), appended);
  EXPECT_NE(cursor->Table()->GetNextFreeBlock(), uint32_t(appended + 1));
  edit(record, Bytes(25 * DataPerBlock, 3));
  EXPECT_EQ(current(NotesField), Bytes(25 * DataPerBlock, 3));
  EXPECT_EQ(blocks(), appended + 5);
  EXPECT_EQ(current(PictureField), std::vector<uint8_t>(4000, 'p'));

  // Emptied: the field is null and 0 in the stored record, its chain free.
  edit(record, {});
  first(record);
  EXPECT_FALSE(Slot(*cursor, record, NotesField).HasValue);
  EXPECT_EQ(Slot(*cursor, record, NotesField).Value, 0);
  edit(record, Bytes(25 * DataPerBlock, 4));
  EXPECT_EQ(blocks(), appended + 5);

  // Deleted: both chains go to the free chain and the next record takes them.
  first(record);
  cursor->DeleteRecord(record);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  std::vector<uint8_t> next = NewRecord(*cursor);
  cursor->InitRecord(next);
  cursor->OpenBlob(NotesField, next, true, false, false, BlobModeReadWrite);
  cursor->PutBlob(NotesField, next, false, Bytes(appended * DataPerBlock, 5), 0);
  cursor->AppendRecord(next);
  cursor->ReleaseRecordBlobs(next);
  EXPECT_EQ(blocks(), appended + 5);
  EXPECT_EQ(current(NotesField), Bytes(appended * DataPerBlock, 5));
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
}

}  // namespace
