#pragma once
// TProgramRunner: the seam through which mail leaves the program. A runner starts a program with
// an argument vector (never a shell: no text is read as shell syntax) and waits until it ends.
// The system's runner finds the program on PATH and spawns it; tests put a recording runner in
// its place.
//
// Errors: EMailError when the program cannot be started or ends by a signal. A program that
// starts and exits answers its exit status, whatever it is; the caller judges it.
//
// The system runner is stateless and may be used from any thread; it blocks the calling thread
// until the program ends.

#include <stdexcept>
#include <string>
#include <vector>

namespace tvmail {

class EMailError : public std::runtime_error {
 public:
  explicit EMailError(const std::string& message) : std::runtime_error(message) {}
};

class TProgramRunner {
 public:
  virtual ~TProgramRunner() = default;
  // REQUIRES: arguments is not empty; arguments[0] names the program.
  // Answers the exit status (0 to 255).
  virtual int Run(const std::vector<std::string>& arguments) = 0;
};

// The runner of the process: posix_spawnp with the process's environment, standard input from
// /dev/null, standard output and error inherited. Valid for the life of the process.
TProgramRunner& SystemProgramRunner();

}  // namespace tvmail
