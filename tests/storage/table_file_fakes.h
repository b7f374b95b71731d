#pragma once
// In-memory stand-ins for what the index and BLOB files ask of their table and their file.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/storage/error_codes.h"
#include "engine/storage/table_file_context.h"

namespace tvtest {

// A table "T" in database "DB". The cipher chains whole 8-byte blocks through a fixed key, so an
// encrypted image differs from the plain one in every block and decrypts only as a whole.
class TFakeTableContext : public deziva::TTableFileContext {
 public:
  bool Encrypted = false;
  std::array<uint8_t, 16> Digest{0x6a, 0xe8, 0x98, 0x72, 0xdf, 0x44, 0x2e, 0x7e,
                                 0xa5, 0x1b, 0x7f, 0xa4, 0xf2, 0xda, 0x7e, 0xf1};
  deziva::TTableFileLimits FileLimits;

  deziva::TErrorNames ErrorNames() const override { return {.DatabaseName = "DB", .TableName = "T"}; }
  bool IsEncrypted() const override { return Encrypted; }
  void EncryptBuffer(std::span<uint8_t> buffer) override {
    uint8_t chain[8] = {};
    for (size_t b = 0; b + 8 <= buffer.size(); b += 8)
      for (size_t j = 0; j < 8; ++j) chain[j] = buffer[b + j] ^= uint8_t(0x5A + 17 * j) ^ chain[j];
  }
  void DecryptBuffer(std::span<uint8_t> buffer) override {
    uint8_t chain[8] = {};
    for (size_t b = 0; b + 8 <= buffer.size(); b += 8)
      for (size_t j = 0; j < 8; ++j) {
        const uint8_t c = buffer[b + j];
        buffer[b + j] = c ^ uint8_t(0x5A + 17 * j) ^ chain[j];
        chain[j] = c;
      }
  }
  std::array<uint8_t, 16> EngineSignatureDigest() const override { return Digest; }
  deziva::TTableFileLimits Limits() const override { return FileLimits; }
};

// A file held in a byte vector.
class TMemoryTableFile : public deziva::TTableFileIO {
 public:
  std::vector<uint8_t> Bytes;
  // When set, the next Read raises 9217 as a failing disk would.
  bool FailReads = false;

  uint64_t GetSize() override { return Bytes.size(); }
  void Read(uint64_t offset, std::span<uint8_t> target) override {
    if (FailReads || offset > Bytes.size() || Bytes.size() - offset < target.size())
      deziva::RaiseEngineError(deziva::DEZIVA_READERR, {.TableName = "T"});
    std::memcpy(target.data(), Bytes.data() + offset, target.size());
  }
  void Write(uint64_t offset, std::span<const uint8_t> source) override {
    if (Bytes.size() < offset + source.size()) Bytes.resize(offset + source.size());
    std::memcpy(Bytes.data() + offset, source.data(), source.size());
  }
  void Truncate(uint64_t size) override { Bytes.resize(size); }
};

// Collects the lines of a verify or repair run.
class TLogLines : public deziva::TVerifyLog {
 public:
  std::vector<std::string> Lines;
  void LogLine(const std::string& line) override { Lines.push_back(line); }
};

}  // namespace tvtest
