#pragma once
// TDataQuery: one parsed SQL statement of a local database (or one sub-select or set partner of
// it), with the element objects of its lists, the options of its clauses, and the state that the
// preparation and the execution keep between runs.
//
// Ownership: every list and tree here has exactly one owner, the query or one of its elements
// (std::unique_ptr), so a parse that fails half-way leaves a query that frees cleanly. Hidden
// aggregate columns are owned by HiddenAggregates until AppendHiddenAggregates moves them to
// ResultFields; a join condition is owned by its TJoinExpression until TakeCondition hands it to
// the join tree. The result cursor is owned unless SharedResultCursor (a live result is its
// source table's cursor). The statement (IQueryStatement) must outlive every query it owns.
//
// Thread-safety: a query belongs to one statement and is used by one thread at a time.
//
// Errors: the Parse* routines raise the statement parser's error (DEZIVA_SQLPARSE, 11949, with
// line, column and context); RaiseExecutionError raises DEZIVA_SQLEXEC (11950).
//
// Statement kinds (Kind): 1 SELECT, 2 INSERT, 3 UPDATE, 4 DELETE, 5 CREATE TABLE, 6 ALTER TABLE,
// 7 EMPTY TABLE, 8 OPTIMIZE TABLE, 9 EXPORT TABLE, 10 IMPORT TABLE, 11 VERIFY TABLE, 12 REPAIR TABLE,
// 13 UPGRADE TABLE, 14 DROP TABLE, 15 RENAME TABLE, 16 CREATE INDEX, 17 DROP INDEX,
// 18 START TRANSACTION, 19 ROLLBACK, 20 COMMIT.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/sql/source_table.h"
#include "engine/sql/statement_kind.h"
#include "engine/storage/field_desc.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "engine/storage/strings.h"

namespace deziva {

class TDataQuery;
class TDataCursor;
class TDataDirectory;
class TDataSession;
class TExpressionParser;
class TExpressionVerifier;

// SubQueryKind.
inline constexpr uint8_t sqOwn = 0;  // the statement's own query, or a set partner
inline constexpr uint8_t sqInsertSource = 1;
inline constexpr uint8_t sqInSelect = 2;

// SetOperation of a set partner.
inline constexpr uint8_t soUnion = 1;
inline constexpr uint8_t soUnionAll = 2;
inline constexpr uint8_t soIntersect = 3;
inline constexpr uint8_t soIntersectAll = 4;
inline constexpr uint8_t soExcept = 5;
inline constexpr uint8_t soExceptAll = 6;

// AggregateKind of a result column (there is no 7).
inline constexpr uint8_t akNone = 0;
inline constexpr uint8_t akSum = 1;
inline constexpr uint8_t akRunSum = 2;
inline constexpr uint8_t akMin = 3;
inline constexpr uint8_t akMax = 4;
inline constexpr uint8_t akAvg = 5;
inline constexpr uint8_t akStdDev = 6;
inline constexpr uint8_t akCount = 8;

// How a table joins the walk. The parser gives Inner, Left or Right; the join order adds Cartesian
// for a table that no condition joins to the ones before it.
enum class TJoinKind : uint8_t { Cartesian = 0, Inner = 1, Left = 2, Right = 3 };

// Index compression: the values of TIndexCompression (index_page.h).

// Capacities of the descriptor arrays that the preparation of CREATE and ALTER TABLE fills.
inline constexpr size_t MaxQueryFieldDescriptors = 1024;
inline constexpr size_t MaxQueryIndexDescriptors = 31;  // slot 0 the primary index
// Deepest nesting of sub-selects a statement accepts.
inline constexpr int MaxSubQueryDepth = 64;

// What a query needs of the statement that owns it: the parser and verifier that serve all its
// queries, the session and database, and the engine's locales. The statement object implements
// it; it outlives its queries.
class IQueryStatement {
 public:
  virtual ~IQueryStatement() = default;
  virtual TExpressionParser& Parser() = 0;
  virtual TExpressionVerifier& Verifier() = 0;
  // nullptr while the statement is not bound to a session.
  virtual TDataSession* Session() = 0;
  virtual TDataDirectory* Directory() = 0;
  virtual std::string DatabaseName() const = 0;
  virtual bool GeneratePlan() const { return false; }
  virtual int32_t ProgressStepPercent() const { return 0; }
  // Engine error 11950 with the message and the database's display name.
  [[noreturn]] virtual void RaiseExecutionError(const std::string& message);
  [[noreturn]] static void RaiseExecutionErrorDefault(const std::string& databaseName,
                                                      const std::string& message);
  // The engine's locales (the engine instance's list; locale 0 only when there is none).
  virtual bool IsValidLocaleId(uint32_t localeId) const;
  virtual bool LocaleExists(const std::string& name) const;
  virtual uint32_t LocaleIdByName(const std::string& name) const;
};

class TResultField {
 public:
  explicit TResultField(TDataQuery& query) : Query(query) {}
  TDataQuery& Query;
  TSourceTable* SourceTable = nullptr;
  std::string ColumnName;
  uint16_t FieldNumber = 0;
  std::string TableName;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint16_t Size = 0;
  uint8_t Scale = 0;
  std::string ResultName;
  bool DefaultName = true;
  uint16_t ResultFieldNumber = 0;
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  uint16_t ResultSize = 0;
  uint8_t ResultScale = 0;
  bool Calculated = false;
  uint8_t AggregateKind = akNone;
  uint16_t CountColumn = 0;
  uint16_t SumColumn = 0;
  bool CountStar = false;
  bool Hidden = false;
  bool PostAggregate = false;
  std::string SourceText;
  std::unique_ptr<TExpToken> Expression;
  std::unique_ptr<TExpToken> Alias;
  // Stores the name; it also becomes the result name while that is empty, unless it is "*".
  void SetColumnName(std::string_view name);
};

class TUpdateField {
 public:
  explicit TUpdateField(TDataQuery& query) : Query(query) {}
  TDataQuery& Query;
  TSourceTable* SourceTable = nullptr;
  std::string ColumnName;  // "*": every column of the table
  uint16_t FieldNumber = 0;
  std::string TableName;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint16_t Size = 0;
  uint8_t Scale = 0;
  std::string SourceText;
  std::unique_ptr<TExpToken> Expression;
};

class TUpdateValue {
 public:
  explicit TUpdateValue(TDataQuery& query) : Query(query) {}
  TDataQuery& Query;
  std::string SourceText;
  std::unique_ptr<TExpToken> Expression;
};

class TCreateField {
 public:
  explicit TCreateField(TDataQuery& query) : Query(query) {}
  TDataQuery& Query;
  std::string ColumnName;
  std::string NewColumnName;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint16_t Size = 0;
  uint8_t Scale = 0;
  std::string Description;
  bool DescriptionGiven = false;
  bool Required = false;
  bool RequiredGiven = false;
  uint8_t CharCase = 0;  // 0 no change, 1 lower, 2 upper
  bool CharCaseGiven = false;
  uint8_t Compression = 0;
  bool CompressionGiven = false;
  std::string MinimumText;
  bool MinimumGiven = false;
  std::string MaximumText;
  bool MaximumGiven = false;
  std::string DefaultText;
  bool DefaultGiven = false;
  bool AddColumn = false;
  bool RedefineColumn = false;
  bool DropColumn = false;
  uint16_t Position = 0;
  std::string SourceText;
  std::unique_ptr<TExpToken> NameToken;
  std::unique_ptr<TExpToken> NewNameToken;
  bool IfExists = false;
  bool IfNotExists = false;
  uint16_t FieldNumber = 0;  // set by the preparation
  // A data type was written (ALTER TABLE REDEFINE keeps the column's own otherwise).
  bool TypeGiven = false;
};

class TCreateIndexField {
 public:
  explicit TCreateIndexField(TDataQuery& query) : Query(query) {}
  TDataQuery& Query;
  std::string ColumnName;
  bool Descending = false;
  std::string SourceText;
  std::unique_ptr<TExpToken> Expression;
};

class TCreateIndex {
 public:
  explicit TCreateIndex(TDataQuery& query) : Query(query) {}
  TDataQuery& Query;
  std::string IndexName;
  std::vector<std::unique_ptr<TCreateIndexField>> Fields;
  bool Unique = false;
  bool NoCase = false;
  uint8_t Compression = icNone;
  bool AddIndex = false;
  bool RedefineIndex = false;
  bool DropIndex = false;
  // The index was defined by a column option (PRIMARY KEY or UNIQUE after a column).
  bool FromColumnOption = false;
  int32_t Line = 0;
  int32_t Column = 0;
  void Clear() { Fields.clear(); }
};

class TOrderByField {
 public:
  explicit TOrderByField(TDataQuery& query) : Query(query) {}
  TDataQuery& Query;
  std::string ColumnName;
  std::string TableName;
  uint16_t ColumnNumber = 0;
  bool Descending = false;
  std::string SourceText;
  std::unique_ptr<TExpToken> Expression;
};

class TGroupByField {
 public:
  explicit TGroupByField(TDataQuery& query) : Query(query) {}
  TDataQuery& Query;
  std::string ColumnName;
  std::string TableName;
  uint16_t ColumnNumber = 0;
  std::string SourceText;
  std::unique_ptr<TExpToken> Expression;
};

class TJoinExpression {
 public:
  explicit TJoinExpression(TDataQuery& query) : Query(query) {}
  TDataQuery& Query;
  TJoinKind JoinKind = TJoinKind::Inner;
  TSourceTable* Table = nullptr;
  // The ON condition; owned here until the join tree takes it.
  std::unique_ptr<TExpToken> Condition;
  std::unique_ptr<TExpToken> TakeCondition() { return std::move(Condition); }
};

// Where a table reference stands: decides the words that end it without becoming its correlation
// name.
enum class ETableListPlace {
  SelectFrom,
  InsertSourceFrom,
  UpdateFrom,
  DeleteFrom,
  InsertTarget,
  UpdateTarget
};

class TDataQuery {
 public:
  explicit TDataQuery(IQueryStatement& statement);
  ~TDataQuery();
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  IQueryStatement& Statement;
  TDataQuery* ParentQuery = nullptr;
  std::vector<std::unique_ptr<TDataQuery>> SubQueries;
  std::vector<std::unique_ptr<TDataQuery>> SetPartners;
  bool Executed = false;
  TStatementKind Kind = TStatementKind::None;
  bool CreateNoCase = false;
  bool CreateUnique = false;
  bool Parenthesized = false;
  double ExecutionTime = 0;
  bool RequestLive = false;
  int32_t RowsAffected = 0;
  int32_t MaxRowCount = -1;
  bool Distinct = false;
  bool HasPostAggregates = false;
  bool HasAvg = false;
  bool HasStdDev = false;
  bool HasRunSum = false;
  bool HasCalculated = false;
  bool HasCalculatedBlob = false;
  bool HasScanCondition = false;
  bool HasDeferredCondition = false;
  bool HasJoins = false;
  bool NoJoinOptimize = false;
  bool JoinOptimizeCosts = false;
  bool HasWhere = false;
  bool HasHaving = false;
  bool HasOrderBy = false;
  bool ImplicitOrderBy = false;
  bool OrderByIndexed = false;
  uint8_t OrderByIndex = 0;
  bool OrderByCalculated = false;
  std::vector<std::unique_ptr<TOrderByField>> OrderByFields;
  bool OrderByNoCase = false;
  bool Grouped = false;
  std::vector<std::unique_ptr<TGroupByField>> GroupByFields;
  bool OneGroupRow = false;
  bool AggregateByIndex = false;
  uint8_t AggregateIndex = 0;
  bool HavingGiven = false;
  bool LiveResult = false;
  bool SharedResultCursor = false;
  uint8_t SubQueryKind = sqOwn;
  uint8_t SetOperation = 0;
  std::string TargetTable;
  std::string NewTableName;
  bool Exclusive = false;
  std::string IndexName;
  std::string FileName;
  char Delimiter = ',';
  bool WithHeaders = false;
  std::unique_ptr<std::vector<std::string>> ColumnNames;  // made on first use
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:mm:ss.zzz ampm";
  char DecimalSeparator = '.';
  bool ForceIndexRebuild = false;
  // The database of the result or target table; released through the session with the query.
  TDataDirectory* TargetDirectory = nullptr;
  bool HasBlobColumns = false;
  std::vector<std::unique_ptr<TSourceTable>> SourceTables;
  std::vector<std::unique_ptr<TSourceTable>> LastAutoIncTables;
  std::vector<TSourceTable*> TriedDrivers;  // entries not owned
  std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions;
  std::vector<std::unique_ptr<TResultField>> ResultFields;
  std::vector<std::unique_ptr<TResultField>> HiddenAggregates;
  std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
  std::vector<std::unique_ptr<TCreateField>> CreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
  std::unique_ptr<TCreateIndex> TextIndex;
  bool CostsKnown = false;
  int64_t AccumulatedCost = 0;
  std::unique_ptr<TExpToken> Where;
  std::unique_ptr<TExpToken> Having;
  std::unique_ptr<TExpToken> ScanCondition;
  std::unique_ptr<TExpToken> DeferredCondition;
  void* SubQueryFilter = nullptr;  // the filter an IN sub-select places on its table (not owned)
  bool Encrypted = false;
  std::string Password;
  uint32_t LocaleId = 0;
  int32_t IndexPageSize = 4096;
  int32_t BlobBlockSize = 512;
  std::string Description;
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  int32_t LastAutoInc = -1;
  bool NoBackup = false;
  int32_t CommitInterval = 0;
  bool CommitFlush = false;
  bool EncryptionGiven = false;
  bool LocaleGiven = false;
  bool IndexPageSizeGiven = false;
  bool BlobBlockSizeGiven = false;
  bool DescriptionGiven = false;
  bool UserMajorGiven = false;
  bool UserMinorGiven = false;
  bool CommitIntervalGiven = false;
  int32_t TopCount = -1;
  bool IfExists = false;
  bool IfNotExists = false;
  std::vector<std::string> StopWords;
  bool StopWordsGiven = false;
  TCharSet SpaceChars{};
  bool SpaceCharsGiven = false;
  TCharSet IncludeChars{};
  bool IncludeCharsGiven = false;
  bool SelectStar = false;
  std::unique_ptr<std::vector<std::string>> TransactionTables;  // made on first use
  // Built by the preparation of CREATE and ALTER TABLE: fields numbered from 1, at most
  // MaxQueryFieldDescriptors; index slot 0 the primary, at most MaxQueryIndexDescriptors.
  std::vector<TFieldDesc> FieldDescriptors;
  std::vector<TIndexDescriptor> IndexDescriptors;
  std::unique_ptr<TIndexDescriptor> TextIndexDescriptor;
  std::string StatementText;
  // Where the text after the ";" that ended the statement begins (0 when the text itself ended):
  // a caller that runs several statements of one text goes on there, so a ";" inside a string
  // literal never splits a statement.
  size_t NextStatementOffset = 0;
  bool SelectIdentity = false;
  bool StructureChanged = false;
  bool HasPlainColumns = false;
  bool HasAggregateColumns = false;

  // ---- the result cursor
  TDataCursor* ResultCursor() const { return FResultCursor; }
  // The query owns the cursor and frees it.
  void SetResultCursor(std::unique_ptr<TDataCursor> cursor);
  // A live result: the cursor belongs to its source table and is never freed here.
  void ShareResultCursor(TDataCursor* cursor);

  // ---- small operations
  TDataQuery& AddSubQuery(std::unique_ptr<TDataQuery> query);
  TDataQuery& AddSetPartner(std::unique_ptr<TDataQuery> query);
  // The target of UPDATE and DELETE, the table of INSERT, the driver of a SELECT; nullptr when none.
  TSourceTable* FirstSourceTable() const;
  // Moves the hidden aggregate columns to the end of ResultFields (one owner throughout).
  void AppendHiddenAggregates();
  [[noreturn]] void RaiseExecutionError(const std::string& message) const;
  TDataSession* Session() const { return Statement.Session(); }
  TDataDirectory* Directory() const { return Statement.Directory(); }
  bool GeneratePlan() const { return Statement.GeneratePlan(); }
  int32_t ProgressStepPercent() const { return Statement.ProgressStepPercent(); }
  // Access rights are checked only inside a database server; a no-op in this program.
  void CheckRights(TDataDirectory* /*database*/) const {}

  // ---- parsing: the statement parser's current token is read and the parser is left on the first
  // token after what was consumed.
  // Parses one statement, sub-select or set partner into this query (nothing once Executed).
  void ParseStatement(TDataQuery* parent);
  std::string ParseTableName(const char* what = "table name");
  void ParseFromList(ETableListPlace place);
  void ParseJoins(int& openParens);
  void CountOpenParens(int& count);
  void ParseWhere();
  void ParseGroupBy();
  void ParseHaving();
  void ParseOrderBy();
  void ParseTop();
  void ParseLocale();
  void ParseEncryption();
  void ParseNoJoinOptimize();
  void ParseJoinOptimizeCosts();
  void ParseSelectOptions();
  void ParseSetOperation();
  void ParseInto();
  void ParseCommitClause();
  void ParseEndOfStatement();
  // A duplicate correlation name among the source tables raises the parse error at the table.
  void CheckCorrelationName(const TSourceTable& table);
  // A new sub-query of this query for IN (SELECT ...), owned by SubQueries.
  TDataQuery& CreateInSubQuery();
  // Makes every aggregate call of a post-aggregate expression a hidden result column (owned by
  // HiddenAggregates; the call's Source points to it); a column outside an aggregate is refused.
  void CollectAggregates(TExpToken& root);
  // The value of an integer constant node within [low, high]; the parse error at the node otherwise.
  int32_t ConstantInteger(const TExpToken* node, int32_t low, int32_t high) const;

  // Result-column naming: the alias's last 60 characters, else the column name with the
  // aggregate's prefix, else "Expression" or "<prefix>Expr".
  static std::string AggregateColumnName(std::string_view columnName, std::string_view alias, uint8_t kind);
  // The base name with "_" + number, cut at the front to keep within 60 characters.
  static std::string SuffixColumnName(std::string_view base, int number);

  // Makes each result name unique in turn, in the order the columns stand: a name that equals
  // "RecordID", "RecordHash" or a name before it (without regard to case) takes "_" and the first
  // number from 1 that makes it unique (SuffixColumnName). Each name costs about one hash lookup,
  // also when thousands of columns repeat one name.
  class TUniqueNames {
   public:
    std::string Unique(std::string name);

   private:
    std::unordered_set<std::string> FTaken;            // the names so far, upper-cased
    std::unordered_map<std::string, int> FNextNumber;  // per upper-cased base: the next to try
  };

 private:
  // Grammars.
  void ParseSelect();
  void ParseInsert();
  void ParseUpdate();
  void ParseDelete();
  void ParseCreateTable();
  void ParseCreateIndex();
  void ParseAlterTable();
  void ParseTableStatement();
  void ParseStartTransaction();
  void ParseRollback();
  void ParseCommit();
  // Shared sub-grammars.
  TSourceTable& ReadSourceTable(ETableListPlace place, bool joined);
  void ReadCorrelationName(TSourceTable& table, ETableListPlace place, bool joined);
  void ParseIfExists();
  void ParseIfNotExists(bool& flag);
  void ParseIndexWords(TCreateIndex& index);
  void ParseIndexFieldList(TCreateIndex& index, bool allowEmpty);
  void ParseIndexCompression(TCreateIndex& index);
  void ParsePrimaryKeyDefinition(TCreateIndex& index);
  void ParseTableOptions(bool alter);
  void ParseTextIndex();
  void ParseTextOptions();
  int32_t ParseIntegerToken();
  std::string ParseFileName();
  std::string ParseDefaultValue(const char* purpose);
  std::string ParseNameToken(const char* what);
  // Elements.
  void ParseSelectColumn();
  std::unique_ptr<TUpdateField> ParseUpdateColumn();
  std::unique_ptr<TUpdateValue> ParseValue(uint32_t flags);
  std::unique_ptr<TExpToken> ParseColumnName();
  void ParseColumnType(TCreateField& field, bool typeRequired, bool newName);
  void ParseColumnOptions(TCreateField& field);
  std::unique_ptr<TCreateIndexField> ParseIndexField();
  std::unique_ptr<TGroupByField> ParseGroupByItem();
  std::unique_ptr<TOrderByField> ParseOrderByItem();
  std::string ParseConstantText();
  char ParseCharConstant();
  // Helpers.
  TExpressionParser& Parser() const { return Statement.Parser(); }
  int SubQueryDepth() const;
  [[noreturn]] void RaiseAt(const std::string& message, int32_t line, int32_t column) const;
  [[noreturn]] void RaiseTooLong(std::string_view what, size_t length, int32_t line, int32_t column) const;
  [[noreturn]] void RaiseExpectedAt(std::string_view what, std::string_view found, int32_t line,
                                    int32_t column) const;

  TDataCursor* FResultCursor = nullptr;
  std::unique_ptr<TDataCursor> FOwnedResultCursor;
  // Where the statement text of this query begins.
  size_t FTextStart = 0;
};

}  // namespace deziva
