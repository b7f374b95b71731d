#pragma once
// The header values of a physical table that the check and upgrade keep when it rewrites the
// table: encryption and password, description, user versions, locale, page and block sizes.
//
// ReadTableHeader reads them through the table component, open or closed (closed: from the
// header, without opening the table). An encrypted table's header needs its password from the
// session, asked for as any open does. Raises the engine's error when the table cannot be read.
// The password is held only to hand it back to AlterTable and is never logged.

#include <cstdint>
#include <string>

#include "dbaccess/table.h"

namespace tvdata {

struct TTableHeaderValues {
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  uint32_t LocaleID = 0;
  int32_t IndexPageSize = 0;
  int32_t BlobBlockSize = 0;
};

// REQUIRES: the component pointed at an existing table.
TTableHeaderValues ReadTableHeader(dezivadb::TDEZIVATable& table);

}  // namespace tvdata
