/*
 * Exercises a file that keeps variable-length values as chains of numbered blocks behind a
 * 512-byte header, and the buffer that compresses a value before it is stored. The file tests
 * share a fixture that owns a fake file system, a fake cache owner and the file object under test.
 * They store through the cache, flush, then look at or damage the raw bytes in the fake file. A
 * fresh file object must be opened after damage, so that blocks are read from those bytes and not
 * from the old cache.
 */
#include "engine/storage/blob_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>

#include "engine/storage/byte_order.h"
#include "engine/storage/digest.h"
#include "engine/storage/error_codes.h"
#include "tests/storage/table_file_fakes.h"
#include "tests/support/error_of.h"

using namespace deziva;

namespace {

using TBytes = std::vector<uint8_t>;

using tvtest::ErrorOf;

struct TBlobFixture {
  tvtest::TFakeFileSystem Files;
  tvtest::TFakeCacheOwner Table;
  uint32_t BlockSize;
  // Built from references to Files and Table, so it is declared after them and destroyed before
  // them.
  std::unique_ptr<TBlobFile> Blob;

  explicit TBlobFixture(uint32_t blockSize = 512) : BlockSize(blockSize) {
    Reopen();
    Blob->CreateFile();
    Blob->WriteHeader(true);
  }
  // Swaps in a new object with an empty cache and does not flush the old one; a test that needs
  // its pending changes in the file calls Flush first. The name and block size are set again
  // because they belong to the object.
  void Reopen() {
    Blob = std::make_unique<TBlobFile>(Files, Table);
    Blob->SetName("t.blb");
    Blob->SetBlockSize(BlockSize);
  }
  std::vector<uint8_t>& Bytes() { return Files.File("t.blb").Bytes; }
  // Writes the cached blocks and the header, as the table's flush does.
  void Flush() {
    Blob->FlushBuffers(false);
    Blob->WriteHeader(false);
  }
  void ReopenAndOpen() {
    Flush();
    Reopen();
    Blob->Open();
  }
  // Blocks are numbered from 1, so with 512-byte blocks number 3 starts at 512 + 2 * 512 = 1536.
  // Zero, which ends a chain, must not be passed. The pointer goes stale once the file's vector is
  // resized.
  uint8_t* BlockBytes(uint32_t n) { return Bytes().data() + 512 + size_t(n - 1) * BlockSize; }
  uint32_t BlockU32(uint32_t n, size_t offset) {
    return GetLE<uint32_t>(std::span(BlockBytes(n), BlockSize), offset);
  }
  uint16_t BlockU16(uint32_t n, size_t offset) {
    return GetLE<uint16_t>(std::span(BlockBytes(n), BlockSize), offset);
  }
  std::vector<std::string> Run(bool verifyOnly) {
    tvtest::TLogLines log;
    const bool ok = Blob->VerifyAndRepair(log, verifyOnly);
    // The result is true only when nothing was logged, so a pass that repairs everything it finds
    // still returns false.
    EXPECT_EQ(ok, log.Lines.empty());
    return log.Lines;
  }
};

// The same size and seed give the same bytes, so a test can build the expected value again instead
// of keeping it.
TBytes Pattern(size_t size, unsigned seed) {
  TBytes value(size);
  std::mt19937 random(seed);
  for (uint8_t& b : value) b = uint8_t(random());
  return value;
}

TEST(BlobFile, NewFileImage) {
  TBlobFixture f;
  ASSERT_EQ(f.Bytes().size(), 512u);
  EXPECT_EQ(f.Bytes()[8], 6);
  const TMD5Digest digest = MD5String("HGODMU_VJN");
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), f.Bytes().begin() + 9));
  EXPECT_EQ(GetLE<uint32_t>(f.Bytes(), 29), 1u);
  EXPECT_EQ(GetLE<uint32_t>(f.Bytes(), 25), 0u);
  f.Reopen();
  EXPECT_NO_THROW(f.Blob->Open());
  EXPECT_NO_THROW(f.Blob->VerifyHeader());
  EXPECT_EQ(f.Blob->GetNextFreeBlock(), 1u);

  f.Bytes()[8] = 5;
  f.Reopen();
  EXPECT_EQ(ErrorOf([&] { f.Blob->Open(); }), DEZIVA_OLDVERSION);
  f.Bytes()[8] = 6;
  // The 16-byte digest fills bytes 9 to 24, so this flips one bit inside it. The version byte was
  // put back first, leaving the signature as the only fault.
  f.Bytes()[20] ^= 1;
  f.Reopen();
  EXPECT_EQ(ErrorOf([&] { f.Blob->Open(); }), DEZIVA_BADSIGNATURE);
}

TEST(BlobFile, ValueChainLayout) {
  TBlobFixture f;
  const TBytes value = Pattern(1000, 1);
  const uint32_t first = f.Blob->StoreChain(0, 77, value);
  f.Flush();
  ASSERT_EQ(first, 1u);
  ASSERT_EQ(f.Bytes().size(), 512u + 3 * 512);
  // A 512-byte block has an 18-byte header and 494 bytes of data, so 1000 splits into 494 + 494 +
  // 12. Only the first block carries the total size; the later ones hold 0 there.
  const uint16_t used[] = {494, 494, 12};
  const uint32_t total[] = {1000, 0, 0};
  const uint32_t prior[] = {0, 1, 2};
  const uint32_t next[] = {2, 3, 0};
  for (uint32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(f.BlockU32(n, block_offset::PriorBlock), prior[n - 1]);
    EXPECT_EQ(f.BlockU32(n, block_offset::NextBlock), next[n - 1]);
    EXPECT_EQ(f.BlockU16(n, block_offset::UsedSize), used[n - 1]);
    EXPECT_EQ(f.BlockU32(n, block_offset::BlobID), 77u);
    EXPECT_EQ(f.BlockU32(n, block_offset::BlobSize), total[n - 1]);
  }
  // The last 12 bytes of the value, 988 to 999, sit right after the block's 18-byte header.
  EXPECT_EQ(TBytes(f.BlockBytes(3) + 18, f.BlockBytes(3) + 30), TBytes(value.begin() + 988, value.end()));

  f.ReopenAndOpen();
  TBytes back;
  EXPECT_TRUE(f.Blob->LoadChain(1, 77, back));
  EXPECT_EQ(back, value);
  EXPECT_FALSE(f.Blob->LoadChain(1, 78, back)) << "another writer's identifier";
}

TEST(BlobFile, FreeChainIsLastInFirstOut) {
  TBlobFixture f;
  const uint32_t a = f.Blob->StoreChain(0, 1, Pattern(1000, 1));  // blocks 1..3
  const uint32_t b = f.Blob->StoreChain(0, 2, Pattern(10, 2));    // block 4
  f.Blob->FreeChain(a);
  // Blocks are freed in chain order 1, 2, 3, each becoming the new head, so the free chain reads
  // 3, 2, 1.
  EXPECT_EQ(f.Blob->GetNextFreeBlock(), 3u);
  f.Flush();
  // Rewriting b longer reuses its block, then takes 3, 2 from the free chain.
  const TBytes longer = Pattern(1400, 3);
  // 1400 bytes need three blocks (494 + 494 + 412). The value keeps its first block, so its number
  // stays 4 although it grew.
  EXPECT_EQ(f.Blob->StoreChain(b, 5, longer), 4u);
  f.Flush();
  EXPECT_EQ(f.BlockU32(4, block_offset::NextBlock), 3u);
  EXPECT_EQ(f.BlockU32(3, block_offset::NextBlock), 2u);
  EXPECT_EQ(f.Blob->GetNextFreeBlock(), 1u);
  // Rewriting it shorter frees the surplus blocks.
  EXPECT_EQ(f.Blob->StoreChain(4, 6, Pattern(20, 4)), 4u);
  f.Flush();
  EXPECT_EQ(f.BlockU32(4, block_offset::NextBlock), 0u);
  // Block 3 is freed before block 2, which leaves 2 at the head. The file still counts four
  // blocks, since freed ones stay in it for reuse.
  EXPECT_EQ(f.Blob->GetNextFreeBlock(), 2u);
  EXPECT_EQ(f.Blob->BufferCount(), 4u);
  TBytes back;
  EXPECT_TRUE(f.Blob->LoadChain(4, 6, back));
  EXPECT_EQ(back, Pattern(20, 4));
  // An empty value needs no block: the old chain is freed and 0 is returned as its first block.
  EXPECT_EQ(f.Blob->StoreChain(4, 7, {}), 0u);
  EXPECT_EQ(f.Blob->GetNextFreeBlock(), 4u);
}

TEST(BlobFile, BlockDataLimits) {
  TBlobFixture f;
  TBlock block(*f.Blob);
  block.Clear(0);
  TBytes buffer(600);
  EXPECT_EQ(ErrorOf([&] { block.ReadData(0, 600, buffer.data()); }), DEZIVA_INVALIDBLOBLEN);
  EXPECT_EQ(ErrorOf([&] { block.WriteData(0, 495, buffer.data()); }), DEZIVA_INVALIDBLOBLEN);
  // The offset counts towards the limit: 10 + 490 = 500 exceeds the 494 data bytes, though 490
  // alone would fit.
  EXPECT_EQ(ErrorOf([&] { block.WriteData(10, 490, buffer.data()); }), DEZIVA_INVALIDBLOBLEN);
  block.WriteData(0, 40, Pattern(40, 9).data());
  // A read that asks for more than the block has in use is cut to the used size and returns the
  // count copied.
  EXPECT_EQ(block.ReadData(0, 100, buffer.data()), 40u);
  EXPECT_EQ(TBytes(buffer.begin(), buffer.begin() + 40), Pattern(40, 9));
}

TEST(BlobFile, EncryptedBlocksReadBack) {
  TBlobFixture f;
  f.Table.Encrypted = true;
  const TBytes value = Pattern(700, 5);
  f.Blob->StoreChain(0, 3, value);
  f.ReopenAndOpen();
  // The raw bytes in the file must not show the identifier 3; only a read through the file object
  // decodes it.
  EXPECT_NE(f.BlockU32(1, block_offset::BlobID), 3u);
  TBytes back;
  EXPECT_TRUE(f.Blob->LoadChain(1, 3, back));
  EXPECT_EQ(back, value);
}

// Damaged chains end with the engine's error: none may run on or read outside a block.
TEST(BlobFile, DamagedChainsRaise) {
  struct TCase {
    const char* What;
    std::function<void(TBlobFixture&)> Damage;
    uint16_t Code;
  };
  auto put32 = [](uint32_t n, size_t offset, uint32_t v) {
    // Captures by value, because the returned function runs after put32's parameters are gone.
    return [=](TBlobFixture& f) { PutLE<uint32_t>(std::span(f.BlockBytes(n), f.BlockSize), offset, v); };
  };
  const std::vector<TCase> cases = {
      {"loop back to the first block", put32(2, block_offset::NextBlock, 1), DEZIVA_MEMOCORRUPT},
      {"next past the file", put32(2, block_offset::NextBlock, 99), DEZIVA_MEMOCORRUPT},
      {"chain ends early", put32(2, block_offset::NextBlock, 0), DEZIVA_ENDOFBLOB},
      {"total beyond the file", put32(1, block_offset::BlobSize, 0x7FFFFFFF), DEZIVA_MEMOCORRUPT},
      {"used size beyond the block",
       [](TBlobFixture& f) {
         PutLE<uint16_t>(std::span(f.BlockBytes(2), f.BlockSize), block_offset::UsedSize, 600);
       },
       DEZIVA_MEMOCORRUPT},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TBlobFixture f;
    f.Blob->StoreChain(0, 9, Pattern(1200, 6));  // blocks 1..3
    // The blocks must be written and clean before the damage. Otherwise the flush inside
    // ReopenAndOpen would write them over the damaged bytes.
    f.Flush();
    c.Damage(f);
    f.ReopenAndOpen();
    TBytes back;
    EXPECT_EQ(ErrorOf([&] { f.Blob->LoadChain(1, 9, back); }), c.Code);
    // The two cases left out have links that stay in range and end in 0, so nothing is asserted
    // about freeing them.
    if (c.Code == DEZIVA_MEMOCORRUPT && std::string(c.What) != "total beyond the file") {
      f.ReopenAndOpen();
      EXPECT_EQ(ErrorOf([&] { f.Blob->FreeChain(1); }), DEZIVA_MEMOCORRUPT);
    }
  }
  TBlobFixture f;
  f.Blob->StoreChain(0, 9, Pattern(1200, 6));
  f.Flush();
  PutLE<uint32_t>(std::span(f.BlockBytes(3), f.BlockSize), block_offset::NextBlock, 2);
  f.ReopenAndOpen();
  // 5000 bytes need 11 blocks, more than the old chain's three, so the rewrite has to follow block
  // 3's link and meets the loop back to 2.
  EXPECT_EQ(ErrorOf([&] { f.Blob->StoreChain(1, 10, Pattern(5000, 1)); }), DEZIVA_MEMOCORRUPT)
      << "a rewrite that follows a looping old chain";
}

TEST(BlobFile, MutatedFilesNeverHang) {
  std::mt19937 random(11);
  // Small 64-byte blocks hold 46 data bytes, so 300 and 100 bytes make chains of 7 and 3 blocks.
  // Freeing the first leaves both a free chain and a live one to damage.
  TBlobFixture base(64);
  base.Blob->StoreChain(0, 4, Pattern(300, 7));
  base.Blob->StoreChain(0, 5, Pattern(100, 8));
  base.Blob->FreeChain(1);
  base.Flush();
  for (int round = 0; round < 2000; ++round) {
    TBlobFixture f(64);
    f.Bytes() = base.Bytes();
    for (int m = 1 + int(random() % 3); m > 0; --m) {
      // Starts past the header, so Open still succeeds and the damage is met while following
      // chains.
      const size_t at = 512 + random() % (f.Bytes().size() - 512);
      // About half the changes write 0 to 11, values that often form links to real blocks among
      // the ten and so make loops and crossed chains; the rest are arbitrary bytes.
      f.Bytes()[at] = uint8_t(random() % 2 ? random() % 12 : random());
    }
    f.Reopen();
    f.Blob->Open();
    const uint32_t start = 1 + uint32_t(random() % f.Blob->BufferCount());
    TBytes back;
    const uint16_t load = ErrorOf([&] { f.Blob->LoadChain(start, uint32_t(random() % 6), back); });
    EXPECT_TRUE(load == 0 || load == DEZIVA_MEMOCORRUPT || load == DEZIVA_ENDOFBLOB) << load;
    const uint16_t store = ErrorOf([&] { f.Blob->StoreChain(start, 6, Pattern(random() % 400, 9)); });
    EXPECT_TRUE(store == 0 || store == DEZIVA_MEMOCORRUPT) << store;
  }
}

// --- Verify and repair -----------------------------------------------------------------------

TEST(BlobFile, EachRepairRuleLogsItsLine) {
  struct TCase {
    const char* Line;
    std::function<void(TBlobFixture&)> Damage;
  };
  const std::vector<TCase> cases = {
      {"BLOB blocks not aligned on even block size boundaries",
       [](TBlobFixture& f) { f.Bytes().resize(f.Bytes().size() + 100, 0xAB); }},
      {"Physical BLOB block count not correct", [](TBlobFixture& f) { PutLE<uint32_t>(f.Bytes(), 29, 9); }},
      {"Invalid free BLOB block pointer in header",
       [](TBlobFixture& f) { PutLE<uint32_t>(f.Bytes(), 25, 4); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    TBlobFixture f;
    f.Blob->StoreChain(0, 1, Pattern(1000, 1));
    f.Flush();
    c.Damage(f);
    const size_t size = f.Bytes().size();
    // Reopens without a flush, because writing the header here could replace the damaged fields.
    f.Reopen();
    f.Blob->Open();
    EXPECT_EQ(f.Run(true), std::vector<std::string>{c.Line});
    // A verify-only pass reports the fault but leaves the file's size alone, so the 100 stray
    // bytes are still there for the repairing pass to cut.
    EXPECT_EQ(f.Bytes().size(), size);
    EXPECT_EQ(f.Run(false), std::vector<std::string>{std::string(c.Line) + ", error fixed"});
    EXPECT_EQ(f.Bytes().size(), 512u + 3 * 512);
    // Flushes the repaired state and reads it back, so the clean result comes from the file and
    // not from memory.
    f.ReopenAndOpen();
    EXPECT_EQ(f.Run(true), std::vector<std::string>{});
    EXPECT_NO_THROW(f.Blob->VerifyHeader());
  }
  TBlobFixture f;
  PutLE<uint32_t>(f.Bytes(), 25, 4);
  f.Reopen();
  f.Blob->Open();
  EXPECT_EQ(ErrorOf([&] { f.Blob->VerifyHeader(); }), DEZIVA_HEADERCORRUPT);
}

TEST(BlobFile, CacheHooks) {
  TBlobFixture f;
  EXPECT_EQ(f.Blob->FirstBufferOffset(), 512u);
  EXPECT_EQ(f.Blob->BufferDataSize(), 494u);
  // The cache's limit charges each block for its object as well as its data.
  EXPECT_EQ(size_t(f.Blob->MaxBufferCount()), 32768u / (494u + sizeof(TBlock)));
  // Leaves room for exactly two blocks. The 900-byte value takes both (494 + 406), so even 10 more
  // bytes need a third and raise the error.
  f.Table.FileSettings.MaxFileSize = 512 + 2 * 512;
  f.Blob->StoreChain(0, 1, Pattern(900, 1));
  EXPECT_EQ(ErrorOf([&] { f.Blob->StoreChain(0, 2, Pattern(10, 1)); }), DEZIVA_TABLEFULL);
  f.Flush();
  f.Blob->EmptyFile();
  EXPECT_EQ(f.Bytes().size(), 512u);
  EXPECT_EQ(f.Blob->ChangeCount(), 0u);
  EXPECT_EQ(f.Blob->BufferCount(), 0u);
}

// --- Open BLOB buffers -----------------------------------------------------------------------

// zlib with the original length ahead of the stream, as a stand-in for the engine's compression.
class TZlibCompressor : public TBlobCompressor {
 public:
  int Calls = 0;
  TBytes Compress(std::span<const uint8_t> data, int level) override {
    ++Calls;
    uLongf size = compressBound(uLong(data.size()));
    TBytes out(4 + size);
    PutLE<uint32_t>(out, 0, uint32_t(data.size()));
    EXPECT_EQ(compress2(out.data() + 4, &size, data.data(), uLong(data.size()), level), Z_OK);
    // compress2 lowers size from the upper bound to the length really written, so the unused tail
    // is cut off only after the call.
    out.resize(4 + size);
    return out;
  }
  TBytes Decompress(std::span<const uint8_t> data) override {
    ++Calls;
    uLongf size = GetLE<uint32_t>(data, 0);
    TBytes out(size);
    EXPECT_EQ(uncompress(out.data(), &size, data.data() + 4, uLong(data.size() - 4)), Z_OK);
    return out;
  }
};

TEST(BlobBuffer, SizeCountsAndCompression) {
  TBlobBuffer buffer;
  buffer.SetSize(0);
  // Setting the size an empty buffer already has is not a change.
  EXPECT_FALSE(buffer.Changed);
  buffer.SetSize(3);
  EXPECT_TRUE(buffer.Changed);
  EXPECT_EQ(buffer.Data(), (TBytes{0, 0, 0}));
  buffer.Release();
  // A release without an open reference leaves the count at 0 and does not take it below.
  EXPECT_EQ(buffer.GetOpenCount(), 0);
  buffer.AddRef();
  buffer.AddRef();
  buffer.Release();
  EXPECT_EQ(buffer.GetOpenCount(), 1);

  TZlibCompressor zlib;
  TBlobBuffer empty;
  empty.CompressionLevel = 6;
  empty.Compress(zlib);
  empty.Decompress(zlib);
  EXPECT_EQ(zlib.Calls, 0) << "an empty value is neither compressed nor decompressed";

  TBlobFixture f;
  TBlobBuffer value;
  value.CompressionLevel = 6;
  value.SetSize(100000);
  for (size_t i = 0; i < value.GetSize(); ++i) value.Data()[i] = uint8_t("rent due "[i % 9]);
  // Keeps the plain bytes before Compress replaces Data; the last check compares against them.
  value.SaveOriginal();
  value.Compress(zlib);
  const uint32_t first = f.Blob->StoreChain(0, 3, value.Data());
  // Uncompressed, 100000 bytes would take 203 blocks, rounding up; fewer shows that the compressed
  // bytes were stored.
  EXPECT_LT(f.Blob->BufferCount(), (100000u + 493) / 494);
  TBlobBuffer loaded;
  // LoadChain fills only the byte vector, so the level has to be set on the buffer by hand.
  loaded.CompressionLevel = 6;
  ASSERT_TRUE(f.Blob->LoadChain(first, 3, loaded.Data()));
  loaded.Decompress(zlib);
  EXPECT_EQ(loaded.Data(), value.GetOriginal());
}

}  // namespace
