#pragma once
// TSpillFile: a file of the private folder that a query result alone uses (a canned result's data,
// index and BLOB files). Its contents live in memory chunks while the engine's result-memory budget
// (TEngineSettings::MaxResultMemorySize, shared by every such file of the process) has room; the
// write that would pass the budget first moves the whole contents to the disk file of its name and
// from then on every transfer goes to that file. Callers see one file either way: the same bytes,
// sizes, handles and positions.
//
// Never synced (Flush does nothing) and never journaled: the file dies with its statement, and a
// killed process leaves nothing in it that anyone reads back.
//
// The disk file is made as the engine's temporary files are: whatever the name holds is removed (a
// symbolic link itself, never what it points to) and the file is created new (O_EXCL). Byte-range
// locks stay in-process (TBaseFile's): the file is exclusive to one cursor of this process.
//
// Faults: a spill that cannot create or fill the disk file removes what it made, keeps the contents
// in memory and fails the write that asked for it (-1 with the OS error noted, so the engine file
// raises its write error naming the file). Delete removes the disk file (and the name's claim that
// the private folder's temporary names leave) and gives the memory back.
//
// Thread-safety: as TBaseFile (the operation section guards every transfer); the budget is atomic.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/base_file.h"

namespace deziva {

class TSpillFile : public TBaseFile {
 public:
  TSpillFile(TDataEngine& engine, std::string name);
  ~TSpillFile() override;

  int64_t GetSize() override;
  int32_t CreateFile() override;
  int32_t OpenFile() override;
  int32_t Rename(const std::string& newName) override;
  int32_t Delete() override;
  int32_t DeleteOpen(int32_t handle) override;
  int64_t Read(int32_t handle, void* buffer, int64_t count) override;
  int64_t Write(int32_t handle, const void* buffer, int64_t count) override;
  int64_t ReadAt(int32_t handle, int64_t offset, void* buffer, int64_t count) override;
  int64_t WriteAt(int32_t handle, int64_t offset, const void* buffer, int64_t count) override;
  bool Flush() override { return true; }
  bool KeepsContents() const override { return true; }

  // Whether the contents moved to the disk file, and the memory they take while they did not.
  bool Spilled() const;
  int64_t MemoryBytes() const;

 private:
  // The transfers at p for a handle known to be open. REQUIRES: the section held.
  int64_t ReadPlace(int64_t p, void* buffer, int64_t count);
  int64_t WritePlace(int64_t p, const void* buffer, int64_t count);
  // Moves the contents to the disk file; false (nothing changed, the OS error noted) on failure.
  bool Spill();
  // Frees the memory chunks and gives their room back to the budget.
  void ReleaseMemory();
  // Removes the disk file (or the claim of the name) and forgets it.
  int32_t RemoveFromDisk();

  std::unique_ptr<TMemoryFile> FMemory;
  int32_t FMemoryHandle = 0;
  // The room taken from the engine's budget (the memory file's capacity).
  int64_t FReserved = 0;
  std::unique_ptr<TPhysicalFile> FDisk;
  int32_t FDiskHandle = 0;
};

}  // namespace deziva
