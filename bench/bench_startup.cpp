// The program's start: from the start of the process to the end of the main window's first paint
// with its start page shown, on the offscreen platform, with a fresh settings folder whose current
// database is a copy of the sample database. The program reports the moment on the file
// descriptor named by TENVORA_FIRST_PAINT_FD and then closes. Goal: under 1 s. The first start,
// which builds the sample database, is measured once beside it.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path& Root() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "tenvora-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  // Registered after the path is made, so it runs before the path goes.
  static const bool removed = std::atexit([] {
                                std::error_code ignored;
                                fs::remove_all(Root(), ignored);
                              }) == 0;
  (void)removed;
  return root;
}

// Starts the program with HOME and the XDG folders under `home` and answers the seconds until it
// reported its first paint; a negative answer when it did not within 60 s.
double StartOnce(const fs::path& home) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".state").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TENVORA_FIRST_PAINT_FD", std::to_string(fds[1]).c_str(), 1);
    if (std::FILE* quiet = std::freopen("/dev/null", "w", stderr)) (void)quiet;
    ::execl(TV_TENVORA_EXE, TV_TENVORA_EXE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  double seconds = -1;
  pollfd wait{fds[0], POLLIN, 0};
  char line[16];
  if (child > 0 && ::poll(&wait, 1, 60000) == 1 && ::read(fds[0], line, sizeof line) > 0)
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(fds[0]);
  if (child > 0) {
    if (seconds < 0) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  return seconds;
}

// The sample database the first start built, made once.
const fs::path& SampleFolder() {
  static const fs::path folder = [] {
    const fs::path home = Root() / "first";
    fs::create_directories(home);
    if (StartOnce(home) < 0) std::abort();
    return home / "Documents" / "Tenvora";
  }();
  return folder;
}

void BM_FirstStartBuildingTheSample(benchmark::State& state) {
  int run = 0;
  for (auto _ : state) {
    const fs::path home = Root() / ("fresh" + std::to_string(run++));
    fs::create_directories(home);
    const double seconds = StartOnce(home);
    if (seconds < 0) {
      state.SkipWithError("the program did not report its first paint");
      break;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_FirstStartBuildingTheSample)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartToFirstPaintOnTheSample(benchmark::State& state) {
  const fs::path copy = Root() / "sample-copy";
  fs::remove_all(copy);
  fs::copy(SampleFolder(), copy, fs::copy_options::recursive);
  int run = 0;
  for (auto _ : state) {
    // A fresh settings folder each time, naming the copy as the current database.
    const fs::path home = Root() / ("run" + std::to_string(run++));
    fs::create_directories(home / ".config" / "Quarrow" / "Tenvora");
    std::ofstream(home / ".config" / "Quarrow" / "Tenvora" / "tenvora.ini")
        << "[Database Section]\nCurrent Database File=" << (copy / "SampleData.tvxdb").string() << "\n";
    const double seconds = StartOnce(home);
    if (seconds < 0) {
      state.SkipWithError("the program did not report its first paint");
      break;
    }
    state.SetIterationTime(seconds);
    fs::remove_all(home);
  }
}
BENCHMARK(BM_StartToFirstPaintOnTheSample)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
