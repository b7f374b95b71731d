// A copy of the current record on both sides: the copy's values are its own, BLOBs included, so
// that it can be changed and appended while the source record stays as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "tests/support/cursor_sides.h"

using namespace deziva;

namespace {

// Runs each test once per side. The helpers share the one open cursor with the test, so a helper
// that moves it also moves the test's position.
class CloneSidesTest : public tvtest::TCursorSidesTest {
 protected:
  void SetUp() override {
    tvtest::TTableSpec spec;
    spec.Fields = {{"Name", ftString, 20}, {"Notes", ftBlob, 0, fstMemo}, {"Other", ftBlob, 0, fstMemo}};
    Sides.CreateTable("Flats", spec);
    Flats = Sides.OpenCursor("Flats");
  }

  int32_t Field(const std::string& name) { return Flats->FieldDefByName(name).FieldNumber; }
  // Leaves the BLOB open in the record buffer, so the value is still there when AppendRecord runs;
  // the tests call FreeAllBlobs after that.
  void Write(std::vector<uint8_t>& record, const std::string& field, const std::string& value) {
    Flats->OpenBlob(Field(field), record, true, false, false, BlobModeReadWrite);
    Flats->PutBlob(Field(field), record, false,
                   std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size()), 0);
  }
  // OpenBlob returns the length, which sizes the string before GetBlob fills it. The BLOB is freed
  // again here, so reading leaves nothing open for the field.
  std::string Read(std::vector<uint8_t>& record, const std::string& field) {
    const uint32_t size = Flats->OpenBlob(Field(field), record, true, false, false, BlobModeRead);
    std::string value(size, '\0');
    Flats->GetBlob(Field(field), record, false, std::span(reinterpret_cast<uint8_t*>(value.data()), size), 0);
    Flats->FreeBlob(Field(field), record);
    return value;
  }
  // "name: notes / other" of each record.
  std::vector<std::string> Rows() {
    // Works in a buffer of its own but walks the shared cursor to its end, so a caller must
    // position again before it relies on a current record.
    std::vector<std::string> rows;
    std::vector<uint8_t> record(Flats->RecordSize(), 0);
    Flats->SetToBegin();
    while (Flats->GetNextRecord(record) == 0)
      rows.push_back(tvtest::GetString(*Flats, record, "Name").value_or("-") + ": " + Read(record, "Notes") +
                     " / " + Read(record, "Other"));
    return rows;
  }

  std::unique_ptr<TDataCursor> Flats;
};

INSTANTIATE_TEST_SUITE_P(Sides, CloneSidesTest, tvtest::BothSides, tvtest::SideName);

}  // namespace

TEST_P(CloneSidesTest, ACopyWithMemosIsAppendedWithValuesOfItsOwn) {
  std::vector<uint8_t> record(Flats->RecordSize(), 0);
  Flats->InitRecord(record);
  tvtest::PutString(*Flats, record, "Name", "First");
  Write(record, "Notes", "boiler serviced");
  Write(record, "Other", std::string(3000, 'o'));
  Flats->AppendRecord(record);
  Flats->FreeAllBlobs(true);

  Flats->SetToBegin();
  ASSERT_EQ(Flats->GetNextRecord(record), 0);
  std::vector<uint8_t> copy(Flats->RecordSize(), 0);
  // Needs a current record, which the GetNextRecord above provides.
  ASSERT_EQ(Flats->CloneCurrentRecord(copy), 0);
  // Other requests in between leave the copy's values where they are.
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Read(copy, "Notes"), "boiler serviced");
  tvtest::PutString(*Flats, copy, "Name", "Copy");
  // Notes shrinks from 15 bytes to 10, so the old value is cut to length 0 before the new text is
  // written at offset 0.
  Flats->TruncateBlob(Field("Notes"), copy, false, 0);
  Write(copy, "Notes", "new tenant");
  Flats->AppendRecord(copy);
  Flats->FreeAllBlobs(true);
  // First keeps its old Notes although the copy's were rewritten, and the copy's untouched Other
  // arrives with its full 3000 bytes.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"First: boiler serviced / " + std::string(3000, 'o'),
                                              "Copy: new tenant / " + std::string(3000, 'o')}));

  // Past the last record nothing is current, so the clone is refused, and the refusal must not
  // leave a BLOB open.
  Flats->SetToEnd();
  std::vector<uint8_t> none(Flats->RecordSize(), 0);
  EXPECT_EQ(Flats->CloneCurrentRecord(none), DEZIVA_NOCURRREC);
  EXPECT_EQ(Flats->OpenBlobCount(), 0u);
}
