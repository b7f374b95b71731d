#pragma once
// The data file of a table: a 512-byte header, F field descriptors of 768 bytes (field_desc.h),
// then fixed-size records numbered from 1.
//
//   offset              length    contents
//   0                   512       header (never encrypted)
//   512                 768 x F   field descriptors 1..F
//   512 + 768 x F       R each    record n at 512 + 768 x F + (n - 1) x R
//
// Header (all integers little-endian):
//   offset size  meaning
//     0     4    change counter: + 1 on every header write and change mark; 0 after emptying
//     4     4    reserved
//     8     1    format version (6)
//     9    16    signature digest: MD5 of the engine signature
//    25     4    first record of the free-record chain, 0 when empty
//    29     4    next physical record number (records in the file = value - 1)
//    33     4    RecordID counter: the last RecordID handed out
//    37     4    next auto-increment value
//    41     4    records in use
//    45     2    record size R
//    47     2    field count F (at most 1,024)
//    49     2    BLOB field count (at most 128)
//    51     4    BLOB block size
//    55     4    BLOB id counter: the last BLOB id handed out
//    59     4    index page size
//    63     8    last update: local date-time of the last header write minus 693,594.0
//    71   101    description, short string of up to 100 characters
//   172     1    encrypted: records and descriptors are encrypted
//   173    16    password check value
//   189     4    locale id (0 = byte order)
//   193     2    user major version
//   195     2    user minor version
//   197     1    change mark: the header-changed flag as it stood when written
//   198   314    reserved
//
// Record (R bytes, R a multiple of 8, at most 65,528):
//     0     1    status: 1 = deleted and on the free-record chain; any other value = in use
//     1     4    free-chain link of a deleted record (0 ends the chain)
//     5     4    RecordID
//     9    16    RecordHash
//    25          the fields, each a null flag byte (0 = null) and its stored-size value, at its
//                record offset; zero padding up to R

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "engine/storage/digest.h"
#include "engine/storage/field_desc.h"

namespace deziva {

inline constexpr size_t DataHeaderSize = 512;
inline constexpr uint8_t DataFileVersion = 6;
inline constexpr uint16_t MaxFieldCount = 1024;
inline constexpr uint16_t MaxBlobFieldCount = 128;
inline constexpr uint32_t MaxRecordSize = 65534;  // rounded record sizes stop at 65,528
inline constexpr uint16_t FirstFieldOffset = 25;
// Offset between the stored last-update value and a date-time (days since 30 December 1899).
inline constexpr double LastUpdateDateOffset = 693594.0;
// The signature whose digest every engine accepts, so files of the default signature open anywhere.
inline constexpr const char* DefaultEngineSignature = "HGODMU_VJN";

namespace data_header_offset {
inline constexpr size_t ChangeCount = 0;
inline constexpr size_t Reserved1 = 4;
inline constexpr size_t Version = 8;
inline constexpr size_t Signature = 9;
inline constexpr size_t FreeRecordHead = 25;
inline constexpr size_t NextPhysicalRecord = 29;
inline constexpr size_t LastRecordID = 33;
inline constexpr size_t NextAutoInc = 37;
inline constexpr size_t RecordCount = 41;
inline constexpr size_t RecordSize = 45;
inline constexpr size_t FieldCount = 47;
inline constexpr size_t BlobFieldCount = 49;
inline constexpr size_t BlobBlockSize = 51;
inline constexpr size_t LastBlobID = 55;
inline constexpr size_t IndexPageSize = 59;
inline constexpr size_t LastUpdate = 63;
inline constexpr size_t Description = 71;
inline constexpr size_t Encrypted = 172;
inline constexpr size_t PasswordCheck = 173;
inline constexpr size_t LocaleID = 189;
inline constexpr size_t UserMajorVersion = 193;
inline constexpr size_t UserMinorVersion = 195;
inline constexpr size_t ChangeMark = 197;
inline constexpr size_t Reserved2 = 198;
}  // namespace data_header_offset

inline constexpr size_t DataHeaderDescriptionLength = 100;
inline constexpr size_t DigestSize = 16;

static_assert(data_header_offset::FreeRecordHead == data_header_offset::Signature + DigestSize);
static_assert(data_header_offset::Encrypted ==
              data_header_offset::Description + 1 + DataHeaderDescriptionLength);
static_assert(data_header_offset::LocaleID == data_header_offset::PasswordCheck + DigestSize);
static_assert(DataHeaderSize - data_header_offset::Reserved2 == 314);

namespace record_offset {
inline constexpr size_t Status = 0;
inline constexpr size_t NextFree = 1;
inline constexpr size_t RecordID = 5;
inline constexpr size_t RecordHash = 9;
inline constexpr size_t Fields = 25;
}  // namespace record_offset
static_assert(record_offset::Fields == FirstFieldOffset);
static_assert(record_offset::Fields == record_offset::RecordHash + DigestSize);

inline constexpr uint8_t RecordStatusDeleted = 1;

// The decoded header. Reserved bytes are kept as read so that a rewrite leaves them unchanged.
struct TDataHeader {
  uint32_t ChangeCount = 0;
  std::array<uint8_t, 4> Reserved1{};
  uint8_t Version = 0;
  std::array<uint8_t, DigestSize> Signature{};
  int32_t FreeRecordHead = 0;
  int32_t NextPhysicalRecord = 0;
  int32_t LastRecordID = 0;
  int32_t NextAutoInc = 0;
  int32_t RecordCount = 0;
  uint16_t RecordSize = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  int32_t BlobBlockSize = 0;
  int32_t LastBlobID = 0;
  int32_t IndexPageSize = 0;
  double LastUpdate = 0;
  std::string Description;
  bool Encrypted = false;
  std::array<uint8_t, DigestSize> PasswordCheck{};
  uint32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool ChangeMark = false;
  std::array<uint8_t, DataHeaderSize - data_header_offset::Reserved2> Reserved2{};

  bool operator==(const TDataHeader&) const = default;
};

void EncodeDataHeader(const TDataHeader& header, std::span<uint8_t, DataHeaderSize> bytes);
TDataHeader DecodeDataHeader(std::span<const uint8_t, DataHeaderSize> bytes);

// Offset of the first record: 512 + 768 x F.
inline constexpr uint64_t DataFirstRecordOffset(uint32_t fieldCount) {
  return DataHeaderSize + static_cast<uint64_t>(FieldDescSize) * fieldCount;
}

// The RecordHash of a record image: MD5 of bytes 25 up to physicalSize. With slotsOnly (a table
// with BLOB fields, or a query result) the digest is taken over a copy that keeps only the slots
// (null flag and value) of the stored fields that are neither BLOBs nor hidden, the rest zero;
// otherwise over the bytes as they are. `scratch` is the caller's work buffer.
// REQUIRES: 25 <= physicalSize <= record.size().
TMD5Digest RecordHashOf(std::span<const TFieldDesc> fields, std::span<const uint8_t> record,
                        size_t physicalSize, bool slotsOnly, std::vector<uint8_t>& scratch);

// ---- TRecord, TDataFile ----

// What the data file asks of its table beyond the cache's needs.
class IDataFileOwner : public ICacheOwner {
 public:
  // MD5 of the engine signature, written into new files and accepted on open.
  virtual std::array<uint8_t, DigestSize> EngineSignatureDigest() const = 0;
  // Checks the table's password against the header's check value and sets up the table's key;
  // raises when no password fits.
  virtual void CheckPassword(const std::array<uint8_t, DigestSize>& checkValue) = 0;
  virtual bool IsInstalledLocale(uint32_t localeId) const = 0;
  // The local date-time now, in days since 30 December 1899.
  virtual double Now() const = 0;
};

// One cached physical record (R bytes). Accessors raise 8962 on a buffer shorter than the fixed
// record part (25 bytes).
class TRecord : public TBuffer {
 public:
  using TBuffer::TBuffer;
  // Decrypts the record in the file image first when the table is encrypted.
  void ReadFrom(std::span<uint8_t> image) override;
  // Encrypts the record in the file image after copying it out when the table is encrypted.
  void WriteTo(std::span<uint8_t> image) override;

  uint8_t GetStatus() const;
  void SetStatus(uint8_t status);
  bool IsDeleted() const { return GetStatus() == RecordStatusDeleted; }
  // The free-chain link when the record is deleted, else 0.
  int32_t GetNextFree() const;
  void SetNextFree(int32_t next);
  // Sets the link without marking the buffer dirty (the cursor keeps a record's own number there).
  void PutNextFree(int32_t next);
  int32_t GetRecordID() const;
  void SetRecordID(int32_t id);
  std::array<uint8_t, DigestSize> GetRecordHash() const;
  void SetRecordHash(const std::array<uint8_t, DigestSize>& hash);

 private:
  std::span<uint8_t> Fixed();
  std::span<const uint8_t> Fixed() const;
};

// A record pinned for one scope.
using TRecordPin = TBufferPin<TRecord>;

// TDataFile: the buffered file of a table's records, with the header and field descriptors.
//
// Every open checks that the descriptors fit the record size and the record size the format, and
// that the descriptor block lies within the file, so no record access leaves its buffer: a file
// that fails raises 8961. OpenForRepair skips those checks for VerifyAndRepair; records are then
// refused (8961) until a repair has mended the header.
//
// Raises: 12035 older version, 12036 not a table of this engine, 8961 damaged header, 8962 record
// buffers corrupt, 9477 record too large, 9498 too many BLOB fields, 9479 table full, 15878 locale
// not installed (VerifyHeader), 9217/9218 read/write errors, the owner's password error.
class TDataFile : public TBufferedFile {
 public:
  TDataFile(ISharedFileRegistry& registry, IDataFileOwner& owner);
  ~TDataFile() override;

  void Open() override;
  void OpenForRepair();
  void CreateFile() override;
  void Close() override;

  // ---- per-kind answers of the cache ----
  std::unique_ptr<TBuffer> NewBuffer() override { return std::make_unique<TRecord>(*this); }
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckFileSizeLimit() override;
  void AddBufferNumber() override;
  int32_t MaxBufferCount() override;
  int32_t InitialReadAhead() override;
  int32_t BufferSize() override { return FHeader.RecordSize; }
  int32_t BufferDataSize() override { return FHeader.RecordSize; }
  int64_t FirstBufferOffset() override {
    return static_cast<int64_t>(DataFirstRecordOffset(FHeader.FieldCount));
  }
  int32_t BufferCount() override { return FHeader.NextPhysicalRecord - 1; }
  uint32_t ChangeCount() override { return FHeader.ChangeCount; }
  int32_t RecentScanDepth() override { return 4; }
  int32_t CapacityStep() override { return 64; }
  int32_t ReadAheadCount(ICacheCursor* cursor, int32_t direction, int32_t limit) override;
  // Records are also kept by blocks of about 4 KiB, within the data cache's memory and count.
  TStoreLimits StoreLimits() override;
  void ReadHeader() override;
  size_t StoredHeaderSize() const override;
  void LoadHeader(std::span<const uint8_t> stored) override;
  bool WriteHeader(bool force) override;
  void MarkHeaderChanged() override;
  void EmptyFile() override;
  void VerifyHeader() override;
  bool VerifyAndRepair(ILogSink& log, bool verifyOnly) override;
  bool HeaderChanged() override;

  // Record n, pinned (pair with ReleaseBuffer); false as GetBuffer. Raises 8961 while the header
  // is not sound (after OpenForRepair).
  bool GetRecord(ICacheCursor* cursor, int32_t number, bool readAhead, int32_t direction, TRecord*& record);
  // Record n's bytes as PeekBuffer gives them, for a reader that copies them out at once; Fallback
  // where the bytes the file holds are not the record's (an encrypted table) or too short to be one.
  TPeek PeekRecord(ICacheCursor* cursor, int32_t number, bool readAhead, int32_t direction,
                   const uint8_t*& bytes);

  // ---- header and descriptors ----
  const TDataHeader& Header() const { return FHeader; }
  void CopyHeader(TDataHeader& target) const { target = FHeader; }
  // Replaces the fields: offsets are taken as given; the record size is computed.
  void DefineFields(const std::vector<TFieldDesc>& fields);
  void ReadDescriptors();
  bool WriteDescriptors();
  void FreeDescriptors();
  bool DescriptorsChanged() const { return FDescriptorsChanged; }

  int32_t GetRecordCount() const { return FHeader.RecordCount; }
  void SetRecordCount(int32_t value);
  void IncRecordCount();
  void DecRecordCount();
  int32_t GetFieldCount() const { return FHeader.FieldCount; }
  int32_t GetBlobFieldCount() const { return FHeader.BlobFieldCount; }
  int32_t GetNextRecordID() const { return FHeader.LastRecordID; }
  void SetNextRecordID(int32_t value);
  // Adds 1, from 2,147,483,647 wrapping to 1; the new value. Limit: after 2^31 - 1 insertions
  // RecordIDs repeat, and keys of non-unique indexes (which end in the RecordID) may then collide.
  int32_t IncNextRecordID();
  int32_t GetNextAutoInc() const { return FHeader.NextAutoInc; }
  void SetNextAutoInc(int32_t value);
  int32_t IncNextBlobID();
  void SetLastBlobID(int32_t value);
  int32_t GetBlobBlockSize() const { return FHeader.BlobBlockSize; }
  int32_t GetIndexPageSize() const { return FHeader.IndexPageSize; }
  uint32_t GetLocaleID() const { return FHeader.LocaleID; }
  uint16_t GetUserMajorVersion() const { return FHeader.UserMajorVersion; }
  uint16_t GetUserMinorVersion() const { return FHeader.UserMinorVersion; }
  const std::string& GetDescription() const { return FHeader.Description; }
  double GetLastUpdated() const { return FHeader.LastUpdate + LastUpdateDateOffset; }
  bool IsEncrypted() const { return FHeader.Encrypted; }
  bool HeaderMarked() const { return FHeader.ChangeMark; }
  // The head of the free-record chain when not 0, else the next physical record number.
  int32_t GetNextFreeRecord() const;
  void SetFreeRecordHead(int32_t value);
  struct THeaderInfo {
    uint32_t LocaleID = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::array<uint8_t, DigestSize> PasswordCheck{};
    std::string Description;
    int32_t IndexPageSize = 0;
    int32_t BlobBlockSize = 0;
    int32_t NextAutoInc = 0;
  };
  void SetHeaderInfo(const THeaderInfo& info);

  // Position 1..F, or -1/-2 for the built-ins; none (nullptr) out of range.
  TFieldDesc* GetFieldDesc(int32_t position);
  // By field number (-1, -2 the built-ins); records the position found.
  TFieldDesc* FindFieldDesc(int32_t fieldNumber);
  // By name ignoring case ("RecordID", "RecordHash" the built-ins); records the position found.
  TFieldDesc* FindFieldDescByName(const std::string& name);
  // -1, -2, the position, or 0 when absent.
  int32_t GetFieldNumber(const std::string& name);
  // Copies number, name, subtype, description, required, minimum, maximum and default.
  void UpdateFieldDesc(int32_t position, const TFieldDesc& desc);
  // Changes whenever the field descriptors may have changed (defined, updated, repaired, read
  // with other contents, freed); never the same for two file objects.
  uint64_t DefinitionsVersion() const { return FDefinitionsVersion; }

  // ---- byte locks far beyond the file's end (answers whether granted) ----
  bool LockRecord(int32_t number);
  bool UnlockRecord(int32_t number);
  bool LockTable();
  bool UnlockTable();
  bool LockSemaphore(int32_t number);
  bool UnlockSemaphore(int32_t number);

 private:
  IDataFileOwner& DataOwner() const { return FDataOwner; }
  void OpenFile(bool checkStructure);
  void LoadHeaderAndDescriptors(bool checkStructure);
  [[noreturn]] void RaiseHeaderCorrupt() const;
  // Whether every stored field lies inside the record and the record size is a legal one.
  bool StructureSound() const;
  void SetCounter(int32_t& counter, int32_t value);
  void NoteDefinitionsChanged() { FDefinitionsVersion = NewDefinitionsVersion(); }

  IDataFileOwner& FDataOwner;
  TDataHeader FHeader;
  bool FDescriptorsChanged = false;
  bool FStructureSound = false;
  std::vector<TFieldDesc> FDescs;  // positions 1..F
  TFieldDesc FRecordIDDesc;
  TFieldDesc FRecordHashDesc;
  uint64_t FDefinitionsVersion = NewDefinitionsVersion();
};

}  // namespace deziva
