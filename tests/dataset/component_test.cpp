// Components: ownership, removal notifications and names; definition collections; streams.

#include "platform/dataset/component.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dataset/db_error.h"
#include "platform/dataset/field_defs.h"
#include "platform/dataset/streams.h"
#include "platform/dataset/string_list.h"

namespace tvds {
namespace {

// Notes its destruction and the removals it hears of.
class TProbe : public TComponent {
 public:
  // The log is held by reference and must outlive the probe, so the tests declare it before the
  // owners whose destruction writes to it.
  TProbe(TComponent* owner, std::string tag, std::vector<std::string>& log)
      : TComponent(owner), FTag(std::move(tag)), FLog(log) {}
  ~TProbe() override { FLog.push_back("free " + FTag); }
  TComponent* Watched = nullptr;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    if (operation == TOperation::opRemove && component == Watched) {
      // When a component is deleted, its derived destructor has already run by now, so only what
      // belongs to TComponent, such as the name, may still be read.
      FLog.push_back(FTag + " hears of " + component->Name());
      // Clearing the pointer here keeps it from dangling once the component is gone.
      Watched = nullptr;
    }
  }

 private:
  std::string FTag;
  std::vector<std::string>& FLog;
};

TEST(ComponentTest, TheOwnerFreesItsComponentsLastCreatedFirst) {
  std::vector<std::string> log;
  {
    TComponent module;
    auto* a = OwnedBy<TProbe>(&module, "a", log);
    OwnedBy<TProbe>(a, "a.child", log);
    OwnedBy<TProbe>(&module, "b", log);
    // Only direct components count: a.child belongs to a, not to module.
    EXPECT_EQ(module.ComponentCount(), 2);
    EXPECT_EQ(a->Owner(), &module);
  }
  // The destructor body of a notes "free a" before the base class frees what a owns, so the child
  // comes after its parent.
  EXPECT_EQ(log, (std::vector<std::string>{"free b", "free a", "free a.child"}));
}

TEST(ComponentTest, RemovalIsHeardBySiblingsAndByFreeNotificationPartners) {
  std::vector<std::string> log;
  TComponent module;
  auto* table = OwnedBy<TProbe>(&module, "table", log);
  table->SetName("Table1");
  auto* sibling = OwnedBy<TProbe>(&module, "sibling", log);
  sibling->Watched = table;
  TComponent elsewhere;
  auto* stranger = OwnedBy<TProbe>(&elsewhere, "stranger", log);
  stranger->Watched = table;
  // The stranger has another owner, so it hears of the removal only because it registers here; the
  // sibling needs no such call.
  stranger->FreeNotification(table);
  // Deleting an owned component directly also takes it out of its owner's list, so module does not
  // free it a second time.
  delete table;
  EXPECT_EQ(module.ComponentCount(), 1);
  EXPECT_EQ(log,
            (std::vector<std::string>{"free table", "stranger hears of Table1", "sibling hears of Table1"}));
  EXPECT_EQ(sibling->Watched, nullptr);
  EXPECT_EQ(stranger->Watched, nullptr);
}

TEST(ComponentTest, NamesAreUniqueAmongSiblingsWithoutRegardToCase) {
  TComponent module;
  auto* a = OwnedBy<TComponent>(&module);
  auto* b = OwnedBy<TComponent>(&module);
  a->SetName("sqlTenant_");
  EXPECT_EQ(module.FindComponent("SQLTENANT_"), a);
  try {
    b->SetName("SqlTenant_");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "A component named SqlTenant_ already exists");
  }
  // The check for duplicates has to skip the component itself, or a change of case would be
  // refused.
  a->SetName("SQLTenant_");  // its own name in another case
  EXPECT_EQ(a->Name(), "SQLTenant_");
  EXPECT_EQ(module.FindComponent("nothing"), nullptr);
}

TEST(DefinitionsTest, FieldDefinitions) {
  TFieldDefs defs(nullptr);
  defs.Add("TenantId", TFieldType::ftAutoInc);
  TFieldDef* name = defs.Add("Name", TFieldType::ftString, 40, true);
  // Field numbers count from 1, while Items counts from 0.
  EXPECT_EQ(name->FieldNo(), 2);
  EXPECT_TRUE(name->Required());
  EXPECT_EQ(defs.Find("name"), name);
  try {
    defs.Find("Nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Nope' not found");
  }
  EXPECT_THROW(defs.Add("", TFieldType::ftInteger), EDatabaseError);
  // The refused definition with the empty name leaves nothing behind in the collection.
  EXPECT_EQ(defs.Count(), 2);
  TFieldDefs copy(nullptr);
  copy.AddFieldDef()->Assign(*name);
  EXPECT_EQ(copy.Items(0)->Size(), 40);
  EXPECT_EQ(copy.Items(0)->Name(), "Name");
}

TEST(DefinitionsTest, IndexForFieldsPrefersTheExactListThenALeadingOne) {
  // The order of these calls matters. Both ByNameCi and ByName match "Name" exactly, and the one
  // added first is returned, even when case-insensitivity was not asked for.
  TIndexDefs defs(nullptr);
  defs.Add("", "TenantId", ixPrimary | ixUnique);
  defs.Add("ByPropertyX", "PropertyIdX", 0);
  defs.Add("ByPropertyDesc", "PropertyId", ixDescending);
  defs.Add("ByPropertyName", "PropertyId;IndexName", 0);
  defs.Add("ByNameCi", "Name", ixCaseInsensitive);
  defs.Add("ByName", "Name", 0);
  struct Case {
    std::string fields;
    bool caseInsensitive;
    std::string index;  // "-" for none
  };
  // A leading match goes by whole field names, so "Prop" finds nothing. "TenantId" fails when case
  // is to be ignored, because the primary index does not carry that option.
  std::vector<Case> cases = {
      {"PropertyId", false, "ByPropertyName"},  // not the descending one, not PropertyIdX
      {"propertyid;indexname", false, "ByPropertyName"},
      {"Name", false, "ByNameCi"},
      {"Name", true, "ByNameCi"},
      {"TenantId", true, "-"},
      {"Prop", false, "-"},
      {"", false, "-"},
  };
  for (const Case& c : cases) {
    TIndexDef* found = defs.GetIndexForFields(c.fields, c.caseInsensitive);
    // The primary index has an empty name, so a null result needs the separate mark "-" to be told
    // from it.
    EXPECT_EQ(found ? found->Name() : "-", c.index) << c.fields;
  }
  try {
    // Where GetIndexForFields returns null, this form raises.
    defs.FindIndexForFields("Rent");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "No index for fields 'Rent'");
  }
  try {
    defs.Add("byname", "X", 0);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Duplicate index name 'byname'");
  }
  EXPECT_EQ(defs.Find("BYNAME")->Fields(), "Name");
  EXPECT_THROW(defs.Find("Gone"), EDatabaseError);
}

TEST(StreamsTest, MemoryStreamReadsWritesSeeksAndResizes) {
  TMemoryStream s;
  s.WriteText("hello world");
  EXPECT_EQ(s.Size(), 11);
  // Five back from the end of 11 bytes is position 6, the start of "world".
  EXPECT_EQ(s.Seek(-5, TSeekOrigin::soEnd), 6);
  // The zeroed buffer supplies the terminator that the string comparison needs after the five
  // bytes read.
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 5);  // reading past the end gives what is there
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(s.Read(buf, 8), 0);
  s.SetPosition(0);
  // Writing inside the stream overwrites and does not insert: the text becomes "Jello world",
  // which the new size then cuts to five bytes.
  s.WriteText("J");
  s.SetSize(5);
  EXPECT_EQ(s.Text(), "Jello");
  s.SetPosition(2);
  EXPECT_EQ(s.ReadAllText(), "llo");
  // The stream stands at its end. Read would return 0 here, but ReadBuffer must deliver the full
  // count and raises.
  EXPECT_THROW(s.ReadBuffer(buf, 1), EStreamError);
  s.SetSize(8);
  // Growing from 5 to 8 bytes fills the new part with zeros.
  EXPECT_EQ(s.Bytes()[7], 0);
}

TEST(StreamsTest, FileStreamWritesAndReadsBack) {
  // The process id keeps test runs at the same time from sharing a file.
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tv_stream_" + std::to_string(::getpid()));
  {
    TFileStream out(path.string(), TFileMode::fmCreate);
    out.WriteText("line one\nline two");
    // The first eight bytes are "line one"; the block's end then closes the file before it is
    // opened for reading.
    out.SetSize(8);
  }
  {
    TFileStream in(path.string(), TFileMode::fmOpenRead);
    EXPECT_EQ(in.Size(), 8);
    EXPECT_EQ(in.ReadAllText(), "line one");
    EXPECT_EQ(in.Write("x", 1), 0);  // opened for reading only
    TMemoryStream copy;
    // A count of 0 copies the whole source from its start, although ReadAllText has already moved
    // the position to the end.
    copy.CopyFrom(in, 0);
    EXPECT_EQ(copy.Text(), "line one");
  }
  std::filesystem::remove(path);
  try {
    TFileStream missing(path.string(), TFileMode::fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path.string() + "\"");
  }
  // The file was removed above, so the folder in this path does not exist and creation fails.
  EXPECT_THROW(TFileStream((path / "no" / "dir").string(), TFileMode::fmCreate), EFCreateError);
}

TEST(StringListTest, ChangesNotifyOnceAnUpdateEnds) {
  TStringList sql;
  int changes = 0;
  sql.OnChange = [&changes] { ++changes; };
  sql.Add("SELECT *");
  EXPECT_EQ(changes, 1);
  sql.BeginUpdate();
  // Updates nest: the three changes below are held back until the second EndUpdate, which reports
  // them as one.
  sql.BeginUpdate();
  sql.Clear();
  sql.Add("SELECT Name");
  sql.Add("FROM Tenant");
  sql.EndUpdate();
  EXPECT_EQ(changes, 1);
  sql.EndUpdate();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(sql.Text(), "SELECT Name\r\nFROM Tenant\r\n");
  // "\r\n" counts as one break, and a lone "\n" or "\r" as one each, giving four lines.
  sql.SetText("a\r\nb\nc\rd");
  EXPECT_EQ(sql.Count(), 4);
  EXPECT_EQ(sql[3], "d");
}

}  // namespace
}  // namespace tvds
