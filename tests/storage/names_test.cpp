/*
 * Checks the text helpers for paths and object names. The path helpers accept both "/" and "\" as
 * separators and trim surrounding blanks, and the extension helpers build on that to strip, swap
 * or isolate parts of a file name. The name check is stricter, as it refuses separators
 * altogether.
 */
#include "engine/storage/names.h"

#include <gtest/gtest.h>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"

namespace deziva {
namespace {

TEST(Paths, TrailingAndLeadingSeparatorsAfterTrimming) {
  // The result has forward slashes, whatever the function's name suggests.
  EXPECT_EQ(SlashesToBackslashes("a\\b/c\\"), "a/b/c/");
  EXPECT_EQ(AddTrailingBackslash("  /data "), "/data/");
  EXPECT_EQ(AddTrailingBackslash("/data\\"), "/data\\");
  // A blank path stays empty; adding a separator would turn it into the root directory.
  EXPECT_EQ(AddTrailingBackslash("   "), "");
  // Remove takes off a single separator, while the Trim functions further down take off the whole
  // run.
  EXPECT_EQ(RemoveTrailingBackslash(" /data// "), "/data/");
  EXPECT_EQ(RemoveLeadingBackslash(" \\x"), "x");
  EXPECT_EQ(TrimLeadingBackslashes("//\\x/"), "x/");
  EXPECT_EQ(TrimTrailingBackslashes("/x//\\"), "/x");
  EXPECT_EQ(TrimBackslashes(" \\memory\\ "), "memory");
}

TEST(Paths, ExtensionsAfterTheLastSeparatorOnly) {
  EXPECT_EQ(RemoveFileExt("c:\\data.old\\table", ""), "c:\\data.old\\table");
  EXPECT_EQ(RemoveFileExt("/data.old/table", ""), "/data.old/table");
  EXPECT_EQ(RemoveFileExt("/data/orders.dat", ""), "/data/orders");
  EXPECT_EQ(RemoveFileExt("/data/orders.DAT", ".dat"), "/data/orders");
  EXPECT_EQ(RemoveFileExt("/data/orders.idx", ".dat"), "/data/orders.idx");
  EXPECT_EQ(ReplaceFileExt("orders", ".dat", ".idx"), "orders.idx");
  EXPECT_EQ(ReplaceFileExt(" orders.DAT ", ".dat", ".idx"), "orders.idx");
  // The old extension is removed when it matches; otherwise the new one is appended to the full
  // name.
  EXPECT_EQ(ReplaceFileExt("orders.txt", ".dat", ".idx"), "orders.txt.idx");
  EXPECT_EQ(TableNameFromFileName("/db\\Tenants.Dat", ".dat"), "Tenants");
  EXPECT_TRUE(IsPathName("db/x"));
  EXPECT_TRUE(IsPathName("db\\x"));
  EXPECT_TRUE(IsPathName("c:x"));
  EXPECT_FALSE(IsPathName("tenants"));
  EXPECT_TRUE(IsMemoryDatabaseName("\\memory\\"));
  EXPECT_TRUE(IsMemoryDatabaseName(" /MEMORY"));
  EXPECT_FALSE(IsMemoryDatabaseName("memory2"));
}

TEST(Names, SeparatorsDotDotAndControlCharactersAreRefused) {
  for (const char* good : {"Tenants", "rent.2024", "a b", "\xE9t\xE9", ".hidden"})
    EXPECT_TRUE(IsValidObjectName(good)) << good;
  for (const char* bad : {"", "..", "a/b", "a\\b", "../etc", "x..y", "tab\tle", "a\x7F", "\x1B"})
    EXPECT_FALSE(IsValidObjectName(bad)) << bad;
  // The explicit length keeps the zero byte inside the view; a plain literal would end at "a".
  EXPECT_FALSE(IsValidObjectName(std::string_view("a\0b", 3)));
  EXPECT_NO_THROW(CheckObjectName("Tenants"));
  try {
    CheckObjectName("../passwd");
    FAIL();
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DEZIVA_OSEACCES);
    EXPECT_EQ(e.TableName(), "../passwd");
  }
}

}  // namespace
}  // namespace deziva
