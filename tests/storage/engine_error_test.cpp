/*
 * Checks how engine errors are raised, numbered and worded. Many cases go through Caught, which
 * raises a code with its context names and hands back the exception, so that its message and
 * fields can be read; others ask for texts and code names directly. Operating system and socket
 * errors take a separate path: they are noted beforehand and picked up by the next raise on the
 * same thread. The order of note and raise therefore matters, and a value left noted would show up
 * in a later error.
 */
#include "engine/storage/engine_error.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "engine/storage/engine_error_table.h"
#include "engine/storage/error_codes.h"

namespace deziva {
namespace {

EDEZIVAEngineError Caught(uint16_t code, const TErrorNames& names = {}) {
  try {
    RaiseEngineError(code, names);
  } catch (const EDEZIVAEngineError& e) {
    // Returning by value copies the error out, because the caught object ends with the handler
    // while callers go on reading it.
    return e;
  }
  // FAIL would return without a value, which a function with a result can't do. ADD_FAILURE marks
  // the test as failed and lets the caller go on with an empty error.
  ADD_FAILURE() << "no exception";
  return EDEZIVAEngineError(TErrorContext{});
}

TEST(EngineError, MessageCarriesCodeTextAndNames) {
  // The template decides where each name goes: the index comes first in the text although the
  // table is given first here.
  EDEZIVAEngineError e = Caught(DEZIVA_KEYVIOL, {.TableName = "Tenant", .IndexName = "ByName"});
  EXPECT_STREQ(e.what(),
               "DEZIVA Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'Tenant'");
  EXPECT_EQ(ErrorCodeOf(e), 9729);
  EXPECT_EQ(e.TableName(), "Tenant");
  EXPECT_EQ(e.IndexName(), "ByName");
}

TEST(EngineError, CodeWithoutTextAndCodeNames) {
  // 11284 has a code name, as checked below, but no text, so having one doesn't imply the other.
  // The fallback text still keeps the number.
  EXPECT_STREQ(Caught(DEZIVA_REMOTECALLBACK).what(), "DEZIVA Engine Error # 11284 An unknown error occurred");
  EXPECT_STREQ(Caught(12345).what(), "DEZIVA Engine Error # 12345 An unknown error occurred");
  EXPECT_EQ(ErrorCodeName(11284), "DEZIVA_REMOTECALLBACK");
  EXPECT_EQ(ErrorCodeName(0), "DEZIVA_NONE");
  EXPECT_EQ(ErrorCodeName(8705), "DEZIVA_BOF");
  EXPECT_EQ(ErrorCodeName(15878), "DEZIVA_CANNOTLOADLDDRV");
  // A number without a name gives an empty string, even inside the listed range: 11300 lies
  // between 11284 and 15878.
  EXPECT_EQ(ErrorCodeName(11300), "");
  EXPECT_EQ(ErrorCodeName(1), "");
  EXPECT_EQ(RequestCodeName(0), "REQUEST_CONNECTPARAMS");
  EXPECT_EQ(RequestCodeName(1), "REQUEST_PING");
  EXPECT_EQ(RequestCodeName(41), "REQUEST_DELALLMEMTABLES");
  EXPECT_EQ(RequestCodeName(1251), "REQUEST_PROCEDURE");
  EXPECT_EQ(RequestCodeName(1360), "REQUEST_DELETERECORDBLOCK");
  EXPECT_EQ(RequestCodeName(2), "");
  EXPECT_EQ(RequestCodeName(65535), "");
}

TEST(EngineError, OSErrorIsCarriedOnceThenReset) {
  NoteOSError(1234);
  // This raise consumes the noted 1234, which goes both into the text and into OSErrorCode.
  EDEZIVAEngineError first = Caught(DEZIVA_OSUNKNOWN, {.TableName = "x"});
  EXPECT_STREQ(
      first.what(),
      "DEZIVA Engine Error # 11047 An unknown operating system error 1234 occurred with the table or backup "
      "file 'x'");
  EXPECT_EQ(first.OSErrorCode(), 1234u);
  NoteSocketError(10054);
  EXPECT_EQ(Caught(DEZIVA_NOCURRREC).SocketErrorCode(), 10054);
  // The raise just before took 10054 and the first one took 1234, so this error must find both
  // values back at zero.
  EDEZIVAEngineError next = Caught(DEZIVA_NOCURRREC, {.TableName = "x"});
  EXPECT_EQ(next.OSErrorCode(), 0u);
  EXPECT_EQ(next.SocketErrorCode(), 0);
  EXPECT_EQ(LastNotedOSError(), 0u);
}

TEST(EngineError, OSErrorOfAnotherThreadIsNotCarried) {
  // The join guarantees that 77 is noted before the raise below. If the noted value were shared
  // between threads, the raise would carry it.
  std::thread([] { NoteOSError(77); }).join();
  EXPECT_EQ(Caught(DEZIVA_OSUNKNOWN).OSErrorCode(), 0u);
}

TEST(EngineError, TextIsCappedAt254Characters) {
  // Two limits apply in turn. The 300 characters are first cut to 255 in the names, then the text
  // is cut to 254: 11 characters of "The table '" leave room for 243 T's, and the closing quote is
  // lost. The prefix with the code isn't counted, so what() is longer than 254.
  const std::string longName(300, 'T');
  EDEZIVAEngineError e = Caught(DEZIVA_TABLEFULL, {.TableName = longName});
  EXPECT_EQ(e.TableName().size(), 255u);
  const std::string text = EngineErrorText(DEZIVA_TABLEFULL, e.Names());
  EXPECT_EQ(text.size(), 254u);
  EXPECT_EQ(text.substr(0, 11), "The table '");
  EXPECT_EQ(std::string(e.what()), "DEZIVA Engine Error # 9479 " + text);
}

TEST(EngineError, MultiFieldTextsFillInTheirOwnOrder) {
  // Each value is distinct, so a name put in the wrong place shows in the text. A template takes
  // just the fields it needs: 11016 takes none and ignores them all.
  const TErrorNames names{.RemoteServer = "srv",
                          .UserName = "usr",
                          .DatabaseName = "db",
                          .TableName = "tbl",
                          .FieldName = "fld",
                          .IndexName = "idx",
                          .Message = "msg",
                          .Line = 3,
                          .Column = 14};
  struct Case {
    uint16_t Code;
    const char* Text;
  };
  const Case cases[] = {
      {10023, "Invalid field number 'fld' specified in the index 'idx' for the table 'tbl'"},
      {10051, "Filter error for the table 'tbl' - msg at line 3, column 14"},
      {11279,
       "An unknown error ('msg') occurred with the connection to the database server at 'srv', please check "
       "the server log"},
      {11288,
       "The user 'usr' is not authorized to perform this operation with the database 'db' on the database "
       "server at 'srv'"},
      {11297, "The database user 'usr' does not exist for the database 'db' on the database server at 'srv'"},
      {11949, "SQL parsing error - msg at line 3, column 14"},
      {12292, "Invalid field 'fld' specified for the index 'idx' in the table 'tbl'"},
      {11016, "There is insufficient operating system memory available for the current operation"},
  };
  for (const Case& c : cases) EXPECT_EQ(EngineErrorText(c.Code, names), c.Text) << c.Code;
}

// Every listed code: the template has one placeholder per context field, and names that hold
// format directives come out literally.
TEST(EngineError, EveryCodeFillsOnePlaceholderPerField) {
  // Templates use %s for names and %u for line and column, so counting both kinds gives the number
  // of fields a template expects.
  const std::regex placeholder("%[su]");
  // A name used as a format string would have its directives expanded, so the texts must show them
  // unchanged.
  const TErrorNames hostile{.RemoteServer = "S%s",
                            .UserName = "U%s",
                            .DatabaseName = "D%s",
                            .TableName = "T%s%u",
                            .FieldName = "F%s",
                            .IndexName = "I%s",
                            .Message = "M%n",
                            .ProcedureName = "P%s",
                            .EventName = "E%s",
                            .Line = 1,
                            .Column = 2};
  std::size_t listed = 0;
  for (const TErrorText& entry : ErrorTexts()) {
    // Entries without a text have no template to check and stay out of the total below.
    if (entry.Text.empty()) continue;
    ++listed;
    const std::string tmpl(entry.Text);
    // The empty braces become a default-built iterator, which marks the end of the matches. The
    // iterators point into tmpl, so it has to be a named string that outlives them.
    const auto count = std::distance(std::sregex_iterator(tmpl.begin(), tmpl.end(), placeholder), {});
    EXPECT_EQ(static_cast<std::size_t>(count), entry.Fields.size()) << entry.Code;
    const std::string text = EngineErrorText(entry.Code, hostile);
    for (TErrorField f : entry.Fields) {
      // The search includes the quotes, so a template with this field must put the name between
      // single quotes.
      if (f == TErrorField::Table) {
        EXPECT_NE(text.find("'T%s%u'"), std::string::npos) << entry.Code << " " << text;
      }
      if (f == TErrorField::RemoteServer) {
        EXPECT_NE(text.find("'S%s'"), std::string::npos) << entry.Code;
      }
    }
    if (entry.Fields.empty()) {
      EXPECT_EQ(text, tmpl) << entry.Code;
    }
  }
  // Guards against entries dropping out of the table unnoticed; adding or removing a text means
  // changing this number.
  EXPECT_EQ(listed, 110u);  // every code with a text, 11303 and 11304 included
}

TEST(EngineError, ForeignExceptionsMapTo11047) {
  // 11047 is also the code of DEZIVA_OSUNKNOWN, so callers get a usable engine code for exceptions
  // of other types.
  EXPECT_EQ(ErrorCodeOf(std::runtime_error("x")), 11047);
  EXPECT_EQ(ErrorCodeOf(std::bad_alloc()), 11047);
}

}  // namespace
}  // namespace deziva
