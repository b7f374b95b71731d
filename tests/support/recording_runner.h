#pragma once
// TRecordingRunner: a program runner that starts nothing. It records every argument vector and
// answers the exit statuses queued in Exits, in order (0 once they run out); a status below 0
// stands for a program that cannot be started (EMailError).

#include <deque>
#include <string>
#include <vector>

#include "platform/mail/program_runner.h"

namespace tvtest {

class TRecordingRunner : public tvmail::TProgramRunner {
 public:
  std::vector<std::vector<std::string>> Runs;
  std::deque<int> Exits;

  int Run(const std::vector<std::string>& arguments) override {
    Runs.push_back(arguments);
    if (Exits.empty()) return 0;
    const int status = Exits.front();
    Exits.pop_front();
    if (status < 0)
      throw tvmail::EMailError("Could not start " + arguments[0] + ": No such file or directory");
    return status;
  }
};

}  // namespace tvtest
