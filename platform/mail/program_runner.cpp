// The system's program runner: posix_spawnp and waitpid.

#include "platform/mail/program_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tvmail {

namespace {

// Ties the spawn actions to a scope, so that they are destroyed even when Run throws after a
// failed start. Copying is deleted because two objects would destroy the same actions.
class TSpawnActions {
 public:
  TSpawnActions() { posix_spawn_file_actions_init(&FActions); }
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&FActions); }
  TSpawnActions(const TSpawnActions&) = delete;
  TSpawnActions& operator=(const TSpawnActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &FActions; }

 private:
  posix_spawn_file_actions_t FActions;
};

class TSystemProgramRunner : public TProgramRunner {
 public:
  int Run(const std::vector<std::string>& arguments) override {
    if (arguments.empty()) throw EMailError("No program to start");
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // The pointers borrow the strings of arguments, which outlive the call. posix_spawnp wants
    // char* but does not change the texts, and needs the null pointer added below as the end mark.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The mail client must not read the program's own input.
    TSpawnActions actions;
    posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so the message is made from that value and not
    // from errno.
    const int spawned = posix_spawnp(&pid, argv[0], actions.Get(), nullptr, argv.data(), environ);
    if (spawned != 0) throw EMailError("Could not start " + arguments[0] + ": " + std::strerror(spawned));

    int status = 0;
    // A signal handled by this process can interrupt the wait; waiting again is what collects the
    // child and its status.
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR)
        throw EMailError("Could not wait for " + arguments[0] + ": " + std::strerror(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
      throw EMailError(arguments[0] + " was ended by signal " + std::to_string(WTERMSIG(status)));
    throw EMailError(arguments[0] + " ended abnormally");
  }
};

}  // namespace

TProgramRunner& SystemProgramRunner() {
  // Built on the first call; the language makes that initialisation safe across threads.
  static TSystemProgramRunner runner;
  return runner;
}

}  // namespace tvmail
