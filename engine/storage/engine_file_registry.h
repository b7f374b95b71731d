#pragma once
// TEngineFileRegistry: the engine's shared-file registry (TDataEngine) and its file objects
// (TBaseFile) behind the seam the engine files use (file_access.h). Each file object gets one view
// for as long as any handle opened through this registry is open on it.
//
// Thread-safe: the view list has its own section; the engine and the file objects guard themselves.
// The engine must outlive the registry, the registry every engine file that uses it.

#include <map>
#include <memory>
#include <mutex>

#include "engine/storage/cache_owner.h"
#include "engine/storage/engine.h"
#include "engine/storage/file_access.h"

namespace deziva {

class TEngineFileRegistry : public ISharedFileRegistry {
 public:
  explicit TEngineFileRegistry(TDataEngine& engine);
  ~TEngineFileRegistry() override;
  TEngineFileRegistry(const TEngineFileRegistry&) = delete;
  TEngineFileRegistry& operator=(const TEngineFileRegistry&) = delete;

  bool FileExists(const std::string& name, bool inMemory) override;
  int32_t OpenFile(const TSharedFileRequest& request, TSharedFileGrant& grant) override;
  int32_t CreateFile(const TSharedFileRequest& request, TSharedFileGrant& grant) override;
  int32_t CloseFile(ISharedFile* file, int32_t handle) override;
  int32_t DeleteFile(const std::string& name, bool inMemory) override;
  int32_t DeleteOpenFile(ISharedFile* file, int32_t handle, const std::string& name, bool inMemory) override;
  int32_t RenameFile(const std::string& oldName, const std::string& newName, bool inMemory) override;
  const TEngineHooks& Hooks() const override { return FEngine.Hooks(); }

 private:
  class TView;
  ISharedFile* Acquire(TBaseFile* file, bool inMemory);
  // Drops one handle of a view; false for a view this registry does not hold.
  bool Release(ISharedFile* file, TBaseFile*& base, bool& inMemory);

  TDataEngine& FEngine;
  std::mutex FSection;
  using TViews = std::map<TBaseFile*, std::unique_ptr<TView>>;
  TViews FViews;
  // The last view given up, with its entry, for the next file acquired.
  TViews::node_type FSpareView;
};

// The engine's buffer settings, limits and lock geometry as the table files use them.
// REQUIRES: the engine has started (the limits and the geometry are computed then).
TTableFileSettings TableFileSettingsOf(const TDataEngine& engine);

}  // namespace deziva
