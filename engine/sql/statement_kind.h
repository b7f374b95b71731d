#pragma once
// The kinds of SQL statement, as the parser tells them apart and the remote wire carries them.

#include <cstdint>

namespace deziva {

// A statement's kind; the numbers travel to a remote session, so they never change.
enum class TStatementKind : uint8_t {
  None = 0,
  Select = 1,
  Insert = 2,
  Update = 3,
  Delete = 4,
  CreateTable = 5,
  AlterTable = 6,
  EmptyTable = 7,
  OptimizeTable = 8,
  ExportTable = 9,
  ImportTable = 10,
  VerifyTable = 11,
  RepairTable = 12,
  UpgradeTable = 13,
  DropTable = 14,
  RenameTable = 15,
  CreateIndex = 16,
  DropIndex = 17,
  StartTransaction = 18,
  Rollback = 19,
  Commit = 20,
};

}  // namespace deziva
