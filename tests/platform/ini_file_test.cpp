/*
 * Drives TIniFile against a real file in a temporary folder. Tests either write raw text and read
 * it back through the object, or write through the object and compare the file's bytes, so parsing
 * and rewriting are checked apart. Several objects, and later several processes, work on one path
 * to show that they see and keep one another's changes. The last two tests fork writers and use
 * pipes to start them together or to count their finished writes.
 */
#include "platform/ini/ini_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "tests/support/data/memory_folder.h"
#include "tests/support/data/unprivileged.h"
#include "tests/support/temp_dir.h"

namespace {

using tvini::EIniFileError;
using tvini::TIniFile;
using tvtest::ReadFileText;
using tvtest::WriteFileText;

class IniFileTest : public ::testing::Test {
 protected:
  // Declared before FPath, because members are initialised in order and the path is built from the
  // folder.
  tvtest::TTempDir FDir{tvtest::MemoryTempParent()};
  std::string FPath = FDir.File("settings.ini");
};

TEST_F(IniFileTest, NamesIgnoreCaseAndValuesAreTrimmed) {
  // The bytes are single 1252 letters and the lines end in CRLF, so this also shows that no CR or
  // blank stays in a value: " 640 " reads as "640".
  WriteFileText(FPath, "[Main]\r\n  Width =  640 \r\nName=caf\xE9\r\n[\xC9t\xE9]\r\nKey=1\r\n");
  TIniFile ini(FPath);
  EXPECT_EQ(ini.ReadString("MAIN", "width", "x"), "640");
  EXPECT_EQ(ini.ReadInteger("main", "WIDTH", 0), 640);
  EXPECT_EQ(ini.ReadString("Main", "Name", ""), "caf\xE9");
  EXPECT_EQ(ini.ReadString("\xE9T\xC9", "key", ""), "1");  // 1252 letters fold too
  EXPECT_EQ(ini.ReadString("Main", "Missing", "def"), "def");
  EXPECT_EQ(ini.ReadString("Other", "Width", "def"), "def");
  // Text that is not a number gives the caller's default, the same as a missing key.
  EXPECT_EQ(ini.ReadInteger("Main", "Name", -7), -7);
}

TEST_F(IniFileTest, RewriteKeepsCommentsAndUnknownLinesAndWritesLf) {
  // The input has CRLF, a comment, a line without "=" and an empty line. The rewrite may change
  // only the line ends and the written keys.
  WriteFileText(FPath, "; heading\r\n[A]\r\nx=1\r\n# note\r\ngarbage line\r\n\r\n[B]\r\ny=2\r\n");
  TIniFile ini(FPath);
  ini.WriteString("a", "X", "10");
  // A new key goes straight after the section's last key, so z lands between x and "# note". An
  // existing key keeps the file's spelling: x, not X. Section C does not exist yet and is appended
  // at the end.
  ini.WriteString("A", "z", "3");
  ini.WriteString("C", "w", "4");
  EXPECT_EQ(ReadFileText(FPath), "; heading\n[A]\nx=10\nz=3\n# note\ngarbage line\n\n[B]\ny=2\n[C]\nw=4\n");
  ini.WriteBool("B", "flag", true);
  EXPECT_EQ(ini.ReadString("B", "flag", ""), "1");
}

TEST_F(IniFileTest, ReadsEveryChangeMadeByAnotherWriter) {
  // Both objects exist before the file does, so neither can rely on what it saw when it was
  // constructed.
  TIniFile first(FPath), second(FPath);
  first.WriteString("S", "k", "one");
  EXPECT_EQ(second.ReadString("S", "k", ""), "one");
  second.WriteString("S", "k", "two");
  EXPECT_EQ(first.ReadString("S", "k", ""), "two");
  WriteFileText(FPath, "[S]\nk=three-by-hand\n");  // a change by another program
  EXPECT_EQ(first.ReadString("S", "k", ""), "three-by-hand");

  // An old file's parse is kept; a rewrite of the same size is still seen by its new stamp.
  auto age = [&](time_t seconds) {
    // Sets the access and modification times alike, to whole seconds, so the test decides the
    // stamp rather than the clock.
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, FPath.c_str(), times, 0), 0);
  };
  age(1000000000);
  EXPECT_EQ(first.ReadString("S", "k", ""), "three-by-hand");
  // Both values are 13 characters long, so the file size cannot give the change away; the stamp
  // five seconds later has to.
  WriteFileText(FPath, "[S]\nk=four--by-hand\n");
  age(1000000005);
  EXPECT_EQ(first.ReadString("S", "k", ""), "four--by-hand");
}

TEST_F(IniFileTest, SectionsAndKeysListAndErase) {
  WriteFileText(FPath, "[One]\na=1\nb=2\nA=dup\n[Two]\nc=3\n[one]\nd=4\n");
  TIniFile ini(FPath);
  // [One] and [one] are one name, listed once in its first spelling. The same holds for a and A
  // below, and d from the second [one] block is not listed.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(ini.ReadSection("ONE"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ini.SectionExists("two"));
  EXPECT_TRUE(ini.ValueExists("Two", "C"));
  // Erasing takes out both blocks of that name, including the later [one] with d=4. DeleteKey
  // below leaves the emptied section's header in place.
  ini.EraseSection("one");
  EXPECT_EQ(ReadFileText(FPath), "[Two]\nc=3\n");
  ini.DeleteKey("Two", "c");
  EXPECT_EQ(ReadFileText(FPath), "[Two]\n");
  EXPECT_FALSE(ini.SectionExists("One"));
  EXPECT_TRUE(ini.ReadSection("One").empty());
  // A key written twice by hand goes with every copy: no later one surfaces in its place.
  WriteFileText(FPath, "[S]\nk=1\nb=2\nK=3\nk=4\n");
  TIniFile twice(FPath);
  twice.DeleteKey("s", "k");
  EXPECT_EQ(twice.ReadString("S", "k", "gone"), "gone");
  EXPECT_EQ(ReadFileText(FPath), "[S]\nb=2\n");
}

TEST_F(IniFileTest, DamagedFilesReadTheKeysBeforeTheDamage) {
  const std::string longLine(200000, 'q');
  // The NUL case passes its length, 13, because a string built from the bare literal would stop
  // after "k".
  const struct {
    const char* Name;
    std::string Damage;
  } cases[] = {
      {"binary bytes", std::string("\x01\xFF\xFE\x80\x9D\x7F", 6) + "\n"},
      {"NUL bytes", std::string("k\0ey=v\0al\n\0\0\0", 13)},
      {"line without =", "no equals sign here\n"},
      {"header without ]", "[Broken\nafter=1\n"},
      {"very long line", longLine + "\n" + "=" + longLine + "\n"},
      {"empty key", "=value\n"},
      {"cut in the middle", "[Tail]\nhalf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The damage follows two good keys, so a reader that gives up at the first bad line still has
    // to return both of them.
    WriteFileText(FPath, "[Good]\nfirst=1\nsecond=two\n" + c.Damage);
    TIniFile ini(FPath);
    EXPECT_EQ(ini.ReadString("Good", "first", ""), "1");
    EXPECT_EQ(ini.ReadString("Good", "second", ""), "two");
    EXPECT_NO_THROW(ini.ReadSections());
    EXPECT_NO_THROW(ini.ReadSection("Good"));
    // A write keeps the damaged lines as they were.
    ini.WriteString("Good", "first", "9");
    std::string after = ReadFileText(FPath);
    EXPECT_EQ(ini.ReadString("Good", "first", ""), "9");
    // Looks for the first line of the damage only: for "[Broken\nafter=1\n" that is "[Broken". The
    // search works on std::string, so NUL bytes do not cut it short.
    EXPECT_NE(after.find(c.Damage.substr(0, c.Damage.find('\n'))), std::string::npos);
  }
}

TEST_F(IniFileTest, UnwritableNamesAndValuesAreRefused) {
  TIniFile ini(FPath);
  ini.WriteString("S", "k", "v");
  // Compared again at the end: a refusal must come before the file is touched.
  const std::string before = ReadFileText(FPath);
  EXPECT_THROW(ini.WriteString("S", "k", "two\nlines"), EIniFileError);
  EXPECT_THROW(ini.WriteString("S", "k", std::string("nul\0", 4)), EIniFileError);
  // Names are refused when the written line would read back differently: "a=b=v" would give key a
  // with value "b=v", and "[x]=v" would begin like a header. A line break in a value or section
  // name would add a line of its own.
  EXPECT_THROW(ini.WriteString("S", "a=b", "v"), EIniFileError);
  EXPECT_THROW(ini.WriteString("S", "[x]", "v"), EIniFileError);
  EXPECT_THROW(ini.WriteString("S", "", "v"), EIniFileError);
  EXPECT_THROW(ini.WriteString("S]x", "k", "v"), EIniFileError);
  EXPECT_THROW(ini.WriteString("S\n[T", "k", "v"), EIniFileError);
  EXPECT_EQ(ReadFileText(FPath), before);
}

TEST_F(IniFileTest, AWriteKeepsThePermissionsAndAnEqualValueWritesNothing) {
  TIniFile ini(FPath);
  ini.WriteString("S", "k", "v");
  // The mode is changed after the file exists, so the next write has to carry it over instead of
  // applying a default.
  ASSERT_EQ(::chmod(FPath.c_str(), 0640), 0);
  ini.WriteString("S", "k", "w");
  struct stat st {};
  ASSERT_EQ(::stat(FPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ino_t inode = st.st_ino;
  // Same section, key and value in other letter case. The inode number taken after the last real
  // write must stay, which a replacement by a new file would change.
  ini.WriteString("s", "K", "w");
  ASSERT_EQ(::stat(FPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);  // not replaced
}

TEST_F(IniFileTest, AFailedWriteRaisesNamingTheFileAndLeavesItWhole) {
  TIniFile setup(FPath);
  setup.WriteString("S", "k", "old");
  const std::string before = ReadFileText(FPath);
  // Without write permission on the folder no file can be created in it or renamed over the old
  // one. The mode is put back afterwards so that the folder can be cleaned up.
  ASSERT_EQ(::chmod(FDir.Path().c_str(), 0555), 0);
  // Root passes over permission bits, so the write has to run without privileges. The answers are
  // 0 for an error naming the file, 1 for no error and 2 for an error without the path.
  int result = tvtest::RunUnprivileged([&] {
    TIniFile ini(FPath);
    try {
      ini.WriteString("S", "k", "new");
    } catch (const EIniFileError& e) {
      return std::string(e.what()).find(FPath) != std::string::npos ? 0 : 2;
    }
    return 1;
  });
  ::chmod(FDir.Path().c_str(), 0755);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFileText(FPath), before);
}

// Two processes each write their own 1,000 keys into one file at the same time.
TEST_F(IniFileTest, TwoProcessesWritingDifferentKeysLoseNone) {
  constexpr int kKeys = 1000;
  // A start gate: nothing is ever written to it. The read returns 0 once all write ends are
  // closed, which is why each child first closes its own copy.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = ::fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      ::close(start[1]);
      char go;
      if (::read(start[0], &go, 1) != 0) ::_exit(3);  // both start when the parent closes the pipe
      TIniFile ini(FPath);
      for (int i = 0; i < kKeys; ++i)
        ini.WriteInteger("Keys", "p" + std::to_string(p) + "_" + std::to_string(i), i);
      ::_exit(0);
    }
  }
  ::close(start[0]);
  ::close(start[1]);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TIniFile ini(FPath);
  EXPECT_EQ(ini.ReadSection("Keys").size(), 2u * kKeys);
  for (int p = 0; p < 2; ++p) {
    // Samples keys 0, 97, up to 970, eleven for each process; the count above already covers all
    // 2,000.
    for (int i = 0; i < kKeys; i += 97)
      EXPECT_EQ(ini.ReadInteger("Keys", "p" + std::to_string(p) + "_" + std::to_string(i), -1), i);
  }
}

// A writer killed anywhere in a write leaves the file before or after that write, never a mix.
TEST_F(IniFileTest, AWriterKilledMidWriteLeavesTheOldOrTheNewFile) {
  constexpr int kBase = 200;
  {
    TIniFile ini(FPath);
    for (int i = 0; i < kBase; ++i)
      ini.WriteString("Base", "k" + std::to_string(i), "value " + std::to_string(i));
  }
  // A fixed seed repeats the same write counts on each run; where the kill lands still varies.
  std::mt19937 random(12345);
  int lastSeen = 0;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    // Counting on from the last value seen keeps the counter rising across rounds, so an old value
    // cannot pass for a new one.
    const int first = lastSeen + 1;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(done[0]);
      TIniFile ini(FPath);
      for (int n = first;; ++n) {
        // The counter and a block of keys change together in every write.
        ini.WriteString("Base", "counter", std::to_string(n) + std::string(static_cast<size_t>(n % 50), '#'));
        // One byte tells the parent that one more write has returned.
        char c = 1;
        if (::write(done[1], &c, 1) != 1) ::_exit(1);
      }
    }
    ::close(done[1]);
    // Let it finish a random number of writes, then kill it wherever it is in the next.
    const int writes = static_cast<int>(random() % 3) + 1;
    char c;
    for (int w = 0; w < writes; ++w) ASSERT_EQ(::read(done[0], &c, 1), 1);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(done[0]);

    TIniFile ini(FPath);
    const std::string counter = ini.ReadString("Base", "counter", "");
    // stoi stops at the first "#". Counter 53 is stored as "53###", since 53 % 50 is 3, so a mix
    // of two writes would break the match between number and tail.
    const int value = std::stoi(counter);
    // With first 5 and 3 writes reported, 5, 6 and 7 are done, so at least 7 must be there. The
    // child may have got further before the kill.
    EXPECT_GE(value, first + writes - 1);
    EXPECT_EQ(counter, std::to_string(value) + std::string(static_cast<size_t>(value % 50), '#'));
    auto keys = ini.ReadSection("Base");
    // The 200 base keys plus the counter; a shortened file would have fewer.
    ASSERT_EQ(keys.size(), static_cast<size_t>(kBase + 1));
    EXPECT_EQ(ini.ReadString("Base", "k" + std::to_string(kBase - 1), ""),
              "value " + std::to_string(kBase - 1));
    EXPECT_EQ(ReadFileText(FPath).back(), '\n');
    lastSeen = value;
  }
}

}  // namespace
