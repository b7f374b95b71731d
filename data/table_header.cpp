#include "data/table_header.h"

#include "engine/cursor/cursor.h"

namespace tvdata {

// The table component does not offer these values yet, so they are read from the cursor it opens.
TTableHeaderValues ReadTableHeader(dezivadb::TDEZIVATable& table) {
  table.Open();
  TTableHeaderValues values;
  try {
    const deziva::TDataCursor& cursor = *table.Handle();
    values.Encrypted = cursor.GetTableEncrypted();
    if (values.Encrypted) values.Password = cursor.GetTablePassword();
    values.Description = cursor.GetTableDescription();
    values.UserMajorVersion = cursor.GetUserMajorVersion();
    values.UserMinorVersion = cursor.GetUserMinorVersion();
    values.LocaleID = cursor.GetTableLocale();
    values.IndexPageSize = cursor.GetIndexPageSize();
    values.BlobBlockSize = cursor.GetBlobBlockSize();
  } catch (...) {
    table.Close();
    throw;
  }
  table.Close();
  return values;
}

}  // namespace tvdata
