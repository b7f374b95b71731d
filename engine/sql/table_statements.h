#pragma once
// The table statements (CREATE, ALTER, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE,
// DROP and RENAME TABLE, CREATE and DROP INDEX): their preparation, which builds the field and
// index descriptors of the three definition statements from the parse, and their execution, a
// thin driver of one table operation of the cursor layer on a cursor of the target table.
//
// Every driver opens its own cursor on the target table's database and closes it on every path; the
// cursor is exclusive except for IMPORT and EXPORT without EXCLUSIVE and the first look of CREATE
// INDEX. IF EXISTS and IF NOT EXISTS make the statement do nothing when the table (the index,
// for CREATE INDEX) is missing or there. The callbacks that are set are handed to the operation.
//
// A table of another database ("folder/table", "Memory/table") is the caller's to resolve: the
// calls take that database and use the reference's table name in it. A relative EXPORT or IMPORT
// file name is read from the statement's own database folder, so that the statement does not
// depend on the process's working folder.
//
// Stateless; the query and database must outlive the calls. Errors: 11949 through the verifier
// for the descriptor checks (unknown column, duplicate column or primary key, ADD of a primary key
// that exists), 9492 and 9487 for too many fields, indexes or key fields, and whatever the cursor
// layer raises, unchanged.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/cursor/cursor.h"
#include "engine/sql/statement_kind.h"

namespace deziva {

class TDataDirectory;
class TDataQuery;
class TExpressionVerifier;

// The statement's reports of a table operation; each is called only when set.
struct TTableStatementCallbacks {
  TProgressCallback Progress;
  TStepProgressCallback SteppedProgress;
  TDataLostCallback DataLost;
  TLogCallback Log;
};

bool IsTableStatementKind(TStatementKind kind);

// Builds the descriptors of CREATE TABLE, CREATE INDEX and ALTER TABLE (ALTER and CREATE INDEX
// read the table's definitions and close it again) and checks the target's name, so that their
// errors come at preparation. The execution of ALTER and CREATE INDEX builds theirs again from the
// table as it is then.
void PrepareTableStatement(TDataQuery& query, TDataDirectory& database, TExpressionVerifier& verifier);

// Runs the statement; returns its rows affected.
int32_t ExecuteTableStatement(TDataQuery& query, TDataDirectory& database,
                              const TTableStatementCallbacks& callbacks);

// Saves a result: copies the view of `source` (the driver table's cursor of a live result, the
// result cursor of a canned one) into `targetDatabase` (a folder path; empty: the source's own
// database) as `newName`, with the indexes whose fields remain when copyIndexes. The statement's
// progress callback (or none) takes the cursor's place for the copy only. REQUIRES: source active.
void CopyResultTable(TDataCursor& source, const std::string& targetDatabase, const std::string& newName,
                     bool copyIndexes, const TTableStatementCallbacks& callbacks);

// The statement text as a plan shows it: the literal after ENCRYPTED WITH replaced by asterisks.
std::string MaskStatementPasswords(std::string_view text);

}  // namespace deziva
