/*
 * Exercises the part of the engine that hands out shared files, for disk files and for files kept
 * in memory, and checks that one name leads to one file object. A test gets its files through Open
 * and Create, whose positive Result is the handle that Read, Write and the close need again
 * together with the file pointer. A negative Result is an error: the tests expect -11013 where a
 * name is in use or taken and -11010 where a name or handle is not known. Each handle has to be
 * closed, because an open one blocks exclusive use, renaming, deletion and the shutdown of the
 * engine.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/engine.h"
#include "engine/storage/engine_file_registry.h"
#include "platform/os/os_file.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/temp_dir.h"

namespace deziva {
namespace {

class Registry : public tvtest::TEngineTest {
 protected:
  // What one open or create gave back. Result holds the handle if it is above zero, otherwise the
  // error code. After Create the two read-only flags keep their default of false, since
  // CreateSharedFile does not report them.
  struct TOpened {
    int32_t Result = 0;
    TBaseFile* File = nullptr;
    bool ReadOnly = false;
    bool ReadOnlyByAttribute = false;
  };
  TOpened Open(const std::string& name, bool inMemory, bool exclusive = false, bool readOnly = false) {
    TOpened o;
    // ReadOnly goes in as the wish and comes back as what the opener got, so a request for
    // read-write (false) can return true.
    o.ReadOnly = readOnly;
    o.Result = Engine().OpenSharedFile(name, inMemory, exclusive, false, false, o.ReadOnly, o.File,
                                       o.ReadOnlyByAttribute);
    return o;
  }
  TOpened Create(const std::string& name, bool inMemory, bool temporary = false) {
    TOpened o;
    o.Result = Engine().CreateSharedFile(name, inMemory, temporary, false, o.File);
    return o;
  }
  void MakeFile(const std::string& path, const std::string& content) { tvtest::WriteFileText(path, content); }
  std::string Contents(const std::string& path) { return tvtest::ReadFileText(path); }
};

TEST_F(Registry, SharingAndExclusion) {
  const std::string path = Dir.File("Tenant.dat");
  MakeFile(path, "x");
  TOpened a = Open(path, false);
  // Blanks around the name are dropped before the lookup, so this reaches the entry that the first
  // open made.
  TOpened b = Open(" " + path + " ", false);
  ASSERT_GT(a.Result, 0);
  // Handles of one file are numbered in sequence, which is how two openers of the same object are
  // told apart.
  EXPECT_EQ(b.Result, a.Result + 1);
  EXPECT_EQ(a.File, b.File);
  EXPECT_EQ(a.File->OpenCount(), 2);
  EXPECT_EQ(Engine().SharedFileCount(false), 1u);
  // With two shared handles open, an exclusive open, a create, a delete and a rename are all
  // refused with the same code, and the file stays as it was.
  EXPECT_EQ(Open(path, false, true).Result, -11013);
  EXPECT_EQ(Create(path, false).Result, -11013);
  EXPECT_EQ(Engine().DeleteSharedFile(path, false), -11013);
  EXPECT_EQ(Engine().RenameSharedFile(path, false, Dir.File("other.dat")), -11013);

  // Paths are compared as the file system does: letter case makes another file.
  MakeFile(Dir.File("tenant.dat"), "y");
  TOpened lower = Open(Dir.File("tenant.dat"), false);
  ASSERT_GT(lower.Result, 0);
  EXPECT_NE(lower.File, a.File);

  // Both handles belong to one object, so the first close must leave that object alive for the
  // second. The pointer alone is not enough to close; the handle number says whose use ends.
  EXPECT_EQ(Engine().CloseSharedFile(a.File, false, a.Result), 0);
  EXPECT_EQ(Engine().CloseSharedFile(b.File, false, b.Result), 0);
  EXPECT_EQ(Engine().CloseSharedFile(lower.File, false, lower.Result), 0);
  EXPECT_EQ(Engine().SharedFileCount(false), 0u);  // closed disk files leave the registry
  EXPECT_TRUE(std::filesystem::exists(path));

  // The exclusion works in both directions: above, shared handles kept an exclusive open out, and
  // here the exclusive handle keeps out an ordinary one.
  TOpened exclusive = Open(path, false, true);
  ASSERT_GT(exclusive.Result, 0);
  EXPECT_EQ(Open(path, false).Result, -11013);
  EXPECT_EQ(Engine().CloseSharedFile(exclusive.File, false, exclusive.Result), 0);
  // The entry left the registry with the first close, so closing the same pair again is answered
  // with an error code.
  EXPECT_EQ(Engine().CloseSharedFile(exclusive.File, false, exclusive.Result), -11010);
}

TEST_F(Registry, LaterOpenersSeeTheHandleAsTheFirstGotIt) {
  const std::string path = Dir.File("ro.dat");
  MakeFile(path, "x");
  // Without write permission the read-write request still succeeds, but comes back read-only, and
  // the by-attribute flag tells that the file's permissions are the reason.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  TOpened first = Open(path, false);
  TOpened second = Open(path, false);
  EXPECT_TRUE(first.ReadOnly);
  EXPECT_TRUE(first.ReadOnlyByAttribute);
  EXPECT_TRUE(second.ReadOnly);  // asked for read-write, but the one handle is read-only
  EXPECT_TRUE(second.ReadOnlyByAttribute);
  Engine().CloseSharedFile(first.File, false, first.Result);
  Engine().CloseSharedFile(second.File, false, second.Result);

  MakeFile(Dir.File("rw.dat"), "x");
  TOpened writer = Open(Dir.File("rw.dat"), false);
  // The last argument asks for read-only. That is reported to this opener alone, while the shared
  // object stays writable for the first one.
  TOpened reader = Open(Dir.File("rw.dat"), false, false, true);
  EXPECT_FALSE(writer.ReadOnly);
  EXPECT_TRUE(reader.ReadOnly);
  EXPECT_FALSE(writer.File->ReadOnly());  // the reader's wish does not change the shared handle
  Engine().CloseSharedFile(writer.File, false, writer.Result);
  Engine().CloseSharedFile(reader.File, false, reader.Result);
}

TEST_F(Registry, MissingNamesRenameAndDelete) {
  EXPECT_EQ(Open("Memory/never.dat", true).Result, -11010);
  EXPECT_EQ(Open(Dir.File("never.dat"), false).Result, -11010);
  // Neither name exists, so the missing source decides the error. Further down the target is
  // registered, and then the taken target wins over the missing source.
  EXPECT_EQ(Engine().RenameSharedFile("Memory/never.dat", true, "Memory/x.dat"), -11010);
  EXPECT_EQ(Engine().DeleteSharedFile("Memory/never.dat", true), -11010);
  EXPECT_EQ(Engine().DeleteSharedFile(Dir.File("never.dat"), false), -11010);

  // Renaming onto a registered name is refused even when the old name is not registered.
  TOpened held = Create("Memory/held.dat", true);
  ASSERT_GT(held.Result, 0);
  EXPECT_EQ(Engine().RenameSharedFile("Memory/never.dat", true, "Memory/held.dat"), -11013);
  MakeFile(Dir.File("held.dat"), "held");
  TOpened disk = Open(Dir.File("held.dat"), false);
  MakeFile(Dir.File("loose.dat"), "loose");
  // loose.dat is on disk but not registered, so this refusal comes from the registered target.
  // After the close below, held.dat is an ordinary file on disk and the same call must fail for
  // that reason instead.
  EXPECT_EQ(Engine().RenameSharedFile(Dir.File("loose.dat"), false, Dir.File("held.dat")), -11013);
  EXPECT_EQ(Engine().CloseSharedFile(disk.File, false, disk.Result), 0);
  // An unregistered disk file is renamed by the OS, which never replaces a target.
  EXPECT_EQ(Engine().RenameSharedFile(Dir.File("loose.dat"), false, Dir.File("held.dat")), -11013);
  // A refused rename must leave both files whole: the target keeps its own text here, and the
  // source still carries "loose" when it is moved next.
  EXPECT_EQ(Contents(Dir.File("held.dat")), "held");
  EXPECT_EQ(Engine().RenameSharedFile(Dir.File("loose.dat"), false, Dir.File("moved.dat")), 0);
  EXPECT_EQ(Contents(Dir.File("moved.dat")), "loose");
  EXPECT_EQ(Engine().DeleteSharedFile(Dir.File("moved.dat"), false), 0);
  EXPECT_FALSE(std::filesystem::exists(Dir.File("moved.dat")));

  // A memory file stays registered after its last close, because the registry is the one place
  // that holds its contents. That is why it can still be renamed and deleted by name below.
  EXPECT_EQ(Engine().CloseSharedFile(held.File, true, held.Result), 0);
  EXPECT_EQ(Engine().RenameSharedFile("Memory/held.dat", true, "Memory/b.dat"), 0);
  EXPECT_FALSE(Engine().SharedFileExists("Memory/held.dat", true));
  EXPECT_TRUE(Engine().SharedFileExists(" Memory/b.dat", true));
  EXPECT_EQ(Engine().DeleteSharedFile("Memory/b.dat", true), 0);
  EXPECT_EQ(Engine().SharedFileCount(true), 0u);
}

TEST_F(Registry, LastCloseOfTemporaryAndMemoryFiles) {
  const std::string temp = Dir.File("temp.dat");
  TOpened t = Create(temp, false, true);
  ASSERT_GT(t.Result, 0);
  // A create holds the file exclusively without being asked to.
  EXPECT_TRUE(t.File->Exclusive());
  EXPECT_TRUE(std::filesystem::exists(temp));
  EXPECT_EQ(Engine().CloseSharedFile(t.File, false, t.Result), 0);
  // The third argument of Create made the file temporary, so its last close also removes it from
  // disk.
  EXPECT_FALSE(std::filesystem::exists(temp));

  TOpened m = Create("Memory/Rent.dat", true);
  ASSERT_GT(m.Result, 0);
  ASSERT_EQ(m.File->Write(m.Result, "rent", 4), 4);
  EXPECT_EQ(Engine().CloseSharedFile(m.File, true, m.Result), 0);
  TOpened again = Open("Memory/Rent.dat", true);
  ASSERT_GT(again.Result, 0);
  // The closed memory file kept its object and its bytes. The new handle starts reading at the
  // beginning, not after the four bytes written through the old one.
  EXPECT_EQ(again.File, m.File);
  char bytes[4] = {};
  EXPECT_EQ(again.File->Read(again.Result, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "rent");
  EXPECT_EQ(Engine().CloseSharedFile(again.File, true, again.Result), 0);

  // Creating a closed memory file reuses its entry, empty and exclusive.
  TOpened recreated = Create("Memory/Rent.dat", true);
  EXPECT_EQ(recreated.File, m.File);
  EXPECT_EQ(recreated.File->GetSize(), 0);
  // The handle from the create is exclusive, so even a plain open has to wait until it is closed.
  EXPECT_EQ(Open("Memory/Rent.dat", true).Result, -11013);
  Engine().CloseSharedFile(recreated.File, true, recreated.Result);

  TOpened tempMemory = Create("Memory/t.dat", true, true);
  Engine().CloseSharedFile(tempMemory.File, true, tempMemory.Result);
  // A temporary memory file is the exception to memory files outliving their last close: its entry
  // goes too.
  EXPECT_FALSE(Engine().SharedFileExists("Memory/t.dat", true));
}

// A file deleted through its only, exclusive handle is gone and that handle closed; any other
// handle makes it a close that leaves the file where it is.
TEST_F(Registry, DeleteThroughTheOpenHandle) {
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    const std::string path = inMemory ? "Memory/jnl.dat" : Dir.File("jnl.dat");
    // Presence is asked in two ways, because a closed disk file is no longer in the registry while
    // a memory file exists nowhere else.
    auto present = [&] {
      return inMemory ? Engine().SharedFileExists(path, true) : std::filesystem::exists(path);
    };
    TOpened created = Create(path, inMemory);
    ASSERT_GT(created.Result, 0);
    ASSERT_EQ(created.File->Write(created.Result, "old", 3), 3);
    EXPECT_EQ(Engine().DeleteOpenSharedFile(created.File, inMemory, created.Result), 0);
    EXPECT_FALSE(present());
    // The delete must close the handle as well. Had it removed the file alone, the entry would
    // still be counted here and the create below would be refused.
    EXPECT_EQ(Engine().SharedFileCount(inMemory), 0u);
    // The name is free again at once.
    TOpened again = Create(path, inMemory);
    ASSERT_GT(again.Result, 0);
    EXPECT_EQ(again.File->GetSize(), 0);
    EXPECT_EQ(Engine().CloseSharedFile(again.File, inMemory, again.Result), 0);

    // Neither open is exclusive, so the file has two users and deleting through the first handle
    // must not take it from the second.
    TOpened first = Open(path, inMemory);
    TOpened second = Open(path, inMemory);
    ASSERT_GT(second.Result, 0);
    EXPECT_EQ(Engine().DeleteOpenSharedFile(first.File, inMemory, first.Result), -11013);
    EXPECT_TRUE(present());
    EXPECT_EQ(first.File->OpenCount(), 1) << "the refused handle is closed all the same";
    EXPECT_EQ(Engine().CloseSharedFile(second.File, inMemory, second.Result), 0);
    // Once the second handle is closed too, deletion by name goes through, which shows that the
    // refused delete left no use behind.
    EXPECT_EQ(Engine().DeleteSharedFile(path, inMemory), 0);
  }
}

// The file registry answers for disk names as the engine opens them (without surrounding blanks)
// and as they are written (a name whose file really ends in a blank).
TEST_F(Registry, FileExistsForNamesWithAndWithoutSurroundingBlanks) {
  TEngineFileRegistry files(Engine());
  MakeFile(Dir.File("plain.dat"), "x");
  // No "blank.dat" without the blank exists, so a lookup that tried the trimmed name alone would
  // miss this file. The padded plain.dat below is the opposite case, found by its trimmed name.
  MakeFile(Dir.File("blank.dat "), "x");
  const struct {
    std::string Name;
    bool Exists;
  } cases[] = {
      {Dir.File("plain.dat"), true},          {" " + Dir.File("plain.dat") + " ", true},
      {Dir.File("blank.dat "), true},         {Dir.File("missing.dat"), false},
      {Dir.File("missing.dat") + " ", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(files.FileExists(c.Name, false), c.Exists) << "'" << c.Name << "'";
  // The same name asked for in memory is not found, because disk and memory names are kept apart.
  EXPECT_FALSE(files.FileExists(Dir.File("plain.dat"), true));
}

TEST_F(Registry, ShutdownFreesMemoryFilesAndRefusesWhileFilesAreOpen) {
  TOpened m = Create("Memory/Lease.dat", true);
  ASSERT_EQ(m.File->Write(m.Result, "lease", 5), 5);
  // The refusal must name the file that is still open. FAIL returns from the test and throws
  // nothing here, so the catch below cannot hide a shutdown that went through.
  try {
    Engine().Shutdown();
    FAIL() << "shut down with an open file";
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 10031);
    EXPECT_EQ(e.TableName(), "Memory/Lease.dat");
  }
  // A refused shutdown leaves the engine running, so the open file can still be closed in the
  // ordinary way.
  EXPECT_TRUE(Engine().Active());
  EXPECT_EQ(Engine().CloseSharedFile(m.File, true, m.Result), 0);
  Engine().Shutdown();
  EXPECT_FALSE(Engine().Active());
  Engine().Startup("");
  // The closed memory file was freed by the shutdown, and starting the engine again does not bring
  // it back.
  EXPECT_EQ(Open("Memory/Lease.dat", true).Result, -11010);
}

TEST_F(Registry, ThreadsOpeningAndClosingOnePathShareOneObject) {
  const std::string path = Dir.File("busy.dat");
  MakeFile(path, "");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Threads 1 and 3 work on the memory file, 0 and 2 on the disk file, so each path has two
        // threads opening and closing it 300 times each.
        const bool inMemory = t % 2 != 0;
        TOpened o = Open(inMemory ? "Memory/busy.dat" : path, inMemory);
        // Both memory threads can find the name missing and try to create it. The loser gets
        // -11013, as does an open that arrives while the creator still holds its exclusive handle.
        if (inMemory && o.Result == -11010) o = Create("Memory/busy.dat", true);
        if (o.Result <= 0) {
          if (o.Result != -11013) ++failures;  // only a concurrent create may refuse
          continue;
        }
        const char byte = static_cast<char>('a' + t);
        if (o.File->Write(o.Result, &byte, 1) != 1) ++failures;
        if (Engine().CloseSharedFile(o.File, inMemory, o.Result) != 0) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Matched opens and closes bring the disk count back to zero. The memory file keeps its one
  // entry, and a second one would mean that two objects had been made for one name.
  EXPECT_EQ(Engine().SharedFileCount(false), 0u);
  EXPECT_EQ(Engine().SharedFileCount(true), 1u);
}

TEST_F(Registry, AFileHeldByAnotherProcessIsNeitherOpenedNorEmptied) {
  const std::string path = Dir.File("Payment.dat");
  MakeFile(path, "rows");
  // The child reports through "ready" whether it holds the file, and then waits on "done" until
  // the parent has finished its checks.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const tvos::TOSFile held = tvos::OpenOSFile(path, false, true);
    char c = held == tvos::kNoOSFile ? 'n' : 'y';
    // The byte is sent after the open, so the parent cannot run its checks before the file is
    // held. The blocking read then keeps the file open.
    if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) _exit(2);
    // _exit ends the child without running the exit handlers and static destructors it inherited
    // from the test process.
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(Open(path, false).Result, -11013);
  EXPECT_EQ(Open(path, false, false, true).Result, -11013);
  // The create must find out that the file is held before it empties it; the contents check below
  // would show the loss of "rows".
  EXPECT_EQ(Create(path, false).Result, -11013);
  EXPECT_EQ(Engine().DeleteSharedFile(path, false), -11013);
  EXPECT_EQ(Engine().RenameSharedFile(path, false, Dir.File("gone.dat")), -11013);
  // Refused opens must not leave an entry behind, or a later open would find a file object that
  // nobody holds.
  EXPECT_EQ(Engine().SharedFileCount(false), 0u);
  EXPECT_EQ(Contents(path), "rows");
  ASSERT_EQ(write(done[1], &c, 1), 1);
  int status = 0;
  // Waiting for the child to end makes sure that its hold on the file is gone before the file is
  // opened again.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  TOpened after = Open(path, false);
  EXPECT_GT(after.Result, 0);
  Engine().CloseSharedFile(after.File, false, after.Result);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(Registry, ListSharedFiles) {
  for (const char* name : {"Memory/Tenant.dat", "Memory/Tenant.idx", "Memory/Rent.dat"}) {
    TOpened o = Create(name, true);
    Engine().CloseSharedFile(o.File, true, o.Result);
  }
  // The old item must disappear, since the call replaces the list and does not add to it.
  std::vector<std::string> names{"stale"};
  // The pattern matches without regard to letter case, and the last argument, false, leaves the
  // extension off. Rent comes first although it was created last.
  Engine().ListSharedFiles(true, "Memory/*.DAT", names, false);
  EXPECT_EQ(names, (std::vector<std::string>{"Rent", "Tenant"}));
  Engine().ListSharedFiles(true, "Memory/T*", names, true);
  EXPECT_EQ(names, (std::vector<std::string>{"Tenant.dat", "Tenant.idx"}));
  MakeFile(Dir.File("a.dat"), "");
  MakeFile(Dir.File("b.idx"), "");
  // Names found on disk come back without their folder, even though the pattern contained it.
  Engine().ListSharedFiles(false, Dir.File("*.dat"), names, true);
  EXPECT_EQ(names, (std::vector<std::string>{"a.dat"}));
}

TEST_F(Registry, UniqueFileNameTakesTheNextFreeCounter) {
  // The names end in the digit 0 before the extension, so the counter in its last place starts at
  // 0.
  const std::regex shape(Dir.Path() + "/[0-9]{1,5}0\\.dat");
  const std::string first = Engine().UniqueFileName(Dir.Path(), ".dat", false);
  EXPECT_TRUE(std::regex_match(first, shape)) << first;
  EXPECT_TRUE(std::filesystem::exists(first));  // taken on disk at once
  // A folder written with a closing slash must give the same names as one without.
  const std::string second = Engine().UniqueFileName(Dir.Path() + "/", ".dat", false);
  // The last five characters are the digit and ".dat". A first name ending in "70.dat" must
  // therefore be followed by one ending in "71.dat".
  EXPECT_EQ(second, first.substr(0, first.size() - 5) + "1.dat");
  // A name registered in memory is taken too; the disk is not asked for memory names.
  const std::string m0 = Engine().UniqueFileName("Memory", ".dat", true);
  TOpened o = Create(m0, true);
  EXPECT_EQ(Engine().UniqueFileName("Memory", ".dat", true), m0.substr(0, m0.size() - 5) + "1.dat");
  Engine().CloseSharedFile(o.File, true, o.Result);
  // The caller's create then empties and holds the name it was given.
  TOpened created = Create(first, false, true);
  EXPECT_GT(created.Result, 0);
  Engine().CloseSharedFile(created.File, false, created.Result);
}

}  // namespace
}  // namespace deziva
