#pragma once
// Runs a piece of a test in a child process that stays alive, holding what it opened, until the parent lets
// it finish. The child reports its body's result once the body ran.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tvtest {

class TForkedChild {
 public:
  // body runs in the child and answers 0 for success; the child then waits for Finish().
  explicit TForkedChild(const std::function<int()>& body) {
    if (pipe(FReady) != 0 || pipe(FRelease) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      close(FReady[0]);
      close(FRelease[1]);
      const char result = static_cast<char>(body());
      (void)!write(FReady[1], &result, 1);
      char released;
      (void)!read(FRelease[0], &released, 1);
      _exit(result);
    }
    close(FReady[1]);
    close(FRelease[0]);
  }
  ~TForkedChild() { Finish(); }
  TForkedChild(const TForkedChild&) = delete;
  TForkedChild& operator=(const TForkedChild&) = delete;

  // Waits until the child's body ran; its result (0 success), or -1 when the child could not be started.
  int BodyResult() {
    if (FPid <= 0) return -1;
    char result = -1;
    return read(FReady[0], &result, 1) == 1 ? result : -1;
  }

  // Lets the child end and reaps it; its exit status, or -1.
  int Finish() {
    if (FPid <= 0) return -1;
    close(FRelease[1]);
    close(FReady[0]);
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int FReady[2] = {-1, -1};
  int FRelease[2] = {-1, -1};
  pid_t FPid = -1;
};

}  // namespace tvtest
