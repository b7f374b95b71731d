// The BLOB stream of engine datasets: writing in place, reads at and past the end, positions,
// streams that share one open BLOB during an edit, and the states that refuse writing.
#include "dbaccess/blob_stream.h"

#include <gtest/gtest.h>

#include "tests/dbaccess/dataset_fixture.h"

namespace tvtest {
namespace {

using tvds::TBlobStreamMode;
using tvds::TSeekOrigin;

// Tests BLOB streams over a charges table, once for each database place. SetUp stores a long note
// in the first row and opens the table there, and the tests then create streams on the Notes field
// in read, write and read-write mode. Writing streams sit in inner blocks so that they are
// destroyed before Post or Cancel ends the edit. Checks then read the field or a fresh stream to
// see what was kept, and two tests also confirm that no BLOB stays open on the cursor.
class BlobStreamTest : public TDataSetTest {
 protected:
  void SetUp() override {
    TDataSetTest::SetUp();
    std::vector<TChargeRow> rows = TenCharges();
    // 10000 + 3 characters give the 10003 that the size checks below rely on, and the distinct
    // ending shows where a read stopped.
    rows[0].Notes = std::string(10000, 'x') + "end";
    CreateCharges(rows);
    Table = NewTable();
    Table->Open();
  }
  tvds::TField& Notes() { return Table->FieldByName("Notes"); }
  std::string ReadAll(TBlobStreamMode mode = TBlobStreamMode::bmRead) {
    auto stream = Table->CreateBlobStream(Notes(), mode);
    return stream->ReadAllText();
  }
  std::unique_ptr<TTestTable> Table;
};

TEST_P(BlobStreamTest, AWriteStreamReplacesALongValueWithExactlyWhatItWrote) {
  Table->Edit();
  {
    // Write mode starts from an empty value, so the three characters written are the whole result
    // and nothing of the old 10003 remains.
    auto stream = Table->CreateBlobStream(Notes(), TBlobStreamMode::bmWrite);
    stream->WriteText("new");
  }
  EXPECT_TRUE(Notes().Modified());
  Table->Post();
  EXPECT_FALSE(Notes().Modified());
  EXPECT_EQ(Notes().AsString(), "new");
  // Leaving the row and returning shows that the text was stored and did not just linger in the
  // current record.
  Table->Next();
  Table->Prior();
  EXPECT_EQ(Notes().AsString(), "new");
  EXPECT_EQ(Table->Cursor().OpenBlobCount(), 0u);
}

TEST_P(BlobStreamTest, ReadsStopAtTheEndAndSeeksRefuseNegativePositions) {
  auto stream = Table->CreateBlobStream(Notes(), TBlobStreamMode::bmRead);
  EXPECT_EQ(stream->Seek(0, TSeekOrigin::soEnd), 10003);
  EXPECT_EQ(stream->Size(), 10003);
  char buffer[10];
  EXPECT_EQ(stream->Seek(-2, TSeekOrigin::soEnd), 10001);
  // Only two bytes remain from 10001, so Read returns 2 although 10 were asked for; the next call
  // returns 0 without an error.
  EXPECT_EQ(stream->Read(buffer, 10), 2);
  EXPECT_EQ(std::string(buffer, 2), "nd");
  EXPECT_EQ(stream->Read(buffer, 10), 0);
  // One byte further back than the value is long: 10003 - 10004 = -1.
  EXPECT_THROW(stream->Seek(-10004, TSeekOrigin::soEnd), tvds::EStreamError);
  EXPECT_THROW(stream->Seek(-1, TSeekOrigin::soBeginning), tvds::EStreamError);
  EXPECT_EQ(stream->Position(), 10003) << "a refused seek keeps the position";
  EXPECT_EQ(stream->Seek(20000, TSeekOrigin::soBeginning), 20000) << "past the end is fine";
  EXPECT_EQ(stream->Read(buffer, 10), 0);
}

TEST_P(BlobStreamTest, StreamsOfOneEditShareTheOpenBlobAndCancelKeepsTheStoredValue) {
  Table->Edit();
  {
    // Read-write mode keeps the old content and starts at its beginning, so "ABC" replaces the
    // first three characters only.
    auto first = Table->CreateBlobStream(Notes(), TBlobStreamMode::bmReadWrite);
    first->WriteText("ABC");
  }
  EXPECT_EQ(ReadAll().substr(0, 4), "ABCx") << "the second stream sees the first one's write";
  {
    auto grow = Table->CreateBlobStream(Notes(), TBlobStreamMode::bmReadWrite);
    // Cuts the value to "ABCxx"; the seek to the new end then makes the next write append.
    grow->SetSize(5);
    grow->Seek(0, TSeekOrigin::soEnd);
    grow->WriteText("!");
  }
  EXPECT_EQ(ReadAll(), "ABCxx!");
  // Both streams wrote to the BLOB of this edit, so cancelling drops their changes together and
  // the stored length returns.
  Table->Cancel();
  EXPECT_EQ(Notes().AsString().size(), 10003u);
  EXPECT_EQ(Table->Cursor().OpenBlobCount(), 0u);

  Table->Edit();
  {
    auto extend = Table->CreateBlobStream(Notes(), TBlobStreamMode::bmWrite);
    extend->SetSize(3);  // growing writes zero bytes
  }
  EXPECT_EQ(ReadAll(), std::string(3, '\0'));
  Table->Post();
  EXPECT_EQ(Notes().AsString(), std::string(3, '\0'));
}

TEST_P(BlobStreamTest, WritingNeedsAnEditAndAWritableField) {
  EXPECT_EQ(DbErrorOf([&] { Table->CreateBlobStream(Notes(), TBlobStreamMode::bmWrite); }),
            "Table is not in edit or insert mode");
  int changes = 0;
  // The handler refers to a local counter while the field belongs to the fixture's table, so it is
  // detached again before the test ends.
  Notes().OnChange = [&](tvds::TField&) { ++changes; };
  EXPECT_EQ(ReadAll().size(), 10003u);
  EXPECT_FALSE(Notes().Modified());
  EXPECT_EQ(changes, 0) << "a read stream raises no field change";
  Table->Edit();
  {
    auto stream = Table->CreateBlobStream(Notes(), TBlobStreamMode::bmWrite);
    stream->WriteText("a");
  }
  EXPECT_EQ(changes, 1);
  Table->Cancel();
  Notes().OnChange = nullptr;
  // Set before Edit, which still succeeds; the refusal therefore comes from the field and not from
  // the dataset's state.
  Notes().SetReadOnly(true);
  Table->Edit();
  EXPECT_EQ(DbErrorOf([&] { Table->CreateBlobStream(Notes(), TBlobStreamMode::bmWrite); }),
            "Field 'Notes' cannot be modified");
  Table->Cancel();
}

TEST_P(BlobStreamTest, AnEmptyBlobReadsAsNullAndGivesNoData) {
  Table->Next();  // row 2 has no notes
  EXPECT_TRUE(Notes().IsNull());
  std::vector<uint8_t> data{1, 2};
  // With no data the call returns 0 and leaves the caller's buffer as it was, so the return value
  // must be checked before the buffer is used.
  EXPECT_EQ(Table->GetBlobFieldData(Notes().FieldNo(), data), 0);
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2}));
  Table->Prior();
  // With data the buffer is resized to fit, here from 2 bytes to 10003.
  EXPECT_EQ(Table->GetBlobFieldData(Notes().FieldNo(), data), 10003);
  EXPECT_EQ(data.size(), 10003u);
  EXPECT_EQ(data.back(), 'd');
}

INSTANTIATE_TEST_SUITE_P(Places, BlobStreamTest,
                         testing::Values(TDatabasePlace::kLocal, TDatabasePlace::kRemote), PlaceName);

}  // namespace
}  // namespace tvtest
