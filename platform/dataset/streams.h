#pragma once
// Streams: a byte sequence with a position.
//
// Read returns the bytes it could read (0 at the end), Write the bytes written; ReadBuffer and
// WriteBuffer raise EStreamError ("Stream read error", "Stream write error") when short. Seek
// takes an origin and returns the new position. TMemoryStream holds its bytes; TFileStream works
// on a file (fmCreate makes or empties it; a file that cannot be opened raises EFOpenError
// "Cannot open file \"<name>\"", one that cannot be made EFCreateError "Cannot create file
// \"<name>\""). Not thread-safe.

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvds {

class EStreamError : public std::runtime_error {
 public:
  explicit EStreamError(const std::string& message) : std::runtime_error(message) {}
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  virtual int64_t Size();
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source at its position (count 0: all of source from its start).
  int64_t CopyFrom(TStream& source, int64_t count);
  // The bytes from the position to the end, as a string; and the reverse.
  std::string ReadAllText();
  void WriteText(const std::string& text) { WriteBuffer(text.data(), static_cast<int64_t>(text.size())); }
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : FBytes(bytes.begin(), bytes.end()) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int64_t Size() override { return static_cast<int64_t>(FBytes.size()); }
  void Clear() {
    FBytes.clear();
    FPosition = 0;
  }
  const std::vector<uint8_t>& Bytes() const { return FBytes; }
  std::string Text() const { return std::string(FBytes.begin(), FBytes.end()); }
  void SaveToStream(TStream& dest) { dest.WriteBuffer(FBytes.data(), Size()); }
  void LoadFromStream(TStream& source);

 private:
  std::vector<uint8_t> FBytes;
  int64_t FPosition = 0;
};

enum class TFileMode { fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite };

class TFileStream : public TStream {
 public:
  TFileStream(const std::string& fileName, TFileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
  std::FILE* FFile = nullptr;
  bool FWritable = false;
  bool FReadable = false;
};

}  // namespace tvds
