/*
 * Checks the rules for table definitions before a create or alter uses them. Validation either
 * raises an error code with the names its message needs, or completes the definition in place:
 * trimmed names, record offsets, key sizes and the fixed properties of the primary and full text
 * indexes. Further tests cover the page size derived from the largest key, the comparisons that
 * tell whether a stored field or index changed, and the renumbering of key fields after an alter.
 * Most tests start from one valid definition and change it, so that a result can be traced to that
 * change.
 */
#include "engine/cursor/definitions.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "tests/cursor/definition_builders.h"

using namespace deziva;

namespace {

const TErrorNames Names{.DatabaseName = "DB", .TableName = "T"};

using tvtest::Field;
using tvtest::Index;

// Fields: 1 string(20), 2 integer, 3 memo, 4 date; primary on field 1; one secondary on 2.
TTableDefinition GoodDefinition() {
  TTableDefinition d;
  d.Fields = {Field(1, "Name", ftString, 20), Field(2, "Count", ftInteger),
              Field(3, "Notes", ftBlob, 0, fstMemo), Field(4, "Due", ftDate)};
  d.Indexes[0] = Index("", {1}, true);
  d.SecondaryCount = 1;
  d.Indexes[1] = Index("ByCount", {2});
  // Slot 31 holds the full text index and is not counted in SecondaryCount. A count of 31 would
  // reach into this slot, which is why the "31 secondaries" case is refused.
  d.Indexes[31] = Index("", {1, 3});
  return d;
}

// Code 0 with empty names stands for an action that raised nothing.
struct TRaised {
  uint16_t Code = 0;
  TErrorNames Names;
};

// Copies the code and names out of the exception so that they can be compared after it is gone. An
// exception of another type passes through and fails the test.
TRaised Raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDEZIVAEngineError& e) {
    return {e.ErrorCode(), e.Names()};
  }
  return {};
}

}  // namespace

TEST(DefinitionsTest, EveryFaultRaisesItsCodeWithTheNamesOfItsMessage) {
  struct TCase {
    const char* What;
    // Applied to a fresh valid definition, to bring in the fault under test.
    std::function<void(TTableDefinition&)> Spoil;
    uint16_t Code;
    const char* Field;
    const char* Index;
  };
  // An empty Field or Index means that the message gets no such name. Names are reported trimmed
  // but in the case given. For the case twin it is the later field that is named, "NAME"; for the
  // number twin it is the earlier holder of number 1, "Name". A key field that does not exist is
  // reported by its number as text, such as "9".
  const std::vector<TCase> cases = {
      {"blank password", [](auto& d) { d.Encrypted = true, d.Password = "  \t "; }, 10015, "", ""},
      {"long password", [](auto& d) { d.Encrypted = true, d.Password = std::string(129, 'p'); }, 10015, "",
       ""},
      {"locale", [](auto& d) { d.LocaleID = 0x7777; }, 15878, "", ""},
      {"no fields", [](auto& d) { d.Fields.clear(); }, 9492, "", ""},
      {"1025 fields",
       [](auto& d) {
         d.Fields.clear();
         for (int i = 1; i <= 1025; ++i) d.Fields.push_back(Field(i, "F" + std::to_string(i), ftBoolean));
         // The full text index would now point at Boolean fields; clearing it leaves the field
         // count as the fault.
         d.Indexes[31] = {};
       },
       9492, "", ""},
      {"small page", [](auto& d) { d.IndexPageSize = 1016; }, 9487, "", ""},
      {"large page", [](auto& d) { d.IndexPageSize = 16392; }, 9487, "", ""},
      {"31 secondaries", [](auto& d) { d.SecondaryCount = 31; }, 9487, "", ""},
      {"small block", [](auto& d) { d.BlobBlockSize = 56; }, 9498, "", ""},
      {"large block", [](auto& d) { d.BlobBlockSize = 65544; }, 9498, "", ""},
      {"system name", [](auto& d) { d.Fields[1].Name = " recordid "; }, 10038, "recordid", ""},
      {"hash name", [](auto& d) { d.Fields[1].Name = "RECORDHASH"; }, 10038, "RECORDHASH", ""},
      {"digit first", [](auto& d) { d.Fields[1].Name = "1st"; }, 10038, "1st", ""},
      {"empty name", [](auto& d) { d.Fields[1].Name = "   "; }, 10038, "", ""},
      {"case twin", [](auto& d) { d.Fields[1].Name = "NAME"; }, 10038, "NAME", ""},
      {"number twin", [](auto& d) { d.Fields[1].FieldNumber = 1; }, 10000, "Name", ""},
      {"no type", [](auto& d) { d.Fields[1].FieldType = 0; }, 10000, "Count", ""},
      {"unknown type", [](auto& d) { d.Fields[1].FieldType = 13; }, 10000, "Count", ""},
      {"string 0", [](auto& d) { d.Fields[0].Size = 0; }, 10000, "Name", ""},
      {"string 513", [](auto& d) { d.Fields[0].Size = 513; }, 10000, "Name", ""},
      {"wide 257", [](auto& d) { d.Fields[0].Size = 257, d.Fields[0].SubType = fstWideChar; }, 10000, "Name",
       ""},
      {"bytes 513", [](auto& d) { d.Fields.push_back(Field(5, "Raw", ftBytes, 513)); }, 10000, "Raw", ""},
      {"default", [](auto& d) { d.Fields[1].DefaultValue = "ten"; }, 10006, "Count", ""},
      {"minimum", [](auto& d) { d.Fields[1].MinValue = "12a"; }, 10006, "Count", ""},
      {"maximum", [](auto& d) { d.Fields[2].MaxValue = "x"; }, 10006, "Notes", ""},
      {"compressed integer", [](auto& d) { d.Fields[1].Compression = 1; }, 10000, "Count", ""},
      {"compression 10", [](auto& d) { d.Fields[2].Compression = 10; }, 10000, "Notes", ""},
      {"computed", [](auto& d) { d.Fields[1].Computed = true; }, 10000, "Count", ""},
      {"record size",
       [](auto& d) {
         // 128 strings of 512 characters take 514 bytes each, 65792 in all, which is more than a
         // 16-bit size can hold. With 132 fields the definition stays well under the field count
         // limit.
         for (int i = 5; i <= 132; ++i) d.Fields.push_back(Field(i, "S" + std::to_string(i), ftString, 512));
       },
       9477, "", ""},
      {"index name", [](auto& d) { d.Indexes[1].SetName(" 9lives"); }, 10022, "", "9lives"},
      {"empty index name", [](auto& d) { d.Indexes[1].SetName(""); }, 10022, "", ""},
      {"index twin",
       [](auto& d) {
         // The count has to include slot 2 for the twin to be looked at. "BYCOUNT " equals
         // "ByCount" once trimmed and compared without regard to case.
         d.SecondaryCount = 2;
         d.Indexes[2] = Index("BYCOUNT ", {4});
       },
       10027, "", "BYCOUNT"},
      {"unknown key field", [](auto& d) { d.Indexes[1] = Index("ByCount", {9}); }, 10023, "9", "ByCount"},
      {"key gap",
       [](auto& d) {
         // A zero ends the list of key fields, so a number after it is a gap. The gap is reported,
         // not field 3, although that one is a BLOB and could not be a key field either.
         d.Indexes[1] = Index("ByCount", {1, 0, 3});
       },
       10023, "0", "ByCount"},
      {"primary gap",
       [](auto& d) {
         // The primary index has no name of its own, so the message calls it "Primary".
         d.Indexes[0] = Index("", {1, 0, 2}, true);
       },
       10023, "0", "Primary"},
      {"BLOB key", [](auto& d) { d.Indexes[1] = Index("ByCount", {3}); }, 12292, "Notes", "ByCount"},
      {"no key field", [](auto& d) { d.Indexes[1] = Index("ByCount", {}); }, 10026, "", "ByCount"},
      {"three keys a page",
       [](auto& d) {
         d.IndexPageSize = 1024;
         d.Fields[0].Size = 336;  // 1 + 337 bytes
       },
       10026, "", "Primary"},
      {"key buffer",
       [](auto& d) {
         // On this largest page three keys of 4108 bytes take 12324 and would fit, so the fault
         // here comes from the length of the key itself and not from the page.
         d.IndexPageSize = 16384;
         d.Fields.push_back(Field(5, "A", ftString, 512));
         d.Fields.push_back(Field(6, "B", ftString, 504));
         d.Indexes[1] = Index("Long", {5, 5, 5, 5, 5, 5, 5, 6});  // 7 x 514 + 506, then 4 RecordID bytes
       },
       10026, "", "Long"},
      {"text of a date",
       [](auto& d) {
         // Field 4 is a date, which cannot be indexed as text; the error is the one a BLOB gives
         // in an ordinary key.
         d.Indexes[31] = Index("", {1, 4});
       },
       12292, "Due", "Sys Text"},
      {"text gap",
       [](auto& d) {
         // A leading zero with a number after it counts as a gap as well, not as an empty list.
         d.Indexes[31] = Index("", {0, 1});
       },
       10023, "0", "Sys Text"},
      {"text unknown", [](auto& d) { d.Indexes[31] = Index("", {8}); }, 10023, "8", "Sys Text"},
  };
  {
    TTableDefinition good = GoodDefinition();
    // Were the starting definition itself invalid, the codes below would prove nothing, so the
    // test stops here in that case.
    ASSERT_EQ(Raised([&] { ValidateTableDefinition(good, false, Names); }).Code, 0);
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // A new copy for each case, because validation changes the definition it is given.
    TTableDefinition d = GoodDefinition();
    c.Spoil(d);
    const TRaised raised = Raised([&] { ValidateTableDefinition(d, false, Names); });
    EXPECT_EQ(raised.Code, c.Code);
    EXPECT_EQ(raised.Names.FieldName, c.Field);
    EXPECT_EQ(raised.Names.IndexName, c.Index);
    EXPECT_EQ(raised.Names.TableName, "T");
    EXPECT_EQ(raised.Names.DatabaseName, "DB");
  }
  // Takes one fault through to the finished text, where the field name must appear without its
  // surrounding blanks.
  const TRaised text = Raised([] {
    TTableDefinition d = GoodDefinition();
    d.Fields[1].Name = " recordid ";
    ValidateTableDefinition(d, false, Names);
  });
  EXPECT_EQ(EngineErrorText(text.Code, text.Names),
            "Invalid or duplicate field name 'recordid' specified for the table 'T'");
}

TEST(DefinitionsTest, ValidationCompletesFieldsAndKeys) {
  TTableDefinition d = GoodDefinition();
  d.Fields[0].Name = "  Name  ";
  // An integer has neither a size nor decimals; validation must clear both instead of refusing
  // them.
  d.Fields[1].Size = 10;
  d.Fields[1].Decimals = 3;
  d.Fields.push_back(Field(5, "Amount", ftBcd));
  d.Fields[4].Decimals = 2;
  // Ten characters over the limit: the name is cut to 60 and not refused.
  d.Fields.push_back(Field(6, std::string(70, 'L'), ftBoolean));
  // With no primary index given, validation makes a unique one on RecordID, whose key is 1 + 4 = 5
  // bytes.
  d.Indexes[0] = {};
  d.SecondaryCount = 2;
  d.Indexes[2] = Index(" ByNameDesc ", {1}, true);
  // Uniqueness makes no sense for a text index, so the flag must be gone after validation.
  d.Indexes[31].SetFlag(index_desc_offset::Unique, 1);
  d.Encrypted = true;
  d.Password = " secret ";
  d.LocaleID = 1033;
  ValidateTableDefinition(d, false, Names);

  EXPECT_EQ(d.Fields[0].Name, "Name");
  EXPECT_EQ(d.Fields[5].Name, std::string(60, 'L'));
  EXPECT_EQ(d.Fields[1].Size, 0);
  EXPECT_EQ(d.Fields[1].Decimals, 0);
  EXPECT_EQ(d.Fields[4].PhysicalDecimals, 2);
  // Offsets from 25, each field its stored size + 1.
  const std::vector<uint16_t> offsets = {25, 47, 52, 61, 66, 101};
  // The string takes 21 + 1 bytes, so 25 leads to 47; the integer 4 + 1 gives 52, the memo 8 + 1
  // gives 61, the date 4 + 1 gives 66 and the BCD 34 + 1 gives 101.
  for (size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(d.Fields[i].RecordOffset, offsets[i]) << i;

  EXPECT_EQ(d.Indexes[0].GetFieldNumber(0), RecordIDKeyField);
  EXPECT_EQ(d.Indexes[0].GetFieldCount(), 1);
  EXPECT_EQ(d.Indexes[0].GetKeySize(), 5);
  EXPECT_TRUE(d.Indexes[0].GetUnique());
  EXPECT_EQ(d.Indexes[1].GetKeySize(), 9);  // 4 + 1 + the RecordID suffix
  // The index is unique, so no RecordID suffix is added: 1 + 21 = 22.
  EXPECT_EQ(d.Indexes[2].GetKeySize(), 22);
  EXPECT_EQ(d.Indexes[2].GetName(), "ByNameDesc");
  const TIndexDescriptor& text = d.Indexes[31];
  EXPECT_EQ(text.GetName(), "Sys Text");
  // Fixed for the text index and not summed from its fields, a string and a memo.
  EXPECT_EQ(text.GetKeySize(), 68);
  EXPECT_EQ(text.GetCompression(), icFull);
  EXPECT_TRUE(text.GetNoCounts());
  EXPECT_FALSE(text.GetUnique());
  EXPECT_EQ(text.GetFieldCount(), 2);

  // A primary given a name and no uniqueness is made the unnamed unique index.
  TTableDefinition named = GoodDefinition();
  named.Indexes[0] = Index("Mine", {2}, false);
  ValidateTableDefinition(named, false, Names);
  EXPECT_EQ(named.Indexes[0].GetName(), "");
  // 1 + 4 for the integer. The same key in the non-unique ByCount takes 9, so the suffix is
  // missing here because the primary is unique.
  EXPECT_EQ(named.Indexes[0].GetKeySize(), 5);

  // The largest key three of which fit a 1024-byte page.
  TTableDefinition limit = GoodDefinition();
  limit.IndexPageSize = 1024;
  limit.Fields[0].Size = 335;
  ValidateTableDefinition(limit, false, Names);
  // 1 + 336 bytes. One character more gives 338 and is refused in the "three keys a page" case.
  EXPECT_EQ(limit.Indexes[0].GetKeySize(), 337);

  // A cursor's own field list takes computed fields without room in the record.
  std::vector<TFieldDesc> fields = {Field(1, "A", ftInteger), Field(2, "B", ftInteger),
                                    Field(3, "C", ftInteger)};
  // The first integer ends at 25 + 5 = 30, and the third starts right there, since the computed
  // one between them takes no bytes. In a table definition the same flag raises 10000.
  fields[1].Computed = true;
  ValidateFieldDefinitions(true, true, fields, Names);
  EXPECT_EQ(fields[2].RecordOffset, 30);
}

TEST(DefinitionsTest, PageSizeFollowsTheLargestKey) {
  // Puts one key in slot 1 and leaves the primary slot empty, so the page size depends on that key
  // alone.
  const auto pageFor = [](uint16_t stringSize, bool unique) {
    std::vector<TFieldDesc> fields = {Field(1, "S", ftString, stringSize)};
    TIndexSlots slots{};
    slots[1] = Index("X", {1}, unique);
    return IndexPageSizeForKeys(fields, slots, 1);
  };
  // The steps lie at 256 and 512 bytes: a key of exactly 256 still gets 4096, one of 257 gets
  // 8192, and one of 513 gets 16384.
  EXPECT_EQ(pageFor(254, true), 4096u);   // 1 + 255
  EXPECT_EQ(pageFor(255, true), 8192u);   // 257
  EXPECT_EQ(pageFor(250, false), 4096u);  // 1 + 251 + the RecordID suffix
  EXPECT_EQ(pageFor(510, true), 8192u);   // 512
  EXPECT_EQ(pageFor(511, true), 16384u);  // 513
}

TEST(DefinitionsTest, AlterComparisonsLookAtWhatTheStoredFormDependsOn) {
  TFieldDesc a = Field(1, "Name", ftString, 20);
  // The comparison looks at the physical size, which the plain builder leaves unset.
  SetFieldPhysicalSize(a);
  a.DefaultValue = "abc";
  TFieldDesc b = a;
  b.Name = "Other";
  b.Description = "changed";
  // Defaults are compared without regard to case, so "ABC" equals "abc", while "abd" in the list
  // below counts as a change.
  b.DefaultValue = "ABC";
  EXPECT_FALSE(FieldDefsDiffer(a, b));
  const std::vector<std::function<void(TFieldDesc&)>> changes = {
      [](auto& f) { f.FieldNumber = 2; },   [](auto& f) { f.FieldType = ftBytes; },
      [](auto& f) { f.PhysicalSize = 22; }, [](auto& f) { f.PhysicalDecimals = 1; },
      [](auto& f) { f.Required = true; },   [](auto& f) { f.CharCase = CharCaseUpper; },
      [](auto& f) { f.Compression = 1; },   [](auto& f) { f.MinValue = "a"; },
      [](auto& f) { f.MaxValue = "z"; },    [](auto& f) { f.DefaultValue = "abd"; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    // Starts from the unchanged field each time, so that every change has to be noticed by itself.
    TFieldDesc c = a;
    changes[i](c);
    EXPECT_TRUE(FieldDefsDiffer(a, c)) << i;
  }
  TFieldDesc plain = Field(2, "N", ftInteger), autoInc = plain;
  autoInc.SubType = fstAutoInc;
  // The comparison is not symmetric: going from a plain integer to an autoincrement one is a
  // difference, going back is not. Callers must keep the order of the arguments.
  EXPECT_TRUE(FieldDefsDiffer(plain, autoInc));
  EXPECT_FALSE(FieldDefsDiffer(autoInc, plain));

  const std::vector<TFieldDesc> fields = {a, plain};
  TIndexDescriptor index = Index("I", {1, 2});
  // Set by hand, because nothing here runs the validation that would work it out.
  index.SetKeySize(30);
  TIndexDescriptor same = index;
  // Turning the direction of the whole index leaves the definitions equal; turning that of a
  // single key field, as below for the second one, does not.
  same.SetFlag(index_desc_offset::Descending, 1);
  EXPECT_FALSE(IndexDefsDiffer(index, same, fields, fields, Names));
  TIndexDescriptor flipped = index;
  flipped.SetFlag(index_desc_offset::FieldDescending + 1, 1);
  EXPECT_TRUE(IndexDefsDiffer(index, flipped, fields, fields, Names));
  std::vector<TFieldDesc> resized = fields;
  // The two index descriptors are identical here. The difference comes from the field lists, as a
  // key over another field type is stored differently.
  resized[1].FieldType = ftLargeInt;
  EXPECT_TRUE(IndexDefsDiffer(index, index, fields, resized, Names));
  const std::vector<TFieldDesc> missing = {a};
  // Key field 2 has no entry in the second list, which raises an error instead of counting as a
  // difference.
  EXPECT_EQ(Raised([&] { IndexDefsDiffer(index, index, fields, missing, Names); }).Code, DEZIVA_OUTOFRANGE);
}

TEST(DefinitionsTest, RenumberingMapsKeyFieldsToTheFieldsNewPositions) {
  // After an alter dropped a field: numbers 4, 9, 2 stand at positions 1, 2, 3.
  std::vector<TFieldDesc> fields = {Field(4, "Name", ftString, 20), Field(9, "Count", ftInteger),
                                    Field(2, "Notes", ftBlob, 0, fstMemo)};
  TIndexSlots indexes{};
  indexes[0] = Index("", {9}, true);
  indexes[1] = Index("Mixed", {2, RecordIDKeyField, 4, RecordHashKeyField});
  indexes[2] = Index("Stale", {7, 9});  // 7 names no field and stays
  indexes[3] = Index("Unused", {4});    // beyond the secondary count: left alone
  indexes[FullTextIndexSlot] = Index("", {4, 2});
  // The mapping is 4 to 1, 9 to 2 and 2 to 3. Since 2 is both an old number and a new position,
  // each key field must be mapped once from the old numbers; mapping 9 twice would end at 3.
  RenumberDefinitions(fields, indexes, 2);
  // Collects the key fields up to the first zero, which ends the list.
  const auto numbers = [](const TIndexDescriptor& index) {
    std::vector<uint16_t> result;
    for (int i = 0; i < MaxIndexFields && index.GetFieldNumber(i) != 0; ++i)
      result.push_back(index.GetFieldNumber(i));
    return result;
  };
  EXPECT_EQ(numbers(indexes[0]), (std::vector<uint16_t>{2}));
  // The RecordID and RecordHash key fields are not numbers from the field list and pass through
  // unchanged, in their places.
  EXPECT_EQ(numbers(indexes[1]), (std::vector<uint16_t>{3, RecordIDKeyField, 1, RecordHashKeyField}));
  EXPECT_EQ(numbers(indexes[2]), (std::vector<uint16_t>{7, 2}));
  EXPECT_EQ(numbers(indexes[3]), (std::vector<uint16_t>{4}));
  EXPECT_EQ(numbers(indexes[FullTextIndexSlot]), (std::vector<uint16_t>{1, 3}));
  for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].FieldNumber, int32_t(i + 1));
}
