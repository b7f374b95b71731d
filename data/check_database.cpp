/*
 * Creates, upgrades, repairs, encrypts and indexes the tables of a database folder through a
 * module that has its own local session. Each static operation builds a module, opens it with
 * OpenOn and walks FTables, whose entries pair by index with FTableSchemas. Structural changes go
 * through AlignTable or RewriteTable, which end in AlterTable, and the named upgrade queries go
 * through RunStatement or MakeIndexes. RunStatement and Upgrade gather failures in FFailures, so
 * an operation that uses them must finish with RaiseFailures or the failures go unseen.
 */
#include "data/check_database.h"

#include <filesystem>

#include "data/exceptions.h"
#include "data/schema/create_tables.h"
#include "data/schema/schema.h"
#include "data/shell_services.h"
#include "data/table_header.h"
#include "data/trace_log.h"
#include "data/upgrade_queries.h"
// An engine error is told apart by its code (a row, index or table that is already there).
#include "engine/storage/engine_error.h"

namespace tvdata {

namespace {

// Errors that only say the row, index or table is already there.
bool AlreadyThere(const deziva::EDEZIVAEngineError& error) {
  // Only RunStatement asks this, so the same codes raised in MakeIndexes or while altering a table
  // still count as failures.
  const uint16_t code = error.ErrorCode();
  return code == 9729 || code == 10027 || code == 13060;
}

// Shows the final progress text when the operation ends, also by an exception.
class TFinalProgress {
 public:
  explicit TFinalProgress(std::string text) : FText(std::move(text)) {}
  ~TFinalProgress() { ShellServices().ShowProgress(FText, 0); }
  TFinalProgress(const TFinalProgress&) = delete;
  TFinalProgress& operator=(const TFinalProgress&) = delete;

 private:
  std::string FText;
};

}  // namespace

// Units must stay last, because Upgrade takes FTables.back() as the Units table. Each name must
// also be known to tvschema::Table, which the constructor calls for it.
const std::vector<std::string>& CheckDatabaseTableOrder() {
  static const std::vector<std::string> order = {"MasterAsset",
                                                 "InspectionPhotograph",
                                                 "InspectionCheckItem",
                                                 "InspectionCategory",
                                                 "Inspection",
                                                 "Income",
                                                 "Expense",
                                                 "Event",
                                                 "Dimension",
                                                 "Asset",
                                                 "MasterCategory",
                                                 "Owner",
                                                 "MasterCheckItem",
                                                 "Property",
                                                 "TypeCodeDescription",
                                                 "Tenant",
                                                 "RentRate",
                                                 "PropertyItemCategory",
                                                 "Photos",
                                                 "Logs",
                                                 "LateFees",
                                                 "CustomFees",
                                                 "Contact",
                                                 "Summary",
                                                 "Recurring",
                                                 "ProRataExpenses",
                                                 "ProRataGroups",
                                                 "BankItems",
                                                 "PartialPayments",
                                                 "Units"};
  return order;
}

// The clock is kept by reference, so it must outlive the module.
TdmodCheckDatabase::TdmodCheckDatabase(const TClock& clock) : FClock(clock) {
  FSession = std::make_unique<dezivadb::TDEZIVASession>();
  FSession->SetName("DEZIVASession1");
  FSession->SetAutoSessionName(true);
  FSession->SetSessionType(dezivadb::TSessionType::stLocal);
  FSession->SetLockRetryCount(15);
  FSession->SetLockWaitTime(100);
  FSession->SetLockProtocol(dezivadb::TLockProtocol::lpPessimistic);
  FSession->SetProgressSteps(20);
  FSession->SetRemotePort(12005);
  FSession->SetRemoteTimeout(300);
  FSession->SetRemotePing(false);
  FSession->SetRemotePingInterval(60);
  // The remote encryption key stays the component layer's configured default.
  FSession->OnPassword = [](dezivadb::TDEZIVASession& session, bool& continueOn) {
    std::string password;
    // When the shell supplies no password, continueOn becomes false and nothing is added to the
    // session.
    continueOn = ShellServices().GetDatabasePassword(password);
    if (continueOn) session.AddPassword(password);
  };

  FDatabase = std::make_unique<dezivadb::TDEZIVADatabase>();
  // The name is read back from the session instead of repeating the literal, since automatic
  // session naming is on. The tables and queries do the same, and must, to land on this session.
  FDatabase->SetSessionName(FSession->SessionName());
  FDatabase->SetDatabaseName("TestCreate");

  for (const std::string& name : CheckDatabaseTableOrder()) {
    auto table = std::make_unique<dezivadb::TDEZIVATable>();
    table->SetSessionName(FSession->SessionName());
    table->SetDatabaseName("TestCreate");
    const tvschema::TSchemaTable& schema = tvschema::Table(name);
    table->SetTableName(schema.FileName());
    // Exclusive use means that a table open elsewhere makes the operation fail instead of being
    // altered under its other user.
    table->SetExclusive(true);
    // Both vectors grow together, so FTableSchemas[i] always describes FTables[i]. The schema is
    // held by address and must stay in place for the module's life.
    FTables.push_back(std::move(table));
    FTableSchemas.push_back(&schema);
  }
}

// Releases in the reverse order of dependence: tables, then database, then session, since the
// components refer to the session and database by name. Exceptions from Close are swallowed
// because none may leave a destructor.
TdmodCheckDatabase::~TdmodCheckDatabase() {
  for (auto& table : FTables) {
    try {
      table->Close();
    } catch (...) {
      // Closing a table that failed to open leaves nothing to release.
    }
  }
  FTables.clear();
  try {
    FDatabase->Close();
  } catch (...) {
  }
  FDatabase.reset();
  FSession.reset();
}

void TdmodCheckDatabase::OpenOn(const std::string& folder) {
  // Closed first, so that the directory is never changed on an open database. The session's
  // private directory is the system's temporary one, not the folder being worked on.
  FDatabase->Close();
  FSession->SetPrivateDir(std::filesystem::temp_directory_path().string());
  FDatabase->SetDirectory(folder);
  FDatabase->Open();
}

bool TdmodCheckDatabase::AlignTable(dezivadb::TDEZIVATable& table) {
  const tvschema::TSchemaTable* schema = nullptr;
  // A component of the module is matched by identity, which gives its description by index. Any
  // other component falls back to a lookup by its table name.
  for (size_t i = 0; i < FTables.size(); ++i)
    if (FTables[i].get() == &table) schema = FTableSchemas[i];
  if (schema == nullptr) schema = &tvschema::Table(table.TableName());
  if (!table.Exists()) return false;
  // Read before anything changes, because AlterTable is given the encryption and password anew and
  // these values are what keep the table protected as it was.
  const TTableHeaderValues header = ReadTableHeader(table);

  dezivadb::TDEZIVAFieldDefs& fields = table.TableFieldDefs();
  fields.Update();
  table.IndexDefs().Update();
  bool changed = false;
  // Taken before fields are added, so that the second loop visits only the fields the table
  // already had.
  const int physicalCount = fields.Count();
  // Missing fields are found by position, not by name. With 12 physical fields and 15 described,
  // entries 12 to 14 are appended as fields 13 to 15. New fields must therefore go at the end of
  // the description.
  for (int i = physicalCount; i < static_cast<int>(schema->Fields.size()); ++i) {
    const tvschema::TSchemaField& field = schema->Fields[static_cast<size_t>(i)];
    fields.Add(i + 1, field.Name, tvschema::FrameworkType(field.Type),
               field.Type == tvschema::TSchemaType::String ? field.Size : 0, field.Required, field.Default);
    changed = true;
  }
  for (int i = 0; i < physicalCount; ++i) {
    dezivadb::TDEZIVAFieldDef& physical = *fields.Items(i);
    // The components read an AutoInc field as not required; keep the flag the table has.
    const tvschema::TSchemaField* described = schema->FindField(physical.Name());
    // This does not set changed: the flag matters only if another difference causes the table to
    // be rewritten.
    if (physical.DataType() == tvds::TFieldType::ftAutoInc && described != nullptr)
      physical.SetRequired(described->Required);
    if (physical.DataType() != tvds::TFieldType::ftString) continue;
    const tvschema::TSchemaField* wanted = schema->FindField(physical.Name());
    // Only widen: a longer field keeps its size and so its text.
    if (wanted != nullptr && wanted->Type == tvschema::TSchemaType::String &&
        physical.Size() < wanted->Size) {
      // A physical size of 30 against a described 50 becomes 50, while 60 against 50 never gets
      // here.
      physical.SetSize(wanted->Size);
      changed = true;
    }
  }
  // A table that already fits is not rewritten, so aligning it again costs only the reading of its
  // definitions.
  if (!changed) return false;

  dezivadb::TTableOptions options;
  options.Encrypted = header.Encrypted;
  options.Password = header.Password;
  options.Description = schema->Description;
  options.UserMinorVersion = schema->UserMinorVersion;
  table.AlterTable(options);
  return true;
}

void TdmodCheckDatabase::RunStatement(dezivadb::TDEZIVAQuery& query, const std::string& statement,
                                      const std::string& context) {
  try {
    // The callers reuse one query for several statements, so the previous one is closed before the
    // SQL is replaced.
    query.Close();
    query.SetSQL(statement);
    // Statements with a Date parameter get the clock's current day; the others run as they are.
    if (dezivadb::TDEZIVAParam* date = query.Params().FindParam("Date")) date->SetAsDate(FClock.Today());
    query.ExecSQL();
  } catch (const deziva::EDEZIVAEngineError& error) {
    // The engine's error type is caught ahead of the general one because only it carries the code
    // that AlreadyThere tests.
    if (!AlreadyThere(error)) FFailures.push_back(context + ": " + error.what());
  } catch (const std::exception& error) {
    FFailures.push_back(context + ": " + error.what());
  }
}

void TdmodCheckDatabase::ExecQuiet(const std::string& queryName) {
  dezivadb::TDEZIVAQuery query;
  query.SetSessionName(FSession->SessionName());
  query.SetDatabaseName("TestCreate");
  // Each statement has its own error handling in RunStatement, so one that fails does not keep the
  // later ones from running.
  for (const std::string& statement : UpgradeQuery(queryName)) RunStatement(query, statement, queryName);
  query.Close();
}

void TdmodCheckDatabase::ApplyVersionStep(int step) {
  // Marks where this step's failures begin, so that only they get the prefix. In step 7 a failure
  // "sqlAddOwner: text" becomes "step 7 sqlAddOwner: text", and entries from earlier steps or
  // tables stay unchanged.
  const size_t before = FFailures.size();
  for (const std::string& name : VersionStepQueries(step)) ExecQuiet(name);
  ExecQuiet("sqlAddOwner");
  for (size_t i = before; i < FFailures.size(); ++i)
    FFailures[i] = "step " + std::to_string(step) + " " + FFailures[i];
}

void TdmodCheckDatabase::RaiseFailures(const std::string& operation) const {
  if (FFailures.empty()) return;
  std::string message = operation + " failed for:";
  for (const std::string& failure : FFailures) message += "\n" + failure;
  throw ENonLoggedException(message);
}

void TdmodCheckDatabase::UpgradeStructure(const std::string& folder, int fromVersion, int toVersion,
                                          const TClock& clock) {
  ShellServices().ShowProgress("Upgrading database", 0.05);
  // Declared before the module and so destroyed after it: the final text appears once the tables
  // and session are closed, also when RaiseFailures throws.
  TFinalProgress final("Upgraded database");
  TdmodCheckDatabase module(clock);
  module.OpenOn(folder);
  module.Upgrade(fromVersion, toVersion);
  ShellServices().ShowProgress("Upgrading database", 1);
  module.RaiseFailures("Upgrading the database");
}

void TdmodCheckDatabase::Upgrade(int fromVersion, int toVersion) {
  dezivadb::TDEZIVATable& units = *FTables.back();
  // Remembered before the table is created, since Exists could no longer tell afterwards whether
  // the unit ids still have to be filled in below.
  const bool unitsNew = !units.Exists();
  if (unitsNew) ExecQuiet("sqlCreateUnits");

  const double count = static_cast<double>(FTables.size());
  for (size_t i = 0; i < FTables.size(); ++i) {
    dezivadb::TDEZIVATable& table = *FTables[i];
    const std::string& name = FTableSchemas[i]->Name;
    // With 30 tables the last one shows 30/32, about 0.94, which leaves room for the steps and
    // indexes that follow.
    ShellServices().ShowProgress("Upgrading table " + name, static_cast<double>(i + 1) / (count + 2));
    try {
      // The conversion comes before AlignTable, which reads and alters the field definitions of
      // the converted table.
      if (fromVersion <= 10 && table.Exists()) table.UpgradeTable();
      AlignTable(table);
    } catch (const std::exception& error) {
      FFailures.push_back("table " + name + ": " + error.what());
    }
  }
  // Going from 10 to 12 runs steps 11 and 12; equal versions run none. The tables are aligned by
  // then, so the steps can use newly added fields.
  for (int step = fromVersion + 1; step <= toVersion; ++step) ApplyVersionStep(step);
  if (unitsNew) ExecQuiet("sqlUpdateUnitIds");

  // Last, so that the indexes are made on tables in their final layout. An exception here goes
  // straight to the caller.
  MakeIndexes();
}

void TdmodCheckDatabase::MakeIndexes() {
  // The index rebuild must succeed: its failure is raised as it is.
  dezivadb::TDEZIVAQuery indexes;
  indexes.SetSessionName(FSession->SessionName());
  indexes.SetDatabaseName("TestCreate");
  for (const std::string& statement : UpgradeQuery("sqlMakeIndexes")) {
    indexes.SetSQL(statement);
    indexes.ExecSQL();
  }
}

// False means either that nothing was needed or that the attempt failed; only the log tells the
// two apart.
bool TdmodCheckDatabase::AddMissingIndexes(const std::string& folder,
                                           const std::vector<std::string>& knownPasswords, const TClock& clock) {
  try {
    TdmodCheckDatabase module(clock);
    // Replaces the constructor's handler before the folder is opened, so that a table under an
    // unknown password fails instead of prompting.
    module.Session().OnPassword = [](dezivadb::TDEZIVASession&, bool& continueOn) { continueOn = false; };
    for (const std::string& known : knownPasswords)
      if (!known.empty()) module.Session().AddPassword(known);
    module.OpenOn(folder);
    {
      // A separate component in its own block, gone before MakeIndexes runs, so that the check
      // does not hold the table while its indexes are made.
      dezivadb::TDEZIVATable tenant;
      tenant.SetSessionName(module.FSession->SessionName());
      tenant.SetDatabaseName("TestCreate");
      tenant.SetTableName(tvschema::Table("Tenant").FileName());
      if (!tenant.Exists()) return false;
      tenant.IndexDefs().Update();
      // Tenant's TenantId index stands for the whole set: when it is there, no index statement
      // runs.
      if (tenant.IndexDefs().IndexOf("TenantId") >= 0) return false;
    }
    module.MakeIndexes();
    return true;
  } catch (const std::exception& error) {
    LogMessage(std::string("Adding the missing indexes of ") + folder + " failed: " + error.what());
    return false;
  }
}

void TdmodCheckDatabase::RepairTables(const std::string& folder, const TClock& clock) {
  ShellServices().ShowProgress("Repairing database", 0.01);
  TFinalProgress final("Repaired database");
  TdmodCheckDatabase module(clock);
  module.OpenOn(folder);
  ShellServices().ShowProgress("Repairing database", 0.1);
  const double count = static_cast<double>(module.FTables.size());
  for (size_t i = 0; i < module.FTables.size(); ++i) {
    dezivadb::TDEZIVATable& table = *module.FTables[i];
    ShellServices().ShowProgress("Repairing database: " + module.FTableSchemas[i]->Name,
                                 static_cast<double>(i + 1) / count);
    // There is no handler around the loop, so the first table that fails ends the operation and
    // the tables after it are left unrepaired.
    table.RepairTable(true);
    module.AlignTable(table);
  }
  module.MakeIndexes();
  module.ExecQuiet("sqlAddOwner");
  ShellServices().ShowProgress("Repairing database", 1);
  module.RaiseFailures("Repairing the database");
}

void TdmodCheckDatabase::RewriteTable(size_t index, bool encrypted, const std::string& password) {
  dezivadb::TDEZIVATable& table = *FTables[index];
  // Both definition lists are refreshed because AlterTable rebuilds the table from them.
  table.TableFieldDefs().Update();
  table.IndexDefs().Update();
  dezivadb::TTableOptions options;
  options.Encrypted = encrypted;
  options.Password = password;
  options.Description = FTableSchemas[index]->Description;
  options.UserMinorVersion = FTableSchemas[index]->UserMinorVersion;
  table.AlterTable(options);  // LastAutoIncValue -1 keeps the table's counter
}

void TdmodCheckDatabase::ProtectTables(const std::string& folder, const std::string& password,
                                       const std::vector<std::string>& knownPasswords, const TClock& clock) {
  ShellServices().ShowProgress("Protecting database", 0.01);
  TFinalProgress final("Protected database");
  TdmodCheckDatabase module(clock);
  module.OpenOn(folder);
  // The new password too: a table already rewritten must open again to be put back.
  for (const std::string& known : knownPasswords)
    if (!known.empty()) module.Session().AddPassword(known);
  if (!password.empty()) module.Session().AddPassword(password);
  ShellServices().ShowProgress("Protecting database", 0.02);

  struct TRewritten {
    size_t Index;
    bool Encrypted;
    std::string Password;
  };
  std::vector<TRewritten> rewritten;
  const double count = static_cast<double>(module.FTables.size());
  try {
    for (size_t i = 0; i < module.FTables.size(); ++i) {
      dezivadb::TDEZIVATable& table = *module.FTables[i];
      if (table.Exists()) {
        // The old encryption and password must be read before the rewrite replaces them, as they
        // are what the rollback needs.
        const TTableHeaderValues before = ReadTableHeader(table);
        module.RewriteTable(i, !password.empty(), password);
        // Recorded only after the rewrite succeeded, so the table that failed is not among those
        // put back.
        rewritten.push_back({i, before.Encrypted, before.Password});
      }
      ShellServices().ShowProgress("Protecting database", static_cast<double>(i + 1) / count);
    }
  } catch (const std::exception& error) {
    std::vector<std::string> notBack;
    // Undoes the latest rewrite first. A table that cannot be restored is noted and the loop goes
    // on, so that as many as possible return to their old password.
    for (auto it = rewritten.rbegin(); it != rewritten.rend(); ++it) {
      try {
        module.RewriteTable(it->Index, it->Encrypted, it->Password);
      } catch (const std::exception&) {
        notBack.push_back(module.FTableSchemas[it->Index]->Name);
      }
    }
    // With every table restored, the original exception goes on unchanged.
    if (notBack.empty()) throw;
    std::string names;
    for (const std::string& name : notBack) names += (names.empty() ? "" : ", ") + name;
    throw ENonLoggedException(std::string("Protecting the database failed: ") + error.what() +
                              "\nThese tables could not be put back under their previous password: " + names);
  }
  ShellServices().ShowProgress("Protecting database", 1);
}

void TdmodCheckDatabase::AddInitialRows(const std::string& folder, const TClock& clock) {
  TdmodCheckDatabase module(clock);
  module.OpenOn(folder);
  // Property 0 has a unique key and a second insert fails harmlessly, but Tenant's key is its
  // RecordID: a folder that already holds tenant 0 (the sample database does) would get another.
  dezivadb::TDEZIVAQuery query;
  query.SetSessionName(module.Session().SessionName());
  query.SetDatabaseName("TestCreate");
  bool hasTenant0 = false;
  try {
    query.SetSQL("select count(*) from Tenant where TenantId = 0");
    query.Open();
    hasTenant0 = !query.Eof() && query.Fields()[0]->AsInteger() > 0;
  } catch (const std::exception&) {
    // No readable Tenant table: the insert below reports it.
  }
  query.Close();
  // The rfind at position 0 is a case-sensitive prefix test. When tenant 0 exists, statements
  // beginning exactly with "INSERT INTO tenant" are skipped and the others still run, so the
  // wording in the upgrade queries must keep that form.
  for (const std::string& row : UpgradeQuery("sqlVersion5"))
    if (!hasTenant0 || row.rfind("INSERT INTO tenant", 0) != 0)
      module.RunStatement(query, row, "sqlVersion5");
  module.RaiseFailures("Adding the reserved rows");
}

}  // namespace tvdata
