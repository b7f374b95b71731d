/*
 * Converts text between Windows-1252 and UTF-8 through single Unicode characters, and supplies
 * upper and lower case tables. The way to UTF-8 cannot fail, since each byte has a character. The
 * way back stops at the first sequence that is malformed or has no 1252 byte. Both directions use
 * kHighControls, so every byte comes back unchanged from a round trip. The tables are constants
 * built at compile time, so no call has to come first.
 */
#include "platform/os/code_page.h"

namespace tvos {
namespace {

// 0x80..0x9F, the only range where 1252 differs from Latin-1. Undefined bytes keep their own value.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

constexpr std::array<uint8_t, 256> BuildUpper() {
  std::array<uint8_t, 256> t{};
  // Starting from identity leaves digits, signs and letters without a capital in the table as
  // themselves.
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<uint8_t>(c - 32);
  // These letters lie 32 above their capitals. 0xF7 is the division sign, not a letter, and 0xDF
  // lies below the loop and so maps to itself.
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) t[c] = static_cast<uint8_t>(c - 32);
  // These pairs do not follow the distance of 32. For 0xFF, subtracting 32 would give 0xDF, which
  // is a different letter.
  t[0x9A] = 0x8A;
  t[0x9C] = 0x8C;
  t[0x9E] = 0x8E;
  t[0xFF] = 0x9F;
  return t;
}

constexpr std::array<uint8_t, 256> BuildLower() {
  const std::array<uint8_t, 256> upper = BuildUpper();
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  // Inverts the upper table: 'a' maps to 'A', so the entry of 'A' becomes 'a'. This works because
  // no two small letters share a capital.
  for (int i = 0; i < 256; ++i)
    if (upper[i] != i) t[upper[i]] = static_cast<uint8_t>(i);
  return t;
}

constexpr std::array<uint8_t, 256> kUpper = BuildUpper();
constexpr std::array<uint8_t, 256> kLower = BuildLower();
static_assert(kUpper['a'] == 'A' && kLower['A'] == 'a' && kUpper[0xDF] == 0xDF && kUpper[0xF7] == 0xF7);

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 has 3 above its low six bits and 0x29 in them, which gives C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {  // every 1252 character lies in the BMP
    // U+20AC splits into 2, 2 and 0x2C, which gives E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 character at `pos`; returns its length, or 0 for a malformed sequence.
size_t DecodeUtf8(std::string_view s, size_t pos, char32_t& c) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b0 = byte(pos);
  size_t length;
  char32_t min;
  if (b0 < 0x80) {
    c = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    // The lead byte sets the length, its own data bits and the smallest value that needs this
    // length.
    length = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte cannot start a character, and 0xF8 and above are no lead bytes.
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end of a cut-off sequence.
  if (s.size() - pos < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // Refuses longer forms than needed, such as C0 80 for 0, as well as surrogates and values beyond
  // Unicode.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

char32_t CP1252ToUnicode(uint8_t byte) {
  return (byte >= 0x80 && byte <= 0x9F) ? kHighControls[byte - 0x80] : byte;
}

std::optional<uint8_t> UnicodeToCP1252(char32_t character) {
  if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) return static_cast<uint8_t>(character);
  // U+0080 to U+009F also come here: U+0081 is in the table and gives 0x81, but U+0080 is not and
  // gives nothing, because byte 0x80 means U+20AC.
  for (int i = 0; i < 32; ++i)
    if (kHighControls[i] == character) return static_cast<uint8_t>(0x80 + i);
  return std::nullopt;
}

// Exactly the bytes that kHighControls maps to their own value; the two lists must agree.
bool IsUndefinedCP1252Byte(uint8_t byte) {
  return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

std::string CP1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) AppendUtf8(out, CP1252ToUnicode(static_cast<uint8_t>(ch)));
  return out;
}

TCP1252Conversion Utf8ToCP1252(std::string_view utf8) {
  TCP1252Conversion result;
  result.Text.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t c = 0;
    const size_t length = DecodeUtf8(utf8, pos, c);
    if (length == 0) {
      result.Ok = false;
      result.Malformed = true;
      // The offset counts bytes of the UTF-8 input, not characters, and Text keeps what was
      // converted before it.
      result.ErrorOffset = pos;
      return result;
    }
    const std::optional<uint8_t> byte = UnicodeToCP1252(c);
    if (!byte) {
      result.Ok = false;
      result.Unmappable = c;
      result.ErrorOffset = pos;
      return result;
    }
    result.Text += static_cast<char>(*byte);
    pos += length;
  }
  return result;
}

const std::array<uint8_t, 256>& CP1252UpperTable() {
  return kUpper;
}
const std::array<uint8_t, 256>& CP1252LowerTable() {
  return kLower;
}

}  // namespace tvos
