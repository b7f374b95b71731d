/*
 * Holds files on disk and files in memory to the same rules, largely through their common base
 * type. A handle carries its own position: Seek sets it, Read and Write start there and move it
 * on, while ReadAt and WriteAt take an offset and leave it alone. A write of count 0 cuts the file
 * off instead of adding to it. Byte-range locks and refused writes are covered as well; after a
 * refusal the tests look at size, content or chunk count to see that nothing changed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/engine.h"
#include "tests/support/engine_fixture.h"

namespace deziva {
namespace {

class FileLayer : public tvtest::TEngineTest {
 protected:
  // Shrinks the buffer to the count Read returns, so a read that meets the end gives a shorter
  // string. The handle must be open: a result of -1 would become a huge size in the resize. Moves
  // the handle's position.
  std::string Bytes(TBaseFile& f, int32_t h, int64_t at, int64_t n) {
    std::string out(static_cast<std::size_t>(n), '\0');
    f.Seek(h, 0, at);
    out.resize(static_cast<std::size_t>(f.Read(h, out.data(), n)));
    return out;
  }
  // A failed ASSERT_EQ returns from this helper, not from the test that called it.
  void WriteAt(TBaseFile& f, int32_t h, int64_t at, const std::string& s) {
    f.Seek(h, 0, at);
    ASSERT_EQ(f.Write(h, s.data(), static_cast<int64_t>(s.size())), static_cast<int64_t>(s.size()));
  }
  void MakeFile(const std::string& path, const std::string& content) { std::ofstream(path) << content; }
};

TEST_F(FileLayer, MemoryFileSizesChunksAndReads) {
  TMemoryFile f(Engine(), "Memory/t.dat");
  const int32_t h = f.CreateFile();
  // The file is empty, so this leaves a gap: 100 skipped bytes plus 10 written give size 110, and
  // the gap must read as zeros.
  WriteAt(f, h, 100, "0123456789");
  EXPECT_EQ(f.GetSize(), 110);
  EXPECT_EQ(f.ChunkCount(), 1u);
  EXPECT_EQ(Bytes(f, h, 0, 100), std::string(100, '\0'));

  WriteAt(f, h, 0, std::string(200, 'x'));
  f.Seek(h, 0, 50);
  EXPECT_EQ(f.Write(h, nullptr, 0), 0);  // count 0 ends the file at the position
  EXPECT_EQ(f.GetSize(), 50);
  EXPECT_EQ(Bytes(f, h, 40, 100), std::string(10, 'x'));
  f.Seek(h, 0, 60);
  char c = 0;
  EXPECT_EQ(f.Read(h, &c, 1), 0);
  EXPECT_EQ(f.Position(h), 60);

  const std::string across = "ABCDEFGHIJKLMNOP";
  // Starts 8 bytes before the chunk boundary, so 8 of the 16 bytes land in each chunk.
  WriteAt(f, h, MemoryFileChunkSize - 8, across);
  EXPECT_EQ(f.ChunkCount(), 2u);
  EXPECT_EQ(Bytes(f, h, MemoryFileChunkSize - 8, 16), across);

  f.Seek(h, 0, 0);
  EXPECT_EQ(f.Write(h, nullptr, 0), 0);
  EXPECT_EQ(f.ChunkCount(), 0u);  // truncating to 0 releases the memory
}

TEST_F(FileLayer, SeekFromEndOnDiskAndInMemory) {
  MakeFile(Dir.File("k.dat"), std::string(1000, 'k'));
  TPhysicalFile disk(Engine(), Dir.File("k.dat"));
  TMemoryFile memory(Engine(), "Memory/k.dat");
  const int32_t hd = disk.OpenFile();
  const int32_t hm = memory.CreateFile();
  WriteAt(memory, hm, 0, std::string(1000, 'k'));
  // Origin 2 counts from the end: 1000 - 16 = 984. Origin 1 below counts from the current
  // position: 984 + 6 = 990.
  EXPECT_EQ(disk.Seek(hd, 2, -16), 984);
  EXPECT_EQ(memory.Seek(hm, 2, -16), 984);
  EXPECT_EQ(disk.Seek(hd, 7, 5), 984);  // an unknown origin leaves the position
  EXPECT_EQ(memory.Seek(hm, 1, 6), 990);
  EXPECT_EQ(memory.Seek(hm, 1, INT64_MAX), -1);  // no wrap-around
  EXPECT_EQ(memory.Seek(hm, 1, 0), 990);
  disk.CloseFile(hd);
}

TEST_F(FileLayer, InMemoryRangeLocks) {
  TMemoryFile f(Engine(), "Memory/l.dat");
  EXPECT_TRUE(f.LockRange(10, 10));
  EXPECT_FALSE(f.LockRange(15, 10));
  EXPECT_FALSE(f.LockRange(10, 1));
  EXPECT_FALSE(f.LockRange(5, 6));  // ends on the first locked byte
  EXPECT_TRUE(f.LockRange(5, 5));
  EXPECT_TRUE(f.LockRange(20, 10));
  // A lock is found by its first byte. Offset 15 lies inside 10..19 but starts no lock, so nothing
  // is released.
  EXPECT_FALSE(f.UnlockRange(15, 5));
  EXPECT_TRUE(f.UnlockRange(10, 99));  // the length is not compared
  EXPECT_TRUE(f.LockRange(15, 5));
  // The last byte is INT64_MAX itself, so offset + length does not fit in int64_t and the overlap
  // test must not depend on that sum.
  EXPECT_TRUE(f.LockRange(INT64_MAX - 1, 2));
  EXPECT_FALSE(f.LockRange(0, 0));
}

TEST_F(FileLayer, DiskOpenFlagsHandleNumbersAndMissingFile) {
  const std::string path = Dir.File("ro.dat");
  MakeFile(path, "data");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  TPhysicalFile ro(Engine(), path);
  const int32_t h1 = ro.OpenFile();
  EXPECT_EQ(h1, 1);
  EXPECT_TRUE(ro.ReadOnly());
  EXPECT_TRUE(ro.ReadOnlyByAttribute());
  EXPECT_EQ(ro.OpenFile(), 2);
  EXPECT_EQ(ro.OpenFile(), 3);
  // Number 2 is not handed out again: the next open gets 4, so an old handle number cannot come to
  // mean a newer handle.
  ro.CloseFile(2);
  EXPECT_EQ(ro.OpenFile(), 4);
  EXPECT_EQ(ro.OpenCount(), 3);
  for (int32_t h : {1, 3, 4}) ro.CloseFile(h);
  EXPECT_FALSE(ro.IsOpen());

  TPhysicalFile missing(Engine(), Dir.File("none.dat"));
  EXPECT_EQ(missing.OpenFile(), -11010);
}

TEST_F(FileLayer, HandlesKeepTheirOwnPositionsOnOneDiskFile) {
  MakeFile(Dir.File("p.dat"), "");
  TPhysicalFile f(Engine(), Dir.File("p.dat"));
  const int32_t a = f.OpenFile();
  const int32_t b = f.OpenFile();
  WriteAt(f, a, 0, "aaaa");
  // Handle b overwrites bytes 2 and 3 while a stays at 4, which gives aa, BB, cc.
  f.Seek(b, 0, 2);
  EXPECT_EQ(f.Write(b, "BB", 2), 2);
  EXPECT_EQ(f.Write(a, "cc", 2), 2);  // continues at a's own position 4
  EXPECT_EQ(Bytes(f, b, 0, 10), "aaBBcc");
  f.Seek(a, 0, 3);
  EXPECT_EQ(f.Write(a, nullptr, 0), 0);
  EXPECT_EQ(f.GetSize(), 3);
  f.CloseFile(b);
  char c = 0;
  EXPECT_EQ(f.Write(b, "x", 1), -1);  // a closed handle transfers nothing
  EXPECT_EQ(f.Read(b, &c, 1), -1);
  f.CloseFile(a);
}

TEST_F(FileLayer, PositionedTransfersLeaveEveryHandlesPosition) {
  MakeFile(Dir.File("q.dat"), "");
  TPhysicalFile disk(Engine(), Dir.File("q.dat"));
  TMemoryFile memory(Engine(), "Memory/q.dat");
  const int32_t disk1 = disk.OpenFile();
  const int32_t memory1 = memory.CreateFile();
  // The casts give both list elements one type, which the braced list needs.
  for (TBaseFile* f : {static_cast<TBaseFile*>(&disk), static_cast<TBaseFile*>(&memory)}) {
    SCOPED_TRACE(f == &disk ? "disk" : "memory");
    const int32_t h = f == &disk ? disk1 : memory1;
    const int32_t other = f->OpenFile();
    f->Seek(h, 0, 2);
    f->Seek(other, 0, 1);
    // Writing 4 bytes at offset 4 of an empty file gives size 8 with zeros before them, so the
    // read of 8 from offset 3 gets 5.
    EXPECT_EQ(f->WriteAt(h, 4, "wxyz", 4), 4);
    EXPECT_EQ(f->WriteAt(h, 0, "ab", 2), 2);
    char bytes[8] = {};
    EXPECT_EQ(f->ReadAt(other, 3, bytes, 8), 5) << "a read stops at the end";
    EXPECT_EQ(std::string(bytes, 5), std::string("\0wxyz", 5));
    EXPECT_EQ(f->ReadAt(other, 8, bytes, 1), 0);
    EXPECT_EQ(f->ReadAt(other, -1, bytes, 1), 0);
    EXPECT_EQ(f->WriteAt(h, -1, "x", 1), -1);
    EXPECT_EQ(f->WriteAt(h, 6, nullptr, 0), 0) << "count 0 ends the file at the offset";
    EXPECT_EQ(f->GetSize(), 6);
    EXPECT_EQ(f->Position(h), 2);
    EXPECT_EQ(f->Position(other), 1);
    f->CloseFile(other);
    EXPECT_EQ(f->WriteAt(other, 0, "x", 1), -1) << "a closed handle transfers nothing";
    EXPECT_LE(f->ReadAt(other, 0, bytes, 1), 0);
    // Comes after the position checks because Bytes seeks the handle.
    EXPECT_EQ(Bytes(*f, h, 0, 10), std::string("ab\0\0wx", 6));
  }
  memory.CloseFile(memory1);
  EXPECT_EQ(memory.ReadAt(memory1, 0, nullptr, 1), 0);
  // An in-memory file stays below 2 GiB at any offset too.
  const int32_t m = memory.CreateFile();
  // Begins 8 bytes below the limit and would pass it by 8. The chunk count of 0 shows that
  // CreateFile had also emptied the file.
  EXPECT_EQ(memory.WriteAt(m, MaxMemoryFileSize - 8, "0123456789abcdef", 16), -1);
  EXPECT_EQ(Engine().NoteOSError(), 11016);
  EXPECT_EQ(memory.ChunkCount(), 0u);
  disk.CloseFile(disk1);
}

TEST_F(FileLayer, WritesThatWouldCorruptMemoryAreRefused) {
  MakeFile(Dir.File("n.dat"), "keep");
  TPhysicalFile disk(Engine(), Dir.File("n.dat"));
  TMemoryFile memory(Engine(), "Memory/n.dat");
  const int32_t hd = disk.OpenFile();
  const int32_t hm = memory.CreateFile();
  WriteAt(memory, hm, 0, "keep");
  for (TBaseFile* f : {static_cast<TBaseFile*>(&disk), static_cast<TBaseFile*>(&memory)}) {
    const int32_t h = f == &disk ? hd : hm;
    // Seek accepts a negative position; it is the write, or the truncation, from there that fails.
    EXPECT_EQ(f->Seek(h, 0, -6), -6);
    EXPECT_EQ(f->Write(h, "xx", 2), -1);
    EXPECT_EQ(f->Write(h, nullptr, 0), -1);
    EXPECT_EQ(Bytes(*f, h, 0, 10), "keep");
  }
  // An in-memory file stays below 2 GiB: no chunk is allocated for a write that would pass it.
  memory.Seek(hm, 0, MaxMemoryFileSize - 8);
  EXPECT_EQ(memory.Write(hm, "0123456789abcdef", 16), -1);
  EXPECT_EQ(Engine().NoteOSError(), 11016);
  EXPECT_EQ(memory.ChunkCount(), 1u);
  EXPECT_EQ(memory.GetSize(), 4);
  disk.CloseFile(hd);
}

TEST_F(FileLayer, DiskLocksExcludeEveryHandleOfTheProcess) {
  MakeFile(Dir.File("x.dat"), "");
  TPhysicalFile f(Engine(), Dir.File("x.dat"));
  const int32_t h = f.OpenFile();
  const int64_t top = INT64_MAX - 1;
  EXPECT_TRUE(f.LockRange(100, 10));
  EXPECT_FALSE(f.LockRange(105, 10));
  EXPECT_TRUE(f.LockRange(110, 10));
  EXPECT_TRUE(f.LockRange(top, 1));
  // Frees 100..109, so 105..109 now fits right before the lock on 110..119.
  EXPECT_TRUE(f.UnlockRange(100, 10));
  EXPECT_TRUE(f.LockRange(105, 5));
  for (auto [offset, length] : {std::pair<int64_t, int64_t>{105, 5}, {110, 10}, {top, 1}})
    EXPECT_TRUE(f.UnlockRange(offset, length));
  f.CloseFile(h);
  EXPECT_FALSE(f.LockRange(1, 1));  // no handle open
}

}  // namespace
}  // namespace deziva
