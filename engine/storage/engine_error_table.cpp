/*
 * Keeps the engine's numeric error codes as one constant table, each with a name, a message text
 * and the ordered context fields for that text's placeholders, and finds an entry by code with a
 * binary search. The table is built once, on first use, and is only read afterwards, so lookups
 * from several threads share it without a lock. The search depends on the rows standing in
 * ascending code order. No message is formatted here: FillText pairs a row's text with its fields
 * by position, so those two columns have to agree.
 */
#include "engine/storage/engine_error_table.h"

#include <algorithm>

namespace deziva {

namespace {
using F = TErrorField;
}

// The function-local static is initialized by the first caller, even when several threads arrive
// together or the call comes from another static's constructor, so no start-up order has to be
// arranged. The vector is const, so its rows never move or change, and references or pointers into
// it stay valid until it is destroyed at program exit. Names and texts are views of string
// literals, which outlive the table; a row made from a temporary std::string would keep a view of
// freed memory.
const std::vector<TErrorText>& ErrorTexts() {
  // A new row goes at its numeric place, not at the end, and a repeated code would leave the later
  // row out of FindErrorText's reach. Fields match placeholders by position: in 9729 the first
  // '%s' takes the index and the second the table, so swapping the fields would swap the names in
  // the message. A placeholder without a field comes out blank, and surplus fields are ignored.
  // '%u' is filled just like '%s', since the field decides how its value is converted. A literal
  // percent sign is written once, because '%%' is not an escape and would show as two.
  static const std::vector<TErrorText> table = {
      // clang-format off
      {0, "DEZIVA_NONE", "", {}},
      {8965, "DEZIVA_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {F::Table}},
      {9217, "DEZIVA_READERR", "Error reading from the table or backup file '%s'", {F::Table}},
      {9218, "DEZIVA_WRITEERR", "Error writing to the table or backup file '%s'", {F::Table}},
      {9477, "DEZIVA_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {F::Table}},
      {9479, "DEZIVA_TABLEFULL", "The table '%s' is full and cannot contain any more data", {F::Table}},
      {9480, "DEZIVA_DATABASEFULL", "The database '%s' is full and cannot contain any more tables", {F::Database}},
      {9482, "DEZIVA_INTERNALLIMIT", "Too many filters defined for the table '%s'", {F::Table}},
      {9487, "DEZIVA_INDEXLIMIT", "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table '%s'", {F::Table}},
      {9492, "DEZIVA_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table '%s'", {F::Table}},
      {9494, "DEZIVA_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'", {F::Table}},
      {9498, "DEZIVA_BLOBLIMIT", "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", {F::Table}},
      {9729, "DEZIVA_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {F::Index, F::Table}},
      {9730, "DEZIVA_MINVALERR", "The value for the field '%s' in the table '%s' is below the minimum allowable value", {F::Field, F::Table}},
      {9731, "DEZIVA_MAXVALERR", "The value for the field '%s' in the table '%s' is above the maximum allowable value", {F::Field, F::Table}},
      {9732, "DEZIVA_REQDERR", "A value must be provided for the field '%s' in the table '%s'", {F::Field, F::Table}},
      {9985, "DEZIVA_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", {F::Field, F::Table}},
      {9993, "DEZIVA_PRIMARYKEYREDEFINE", "A primary index is already defined for the table '%s' and cannot be added again", {F::Table}},
      {9998, "DEZIVA_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table '%s' specified", {F::Table}},
      {10000, "DEZIVA_INVALIDFLDTYPE", "Invalid field definition specified for the field '%s' in the table '%s'", {F::Field, F::Table}},
      {10006, "DEZIVA_INVALIDVCHKSTRUCT", "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'", {F::Field, F::Table}},
      {10010, "DEZIVA_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table '%s'", {F::Table}},
      {10015, "DEZIVA_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {F::Table}},
      {10022, "DEZIVA_INVALIDINDEXNAME", "Invalid secondary index name '%s' specified for the table '%s'", {F::Index, F::Table}},
      {10023, "DEZIVA_INVALIDIDXDESC", "Invalid field number '%s' specified in the index '%s' for the table '%s'", {F::Field, F::Index, F::Table}},
      {10026, "DEZIVA_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", {F::Index, F::Table}},
      {10027, "DEZIVA_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", {F::Index, F::Table}},
      {10029, "DEZIVA_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'", {F::Table}},
      {10030, "DEZIVA_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table '%s' specified", {F::Table}},
      {10031, "DEZIVA_TABLEOPEN", "The table '%s' is already in use", {F::Table}},
      {10038, "DEZIVA_INVALIDFIELDNAME", "Invalid or duplicate field name '%s' specified for the table '%s'", {F::Field, F::Table}},
      {10050, "DEZIVA_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {F::Table}},
      {10051, "DEZIVA_INVALIDFILTER", "Filter error for the table '%s' - %s at line %u, column %u", {F::Table, F::Message, F::Line, F::Column}},
      {10221, "DEZIVA_LOCKREADLOCK", "Cannot read lock the lock file for the database '%s'", {F::Database}},
      {10222, "DEZIVA_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database '%s'", {F::Database}},
      {10223, "DEZIVA_LOCKWRITELOCK", "Cannot write lock the lock file for the database '%s'", {F::Database}},
      {10224, "DEZIVA_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database '%s'", {F::Database}},
      {10225, "DEZIVA_READLOCK", "Cannot read lock the table '%s'", {F::Table}},
      {10226, "DEZIVA_READUNLOCK", "Cannot read unlock the table '%s'", {F::Table}},
      {10227, "DEZIVA_WRITELOCK", "Cannot write lock the table '%s'", {F::Table}},
      {10228, "DEZIVA_WRITEUNLOCK", "Cannot write unlock the table '%s'", {F::Table}},
      {10229, "DEZIVA_TRANSLOCK", "Transaction cannot lock the database '%s'", {F::Database}},
      {10230, "DEZIVA_TRANSUNLOCK", "Transaction cannot unlock the database '%s'", {F::Database}},
      {10241, "DEZIVA_LOCKED", "Cannot lock the table '%s'", {F::Table}},
      {10242, "DEZIVA_UNLOCKFAILED", "Cannot unlock the table or record in the table '%s'", {F::Table}},
      {10253, "DEZIVA_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {F::Table}},
      {10258, "DEZIVA_RECLOCKFAILED", "Cannot lock record in the table '%s'", {F::Table}},
      {10498, "DEZIVA_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required", {F::Table}},
      {10753, "DEZIVA_NOTABLOB", "Invalid BLOB field '%s' specified for the table '%s'", {F::Field, F::Table}},
      {11010, "DEZIVA_OSENOENT", "Table or backup file '%s' does not exist", {F::Table}},
      {11012, "DEZIVA_OSEMFILE", "Too many operating system files open while attempting to open the table '%s'", {F::Table}},
      {11013, "DEZIVA_OSEACCES", "Access denied to table or backup file '%s'", {F::Table}},
      {11014, "DEZIVA_OSEBADF", "Invalid operating system file handle for the table '%s'", {F::Table}},
      {11016, "DEZIVA_OSENOMEM", "There is insufficient operating system memory available for the current operation", {}},
      {11023, "DEZIVA_OSENODEV", "Access denied to logical operating system device for the table '%s'", {F::Table}},
      {11025, "DEZIVA_OSENOTSAM", "The table or backup file '%s' has been moved", {F::Table}},
      {11047, "DEZIVA_OSUNKNOWN", "An unknown operating system error %u occurred with the table or backup file '%s'", {F::OSError, F::Table}},
      {11276, "DEZIVA_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost", {F::RemoteServer}},
      {11277, "DEZIVA_REMOTEENCRYPTREQ", "The database server at '%s' requires an encrypted connection", {F::RemoteServer}},
      {11279, "DEZIVA_REMOTEUNKNOWN", "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", {F::Message, F::RemoteServer}},
      {11280, "DEZIVA_REMOTECONNECT", "A connection to the database server at '%s' cannot be established", {F::RemoteServer}},
      {11281, "DEZIVA_REMOTENOLOGIN", "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", {F::RemoteServer}},
      {11282, "DEZIVA_REMOTEMAXCONNECT", "A connection to the database server at '%s' cannot be established, the maximum number of server or user connections has been reached", {F::RemoteServer}},
      {11283, "DEZIVA_REMOTEADDRESSBLOCK", "A connection to the database server at '%s' cannot be established, the client address is blocked", {F::RemoteServer}},
      {11284, "DEZIVA_REMOTECALLBACK", "", {}},
      {11285, "DEZIVA_REMOTECALLBACKERR", "A server callback error occurred for the database server at '%s'", {F::RemoteServer}},
      {11286, "DEZIVA_REMOTEVERSION", "A call to the database server at '%s' failed, the client engine version does not match the server", {F::RemoteServer}},
      {11287, "DEZIVA_REMOTEINVLOGIN", "A connection to the database server at '%s' cannot be established, the login information provided is invalid", {F::RemoteServer}},
      {11288, "DEZIVA_REMOTENOTAUTH", "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", {F::User, F::Database, F::RemoteServer}},
      {11289, "DEZIVA_REMOTENOTADMIN", "The user '%s' is not authorized to perform administration functions on the database server at '%s'", {F::User, F::RemoteServer}},
      {11290, "DEZIVA_REMOTEINVUSER", "The user name is either invalid or blank", {}},
      {11291, "DEZIVA_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'", {F::User, F::RemoteServer}},
      {11292, "DEZIVA_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'", {F::User, F::RemoteServer}},
      {11293, "DEZIVA_REMOTEINVDB", "The database name or directory is either invalid or blank", {}},
      {11294, "DEZIVA_REMOTENODB", "The database '%s' does not exist on the database server at '%s'", {F::Database, F::RemoteServer}},
      {11295, "DEZIVA_REMOTEDUPDB", "The database '%s' already exists on the database server at '%s'", {F::Database, F::RemoteServer}},
      {11296, "DEZIVA_REMOTEINVDBUSER", "The database user name is either invalid or blank", {}},
      {11297, "DEZIVA_REMOTENODBUSER", "The database user '%s' does not exist for the database '%s' on the database server at '%s'", {F::User, F::Database, F::RemoteServer}},
      {11298, "DEZIVA_REMOTEDUPDBUSER", "The database user '%s' already exists for the database '%s' on the database server at '%s'", {F::User, F::Database, F::RemoteServer}},
      {11299, "", "The procedure name is either invalid or blank", {}},
      {11300, "", "The procedure '%s' does not exist on the database server at '%s'", {F::Procedure, F::RemoteServer}},
      {11301, "", "The procedure '%s' already exists on the database server at '%s'", {F::Procedure, F::RemoteServer}},
      {11302, "", "The procedure user name is either invalid or blank", {}},
      {11303, "", "The procedure user '%s' does not exist for the procedure '%s' on the database server at '%s'", {F::User, F::Procedure, F::RemoteServer}},
      {11304, "", "The procedure user '%s' already exists for the procedure '%s' on the database server at '%s'", {F::User, F::Procedure, F::RemoteServer}},
      {11305, "", "The event name is either invalid or blank", {}},
      {11306, "", "The event '%s' does not exist on the database server at '%s'", {F::Event, F::RemoteServer}},
      {11307, "", "The event '%s' already exists on the database server at '%s'", {F::Event, F::RemoteServer}},
      {11308, "DEZIVA_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at '%s'", {F::RemoteServer}},
      {11309, "DEZIVA_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", {F::Table, F::Message}},
      {11310, "DEZIVA_EXPORTERROR", "An error occurred during the export from the table '%s' - %s", {F::Table, F::Message}},
      {11312, "DEZIVA_LOADSTREAMERROR", "An error occurred during the loading of a stream into the table '%s' - %s", {F::Table, F::Message}},
      {11313, "DEZIVA_SAVESTREAMERROR", "An error occurred during the saving of the table '%s' to a stream - %s", {F::Table, F::Message}},
      {11314, "DEZIVA_TRIGGERERROR", "An error occurred during a trigger on the table '%s' - %s", {F::Table, F::Message}},
      {11949, "DEZIVA_SQLPARSE", "SQL parsing error - %s at line %u, column %u", {F::Message, F::Line, F::Column}},
      {11950, "DEZIVA_SQLEXEC", "SQL execution error - %s", {F::Message}},
      {12035, "DEZIVA_OLDVERSION", "The table '%s' is not the correct version", {F::Table}},
      {12036, "DEZIVA_BADSIGNATURE", "The table or backup file '%s' is not valid", {F::Table}},
      {12292, "DEZIVA_SEARCHCOLREQD", "Invalid field '%s' specified for the index '%s' in the table '%s'", {F::Field, F::Index, F::Table}},
      {13060, "DEZIVA_TABLEEXISTS", "The table '%s' already exists", {F::Table}},
      {15001, "DEZIVA_COMPRESS", "Error compressing data", {}},
      {15002, "DEZIVA_UNCOMPRESS", "Error uncompressing data", {}},
      {15878, "DEZIVA_CANNOTLOADLDDRV", "The locale support for the table '%s' is not available or installed", {F::Table}},
      // clang-format on
  };
  // Returned by reference because a copy would allocate the whole table again, including a field
  // vector for each row that has fields, on every lookup.
  return table;
}

// Narrows the table to the first row whose code is not below the wanted one, then checks that it
// is the wanted one. A found row may still lack a name or a text, so callers test more than the
// pointer: 11284 has a name but no text, and TextFor falls back to its general message, while
// 11299 has a text but no name, and ErrorCodeName returns an empty string although the message is
// complete. The result points into the shared table, so the caller must not delete it.
const TErrorText* FindErrorText(uint16_t code) {
  // The '&' matters: plain auto would copy the vector, and the pointer returned below would then
  // refer to a row of a local copy that is gone when the function ends.
  const auto& table = ErrorTexts();
  // About seven comparisons settle a lookup among the roughly one hundred rows. The comparator
  // takes a row first and a bare code second, the order in which std::lower_bound passes them, so
  // no dummy row has to be built for the search. It has to stay a strict '<' on the same key that
  // orders the table. With '<=', a search for 9730 would step past its own row and stop at 9731,
  // and the equality check below would reject it.
  auto it = std::lower_bound(table.begin(), table.end(), code,
                             [](const TErrorText& e, uint16_t c) { return e.Code < c; });
  // Reaching a row does not mean the code is listed. For 11278 the search stops at 11279, the next
  // higher code, and the comparison turns that into nullptr. For 16000, above the last row's
  // 15878, it stops at end(), which must not be dereferenced, so that test comes first and
  // short-circuits the other. '&*it' turns the iterator into a plain pointer to the row inside the
  // table.
  return (it != table.end() && it->Code == code) ? &*it : nullptr;
}

}  // namespace deziva
