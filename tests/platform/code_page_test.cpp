#include "platform/os/code_page.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <string>

namespace tvos {
namespace {

std::string AllBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

TEST(CodePage, EveryByteRoundTripsThroughUnicodeAndUtf8) {
  for (int b = 0; b < 256; ++b) {
    const std::optional<uint8_t> back = UnicodeToCP1252(CP1252ToUnicode(static_cast<uint8_t>(b)));
    ASSERT_TRUE(back.has_value()) << b;
    EXPECT_EQ(*back, b);
  }
  const TCP1252Conversion back = Utf8ToCP1252(CP1252ToUtf8(AllBytes()));
  EXPECT_TRUE(back.Ok);
  EXPECT_EQ(back.Text, AllBytes());
}

// ICU's own table of the code page is an independent check of every defined byte.
TEST(CodePage, DefinedBytesAgreeWithIcuAndUndefinedOnesAreTheFive) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("windows-1252", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  for (int b = 0; b < 256; ++b) {
    const bool undefined = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    EXPECT_EQ(IsUndefinedCP1252Byte(static_cast<uint8_t>(b)), undefined) << b;
    if (undefined) {
      EXPECT_EQ(CP1252ToUnicode(static_cast<uint8_t>(b)), static_cast<char32_t>(b));
      continue;
    }
    const char in = static_cast<char>(b);
    const char* source = &in;
    status = U_ZERO_ERROR;
    const UChar32 expected = ucnv_getNextUChar(converter, &source, &in + 1, &status);
    ASSERT_TRUE(U_SUCCESS(status)) << b;
    EXPECT_EQ(CP1252ToUnicode(static_cast<uint8_t>(b)), static_cast<char32_t>(expected)) << b;
  }
  ucnv_close(converter);
  EXPECT_EQ(CP1252ToUnicode(0x80), U'\u20AC');
  EXPECT_EQ(CP1252ToUnicode(0x9F), U'\u0178');
}

TEST(CodePage, Utf8WithoutCP1252FormIsRefusedNotReplaced) {
  struct Case {
    std::string Input;
    bool Malformed;
    char32_t Unmappable;
    size_t Offset;
    std::string Converted;
  };
  const Case cases[] = {
      {"Miete \xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       false, U'\u0141', 6, "Miete "},  // Polish L with stroke
      {"\xE2\x82\xAC"
       "5 \xF0\x9F\x8F\xA0",
       false, U'\U0001F3E0', 5,
       "\x80"
       "5 "},                                   // euro ok, house emoji not
      {"a\xC2\x80", false, U'\u0080', 1, "a"},  // a C1 control that 1252 uses for the euro sign
      {"ab\xC3", true, 0, 2, "ab"},             // cut sequence
      {"\xC0\x80", true, 0, 0, ""},             // overlong zero
      {"x\xED\xA0\x80", true, 0, 1, "x"},       // surrogate
      {"\xF4\x90\x80\x80", true, 0, 0, ""},     // above U+10FFFF
      {"\x80", true, 0, 0, ""},                 // stray continuation byte
  };
  for (const Case& c : cases) {
    const TCP1252Conversion r = Utf8ToCP1252(c.Input);
    EXPECT_FALSE(r.Ok) << c.Input;
    EXPECT_EQ(r.Malformed, c.Malformed) << c.Input;
    EXPECT_EQ(r.Unmappable, c.Unmappable) << c.Input;
    EXPECT_EQ(r.ErrorOffset, c.Offset) << c.Input;
    EXPECT_EQ(r.Text, c.Converted) << c.Input;
  }
  EXPECT_FALSE(UnicodeToCP1252(U'\u0141').has_value());
}

// The fixed tables are the simple Unicode case mapping wherever its result has a 1252 form.
TEST(CodePage, CaseTablesFollowUnicodeSimpleMappingWithin1252) {
  for (int b = 0; b < 256; ++b) {
    const UChar32 u = static_cast<UChar32>(CP1252ToUnicode(static_cast<uint8_t>(b)));
    const std::optional<uint8_t> upper = UnicodeToCP1252(static_cast<char32_t>(u_toupper(u)));
    const std::optional<uint8_t> lower = UnicodeToCP1252(static_cast<char32_t>(u_tolower(u)));
    EXPECT_EQ(CP1252Upper(static_cast<uint8_t>(b)), upper.value_or(static_cast<uint8_t>(b))) << b;
    EXPECT_EQ(CP1252Lower(static_cast<uint8_t>(b)), lower.value_or(static_cast<uint8_t>(b))) << b;
  }
  EXPECT_EQ(CP1252Upper(0xFF), 0x9F);  // y with diaeresis
  EXPECT_EQ(CP1252Upper(0xDF), 0xDF);  // sharp s has no single upper case
  EXPECT_EQ(CP1252Upper(0xB5), 0xB5);  // micro sign
  EXPECT_EQ(CP1252Lower(0xD7), 0xD7);  // multiplication sign
}

}  // namespace
}  // namespace tvos
