/*
 * Moves bytes between memory, files and callers through one interface. The base class builds its
 * helpers on the virtual Read, Write and Seek: ReadBuffer and WriteBuffer turn a short transfer
 * into an exception, and CopyFrom and ReadAllText go through them. The memory stream keeps a
 * vector and an index, while the file stream wraps a C FILE handle and checks its mode flags
 * before each transfer.
 */
#include "platform/dataset/streams.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace tvds {

int64_t TStream::Size() {
  // The position is saved because measuring moves it to the end; ReadAllText relies on finding it
  // unchanged.
  int64_t position = Position();
  int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EStreamError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  int64_t done = 0;
  // The buffer holds at most 65536 bytes, so a large source is never held whole here: 150000 bytes
  // go over as 65536, 65536 and 18928.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(count, 65536)));
  while (done < count) {
    int64_t n = std::min<int64_t>(count - done, static_cast<int64_t>(chunk.size()));
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    done += n;
  }
  return done;
}

std::string TStream::ReadAllText() {
  int64_t remaining = Size() - Position();
  std::string text(static_cast<size_t>(std::max<int64_t>(remaining, 0)), '\0');
  if (remaining > 0) ReadBuffer(text.data(), remaining);
  return text;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPosition >= Size()) return 0;
  int64_t n = std::min(count, Size() - FPosition);
  std::memcpy(buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || FPosition < 0) return 0;
  // Writing beyond the end fills the gap with zeros: with 3 bytes held and the position at 5,
  // writing 2 gives a size of 7, and bytes 3 and 4 are zero.
  if (FPosition + count > Size()) FBytes.resize(static_cast<size_t>(FPosition + count));
  std::memcpy(FBytes.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning:
      FPosition = offset;
      break;
    case TSeekOrigin::soCurrent:
      FPosition += offset;
      break;
    case TSeekOrigin::soEnd:
      FPosition = Size() + offset;
      break;
  }
  // The position is not clamped to the size. Past the end, Read returns 0 and Write extends the
  // data.
  return FPosition;
}

void TMemoryStream::SetSize(int64_t size) {
  FBytes.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  if (FPosition > size) FPosition = size;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  int64_t size = source.Size();
  FBytes.assign(static_cast<size_t>(size), 0);
  // The old content is already replaced at this point, so a short read raises an error without
  // bringing it back.
  source.ReadBuffer(FBytes.data(), size);
  FPosition = 0;
}

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : FFileName(fileName) {
  switch (mode) {
    case TFileMode::fmCreate:
      FFile = std::fopen(fileName.c_str(), "w+b");
      if (!FFile) throw EFCreateError("Cannot create file \"" + fileName + "\"");
      FReadable = FWritable = true;
      return;
    case TFileMode::fmOpenRead:
      FFile = std::fopen(fileName.c_str(), "rb");
      FReadable = true;
      break;
    case TFileMode::fmOpenWrite:
    case TFileMode::fmOpenReadWrite:
      // This mode needs an existing file and keeps its content, so opening for writing does not
      // empty it.
      FFile = std::fopen(fileName.c_str(), "r+b");
      // The handle could read in either mode; this flag is what makes Read return 0 under
      // fmOpenWrite.
      FReadable = mode == TFileMode::fmOpenReadWrite;
      FWritable = true;
      break;
  }
  if (!FFile) throw EFOpenError("Cannot open file \"" + fileName + "\"");
}

TFileStream::~TFileStream() {
  // The stream owns the handle, and its copy operations are deleted, so no second object closes it
  // again.
  if (FFile) std::fclose(FFile);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (!FReadable || count <= 0) return 0;
  return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), FFile));
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (!FWritable || count <= 0) return 0;
  return static_cast<int64_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), FFile));
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
               : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                  : SEEK_END;
  if (std::fseek(FFile, static_cast<long>(offset), whence) != 0) return -1;
  return static_cast<int64_t>(std::ftell(FFile));
}

void TFileStream::SetSize(int64_t size) {
  if (!FWritable) throw EStreamError("Stream write error");
  // The resize goes by file name, past the handle's buffer. Bytes still buffered must be written
  // first, or a later flush could put them behind the new end.
  std::fflush(FFile);
  std::error_code ec;
  std::filesystem::resize_file(FFileName, static_cast<uintmax_t>(size), ec);
  if (ec) throw EStreamError("Stream write error");
  // After a cut the position is pulled back to the new end, so the next write leaves no gap.
  if (Position() > size) Seek(size, TSeekOrigin::soBeginning);
}

}  // namespace tvds
