/*
 * Runs a program with its standard input and output on two pipes, whose other ends the test holds
 * until Go or the destructor closes them. A pid of -1 means there is nothing to wait for, either
 * because the spawn failed or because Wait has already collected the exit.
 */
#include "tests/support/data/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace tvtest {

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& args) {
  int in[2], out[2];
  // O_CLOEXEC keeps these descriptors out of the started program; the copies dup2 makes on its
  // standard streams lack the flag and survive the exec.
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("pipe2 failed");
  }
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
  // While this process held the child's output end open, ReadLine would never see the end of the
  // output.
  close(in[0]);
  close(out[1]);
  FIn = in[1];
  FOut = out[0];
  if (spawned != 0) FPid = -1;
}

TChildProcess::~TChildProcess() {
  // Input closes before the wait, so a child still reading for its byte gets end of file instead
  // of blocking.
  if (FIn >= 0) close(FIn);
  if (FOut >= 0) close(FOut);
  if (FPid > 0) Wait();
}

bool TChildProcess::ReadLine(std::string& line) {
  line.clear();
  char c;
  while (read(FOut, &c, 1) == 1) {
    if (c == '\n') return true;
    line += c;
  }
  return !line.empty();
}

void TChildProcess::Go() {
  const char go = 1;
  EXPECT_EQ(write(FIn, &go, 1), 1);
  close(FIn);
  FIn = -1;
}

int TChildProcess::Wait() {
  if (FPid <= 0) return -1;
  int status = 0;
  const pid_t pid = FPid;
  FPid = -1;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tvtest
