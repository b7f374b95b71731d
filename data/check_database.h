#pragma once
// TdmodCheckDatabase: brings a database folder to the current layout of the database description.
// It works on its own session (so its table operations lock against the program's connection as
// another process would), with one table component per table of the description and the upgrade
// queries of data/upgrade_queries.h.
//
// The class operations create the module, open it on the folder, work and free it. A password the
// folder needs is asked through the shell services (GetDatabasePassword) and added to the module's
// session. Progress goes to the shell's ShowProgress.
//
// Failures that only say a row, index or table is already there (engine errors 9729, 10027,
// 13060) are expected: the steps insert rows and make indexes a database may already have. Any
// other failure of a table's conversion or alignment, or of a step, is collected; the operation
// goes on with the next table or step and then raises one ENonLoggedException naming each failed
// table and step, so that no caller records the new version. A failure of the index rebuild or of
// opening the folder raises the engine's error at once.
//
// GUI thread only; not copyable.

#include <memory>
#include <string>
#include <vector>

#include "data/clock.h"
#include "dbaccess/database_component.h"
#include "dbaccess/query.h"
#include "dbaccess/session_component.h"
#include "dbaccess/table.h"

namespace tvschema {
struct TSchemaTable;
}

namespace tvdata {

class TdmodCheckDatabase {
 public:
  explicit TdmodCheckDatabase(const TClock& clock = SystemClock());
  ~TdmodCheckDatabase();
  TdmodCheckDatabase(const TdmodCheckDatabase&) = delete;
  TdmodCheckDatabase& operator=(const TdmodCheckDatabase&) = delete;

  // ---- class operations
  static void UpgradeStructure(const std::string& folder, int fromVersion, int toVersion,
                               const TClock& clock = SystemClock());
  // The reserved rows: property 0 and tenant 0.
  static void AddInitialRows(const std::string& folder, const TClock& clock = SystemClock());
  // Every table repaired with a forced rebuild of its indexes and aligned, then the indexes made
  // and the owner -1 added. A table that cannot be repaired or aligned, or an index that cannot be
  // made, raises the engine's error at once; failures of the owner statements are collected.
  static void RepairTables(const std::string& folder, const TClock& clock = SystemClock());
  // Adds the secondary indexes a database of the current version may lack because an earlier
  // build made it (Tenant's index on TenantId). The indexes only speed up lookups: when a table is
  // in use elsewhere the failure is logged, the database is used without them, and the next open
  // tries again. A protected database is opened with the known passwords only, never asking for
  // one. Returns true when indexes were added.
  static bool AddMissingIndexes(const std::string& folder, const std::vector<std::string>& knownPasswords,
                                const TClock& clock = SystemClock());
  // Every table rewritten with its own field and index definitions and last auto-increment value,
  // encrypted with the password, or unencrypted when it is empty. knownPasswords open tables
  // under them without asking. When a table fails, the tables already rewritten are put back
  // under their previous encryption and password (the module's session holds both) and the
  // failure is raised; a table that could not be put back is named in an ENonLoggedException.
  // The passwords live in the module's session only and are never logged.
  static void ProtectTables(const std::string& folder, const std::string& password,
                            const std::vector<std::string>& knownPasswords = {},
                            const TClock& clock = SystemClock());

  // ---- the module's own steps (REQUIRES: open on a folder)
  void OpenOn(const std::string& folder);
  // UpgradeStructure's work on the open folder, without its first and last progress: Units when
  // missing, each table converted (from version 10 or less) and aligned, the steps after
  // fromVersion up to toVersion, the unit ids, the indexes. Failures are collected in Failures().
  void Upgrade(int fromVersion, int toVersion);
  // Raises the ENonLoggedException naming the collected failures, when there are any.
  void RaiseFailures(const std::string& operation) const;
  // Appends the fields the physical table lacks and widens String fields shorter than the
  // description's (a longer one keeps its size, so no text is cut); the table keeps its
  // encryption, password and last auto-increment value. A missing table is left alone.
  // Returns whether the table was altered.
  bool AlignTable(dezivadb::TDEZIVATable& table);
  void ApplyVersionStep(int step);
  // Runs the statements of the named query one at a time; see the class comment for which
  // failures are collected.
  void ExecQuiet(const std::string& queryName);

  dezivadb::TDEZIVASession& Session() { return *FSession; }
  dezivadb::TDEZIVADatabase& Database() { return *FDatabase; }
  // The table components in module order.
  const std::vector<std::unique_ptr<dezivadb::TDEZIVATable>>& TableComponents() const { return FTables; }
  const std::vector<std::string>& Failures() const { return FFailures; }

 private:
  void RunStatement(dezivadb::TDEZIVAQuery& query, const std::string& statement, const std::string& context);
  // Runs sqlMakeIndexes; a failing statement raises.
  void MakeIndexes();
  // Rewrites the table with its definitions read afresh, under the encryption and password given.
  void RewriteTable(size_t index, bool encrypted, const std::string& password);

  const TClock& FClock;
  std::unique_ptr<dezivadb::TDEZIVASession> FSession;
  std::unique_ptr<dezivadb::TDEZIVADatabase> FDatabase;
  std::vector<std::unique_ptr<dezivadb::TDEZIVATable>> FTables;
  std::vector<const tvschema::TSchemaTable*> FTableSchemas;
  std::vector<std::string> FFailures;
};

// The module's tables in their order (it drives the progress fractions).
const std::vector<std::string>& CheckDatabaseTableOrder();

}  // namespace tvdata
