#pragma once
// What the index and BLOB file tests share: a table with its files in memory, and a log sink.

#include <string>
#include <vector>

#include "engine/storage/cache_owner.h"
#include "tests/support/fake_shared_files.h"

namespace tvtest {

// Collects the lines of a verify or repair run.
class TLogLines : public deziva::ILogSink {
 public:
  std::vector<std::string> Lines;
  void LogMessage(const std::string& line) override { Lines.push_back(line); }
};

}  // namespace tvtest
