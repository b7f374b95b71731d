#pragma once
// A helper program of a two-process test in a process of its own, its standard input and output on
// pipes: the test reads its lines (it says "ready" when it holds what it was started for) and sends
// it one byte to go on. Waited for when the object goes.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tvtest {

class THelperProcess {
 public:
  THelperProcess(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    FIn = in[1];
    FOut = out[0];
    if (spawned != 0) FPid = -1;
  }
  ~THelperProcess() {
    if (FIn >= 0) close(FIn);
    if (FOut >= 0) close(FOut);
    if (FPid > 0) Wait();
  }
  THelperProcess(const THelperProcess&) = delete;
  THelperProcess& operator=(const THelperProcess&) = delete;

  bool Started() const { return FPid > 0; }
  // The next line of its output without the line end; false at its end.
  bool ReadLine(std::string& line) {
    line.clear();
    char c;
    while (read(FOut, &c, 1) == 1) {
      if (c == '\n') return true;
      line += c;
    }
    return !line.empty();
  }
  // The start signal; closes its input.
  bool Go() {
    const char go = 1;
    const bool sent = write(FIn, &go, 1) == 1;
    close(FIn);
    FIn = -1;
    return sent;
  }
  // Its exit status (-1 when it did not exit normally).
  int Wait() {
    int status = 0;
    const pid_t pid = FPid;
    FPid = -1;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  pid_t FPid = -1;
  int FIn = -1;
  int FOut = -1;
};

}  // namespace tvtest
