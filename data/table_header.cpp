/*
 * Copies a table's header settings through the component's getters into a plain struct, which the
 * caller can keep while the table itself is rewritten.
 */
#include "data/table_header.h"

namespace tvdata {

TTableHeaderValues ReadTableHeader(dezivadb::TDEZIVATable& table) {
  TTableHeaderValues values;
  values.Encrypted = table.GetTableEncrypted();
  // Asked for only when the table is encrypted; otherwise Password stays empty.
  if (values.Encrypted) values.Password = table.GetTablePassword();
  values.Description = table.GetTableDescription();
  values.UserMajorVersion = table.GetUserMajorVersion();
  values.UserMinorVersion = table.GetUserMinorVersion();
  values.LocaleID = table.GetTableLocale();
  values.IndexPageSize = table.GetIndexPageSize();
  values.BlobBlockSize = table.GetBlobBlockSize();
  return values;
}

}  // namespace tvdata
