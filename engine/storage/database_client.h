#pragma once
// TDatabaseClient: something open on a database (TDataDirectory) that another object owns: a
// cursor, or a statement its caller keeps. The database lists its clients and, when it closes
// before them, calls DatabaseClosing on each.
//
// REQUIRES of DatabaseClosing: release everything held in the database, never reach the database
// again, raise nothing. The client's owner may free it afterwards as usual.

namespace deziva {

class TDatabaseClient {
 public:
  virtual void DatabaseClosing() noexcept = 0;

 protected:
  ~TDatabaseClient() = default;
};

}  // namespace deziva
