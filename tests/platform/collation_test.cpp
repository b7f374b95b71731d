#include "platform/os/collation.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/os/code_page.h"
#include "platform/os/locale_ids.h"

namespace tvos {
namespace {

constexpr bool kCs = false;
constexpr bool kCi = true;

struct CompareCase {
  uint32_t Lcid;
  std::string_view S1, S2;
  size_t Count;
  bool CaseInsensitive;
  int Expected;
};

TEST(Collation, LocaleStrCompareTable) {
  using namespace std::string_view_literals;
  const CompareCase cases[] = {
      {0, "ab", "abc", 0, kCs, -1},  // the terminating zero takes part
      {0, "abc", "ABC", 0, kCi, 0},
      {0, "abc", "abd", 2, kCs, 0},
      {0, "B", "a", 0, kCs, -1},  // byte order
      {0, "abc", "ABD", 0, kCi, -1},
      {0, "\xE9t\xE9", "\xC9T\xC9", 0, kCi, 0},  // accented letters fold through the fixed table
      {0, "\xE9", "f", 0, kCs, 1},
      {0, "ab\0xx"sv, "ab\0yy"sv, 5, kCs, 0},  // nothing past the terminator is compared
      {0, "ab", "abc", 10, kCs, -1},           // a count beyond both texts
      {0x0407, "a", "B", 0, kCs, -1},
      {0x0407, "e", "\xE9", 0, kCs, 0},  // accents ignored
      {0x0407, "a", "A", 0, kCs, -1},    // case counted, lower case first
      {0x0407, "a", "A", 0, kCi, 0},
      {0x0407, "\xE9", "E", 0, kCi, 0},
      {0x0407, "\xE4", "b", 0, kCs, -1},  // a-umlaut sorts with a, not by its byte
      {0x0407, "\xE4", "ab", 0, kCs, -1},
      {0x10407, "\xE4", "ab", 0, kCs, 1},  // phone book: a-umlaut is "ae"
      {0x10407, "\xE4", "ae", 0, kCs, 0},
      {0x0C0A, "ch", "cz", 0, kCs, -1},
      {0x040A, "ch", "cz", 0, kCs, 1},  // traditional sort: ch is a letter after c
      {0x0409, "abcX", "abcY", 3, kCs, 0},
      {0x0409, "ab", "abc", 0, kCs, -1},
      {0x0409, "a-b", "ab", 0, kCs, -1},  // punctuation counts (string sort)
      {0x9999, "B", "a", 0, kCs, -1},     // not installed: byte order
      {0x9999, "abc", "ABC", 0, kCi, 0},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(LocaleStrCompare(c.Lcid, c.S1, c.S2, c.Count, c.CaseInsensitive), c.Expected)
        << std::hex << c.Lcid << " '" << c.S1 << "' '" << c.S2 << "' " << c.Count << " ci "
        << c.CaseInsensitive;
    EXPECT_EQ(LocaleStrCompare(c.Lcid, c.S2, c.S1, c.Count, c.CaseInsensitive), -c.Expected)
        << std::hex << c.Lcid << " '" << c.S2 << "' '" << c.S1 << "' reversed";
  }
}

TEST(Collation, LocaleCharCompare) {
  EXPECT_EQ(LocaleCharCompare(0, 'B', 'a'), -1);
  EXPECT_EQ(LocaleCharCompare(0, '\xE9', 'f'), 1);
  EXPECT_EQ(LocaleCharCompare(0, 'a', 'a'), 0);
  EXPECT_EQ(LocaleCharCompare(0x0407, 'a', 'B'), -1);
  EXPECT_EQ(LocaleCharCompare(0x0407, 'e', '\xE9'), 0);
  EXPECT_EQ(LocaleCharCompare(0x0407, '\xE9', 'f'), -1);
  EXPECT_EQ(LocaleCharCompare(0x0407, 'a', 'A'), -1);
  EXPECT_EQ(LocaleCharCompare(0x9999, 'B', 'a'), -1);
}

// Every comparison here must be a total order, or sorted lists and indexes break.
TEST(Collation, ComparisonsAreConsistentOrders) {
  const std::string_view letters[] = {"a", "A", "e", "\xE9", "E", "\xDF", "s", "-", "\xAD", "\xE4"};
  std::vector<std::string> words;
  for (auto x : letters)
    for (auto y : letters) words.push_back(std::string(x) + std::string(y));
  const auto check = [&](const char* name, auto compare) {
    for (const std::string& a : words)
      for (const std::string& b : words) {
        const int ab = compare(a, b);
        ASSERT_EQ(ab, -compare(b, a)) << name << " " << a << " " << b;
        if (ab > 0) continue;
        for (const std::string& c : words) {
          if (compare(b, c) <= 0) {
            ASSERT_LE(compare(a, c), 0) << name << " " << a << " " << b << " " << c;
          }
        }
      }
  };
  check("short text", [](const std::string& a, const std::string& b) { return CompareShortText(a, b); });
  for (uint32_t lcid : {0u, 0x0407u})
    for (bool ci : {false, true})
      check("locale",
            [&](const std::string& a, const std::string& b) { return LocaleStrCompare(lcid, a, b, 0, ci); });
}

TEST(Collation, CaseMappingInPlace) {
  std::string text =
      "stra\xDF"
      "e \xFF\xE9";
  LocaleStrUpper(0, text);
  EXPECT_EQ(text,
            "STRA\xDF"
            "E \x9F\xC9");
  LocaleStrLower(0, text);
  EXPECT_EQ(text,
            "stra\xDF"
            "e \xFF\xE9");

  char buffer[] = {'a', 'b', '\0', 'c', 'd'};  // a key field: stops at its zero
  LocaleStrUpper(0x0407, buffer);
  EXPECT_EQ(std::string(buffer, 5), std::string("AB\0cd", 5));

  // ICU's mapping for an English locale is the fixed table byte for byte; an unknown id uses it too.
  for (int b = 1; b < 256; ++b) {
    char one[2] = {static_cast<char>(b), '\0'}, fixed[2] = {static_cast<char>(b), '\0'};
    LocaleStrUpper(0x0409, one);
    LocaleStrUpper(0, fixed);
    EXPECT_EQ(one[0], fixed[0]) << b;
    LocaleStrLower(0x9999, one);
    EXPECT_EQ(static_cast<uint8_t>(one[0]), CP1252Lower(static_cast<uint8_t>(fixed[0]))) << b;
  }
}

TEST(Collation, CompareShortTextIgnoresOnlyCase) {
  EXPECT_EQ(CompareShortText("Tenant", "TENANT"), 0);
  EXPECT_EQ(CompareShortText("\xC4rger", "\xE4RGER"), 0);
  EXPECT_EQ(CompareShortText("\xC4rger", "Zins"), -1);  // linguistic, not byte order
  EXPECT_EQ(CompareShortText("abc", "abd"), -1);
  EXPECT_NE(CompareShortText("a\xAD"
                             "b",
                             "ab"),
            0);  // soft hyphen is ignorable to ICU, not to names
  EXPECT_NE(CompareShortText("r\xE9sum\xE9", "resume"), 0);
}

// Collators are cached per thread: other threads get the same answers.
TEST(Collation, SameResultsOnOtherThreads) {
  const auto run = [] {
    int sum = 0;
    for (int i = 0; i < 200; ++i)
      sum += LocaleStrCompare(0x0407, "\xE4", "ab", 0, false) +
             LocaleStrCompare(0x10407, "\xE4", "ab", 0, false) + CompareShortText("b", "A");
    return sum;
  };
  std::vector<int> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { results[t] = run(); });
  for (std::thread& thread : threads) thread.join();
  for (int r : results) EXPECT_EQ(r, run());
  EXPECT_EQ(run(), 200);
}

}  // namespace
}  // namespace tvos
