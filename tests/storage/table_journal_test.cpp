// The table journal: its format (round trip, torn tail, damaged header) and its play back over
// real files (the old bytes and sizes come back, a second play back changes nothing, a commit
// journal that is gone means the writes stay).
#include "engine/storage/table_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/error_codes.h"
#include "tests/storage/os_shared_files.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

using namespace deziva;
using tvtest::ErrorOf;

namespace {

// Fills a ramp that wraps at 256: Bytes(512, 1) runs 1 to 255, then 0 at index 255, then 1 again.
// Two ramps with different first values differ at every index, so a write of one over another
// always shows.
std::vector<uint8_t> Bytes(size_t count, uint8_t first) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// An old size of -1 stands for a file the table doesn't have, here file 2. The three entries stay
// inside the old sizes, and the last one ends exactly on its limit, 4000 + 96 = 4096. Other tests
// rely on that last image being 96 bytes long.
std::vector<uint8_t> SampleJournal() {
  TJournalHeader header;
  header.OldSizes = {4096, 1024, -1};
  header.CommitJournal = "tvcommit1_0.cjn";
  const auto head = EncodeJournalHeader(header);
  std::vector<uint8_t> bytes(head.begin(), head.end());
  AppendJournalEntry(bytes, 0, 0, Bytes(512, 1));
  AppendJournalEntry(bytes, 1, 512, Bytes(300, 7));
  AppendJournalEntry(bytes, 0, 4000, Bytes(96, 9));
  return bytes;
}

TEST(TableJournalFormatTest, RoundTrip) {
  const TJournalContents contents = DecodeJournal(SampleJournal(), "T.jnl");
  EXPECT_FALSE(contents.Torn);
  EXPECT_EQ(contents.Header.OldSizes, (std::array<int64_t, 3>{4096, 1024, -1}));
  EXPECT_EQ(contents.Header.CommitJournal, "tvcommit1_0.cjn");
  ASSERT_EQ(contents.Entries.size(), 3u);
  EXPECT_EQ(contents.Entries[1].File, 1);
  EXPECT_EQ(contents.Entries[1].Offset, 512);
  EXPECT_EQ(contents.Entries[1].Image, Bytes(300, 7));
  EXPECT_EQ(contents.Entries[2].Offset, 4000);

  const std::vector<std::string> names = {"A.jnl", "Bee.jnl"};
  // The names differ in length, and the comparison covers their order too.
  EXPECT_EQ(DecodeCommitJournal(EncodeCommitJournal(names), "x.cjn"), names);
}

TEST(TableJournalFormatTest, ATornTailEndsTheJournal) {
  const std::vector<uint8_t> whole = SampleJournal();
  // Start of the last entry's header, found by stepping back over its 96 image bytes and the
  // header before them.
  const size_t lastEntry = whole.size() - JournalEntryHeaderSize - 96;
  // Cut inside the last image, inside its entry header, and a flipped image byte.
  for (size_t cut : {whole.size() - 1, lastEntry + 5}) {
    const std::vector<uint8_t> torn(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    // The incomplete entry is dropped without an error, and the two before it still count.
    EXPECT_EQ(DecodeJournal(torn, "T.jnl").Entries.size(), 2u) << cut;
  }
  std::vector<uint8_t> flipped = whole;
  // The length is intact here, so only a check over the image's content can turn this entry away.
  flipped[lastEntry + JournalEntryHeaderSize + 10] ^= 0x40;
  EXPECT_EQ(DecodeJournal(flipped, "T.jnl").Entries.size(), 2u);
  // Zeros after the entries (a file grown but not yet written) are a torn tail as well.
  std::vector<uint8_t> zeros = whole;
  // A zeroed entry header must not pass for an entry of file 0, offset 0, length 0, which would
  // make the count 4.
  zeros.resize(whole.size() + 700, 0);
  EXPECT_EQ(DecodeJournal(zeros, "T.jnl").Entries.size(), 3u);
}

TEST(TableJournalFormatTest, DamageIsAnErrorAndACutCreationIsNoJournal) {
  const std::vector<uint8_t> whole = SampleJournal();
  struct TCase {
    std::string Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    uint16_t Code;  // 0: read as a creation cut short
  };
  // Keeps the header and adds one well-formed entry for file 1, whose old size is 1024. Offset
  // 1000 with length 24 ends at 1024 and is accepted; length 25 ends at 1025 and is refused. The
  // inner lambda captures by value because it runs after this call has returned.
  const auto entryWithin = [](int64_t offset, uint32_t length) {
    return [=](std::vector<uint8_t>& bytes) {
      bytes.resize(JournalHeaderSize);
      AppendJournalEntry(bytes, 1, offset, Bytes(length, 3));
    };
  };
  const std::vector<TCase> cases = {
      {"shorter than a header", [](auto& b) { b.resize(JournalHeaderSize - 1); }, 0},
      {"header of zeros", [](auto& b) { std::fill_n(b.begin(), JournalHeaderSize, 0); }, 0},
      {"magic", [](auto& b) { b[journal_offset::Magic + 2] ^= 1; }, DEZIVA_HEADERCORRUPT},
      {"version", [](auto& b) { b[journal_offset::Version] = 2; }, DEZIVA_HEADERCORRUPT},
      {"old size", [](auto& b) { b[journal_offset::OldSizes + 3] ^= 1; }, DEZIVA_HEADERCORRUPT},
      {"crc", [](auto& b) { b[journal_offset::Crc] ^= 1; }, DEZIVA_HEADERCORRUPT},
      {"entry past the old size", entryWithin(1000, 25), DEZIVA_HEADERCORRUPT},
      {"entry of the missing BLOB file",
       [](auto& b) {
         b.resize(JournalHeaderSize);
         // File 2 has the old size -1, so even an entry at offset 0 has nothing it could restore.
         AppendJournalEntry(b, 2, 0, Bytes(4, 0));
       },
       DEZIVA_HEADERCORRUPT},
      {"entry of no file",
       [](auto& b) {
         b.resize(JournalHeaderSize);
         // File numbers run from 0 to 2, so 3 is the first one out of range.
         AppendJournalEntry(b, 3, 0, Bytes(4, 0));
       },
       DEZIVA_HEADERCORRUPT},
      {"entry at the old size's end", entryWithin(1000, 24), 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bytes = whole;
    c.Damage(bytes);
    bool torn = false;
    // A case with code 0 must decode without throwing; only then does the lambda assign torn.
    EXPECT_EQ(ErrorOf([&] { torn = DecodeJournal(bytes, "T.jnl").Torn; }), c.Code);
    if (c.Code == 0) {
      // Among the code 0 cases, the short and the zeroed header must read as torn, while the entry
      // that ends at the old size must not.
      EXPECT_EQ(torn, bytes.size() < JournalHeaderSize || bytes[0] == 0);
    }
  }
  // ErrorOf yields only the code, so the exception is caught here to see that its text names the
  // journal passed in.
  try {
    std::vector<uint8_t> bytes = whole;
    bytes[journal_offset::Crc] ^= 1;
    DecodeJournal(bytes, "/db/T.jnl");
    ADD_FAILURE() << "no error";
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_NE(std::string(e.what()).find("/db/T.jnl"), std::string::npos) << e.what();
  }
  std::vector<uint8_t> commit = EncodeCommitJournal({"A.jnl"});
  commit.back() ^= 1;
  EXPECT_EQ(ErrorOf([&] { DecodeCommitJournal(commit, "x.cjn"); }), DEZIVA_HEADERCORRUPT);
}

// Two table files under a journal, over the OS layer.
class TableJournalFilesTest : public testing::Test {
 protected:
  // Both files must exist on disk before Open is called on them. The sizes 3000 and 1500 are the
  // old sizes that the offsets in the tests below are chosen around.
  TableJournalFilesTest() : Data(Files), Index(Files) {
    WriteFile("T.dat", Bytes(3000, 0));
    WriteFile("T.idx", Bytes(1500, 100));
    for (auto [file, name] : {std::pair{&Data, "T.dat"}, std::pair{&Index, "T.idx"}}) {
      file->SetName(Dir.File(name));
      file->Open();
    }
  }

  // Writes by path, past Data and Index, so an attached journal has no part in it.
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    tvtest::WriteFileBytes(Dir.File(name), bytes);
  }
  std::vector<uint8_t> ReadFile(const std::string& name) const {
    return tvtest::ReadFileBytes(Dir.File(name));
  }
  // The guard holds access to the file across both the seek and the write. No test calls the
  // journal around this: once attached, it takes the old bytes as part of the write.
  static void WriteAt(TEngineFile& file, int64_t offset, const std::vector<uint8_t>& bytes) {
    TAccessGuard guard(file);
    file.SeekTo(offset, DEZIVA_WRITEERR);
    file.Write(bytes);
  }
  // An empty write cuts the file at the current position, so the seek decides the new size.
  static void CutAt(TEngineFile& file, int64_t size) {
    TAccessGuard guard(file);
    file.SeekTo(size, DEZIVA_WRITEERR);
    file.Write({});
  }
  // The position in the array is the file number used in journal entries: Data is 0, Index is 1,
  // and the null pointer marks the third file as absent.
  std::array<TEngineFile*, 3> Both() { return {&Data, &Index, nullptr}; }
  std::string JournalName() const { return Dir.File("T.jnl"); }

  // Overwrites, grows and cuts both files through the journal, which stays active.
  void ChangeBoth(TTableJournal& journal) {
    journal.Attach(Both());
    WriteAt(Data, 100, Bytes(200, 50));
    WriteAt(Data, 150, Bytes(400, 60));   // overlaps the first region
    // Covers 2900 to 3400, but only the 100 bytes below the old size of 3000 have an old image;
    // the rest is undone by restoring the size.
    WriteAt(Data, 2900, Bytes(500, 70));  // grows the file
    // Bytes 700 to 1499 vanish with the cut, so they have to be saved before it.
    CutAt(Index, 700);
    // Of the range 1200 to 2000, the part below 1500 lay inside the old file but was already cut
    // away, so the bytes found there now are not the ones to restore.
    WriteAt(Index, 1200, Bytes(800, 80));  // past the cut, partly inside the old size
    EXPECT_TRUE(journal.Active());
    EXPECT_TRUE(std::filesystem::exists(JournalName()));
  }

  // Declaration order matters: Data and Index are constructed from Files, so it comes before them.
  // Destruction runs in reverse, which ends both files before Files and Dir.
  tvtest::TTempDir Dir;
  tvtest::TOSFileSystem Files;
  TEngineFile Data;
  TEngineFile Index;
};

TEST_F(TableJournalFilesTest, PlayBackRestoresBytesAndSizesAndASecondOneChangesNothing) {
  const std::vector<uint8_t> data = ReadFile("T.dat"), index = ReadFile("T.idx");
  TTableJournal journal(Files, JournalName());
  ChangeBoth(journal);
  journal.Abandon();  // as a killed writer leaves it
  journal.Detach();
  // Makes sure the changes reached the disk; otherwise the comparisons after play back would prove
  // nothing.
  EXPECT_NE(ReadFile("T.dat"), data);
  // Play back deletes the journal, so the second round needs a copy taken now.
  std::filesystem::copy_file(JournalName(), Dir.File("copy.jnl"));

  EXPECT_TRUE(PlayBackJournal(Files, JournalName(), Both()));
  EXPECT_EQ(ReadFile("T.dat"), data);
  EXPECT_EQ(ReadFile("T.idx"), index);
  EXPECT_FALSE(std::filesystem::exists(JournalName()));
  // With the journal gone there is nothing to play, which is reported as false and not as an
  // error.
  EXPECT_FALSE(PlayBackJournal(Files, JournalName(), Both()));

  // Killed during the first play back: the journal is still there and is played again.
  std::filesystem::copy_file(Dir.File("copy.jnl"), JournalName());
  // The files already hold their old content this time. Entries carry whole bytes for fixed
  // offsets, so applying them again gives the same result.
  EXPECT_TRUE(PlayBackJournal(Files, JournalName(), Both()));
  EXPECT_EQ(ReadFile("T.dat"), data);
  EXPECT_EQ(ReadFile("T.idx"), index);
}

TEST_F(TableJournalFilesTest, EachRegionIsSavedOnceAndCommitRemovesTheJournal) {
  TTableJournal journal(Files, JournalName());
  journal.Attach(Both());
  WriteAt(Data, 0, Bytes(512, 1));
  // The first write has saved 0 to 512. The next two writes fall inside that range, so the journal
  // must not grow.
  const auto size = std::filesystem::file_size(JournalName());
  WriteAt(Data, 0, Bytes(512, 2));
  WriteAt(Data, 100, Bytes(50, 3));
  EXPECT_EQ(std::filesystem::file_size(JournalName()), size);
  // Starts exactly at the old size of 3000, so no old byte is overwritten and the recorded size is
  // enough to undo it.
  WriteAt(Data, 3000, Bytes(10, 4));  // growth needs no image
  EXPECT_EQ(std::filesystem::file_size(JournalName()), size);
  journal.Commit(true);
  EXPECT_FALSE(journal.Active());
  EXPECT_FALSE(std::filesystem::exists(JournalName()));
  EXPECT_EQ(ReadFile("T.dat").size(), 3010u);
}

TEST_F(TableJournalFilesTest, RollbackUndoesThroughTheAttachedFiles) {
  const std::vector<uint8_t> data = ReadFile("T.dat"), index = ReadFile("T.idx");
  TTableJournal journal(Files, JournalName());
  ChangeBoth(journal);
  // Takes no file list, unlike PlayBackJournal: it works on the files given to Attach and leaves
  // them attached.
  journal.Rollback();
  EXPECT_FALSE(journal.Active());
  EXPECT_EQ(ReadFile("T.dat"), data);
  EXPECT_EQ(ReadFile("T.idx"), index);
  EXPECT_FALSE(std::filesystem::exists(JournalName()));
  // Still attached afterwards: the next write begins a new journal.
  WriteAt(Data, 0, Bytes(4, 9));
  EXPECT_TRUE(journal.Active());
}

TEST_F(TableJournalFilesTest, ACommitJournalDecidesBetweenPlayBackAndKeepingTheWrites) {
  const std::vector<uint8_t> data = ReadFile("T.dat");
  const std::string commit = Dir.File("tvcommit_1.cjn");
  for (bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "not committed");
    WriteFile("T.dat", data);
    // U.jnl is listed but doesn't exist during the loop, so T.jnl is the last table journal left
    // and its removal releases the commit journal.
    CreateCommitJournal(Files, commit, {"T.jnl", "U.jnl"}, false);
    TTableJournal journal(Files, JournalName());
    journal.Attach(Both());
    // The name is stored in the table journal's header, so it is set before the first write
    // creates that journal.
    journal.SetCommitJournal("tvcommit_1.cjn");
    WriteAt(Data, 10, Bytes(20, 200));
    const std::vector<uint8_t> changed = ReadFile("T.dat");
    journal.Abandon();
    journal.Detach();
    // Removing the commit journal is what makes the commit final: from here on, play back keeps
    // the new bytes and merely clears away T.jnl.
    if (committed) RemoveCommitJournal(Files, commit, false);
    EXPECT_TRUE(PlayBackJournal(Files, JournalName(), Both()));
    EXPECT_EQ(ReadFile("T.dat"), committed ? changed : data);
    EXPECT_FALSE(std::filesystem::exists(JournalName()));
    // The commit journal goes with the last table journal it lists.
    EXPECT_FALSE(std::filesystem::exists(commit));
  }
  // It stays while one of its table journals is left.
  CreateCommitJournal(Files, commit, {"T.jnl", "U.jnl"}, false);
  // An empty file is enough, since what counts is that the listed journal exists.
  WriteFile("U.jnl", {});
  EXPECT_FALSE(ReleaseCommitJournal(Files, commit));
  std::filesystem::remove(Dir.File("U.jnl"));
  EXPECT_TRUE(ReleaseCommitJournal(Files, commit));
  EXPECT_FALSE(std::filesystem::exists(commit));
}

// A commit announces its before-images in one batch; more of them than the journal keeps in memory
// go out in steps, and the journal still holds each image once, in order, before any table write.
TEST_F(TableJournalFilesTest, ABatchLargerThanTheKeptRoomIsJournalledWholeBeforeTheFirstWrite) {
  constexpr int64_t Page = 4096, Pages = 600;
  std::vector<uint8_t> big(size_t(Pages * Page));
  uint32_t seed = 12345;
  // Pseudo-random bytes make the pages differ. A ramp from Bytes repeats every 256 bytes, so all
  // its 4096-byte pages would be alike and an image stored under the wrong offset would go
  // unnoticed.
  for (uint8_t& b : big) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
  WriteFile("B.dat", big);
  TEngineFile file(Files);
  file.SetName(Dir.File("B.dat"));
  file.Open();
  const std::array<TEngineFile*, 3> files = {&file, nullptr, nullptr};
  TTableJournal journal(Files, Dir.File("B.jnl"));
  journal.Attach(files);
  // Every other page: 300 regions of their own, 1.2 MB of images.
  for (int64_t page = 0; page < Pages; page += 2) journal.Save(0, page * Page, Page);
  // Sends out the images still held in memory; the journal is complete on disk after this, with
  // the table file still untouched.
  journal.WriteSaved();

  const TJournalContents contents = DecodeJournal(ReadFile("B.jnl"), "B.jnl");
  EXPECT_FALSE(contents.Torn);
  ASSERT_EQ(contents.Entries.size(), size_t(Pages / 2));
  for (size_t i = 0; i < contents.Entries.size(); ++i) {
    // Entry i belongs to page 2 * i, so entry 3 has to be at 24576.
    const int64_t offset = int64_t(i) * 2 * Page;
    ASSERT_EQ(contents.Entries[i].Offset, offset);
    // Passing both end iterators makes the lengths count as well, so a short image fails too.
    ASSERT_TRUE(std::equal(contents.Entries[i].Image.begin(), contents.Entries[i].Image.end(),
                           big.begin() + offset, big.begin() + offset + Page));
  }

  // Touches only the pages that were saved, so the 300 images are enough to bring the whole file
  // back.
  for (int64_t page = 0; page < Pages; page += 2) WriteAt(file, page * Page, Bytes(size_t(Page), 7));
  journal.Abandon();  // as a killed writer leaves it
  journal.Detach();
  EXPECT_TRUE(PlayBackJournal(Files, Dir.File("B.jnl"), files));
  EXPECT_EQ(ReadFile("B.dat"), big);
}

TEST_F(TableJournalFilesTest, ADamagedJournalLeavesTheTableFilesAsTheyAre) {
  TTableJournal journal(Files, JournalName());
  ChangeBoth(journal);
  journal.Abandon();
  journal.Detach();
  // Read after the changes, so the comparison below expects the changed bytes: a refused journal
  // must not be applied even in part.
  const std::vector<uint8_t> data = ReadFile("T.dat");
  std::vector<uint8_t> bytes = ReadFile("T.jnl");
  // The header's checksum is left as it was, so it no longer matches the altered size.
  bytes[journal_offset::OldSizes] ^= 0x10;
  WriteFile("T.jnl", bytes);
  EXPECT_EQ(ErrorOf([&] { PlayBackJournal(Files, JournalName(), Both()); }), DEZIVA_HEADERCORRUPT);
  EXPECT_EQ(ReadFile("T.dat"), data);
  // A refused journal stays on disk, where it still holds the old images.
  EXPECT_TRUE(std::filesystem::exists(JournalName()));
}

}  // namespace
