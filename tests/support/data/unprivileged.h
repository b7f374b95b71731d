#pragma once
// Runs a piece of a test as a user that file permissions hold back. As root (where a read-only
// folder is no obstacle) it runs in a forked child that first takes the "nobody" ids; otherwise it
// runs here. The body answers 0 for success; the result is its answer, or -1 when the child could
// not be started or ended abnormally. The folders the body uses must be reachable for everyone.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tvtest {

inline int RunUnprivileged(const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(120);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tvtest
