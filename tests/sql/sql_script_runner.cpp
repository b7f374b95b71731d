// sql_script_runner FILE...: runs SQL script files (format: script_runner.h), each on a fresh
// database, prints every failing record as "FILE:LINE: expected ..., got ..." and one closing line
// "N passed, M failed". Exits 1 when a record failed, 2 when a file cannot be read.

#include <iostream>

#include "tests/sql/script_runner.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: sql_script_runner FILE...\n";
    return 2;
  }
  tvscript::TScriptRun run(std::cout);
  bool unreadable = false;
  for (int i = 1; i < argc; ++i) {
    std::vector<tvscript::TScriptRecord> records;
    if (!tvscript::ReadRecords(argv[i], records)) {
      std::cout << argv[i] << ":0: expected a readable script, got none\n";
      ++run.Failed;
      unreadable = true;
      continue;
    }
    run.RunFile(argv[i], records);
  }
  std::cout << run.Passed << " passed, " << run.Failed << " failed\n";
  if (unreadable) return 2;
  return run.Failed > 0 ? 1 : 0;
}
