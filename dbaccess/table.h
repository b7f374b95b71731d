#pragma once
// TDEZIVATable: the dataset over one table (TableName in the database DatabaseName). It selects an
// index by name or by field list, follows a master dataset through MasterSource/MasterFields (a
// range on the leading fields of the current index), and offers the table operations: create and
// restructure from TableFieldDefs/IndexDefs, repair, verify, upgrade, empty, delete, rename, add
// and delete indexes, and the table's last auto-increment value.
//
// Identifiers of new rows: after an insert is posted, LastInsertedId() (the dataset's) is the
// auto-increment value of the record just written. Use it rather than GetLastAutoIncValue(), which
// reads the table's counter: another process may append between a post and that read.
//
// Changing the index of an open table reopens it on the new index (the record layout depends on
// the index) and goes to the first record.
//
// Not thread-safe. Raises EDatabaseError ("Missing table name", "Circular data links are not
// allowed", "Only one primary index allowed per table", "Field '%s' not found", "No index for
// fields '%s'", the framework's error for an open dataset) and EDEZIVAEngineError from the cursor
// (13060 for a table that exists, 10022 for an unknown index, 9492 / 9487 for too many fields or
// indexes).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbaccess/dataset.h"
#include "dbaccess/definitions.h"
#include "dbaccess/field_type_map.h"
#include "platform/dataset/data_link.h"

namespace deziva {
class TDataCursor;
struct TTableCreateRequest;
}  // namespace deziva

namespace dezivadb {

// The options of CreateTable and AlterTable. The program's values are the defaults.
struct TTableOptions {
  uint32_t LocaleID = 0;
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;  // 1 to 128 characters after trimming when encrypted (10015)
  std::string Description;
  int32_t IndexPageSize = 4096;  // rounded up to a multiple of 8; 1,024 .. 16,384 (9487)
  int32_t BlobBlockSize = 512;   // rounded up to a multiple of 8; 64 .. 65,536 (9498)
  // -1: 0 for CreateTable, the table's current value for AlterTable.
  int32_t LastAutoIncValue = -1;
  std::string TextIndexFields;  // ";"-separated
  // The full-text index's stop words (none given: the engine's defaults) and its space and
  // include characters (each text's characters form the set; empty: the engine's set).
  std::optional<std::vector<std::string>> TextIndexStopWords;
  std::string TextIndexSpaceChars;
  std::string TextIndexIncludeChars;
  bool SuppressBackups = false;  // AlterTable only
};

class TDEZIVATable : public TDEZIVADBDataSet {
 public:
  explicit TDEZIVATable(tvds::TComponent* owner = nullptr);
  ~TDEZIVATable() override;

  const std::string& TableName() const { return FTableName; }
  // Slashes count as backslashes; a text with a folder sets DatabaseName to the folder (with its
  // final separator) and TableName to the file part. REQUIRES: closed.
  void SetTableName(const std::string& value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  // One text serves both: each getter is empty while the other kind is selected.
  std::string IndexName() const { return FIndexByFields ? std::string() : FIndexText; }
  void SetIndexName(const std::string& value) { SetIndex(value, false); }
  std::string IndexFieldNames() const { return FIndexByFields ? FIndexText : std::string(); }
  void SetIndexFieldNames(const std::string& value) { SetIndex(value, !value.empty()); }

  tvds::TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
  void SetMasterSource(tvds::TDataSource* source);
  const std::string& MasterFields() const { return FMasterLink.FieldNames(); }
  void SetMasterFields(const std::string& names) { FMasterLink.SetFieldNames(names); }
  tvds::TDataSource* GetDataSource() const override { return FMasterLink.DataSource(); }
  // The master's fields named by MasterFields, and the fields of the index the detail follows
  // (IndexName's, else the one IndexFieldNames selects, else the primary); empty without a master.
  void GetDetailLinkFields(std::vector<tvds::TField*>& masterFields,
                           std::vector<tvds::TField*>& detailFields) override;
  // A property change (another table, database or session) also makes the definitions read
  // before out of date.
  void DataEvent(tvds::TDataEvent event, tvds::TField* field = nullptr, int distance = 0) override;
  // The saved state also keeps the master link, which is detached until the restore, so that
  // the table shows every record meanwhile.
  void SaveFilterState() override;
  void RestoreFilterState() override;

  // Whether the definitions are the user's to keep with the component: a change made to them
  // from outside (not by the component reading the table) turns it on.
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool value) { FStoreDefs = value; }
  // The definitions CreateTable and AlterTable build from. Empty at CreateTable, they are taken
  // from the persistent data fields, else from the framework's field definitions.
  TDEZIVAFieldDefs& TableFieldDefs() { return FTableFieldDefs; }
  TDEZIVAIndexDefs& IndexDefs() { return FIndexDefs; }
  // Fills IndexDefs from the table (an open cursor or one opened for the purpose).
  void UpdateIndexDefs() override;

  // ---- table operations (closed unless said)
  bool Exists();
  // The table's header values: from the open cursor, else from the header without opening the
  // table. The counter, then the values CreateTable and AlterTable store.
  int32_t GetLastAutoIncValue();
  bool GetTableEncrypted();
  // The password that reads an encrypted table (empty when none): only to hand back to
  // AlterTable, so that a rewrite keeps the encryption; never to be logged or shown.
  std::string GetTablePassword();
  std::string GetTableDescription();
  uint16_t GetUserMajorVersion();
  uint16_t GetUserMinorVersion();
  uint32_t GetTableLocale();
  int32_t GetIndexPageSize();
  int32_t GetBlobBlockSize();
  void CreateTable(const TTableOptions& options = {});
  void AlterTable(const TTableOptions& options = {});
  // True when nothing was found.
  bool RepairTable(bool forceIndexRebuild = false);
  bool VerifyTable();
  void UpgradeTable();
  void DeleteTable();
  void RenameTable(const std::string& newName);
  // Empties the table; open or closed (an open table must be exclusive).
  void EmptyTable();
  // Adds an index built from the current records (closed tables are opened exclusively for it).
  // A duplicate key in a unique index goes to OnDataLost: continue drops its record; without the
  // event, or when it stops, the index is not added (9729).
  void AddIndex(const std::string& name, const std::string& fields, tvds::TIndexOptions options,
                const std::string& descFields = "");
  void DeleteIndex(const std::string& name);

  // ---- provider support (provider.cpp)
  const std::string& PSGetTableName() const { return FTableName; }
  // IndexDefs brought up to date, as the framework's definitions, of the kinds asked for (none
  // given: all).
  void PSGetIndexDefs(tvds::TIndexDefs& target, tvds::TIndexOptions kinds = 0);
  // The index the selection names (an index that does not resolve counts as none), else the
  // first primary, else the first unique index whose fields are all the dataset's (any, while
  // the dataset has no fields); nullptr when there is none.
  std::unique_ptr<tvds::TIndexDef> PSGetDefaultOrder();
  // A non-empty text becomes TableName.
  void PSSetCommandText(const std::string& text);
  // The fields of the first unique index whose fields all are the dataset's (";"-separated), or
  // "" when the table does not exist or has none.
  std::string PSGetKeyFields();
  // With parameters the table opens on the range they give (a named one to the field of that
  // name, an unnamed one to the index field at its position); without, an open table drops its
  // range. Then PSReset.
  void PSSetParams(const tvds::TParams& params);

  std::string ClassName() const override { return "TDEZIVATable"; }

 protected:
  TCursorHandle CreateHandle() override;
  void SetupCursor() override;
  bool GetCanModify() override { return TDEZIVADBDataSet::GetCanModify() && !FReadOnly; }
  void DoOnNewRecord() override;
  // A closed table transfers through a cursor opened for it.
  void WithTransferCursor(const std::function<void(deziva::TDataCursor&)>& work, bool resync) override;
  void AddFieldDef(const TFieldDefAttributes& attributes) override;
  void Notification(tvds::TComponent* component, tvds::TOperation operation) override;
  void DefChanged(tvds::TDefCollection* defs) override;
  void ClearFieldDefs() override;

 private:
  void SetIndex(const std::string& text, bool byFields);
  // The index name the selection stands for.
  std::string ResolveIndexName();
  void CheckTableName() const;
  template <typename T>
  T HeaderValue(T (deziva::TDataCursor::*get)() const);
  void MasterChanged();
  void MasterDisabled();
  void ApplyMasterRange();
  // Runs work on a cursor of the table made for it (opened when asked), holding use flag 3.
  void WithTableCursor(bool exclusive, bool open, const std::function<void(deziva::TDataCursor&)>& work);
  void BuildRequest(bool altering, const TTableOptions& options, deziva::TTableCreateRequest& request,
                    deziva::TDataCursor* existing);

  std::string FTableName;
  // The master link while the filter state is saved.
  std::string FSavedMasterFields;
  tvds::TDataSource* FSavedMasterSource = nullptr;
  tvds::TComponent* FSavedMasterSourceComponent = nullptr;  // for the notice of its removal
  bool FMasterSaved = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FStoreDefs = false;
  class TOwnDefChange;
  int FOwnDefChanges = 0;
  std::string FIndexText;
  bool FIndexByFields = false;
  bool FIndexDefsValid = false;
  TDEZIVAFieldDefs FTableFieldDefs{this};
  TDEZIVAIndexDefs FIndexDefs{this};
  tvds::TMasterDataLink FMasterLink{this};
};

}  // namespace dezivadb
