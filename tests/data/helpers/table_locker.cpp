// The second process of the backup's lock test: holds one table of a database folder in a
// transaction until it is told to let go.
//
//   table_locker <database folder> <table>
//
// It starts the transaction, writes "ready\n" to its standard output and waits for one byte (or
// the end) on its standard input; then it rolls back and exits. Exit status 0 when all of that
// ran; 1 with the error on standard error otherwise.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "dbaccess/database_component.h"
#include "dbaccess/engine_component.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: table_locker <database folder> <table>\n");
    return 2;
  }
  try {
    dezivadb::TComponentLayer layer;
    dezivadb::TDEZIVADatabase database;
    database.SetDatabaseName("Locker");
    database.SetDirectory(argv[1]);
    database.Open();
    database.StartTransaction({argv[2]});
    std::printf("ready\n");
    std::fflush(stdout);
    char go = 0;
    (void)!read(STDIN_FILENO, &go, 1);
    database.Rollback();
    database.Close();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "table_locker: %s\n", error.what());
    return 1;
  }
}
