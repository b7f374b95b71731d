#pragma once
// TChildProcess: a helper program of a two-process test, started with an argument vector (never a
// shell), its standard input and output on pipes. The test reads what it reports line by line,
// writes one byte to let it start, and waits for its exit: no sleeps, the pipes and the exit are
// the conditions. Destroying it closes the pipes and waits for the process. Not copyable.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tvtest {

class TChildProcess {
 public:
  TChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  bool Started() const { return FPid > 0; }
  // The next line of its output without the line end; false at its end.
  bool ReadLine(std::string& line);
  // One byte on its standard input, which is then closed.
  void Go();
  // Its exit status (-1 when it did not exit normally or was waited for already).
  int Wait();

 private:
  pid_t FPid = -1;
  int FIn = -1;
  int FOut = -1;
};

}  // namespace tvtest
