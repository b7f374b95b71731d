// What only a remote cursor has: the requests it sends (read-ahead and its counts), the resend
// after a dropped connection, the server's call-backs, record blocks, and answers from a damaged
// or lying server, which must be refused with the engine's error and never crash.
#include "engine/cursor/remote_cursor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/data_file.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/remote_frame.h"
#include "engine/storage/request_codes.h"
#include "tests/support/cursor_sides.h"
#include "tests/support/error_of.h"

using namespace deziva;
using tvtest::ErrorOf;
using tvtest::TLoopbackServer;
using tvtest::TServerRequest;
using TAction = TLoopbackServer::TAction;
using TConnection = TLoopbackServer::TConnection;

namespace {

// Fixture with a remote cursor on a table of five names, added out of order so that ByName order
// (Anna, Bert, Carl, Dora, Emil) differs from the physical one and a read through the wrong order
// shows. The loopback server keeps a list of its requests, so a test can count them, and takes a
// script that can replace its answers.
class RemoteCursorTest : public testing::Test {
 protected:
  void SetUp() override {
    tvtest::TTableSpec spec;
    spec.Fields = {{"Name", ftString, 20}, {"Amount", ftInteger}};
    spec.Secondary = {{"ByName", {"Name"}, true}};
    Sides.CreateTable("People", spec);
    Cursor = Sides.OpenCursor("People");
    for (const char* name : {"Dora", "Anna", "Emil", "Carl", "Bert"}) Add(name);
    Cursor->SetIndexName("ByName");
  }
  TLoopbackServer& Server() { return Sides.Server(); }
  TRemoteCursor& Remote() { return *Cursor->Remote(); }

  void Add(const std::string& name) {
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    tvtest::PutString(*Cursor, record, "Name", name);
    Cursor->AppendRecord(record);
  }
  std::string Name(std::span<const uint8_t> record) {
    return tvtest::GetString(*Cursor, record, "Name").value_or("-");
  }
  // Answers the name read or, when there is none, the result code as text, so one string
  // comparison covers both a record and an end of file.
  std::string Next() {
    std::vector<uint8_t> record(Cursor->RecordSize(), 0);
    const int32_t result = Cursor->GetNextRecord(record);
    return result == 0 ? Name(record) : std::to_string(result);
  }
  std::vector<std::string> Names(const TRecordBlock& block) {
    std::vector<std::string> names;
    // Goes by Count and not by the size of Records: a block can hold the image of a failed record
    // while its Count is 0, as the duplicate in the record block test shows.
    for (uint32_t i = 0; i < block.Count; ++i)
      names.push_back(Name(std::span(block.Records).subspan(i * Cursor->RecordSize(), Cursor->RecordSize())));
    return names;
  }
  std::vector<uint8_t> BookmarkOf(const TRecordBlock& block, uint32_t i) {
    const size_t size = Cursor->BookmarkSize();
    return {block.Bookmarks.begin() + std::ptrdiff_t(i * size),
            block.Bookmarks.begin() + std::ptrdiff_t((i + 1) * size)};
  }
  // Runs `script` on the first request of `code` only.
  void OnFirst(uint16_t code, std::function<TAction(TConnection&, const TServerRequest&)> script) {
    // The flag is shared because the script is copied when it is handed over, and a flag held by
    // value would be a separate one in each copy. It is tested after the code matches, so other
    // requests do not use it up, and a resend of the same request gets the normal answer.
    auto done = std::make_shared<std::atomic<bool>>(false);
    Server().SetScript([=](TConnection& connection, const TServerRequest& request) {
      if (request.Code != code || done->exchange(true)) return TAction::Normal;
      return script(connection, request);
    });
  }

  // Sides must stay declared before Cursor. Members are destroyed in reverse order, so the cursor
  // is freed while its session and the server it talks to still exist.
  tvtest::TCursorSides Sides{tvtest::TCursorSide::Remote};
  std::unique_ptr<TDataCursor> Cursor;
};

// A well-formed state block with a key of `keySize` bytes.
void AddState(TFrameBuilder& frame, size_t keySize) {
  for (uint32_t value : {1u, 1u, 5u, 5u, 0u}) frame.AddU32(value);
  frame.AddU64(0);
  frame.AddU32(5);
  // The key is the one part whose length the caller picks, so a test can ask for an oversized key
  // and leave the rest of the block well-formed.
  frame.AddParam(std::vector<uint8_t>(keySize, 0));
  frame.AddBool(false);
  frame.AddBool(false);
}

}  // namespace

TEST_F(RemoteCursorTest, ReadAheadServesRecordsUntilAnotherRequestEndsIt) {
  Cursor->RemoteReadSize = 10;
  Cursor->SetToBegin();
  // Counts are compared with a value taken here, since opening the cursor and filling the table in
  // SetUp already sent requests of their own.
  const size_t before = Server().CountOf(REQUEST_GETNEXTRECORD);
  EXPECT_EQ(Next(), "Anna");
  EXPECT_EQ(Next(), "Bert");
  EXPECT_EQ(Server().CountOf(REQUEST_GETNEXTRECORD), before + 1);
  // Semaphores and flushes keep the read-ahead.
  EXPECT_TRUE(Cursor->LockSemaphore(2));
  EXPECT_TRUE(Cursor->UnlockSemaphore(2));
  Cursor->FlushBuffers();
  EXPECT_EQ(Next(), "Carl");
  EXPECT_EQ(Server().CountOf(REQUEST_GETNEXTRECORD), before + 1);
  // Reading the current record ends it: the next record comes with a new request, from the
  // position the client reached.
  std::vector<uint8_t> record(Cursor->RecordSize(), 0);
  // By now the server has been read up to its last record, while the client stands on Carl. Dora
  // as the next name proves that the client's position, not the server's, decides where reading
  // resumes.
  ASSERT_EQ(Cursor->GetCurrentRecord(record, false), 0);
  EXPECT_EQ(Name(record), "Carl");
  EXPECT_EQ(Next(), "Dora");
  EXPECT_EQ(Server().CountOf(REQUEST_GETNEXTRECORD), before + 2);
  // Another direction is another request.
  const size_t prior = Server().CountOf(REQUEST_GETPRIORRECORD);
  std::vector<uint8_t> back(Cursor->RecordSize(), 0);
  ASSERT_EQ(Cursor->GetPriorRecord(back), 0);
  EXPECT_EQ(Name(back), "Carl");
  EXPECT_EQ(Server().CountOf(REQUEST_GETPRIORRECORD), prior + 1);
  // Each request asked for RemoteReadSize records.
  const std::vector<TServerRequest> requests = Server().Requests();
  EXPECT_EQ(requests.back().Code, REQUEST_GETPRIORRECORD);
  EXPECT_EQ(requests.back().Int(4), 10u);
}

TEST_F(RemoteCursorTest, AReadSizeOfOneAsksForEveryRecord) {
  Cursor->RemoteReadSize = 1;
  Cursor->SetToBegin();
  const size_t before = Server().CountOf(REQUEST_GETNEXTRECORD);
  for (const char* name : {"Anna", "Bert", "Carl", "Dora", "Emil"}) EXPECT_EQ(Next(), name);
  EXPECT_EQ(Next(), std::to_string(DEZIVA_EOF));
  // Five requests for the five names and a sixth for the end: with one record asked for at a time,
  // no answer can tell in advance that nothing follows.
  EXPECT_EQ(Server().CountOf(REQUEST_GETNEXTRECORD), before + 6);
}

TEST_F(RemoteCursorTest, RequestsCarryTheHandleAndThePositionInOrder) {
  Cursor->SetToBegin();
  EXPECT_EQ(Next(), "Anna");
  std::vector<uint8_t> record(Cursor->RecordSize(), 0);
  Cursor->GetCurrentRecord(record, false);
  // Copied before GetBookmark is called, so the comparison further down holds whatever that call
  // does to the server's list of requests.
  const TServerRequest request = Server().Requests().back();
  ASSERT_EQ(request.Code, REQUEST_GETCURRECORD);
  ASSERT_EQ(request.Params.size(), 6u);
  EXPECT_EQ(request.Int(0), Remote().ServerHandle);
  std::vector<uint8_t> bookmark(Cursor->BookmarkSize(), 0);
  Cursor->GetBookmark(bookmark);
  // The position travels with the request as the key of the current record plus the two flags for
  // beginning and end. This is what lets a new connection, which knows nothing of earlier reads,
  // answer correctly.
  EXPECT_EQ(request.Params[1], bookmark);
  EXPECT_EQ(request.Params[1].size(), Cursor->KeySize());
  EXPECT_EQ(request.Int(2), 0u);  // at beginning
  EXPECT_EQ(request.Int(3), 0u);  // at end
  EXPECT_EQ(request.Params[4].size(), Cursor->RecordSize());
  EXPECT_EQ(request.Int(5), 0u);  // lock
}

TEST_F(RemoteCursorTest, AReadLostWithItsConnectionIsSentOnceMore) {
  Cursor->SetToBegin();
  OnFirst(REQUEST_GETNEXTRECORD, [](TConnection& connection, const TServerRequest&) {
    connection.Close();
    return TAction::Handled;
  });
  const int connections = Server().Connections();
  EXPECT_EQ(Next(), "Anna");
  // One more connection shows that the lost read was sent again over a new one. Repeating it does
  // no harm, as a read changes no data and brings its own position.
  EXPECT_EQ(Server().Connections(), connections + 1);
  // Lost twice: the error passes on.
  Server().SetScript([](TConnection& connection, const TServerRequest& request) {
    // Unlike OnFirst, this script closes the connection on each matching request, so the one
    // resend is lost as well and the caller gets the error.
    if (request.Code != REQUEST_GETNEXTRECORD) return TAction::Normal;
    connection.Close();
    return TAction::Handled;
  });
  std::string text;
  EXPECT_EQ(ErrorOf([&] { Next(); }, &text), DEZIVA_REMOTECOMMLOST);
  EXPECT_NE(text.find("has been lost"), std::string::npos) << text;
}

TEST_F(RemoteCursorTest, AnAppendLostAfterSendingIsNotSentTwice) {
  OnFirst(REQUEST_APPENDRECORD, [](TConnection& connection, const TServerRequest&) {
    connection.Close();
    return TAction::Handled;
  });
  const size_t before = Server().CountOf(REQUEST_APPENDRECORD);
  EXPECT_EQ(ErrorOf([&] { Add("Fred"); }), DEZIVA_REMOTECOMMLOST);
  // The client cannot know whether the server stored the record before the connection went, and a
  // second append could store it twice. So the request goes out once and the error is left to the
  // caller.
  EXPECT_EQ(Server().CountOf(REQUEST_APPENDRECORD), before + 1);
  // The next operation reconnects; the server never got the record.
  Cursor->SetToBegin();
  EXPECT_EQ(Cursor->GetRecordCount(), 5);
}

TEST_F(RemoteCursorTest, CallbacksOfEveryKindAreAnsweredAsTheServerExpects) {
  std::vector<int32_t> progress;
  std::vector<std::string> lines;
  Cursor->SetProgressCallback([&](int32_t percent) { progress.push_back(percent); });
  Cursor->SetSteppedProgressCallback([&](const std::string& step, int32_t percent) {
    lines.push_back(step + ":" + std::to_string(percent));
  });
  Cursor->SetLogCallback([&](const std::string& line) { lines.push_back(line); });
  const std::vector<uint8_t> image(Cursor->RecordSize(), 0);
  const struct {
    const char* Name;
    uint16_t Kind;
    std::function<void(TFrameBuilder&)> Params;
    bool Answered;
    std::vector<std::vector<uint8_t>> Answer;
  } cases[] = {
      {"callback filter without one",
       1,
       [&](TFrameBuilder& f) {
         f.AddParam(image);
         f.AddU32(3);
       },
       true,
       {{0}}},
      {"data lost without handler",
       6,
       [](TFrameBuilder& f) {
         f.AddU8(dlKeyViolation);
         f.AddText("key");
         // These two bytes are the starting values of stop and go. Without a handler the same
         // pair, 1 and 0, is expected back; the handler set further down turns an equal pair into
         // 0 and 1.
         f.AddU8(1);
         f.AddU8(0);
       },
       true,
       {{1}, {0}}},
      {"record error",
       8,
       [&](TFrameBuilder& f) {
         f.AddParam(image);
         f.AddParam(image);
         f.AddU32(4);
         f.AddU8(1);
         f.AddU8(1);
       },
       true,
       {{0}}},
      {"progress", 2, [](TFrameBuilder& f) { f.AddU32(40); }, false, {}},
      {"stepped progress",
       4,
       [](TFrameBuilder& f) {
         f.AddText("Step");
         f.AddU32(50);
       },
       false,
       {}},
      {"log", 5, [](TFrameBuilder& f) { f.AddText("a line"); }, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Shared with the script, which stays installed after this round's locals are gone. For kinds
    // that are not answered it stays empty and so matches the empty list in the table.
    auto answer = std::make_shared<std::vector<std::vector<uint8_t>>>();
    OnFirst(REQUEST_SETTOBEGIN, [&, answer](TConnection& connection, const TServerRequest&) {
      connection.Reply(DEZIVA_REMOTECALLBACK, [&](TFrameBuilder& frame) {
        frame.AddU16(c.Kind);
        c.Params(frame);
      });
      TServerRequest reply;
      // Progress and log call-backs get no answer. Waiting for one would stall both sides, since
      // the client is itself waiting for the reply to its request.
      if (c.Answered && connection.Next(reply)) {
        EXPECT_EQ(reply.Code, REQUEST_CALLBACKRESPONSE);
        *answer = reply.Params;
      }
      return TAction::Normal;  // then the request's own answer
    });
    Cursor->SetToBegin();
    EXPECT_EQ(*answer, c.Answer);
    // Shows that the request's own answer, which follows the call-back, was still read and
    // applied.
    EXPECT_TRUE(Cursor->AtBeginning());
  }
  EXPECT_EQ(progress, std::vector<int32_t>{40});
  EXPECT_EQ(lines, (std::vector<std::string>{"Step:50", "a line"}));

  // A data-lost handler decides both answers.
  Cursor->SetDataLostCallback([](TDataLossCause cause, const std::string& message, bool& stop, bool& go) {
    EXPECT_EQ(cause, dlFieldDeletion);
    EXPECT_EQ(message, "gone");
    stop = false;
    go = true;
  });
  auto answer = std::make_shared<std::vector<std::vector<uint8_t>>>();
  // REQUEST_SETTOEND is scripted and the cursor is sent to its end, so the handler is seen to work
  // for a request other than the one used in the table above.
  OnFirst(REQUEST_SETTOEND, [answer](TConnection& connection, const TServerRequest&) {
    connection.Reply(DEZIVA_REMOTECALLBACK, [](TFrameBuilder& frame) {
      frame.AddU16(6);
      frame.AddU8(dlFieldDeletion);
      frame.AddText("gone");
      frame.AddU8(1);
      frame.AddU8(0);
    });
    TServerRequest reply;
    if (connection.Next(reply)) *answer = reply.Params;
    return TAction::Normal;
  });
  Cursor->SetToEnd();
  EXPECT_EQ(*answer, (std::vector<std::vector<uint8_t>>{{0}, {1}}));
}

TEST_F(RemoteCursorTest, ACallbackOfAnUnknownKindEndsTheExchange) {
  OnFirst(REQUEST_SETTOBEGIN, [](TConnection& connection, const TServerRequest&) {
    connection.Reply(DEZIVA_REMOTECALLBACK, [](TFrameBuilder& frame) { frame.AddU16(9); });
    // Nothing is sent after the unknown call-back, so the error must come from the client's own
    // refusal of kind 9 and not from a later answer.
    return TAction::Handled;
  });
  EXPECT_EQ(ErrorOf([&] { Cursor->SetToBegin(); }), DEZIVA_REMOTECALLBACKERR);
  // The next operation reconnects and works.
  Cursor->SetToBegin();
  EXPECT_EQ(Next(), "Anna");
}

TEST_F(RemoteCursorTest, AHandlerThatRaisesClosesTheConnectionTheServerWaitsOn) {
  Cursor->SetDataLostCallback(
      [](TDataLossCause, const std::string&, bool&, bool&) { throw std::runtime_error("no"); });
  OnFirst(REQUEST_SETTOBEGIN, [](TConnection& connection, const TServerRequest&) {
    connection.Reply(DEZIVA_REMOTECALLBACK, [](TFrameBuilder& frame) {
      frame.AddU16(6);
      frame.AddU8(dlKeyViolation);
      frame.AddText("key");
      frame.AddU8(0);
      frame.AddU8(1);
    });
    TServerRequest reply;
    // Returns when the client answers or drops the connection. The result is not looked at,
    // because the checks below are made on the client's side.
    connection.Next(reply);  // the client's answer, or the end of the connection
    return TAction::Handled;
  });
  EXPECT_THROW(Cursor->SetToBegin(), std::runtime_error);
  // The server is left waiting for an answer that the handler never gave. On a connection kept
  // open, the next request would arrive in the place of that answer, so the client has to close
  // it.
  EXPECT_FALSE(Sides.Session().Remote().IsConnected());
  // The next operation reconnects and works.
  Cursor->SetToBegin();
  EXPECT_EQ(Next(), "Anna");
}

TEST_F(RemoteCursorTest, RecordBlocksReadWriteAndDeleteRecords) {
  TRecordBlock first = Remote().ReadFirstRecordBlock(3);
  EXPECT_EQ(first.Result, 0);
  EXPECT_EQ(Names(first), (std::vector<std::string>{"Anna", "Bert", "Carl"}));
  EXPECT_EQ(first.Bookmarks.size(), 3u * Cursor->BookmarkSize());
  TRecordBlock next = Remote().ReadNextRecordBlock(3);
  // A block that reaches the end carries DEZIVA_EOF together with the records it did find, here
  // two of the three asked for. Treating the result as a failure would lose Dora and Emil.
  EXPECT_EQ(next.Result, DEZIVA_EOF);
  EXPECT_EQ(Names(next), (std::vector<std::string>{"Dora", "Emil"}));
  // Blocks read from the end backwards list their records in reading order, so the last name comes
  // first. The prior block then goes on from Dora, the last one read, and gives Carl.
  EXPECT_EQ(Names(Remote().ReadLastRecordBlock(2)), (std::vector<std::string>{"Emil", "Dora"}));
  EXPECT_EQ(Names(Remote().ReadPriorRecordBlock(1)), (std::vector<std::string>{"Carl"}));
  EXPECT_EQ(Names(Remote().ReadAbsoluteRecordBlock(2, 2)), (std::vector<std::string>{"Carl", "Dora"}));

  // From a bookmark: offset 1 reads on after it, offset 0 from it; a bookmark that is gone: none.
  const std::vector<uint8_t> bert = BookmarkOf(first, 1);
  EXPECT_EQ(Names(Remote().ReadBookmarkRecordBlock(1, bert, false, 2)),
            (std::vector<std::string>{"Carl", "Dora"}));
  EXPECT_EQ(Names(Remote().ReadBookmarkRecordBlock(0, bert, true, 2)),
            (std::vector<std::string>{"Bert", "Carl"}));
  // A bookmark put together by hand that belongs to no record. The answer is an empty block with
  // DEZIVA_EOF, not an error.
  std::vector<uint8_t> missing(Cursor->BookmarkSize(), 0);
  missing[0] = 1;
  missing[1] = 'Z';
  const TRecordBlock none = Remote().ReadBookmarkRecordBlock(1, missing, false, 2);
  EXPECT_EQ(none.Count, 0u);
  EXPECT_EQ(none.Result, DEZIVA_EOF);

  // Another cursor deletes Bert: a refresh reports it gone, the others found.
  {
    std::unique_ptr<TDataCursor> other = Sides.OpenCursor("People");
    other->SetIndexName("ByName");
    std::vector<uint8_t> record(other->RecordSize(), 0);
    other->SetToBegin();
    other->GetNextRecord(record);
    other->GetNextRecord(record);
    ASSERT_EQ(Name(record), "Bert");
    other->DeleteRecord(record);
  }
  // Refreshes the block in place: the deleted record keeps its slot with status 1 and its own
  // result code, so Carl is still found at two record sizes from the start and the bookmarks still
  // match by position.
  Remote().RefreshRecordBlock(first);
  const size_t size = Cursor->RecordSize();
  EXPECT_EQ(TDataCursor::GetRecordStatus(std::span(first.Records).subspan(0, size)), 0);
  EXPECT_EQ(TDataCursor::GetRecordStatus(std::span(first.Records).subspan(size, size)), 1);
  EXPECT_EQ(TDataCursor::GetRecordResult(std::span(first.Records).subspan(size, size)),
            DEZIVA_KEYORRECDELETED);
  EXPECT_EQ(Name(std::span(first.Records).subspan(2 * size, size)), "Carl");

  // Add and update by field values; a duplicate comes back as a failed record, not an error.
  std::vector<uint8_t> record(size, 0);
  tvtest::PutString(*Cursor, record, "Name", "Fred");
  tvtest::PutInteger(*Cursor, record, "Amount", 7);
  TRecordBlock added = Remote().AddRecordBlock(record);
  EXPECT_EQ(added.Count, 1u);
  EXPECT_EQ(Name(added.Records), "Fred");
  EXPECT_EQ(tvtest::GetInteger(*Cursor, added.Records, "Amount"), 7);
  // ByName is unique, so a second Fred is refused. Count is 0, yet Records still holds the failed
  // record with status 2; code that reads the records must look at the status or at Count first.
  TRecordBlock duplicate = Remote().AddRecordBlock(record);
  EXPECT_EQ(duplicate.Count, 0u);
  EXPECT_EQ(TDataCursor::GetRecordStatus(duplicate.Records), 2);
  EXPECT_EQ(duplicate.Result, DEZIVA_KEYVIOL);
  tvtest::PutInteger(*Cursor, record, "Amount", 8);
  tvtest::PutString(*Cursor, record, "Name", "Finn");
  // The record is found by the bookmark from the add, which still holds the key for Fred, while
  // the new image already says Finn. A bookmark built from the new name would find nothing.
  TRecordBlock updated = Remote().UpdateRecordBlock(record, added.Bookmarks);
  EXPECT_EQ(updated.Count, 1u);
  EXPECT_EQ(Name(updated.Records), "Finn");

  // Delete two by their bookmarks, one of them already gone.
  TRecordBlock doomed = Remote().ReadFirstRecordBlock(2);
  ASSERT_EQ(Names(doomed), (std::vector<std::string>{"Anna", "Carl"}));
  // Bert's old bookmark becomes a third entry. Records and Count have to grow with it, because the
  // outcome for each entry is written into the record at the same position: the two live ones are
  // deleted and counted, the third reports that it was gone.
  doomed.Bookmarks.resize(3 * Cursor->BookmarkSize());
  std::copy(bert.begin(), bert.end(), doomed.Bookmarks.begin() + 2 * std::ptrdiff_t(Cursor->BookmarkSize()));
  doomed.Records.resize(3 * size);
  doomed.Count = 3;
  EXPECT_EQ(Remote().DeleteRecordBlock(doomed), 2u);
  EXPECT_EQ(TDataCursor::GetRecordResult(std::span(doomed.Records).subspan(2 * size, size)),
            DEZIVA_KEYORRECDELETED);
  EXPECT_EQ(Names(Remote().ReadFirstRecordBlock(10)), (std::vector<std::string>{"Dora", "Emil", "Finn"}));
}

TEST_F(RemoteCursorTest, RecordBlocksCarryTheirBlobValuesInline) {
  tvtest::TTableSpec spec;
  spec.Fields = {{"Name", ftString, 20}, {"Notes", ftBlob, 0, fstMemo}};
  Sides.CreateTable("Flats", spec);
  std::unique_ptr<TDataCursor> flats = Sides.OpenCursor("Flats");
  const int32_t notes = flats->FieldDefByName("Notes").FieldNumber;
  auto write = [&](std::vector<uint8_t>& record, const std::string& value) {
    flats->OpenBlob(notes, record, true, false, false, BlobModeReadWrite);
    // Cutting the BLOB to 0 first makes the new value replace the old one. Without it, putting an
    // empty value over \"boiler serviced\" would write no bytes and leave the old text.
    flats->TruncateBlob(notes, record, false, 0);
    flats->PutBlob(notes, record, false,
                   std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size()), 0);
  };
  // The value as stored, read through the cursor's current record.
  auto stored = [&] {
    std::vector<uint8_t> record(flats->RecordSize(), 0);
    EXPECT_EQ(flats->GetCurrentRecord(record, false), 0);
    // OpenBlob answers the length of the stored value, which sizes the buffer for GetBlob. The
    // copy is freed afterwards, so that reading a value here does not count as an opened BLOB in
    // the update that follows.
    const uint32_t size = flats->OpenBlob(notes, record, true, false, false, BlobModeRead);
    std::string value(size, '\0');
    flats->GetBlob(notes, record, false, std::span(reinterpret_cast<uint8_t*>(value.data()), size), 0);
    flats->FreeBlob(notes, record);
    return value;
  };
  auto valueSent = [&](uint16_t code) {
    for (const TServerRequest& request : Server().Requests())
      if (request.Code == code) return request.Params.back();
    return std::vector<uint8_t>();
  };

  std::vector<uint8_t> record(flats->RecordSize(), 0);
  tvtest::PutString(*flats, record, "Name", "Flat 1");
  write(record, "boiler serviced");
  TRecordBlock added = flats->Remote()->AddRecordBlock(record);
  ASSERT_EQ(added.Count, 1u);
  const std::vector<uint8_t> sent = valueSent(REQUEST_ADDRECORDBLOCK);
  EXPECT_EQ(std::string(sent.begin(), sent.end()), "boiler serviced");
  // The copies are done with, as after an append; the server's are freed with them.
  EXPECT_EQ(flats->OpenBlobCount(), 0u);
  // The cursor has to stand on the new record, since `stored` reads the current one; adding
  // through a block is not relied on to move it there.
  flats->SetToBegin();
  ASSERT_EQ(flats->GetNextRecord(record), 0);
  EXPECT_EQ(stored(), "boiler serviced");

  // An update without the BLOB opened keeps the stored value; with it opened, carries the new one.
  tvtest::PutString(*flats, record, "Name", "Flat 2");
  ASSERT_EQ(flats->Remote()->UpdateRecordBlock(record, added.Bookmarks).Count, 1u);
  EXPECT_EQ(stored(), "boiler serviced");
  write(record, "");
  // The same bookmark serves both updates. Flats has no index on Name, so renaming the record did
  // not change the key it is found by.
  ASSERT_EQ(flats->Remote()->UpdateRecordBlock(record, added.Bookmarks).Count, 1u);
  EXPECT_EQ(stored(), "");
  ASSERT_EQ(flats->GetCurrentRecord(record, false), 0);
  EXPECT_EQ(tvtest::GetString(*flats, record, "Name"), "Flat 2");
  // No request of either kind was sent in the whole test: values written went inside the block
  // requests, and reading them back needed no REQUEST_GETBLOB either.
  EXPECT_EQ(Server().CountOf(REQUEST_GETBLOB) + Server().CountOf(REQUEST_PUTBLOB), 0u);
}

// Damaged answers: each is refused with 15002, and the cursor stays usable afterwards.
TEST_F(RemoteCursorTest, DamagedAnswersAreRefused) {
  const size_t recordSize = Cursor->RecordSize();
  const size_t keySize = Cursor->KeySize();
  const struct {
    const char* Name;
    uint16_t Code;
    std::function<void(TDataCursor&)> Action;
    std::function<void(TFrameBuilder&)> Reply;
  } cases[] = {
      {"a key longer than any key", REQUEST_GETNEXTRECORD, [](TDataCursor& c) { c.GetNextRecord({}); },
       [&](TFrameBuilder& f) {
         f.AddU32(0);
         AddState(f, 5000);
         f.AddParam(std::vector<uint8_t>(recordSize));
       }},
      {"a group cut short", REQUEST_GETNEXTRECORD, [](TDataCursor& c) { c.GetNextRecord({}); },
       [](TFrameBuilder& f) { f.AddU32(0); }},
      {"a result of two bytes", REQUEST_GETNEXTRECORD, [](TDataCursor& c) { c.GetNextRecord({}); },
       [&](TFrameBuilder& f) {
         // The same number as in a sound answer, but sent in two bytes where the client expects
         // four; the length of a parameter is checked, not just its value.
         f.AddU16(0);
         AddState(f, keySize);
       }},
      {"a record longer than the record size", REQUEST_GETNEXTRECORD,
       [](TDataCursor& c) { c.GetNextRecord({}); },
       [&](TFrameBuilder& f) {
         f.AddU32(0);
         AddState(f, keySize);
         f.AddParam(std::vector<uint8_t>(recordSize + 1));
       }},
      {"a current record cut short", REQUEST_GETCURRECORD,
       [&](TDataCursor& c) {
         std::vector<uint8_t> record(recordSize);
         c.GetCurrentRecord(record, false);
       },
       [&](TFrameBuilder& f) {
         f.AddU32(0);
         AddState(f, keySize);
         f.AddParam(std::vector<uint8_t>(recordSize - 1));
       }},
      {"more block records than asked for", REQUEST_READFIRSTRECORDBLOCK,
       [](TDataCursor& c) { c.Remote()->ReadFirstRecordBlock(2); },
       [&](TFrameBuilder& f) {
         f.AddU32(0);
         AddState(f, keySize);
         // Records and bookmarks are sized correctly for three, so the count is the one thing
         // wrong: the caller asked for two.
         f.AddU32(3);
         f.AddParam(std::vector<uint8_t>(3 * recordSize));
         f.AddParam(std::vector<uint8_t>(3 * keySize));
       }},
      {"block records shorter than their count", REQUEST_READFIRSTRECORDBLOCK,
       [](TDataCursor& c) { c.Remote()->ReadFirstRecordBlock(2); },
       [&](TFrameBuilder& f) {
         f.AddU32(0);
         AddState(f, keySize);
         f.AddU32(2);
         f.AddParam(std::vector<uint8_t>(recordSize));
         f.AddParam(std::vector<uint8_t>(2 * keySize));
       }},
      {"a huge deleted count", REQUEST_DELETERECORDBLOCK,
       [](TDataCursor& c) {
         TRecordBlock block;
         c.Remote()->DeleteRecordBlock(block);
       },
       [&](TFrameBuilder& f) {
         AddState(f, keySize);
         // The block sent was newly made and holds no records, so a deleted count of this size
         // cannot be true.
         f.AddU32(0xFFFFFFFF);
         f.AddParam({});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Ends the read-ahead of the round before, so that the action has to send its request and
    // meets the scripted answer.
    Cursor->SetToBegin();
    OnFirst(c.Code, [&](TConnection& connection, const TServerRequest&) {
      connection.Reply(0, c.Reply);
      return TAction::Handled;
    });
    std::string text;
    EXPECT_EQ(ErrorOf([&] { c.Action(*Cursor); }, &text), DEZIVA_UNCOMPRESS);
    EXPECT_NE(text.find("Error uncompressing data"), std::string::npos) << text;
    Cursor->SetToBegin();
    // Reading Anna shows that neither the damaged state block nor the refused record has stayed
    // behind in the cursor.
    EXPECT_EQ(Next(), "Anna");
  }
}

TEST_F(RemoteCursorTest, AParameterLengthPastTheFrameIsRefused) {
  Cursor->SetToBegin();
  OnFirst(REQUEST_GETNEXTRECORD, [&](TConnection& connection, const TServerRequest&) {
    TFrameBuilder frame;
    frame.Begin(0);
    frame.AddU32(0);
    // Each of these values takes 8 bytes, 4 for its length and 4 for itself, so the second length
    // stands 8 bytes into the payload. It is overwritten after Finish, which leaves the header as
    // it was built for a sound frame.
    frame.AddU32(1);
    frame.Finish({.Hooks = &Server().Local().Engine().Hooks(), .Signature = DefaultSignatureDigest()});
    std::vector<uint8_t> bytes(frame.Frame().begin(), frame.Frame().end());
    // The second parameter claims far more bytes than the frame holds.
    PutLE(bytes.data() + FrameHeaderSize + 8, 0x7FFFFFF0, 4);
    connection.SendRaw(bytes);
    return TAction::Handled;
  });
  EXPECT_EQ(ErrorOf([&] { Next(); }), DEZIVA_UNCOMPRESS);
  Cursor->SetToBegin();
  EXPECT_EQ(Next(), "Anna");
}

TEST_F(RemoteCursorTest, DamagedTableDescriptorsAreRefusedAndTheCursorStaysClosed) {
  auto header = [](uint16_t fieldCount, uint16_t recordSize) {
    TDataHeader h;
    h.FieldCount = fieldCount;
    h.RecordSize = recordSize;
    std::vector<uint8_t> bytes(DataHeaderSize);
    EncodeDataHeader(h, std::span<uint8_t, DataHeaderSize>(bytes.data(), DataHeaderSize));
    return bytes;
  };
  auto field = [](uint16_t offset) {
    TFieldDesc d;
    d.Name = "F";
    d.FieldNumber = 1;
    d.FieldType = ftInteger;
    d.PhysicalSize = 4;
    d.RecordOffset = offset;
    std::vector<uint8_t> bytes(FieldDescSize);
    EncodeFieldDesc(d, std::span<uint8_t, FieldDescSize>(bytes.data(), FieldDescSize));
    return bytes;
  };
  const struct {
    const char* Name;
    std::function<void(TFrameBuilder&)> Reply;
  } cases[] = {
      {"too many fields",
       [&](TFrameBuilder& f) {
         f.AddBool(false);
         f.AddBool(false);
         f.AddParam(header(2000, 100));
       }},
      {"more fields than the answer holds",
       [&](TFrameBuilder& f) {
         f.AddBool(false);
         f.AddBool(false);
         f.AddParam(header(900, 100));
         f.AddText("");
         f.AddParam(field(25));
       }},
      {"a record size below the system fields",
       [&](TFrameBuilder& f) {
         f.AddBool(false);
         f.AddBool(false);
         f.AddParam(header(0, 3));
       }},
      {"a field outside the record",
       [&](TFrameBuilder& f) {
         f.AddBool(false);
         f.AddBool(false);
         f.AddParam(header(1, 40));
         f.AddText("");
         // An integer of 4 bytes at offset 38 ends at 42, beyond the record size of 40. Offset 25,
         // used in the next case, ends at 29 and fits.
         f.AddParam(field(38));
       }},
      {"too many indexes",
       [&](TFrameBuilder& f) {
         f.AddBool(false);
         f.AddBool(false);
         f.AddParam(header(1, 40));
         f.AddText("");
         f.AddParam(field(25));
         std::vector<uint8_t> indexHeader(IndexHeaderSize);
         // Header and field are sound in this case, so the refusal can come from the index count
         // alone.
         indexHeader[index_header_offset::IndexCount] = 200;
         f.AddParam(indexHeader);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TDataCursor> cursor = std::make_unique<TDataCursor>(Sides.Database());
    cursor->SetTableName("People");
    OnFirst(REQUEST_OPENCURSOR, [&](TConnection& connection, const TServerRequest&) {
      connection.Reply(0, c.Reply);
      return TAction::Handled;
    });
    EXPECT_EQ(ErrorOf([&] { cursor->Open(); }), DEZIVA_UNCOMPRESS);
    EXPECT_FALSE(cursor->Active);
    // A refused open must leave nothing half read: fields kept from the damaged answer would mix
    // with those of the second open, which is made on the same object and has to find exactly two.
    EXPECT_EQ(cursor->FieldCount(), 0);
    // The same cursor opens once the server answers soundly.
    cursor->Open();
    EXPECT_EQ(cursor->FieldCount(), 2);
  }
}

TEST_F(RemoteCursorTest, CloseAndFreeTellTheServerAndIgnoreItsFailures) {
  // Kept from before the first close because the same handle is expected again at the end: closing
  // and reopening does not change it, and it is given up when the cursor object is destroyed.
  const uint32_t handle = Remote().ServerHandle;
  Cursor->Close();
  EXPECT_EQ(Server().Requests().back().Code, REQUEST_CLOSECURSOR);
  EXPECT_EQ(Server().Requests().back().Int(0), handle);
  Cursor->Open();
  OnFirst(REQUEST_CLOSECURSOR, [](TConnection& connection, const TServerRequest&) {
    connection.ReplyError(DEZIVA_REMOTEUNKNOWN);
    return TAction::Handled;
  });
  Cursor->Close();
  // The server answered the close with an error, but the cursor counts as closed all the same and
  // no exception reaches the caller.
  EXPECT_FALSE(Cursor->Active);
  Cursor.reset();
  EXPECT_EQ(Server().Requests().back().Code, REQUEST_FREECURSOR);
  EXPECT_EQ(Server().Requests().back().Int(0), handle);
}

// An index build on the server asks the client's data-lost handler about each duplicate; the
// answers travel back and decide what the server keeps.
TEST_F(RemoteCursorTest, TheServersDataLostQuestionsReachTheClientsHandler) {
  // Frees the old cursor first. In the assignment below the new cursor is opened before the old
  // one would be released, so both would be open on the table at once.
  Cursor.reset();
  Cursor = Sides.OpenCursor("People", true);
  // ByName is unique and would refuse the second Anna, so it has to go before the duplicate can be
  // added.
  Cursor->DeleteIndex("ByName");
  Add("Anna");
  std::vector<std::string> asked;
  Cursor->SetDataLostCallback([&](TDataLossCause cause, const std::string& message, bool& stop, bool& go) {
    EXPECT_EQ(cause, dlKeyViolation);
    asked.push_back(message);
    stop = false;
    go = true;
  });
  TIndexDescriptor byName;
  byName.SetName("Unique");
  byName.SetFieldNumber(0, uint16_t(Cursor->FieldDefByName("Name").FieldNumber));
  byName.SetFlag(index_desc_offset::Unique, 1);
  // With the last argument false the duplicate ends the build with an error, and the handler is
  // not asked although one is set. With true, the one duplicate gives one question, and six
  // records become five.
  EXPECT_EQ(ErrorOf([&] { Cursor->AddSecondaryIndex(byName, false, false); }), DEZIVA_KEYVIOL);
  EXPECT_TRUE(asked.empty());
  Cursor->AddSecondaryIndex(byName, false, true);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "Duplicate key found in the index 'Unique' of the table 'People'");
  EXPECT_EQ(Cursor->GetTableRecordCount(), 5);
  const TServerRequest request = [&] {
    for (const TServerRequest& r : Server().Requests())
      if (r.Code == REQUEST_ADDSECONDARYINDEX) return r;
    return TServerRequest{};
  }();
  // The position takes three parameters, the key and the two flags, so the descriptor comes after
  // four others and is found at index 4: 1 + 3 + 1 + 1 + 1 = 7.
  ASSERT_EQ(request.Params.size(), 7u);  // handle, position, descriptor, progress, data lost
  EXPECT_EQ(request.Params[4].size(), IndexDescSize);
}

// Seeded damage to well-formed answers (bytes changed anywhere in the payload, lengths included):
// each answer is taken or refused with an engine error, never a crash or a read past the frame,
// and the cursor works again afterwards. REMOTE_FUZZ_ROUNDS sets a longer run.
TEST_F(RemoteCursorTest, RandomlyDamagedAnswersNeverCrash) {
  const char* rounds = std::getenv("REMOTE_FUZZ_ROUNDS");
  const int count = rounds != nullptr ? std::atoi(rounds) : 150;
  const size_t recordSize = Cursor->RecordSize();
  const size_t keySize = Cursor->KeySize();
  const struct {
    uint16_t Code;
    std::function<void(TDataCursor&)> Action;
    std::function<void(TFrameBuilder&)> Reply;
  } templates[] = {
      {REQUEST_GETNEXTRECORD, [](TDataCursor& c) { c.GetNextRecord({}); },
       [&](TFrameBuilder& f) {
         // Three groups of result, state and record, as in a read-ahead answer, so damage can also
         // hit a later group after the first was read without complaint. Each record has its own
         // fill byte.
         for (int i = 0; i < 3; ++i) {
           f.AddU32(0);
           AddState(f, keySize);
           f.AddParam(std::vector<uint8_t>(recordSize, uint8_t(i)));
         }
       }},
      {REQUEST_READFIRSTRECORDBLOCK, [](TDataCursor& c) { c.Remote()->ReadFirstRecordBlock(2); },
       [&](TFrameBuilder& f) {
         f.AddU32(0);
         AddState(f, keySize);
         f.AddU32(2);
         f.AddParam(std::vector<uint8_t>(2 * recordSize, 7));
         f.AddParam(std::vector<uint8_t>(2 * keySize, 1));
       }},
      {REQUEST_SETTOBEGIN, [](TDataCursor& c) { c.SetToBegin(); },
       [&](TFrameBuilder& f) {
         // a call-back first, then the state
         f.AddU16(6);
         f.AddU8(1);
         f.AddText("lost");
         f.AddU8(0);
         f.AddU8(1);
       }},
  };
  // The fixed seed gives the same damage in each run, so the round number in a failure message is
  // enough to repeat it.
  std::mt19937 random(20261215);
  for (int round = 0; round < count; ++round) {
    const auto& t = templates[size_t(round) % std::size(templates)];
    const bool callback = t.Code == REQUEST_SETTOBEGIN;
    OnFirst(t.Code, [&](TConnection& connection, const TServerRequest&) {
      TFrameBuilder frame;
      frame.Begin(callback ? DEZIVA_REMOTECALLBACK : 0);
      t.Reply(frame);
      frame.Finish({.Hooks = &Server().Local().Engine().Hooks(), .Signature = DefaultSignatureDigest()});
      std::vector<uint8_t> bytes(frame.Frame().begin(), frame.Frame().end());
      // Bytes 16 to 19 are read as the length of the whole frame, so taking off the header leaves
      // the payload. Hits fall behind the header, so its fields stay intact and the damage reaches
      // the code that reads the parameters.
      const uint32_t payload = uint32_t(GetLE(bytes.data() + 16, 4)) - uint32_t(FrameHeaderSize);
      for (int hits = 1 + int(random() % 4); hits > 0 && payload > 0; --hits)
        bytes[FrameHeaderSize + random() % payload] = uint8_t(random());
      connection.SendRaw(bytes);
      if (callback) {
        // Whatever the client answered, the exchange ends here: a state follows only when it
        // asks again.
        connection.Close();
      }
      return TAction::Handled;
    });
    try {
      // Engine errors are the one kind caught here; another exception type leaves the loop and
      // fails the test.
      t.Action(*Cursor);
    } catch (const EDEZIVAEngineError&) {
      // refused: fine
    }
    // Takes the script away before the round ends, as it refers to this round's locals and must
    // not damage the answers to the two calls below.
    Server().SetScript({});
    Cursor->SetToBegin();
    ASSERT_EQ(Next(), "Anna") << "round " << round;
  }
}
