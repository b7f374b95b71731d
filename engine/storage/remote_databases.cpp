// The remote branches of the session's databases and passwords and of a database's requests.

#include <algorithm>
#include <cstring>

#include "engine/storage/directory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/names.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session.h"
#include "platform/os/collation.h"

namespace deziva {

// ---- TDataSession

void TDataSession::RemotePasswordRequest(uint16_t code, const std::string* text) {
  // Constructed before the call and held until the method ends, as in the other requests here. A
  // null text sends no parameter at all, while an empty string sends one of length zero.
  TRemoteExchange exchange(*FRemote);
  FRemote->Call(code, [&](TFrameBuilder& frame) {
    if (text != nullptr) frame.AddText(*text);
  });
}

// Returns the session's entry for the name, adding one when there is none, and counts the use.
// With lookupOnly the server is not contacted and a new entry gets handle 0, which
// CloseRemoteDirectory takes as nothing to close. Otherwise the server is asked first, so an
// exception from the call leaves the list and the use counts as they were.
TDataDirectory& TDataSession::OpenRemoteDirectory(const std::string& databaseName, bool lookupOnly,
                                                  bool keepTablesOpen) {
  const std::string name = TrimText(databaseName);
  // Both names are trimmed before the compare, so surrounding blanks do not lead to a second
  // entry.
  auto find = [&]() -> TDataDirectory* {
    for (const auto& open : FDirectories)
      if (tvos::CompareShortText(TrimText(open->DatabaseName()), name) == 0) return open.get();
    return nullptr;
  };
  auto add = [&](uint32_t handle, bool readOnly) -> TDataDirectory& {
    auto database = std::make_unique<TDataDirectory>(*this, std::string(), databaseName);
    database->SetRemoteState(handle, readOnly);
    database->UseCount = 1;
    database->SetKeepTablesOpen(keepTablesOpen);
    FDirectories.push_back(std::move(database));
    return *FDirectories.back();
  };
  if (lookupOnly) {
    if (TDataDirectory* open = find()) {
      ++open->UseCount;
      return *open;
    }
    return add(0, false);
  }
  TRemoteExchange exchange(*FRemote);
  TFrameReader& reply = FRemote->Call(REQUEST_OPENDATADIR, [&](TFrameBuilder& frame) {
    frame.AddText(databaseName);
    // Servers below this version are sent the name alone.
    if (FRemote->ServerVersion() >= VersionOpenKeepTables) frame.AddBool(keepTablesOpen);
  });
  if (TDataDirectory* open = find()) {
    ++open->UseCount;
    return *open;
  }
  const uint32_t handle = reply.ReadU32();
  const bool readOnly = reply.ReadBool();
  return add(handle, readOnly);
}

void TDataSession::CloseRemoteDirectory(TDataDirectory& database) {
  // Known by name only (a statement's result database the server never gave a handle for).
  if (database.RemoteHandle() == 0) return;
  // The exchange is built inside the try, so an engine error or silent abort from its constructor
  // is swallowed like one from the call. Other exception types still reach the caller.
  try {
    TRemoteExchange exchange(*FRemote);
    FRemote->Call(REQUEST_CLOSEDATADIR, [&](TFrameBuilder& frame) { frame.AddU32(database.RemoteHandle()); });
  } catch (const EDEZIVAEngineError&) {
    // the database is freed here whatever the server answers
  } catch (const ESilentAbort&) {
  }
}

// ---- TDataDirectory

TFrameReader& TDataDirectory::RemoteCall(uint16_t code,
                                         const std::function<void(TFrameBuilder&)>& params) const {
  TRemoteSession& remote = FSession.Remote();
  // The database handle goes first in the frame, then whatever params adds; an empty params sends
  // the handle alone. The last callback reads progress (kind 4) and log (kind 5) responses,
  // returning true for those it has consumed and false for the rest.
  return remote.Call(
      code,
      [&](TFrameBuilder& frame) {
        frame.AddU32(FRemoteHandle);
        if (params) params(frame);
      },
      [this](uint16_t kind, TFrameReader& response) {
        if (kind == 4) {
          const std::string step = response.ReadText();
          const std::span<const uint8_t> percent = response.ReadParam();
          // At most four bytes are accepted, so the value fits 32 bits before the cast; an empty
          // parameter counts as 0.
          if (percent.size() > 4) RaiseEngineError(DEZIVA_UNCOMPRESS);
          NotifyProgress(step, static_cast<int32_t>(GetLE(percent.data(), percent.size())));
          return true;
        }
        if (kind == 5) {
          NotifyLog(response.ReadText());
          return true;
        }
        return false;
      });
}

std::vector<std::string> TDataDirectory::RemoteTableNames() const {
  TRemoteExchange exchange(FSession.Remote());
  TFrameReader& reply = RemoteCall(REQUEST_GETTABLENAMES);
  const uint32_t count = reply.ReadU32();
  // Each name takes at least its 4-byte length: a count beyond that is a damaged reply.
  if (count > reply.Remaining() / 4) RaiseEngineError(DEZIVA_UNCOMPRESS);
  std::vector<std::string> names;
  // The check above bounds this allocation: with 40 bytes left in the reply, a count above 10 has
  // already raised.
  names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) names.push_back(reply.ReadText());
  return names;
}

bool TDataDirectory::RemoteTableExists(const std::string& name) const {
  TRemoteExchange exchange(FSession.Remote());
  return RemoteCall(REQUEST_TABLEEXISTS, [&](TFrameBuilder& frame) { frame.AddText(name); }).ReadBool();
}

void TDataDirectory::RemoteStartTransaction(const std::vector<std::string>& tableNames) {
  TRemoteExchange exchange(FSession.Remote());
  RemoteCall(REQUEST_STARTTRANS, [&](TFrameBuilder& frame) {
    // Returning here leaves the handle as the only parameter for older servers. Later ones get the
    // count even for an empty list, as 0.
    if (FSession.Remote().ServerVersion() < VersionStartTransNames) return;
    frame.AddU32(static_cast<uint32_t>(tableNames.size()));
    for (const std::string& name : tableNames) frame.AddText(name);
  });
}

namespace {

// The count goes first so that the reader knows how many texts follow, the layout RemoteTableNames
// expects in a reply.
void AddNames(TFrameBuilder& frame, const std::vector<std::string>& names) {
  frame.AddU32(static_cast<uint32_t>(names.size()));
  for (const std::string& name : names) frame.AddText(name);
}

}  // namespace

bool TDataDirectory::RemoteBackup(const std::string& backupFileName, const std::string& description,
                                  bool flagA, bool flagB, const std::vector<std::string>& tableNames,
                                  uint8_t compression) {
  TRemoteExchange exchange(FSession.Remote());
  // Parameters carry a length but no name, so their order is the protocol. flagB goes before
  // flagA, the reverse of the argument order; since both are plain booleans, swapping them would
  // exchange their meaning without any error.
  return RemoteCall(REQUEST_BACKUP,
                    [&](TFrameBuilder& frame) {
                      frame.AddText(backupFileName);
                      frame.AddText(description);
                      frame.AddU8(compression);
                      AddNames(frame, tableNames);
                      frame.AddBool(flagB);
                      frame.AddBool(flagA);
                    })
      .ReadBool();
}

bool TDataDirectory::RemoteGetBackupInfo(const std::string& backupFileName, TBackupInfo& info) {
  TRemoteExchange exchange(FSession.Remote());
  TFrameReader& reply =
      RemoteCall(REQUEST_BACKUPINFO, [&](TFrameBuilder& frame) { frame.AddText(backupFileName); });
  // On false nothing more is read and info stays untouched.
  if (!reply.ReadBool()) return false;
  info.Description = reply.ReadText();
  const uint64_t bits = reply.ReadU64();
  // Copies the eight bytes as they came; an assignment could convert the integer's value instead
  // of keeping its bit pattern.
  std::memcpy(&info.DateTime, &bits, sizeof bits);
  const uint32_t count = reply.ReadU32();
  if (count > reply.Remaining() / 4) RaiseEngineError(DEZIVA_UNCOMPRESS);
  // Names are appended below, so a reused info must lose its old ones first. By this point
  // Description and DateTime have already been replaced.
  info.TableNames.clear();
  for (uint32_t i = 0; i < count; ++i) info.TableNames.push_back(reply.ReadText());
  return true;
}

bool TDataDirectory::RemoteRestore(const std::string& backupFileName,
                                   const std::vector<std::string>& tableNames, bool flagA, bool flagB) {
  TRemoteExchange exchange(FSession.Remote());
  // The flags go in the same reversed order as in RemoteBackup, but no description or compression
  // level is sent.
  return RemoteCall(REQUEST_RESTORE,
                    [&](TFrameBuilder& frame) {
                      frame.AddText(backupFileName);
                      AddNames(frame, tableNames);
                      frame.AddBool(flagB);
                      frame.AddBool(flagA);
                    })
      .ReadBool();
}

}  // namespace deziva
