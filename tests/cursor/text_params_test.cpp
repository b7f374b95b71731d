#include "engine/cursor/text_params.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/storage/byte_order.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "tests/cursor/tree_fixture.h"
#include "tests/support/error_of.h"

using namespace deziva;

namespace {

using tvtest::ErrorOf;

struct TParamsFixture : tvtest::TTreeFixture {
  TParamsFixture() : TTreeFixture(1024, {Field()}, FullTextIndexDesc(), false) {}
  static TFieldDesc Field() {
    TFieldDesc field;
    field.FieldNumber = 1;
    field.Name = "Text";
    field.FieldType = ftString;
    field.Size = 40;
    SetFieldPhysicalSize(field);
    return field;
  }
  // The stored bytes of page n (after a flush).
  uint8_t* PageBytes(uint32_t n) {
    return Files.File("t.idx").Bytes.data() + FirstIndexPageOffset + (n - 1) * 1024;
  }
};

// Words whose items (4 + 45 bytes) leave 31 bytes at the end of the first page: the 21st word
// does not fit there and starts the second page.
TTextIndexParams ManyWords(int count) {
  TTextIndexParams params;
  for (int i = 0; i < count; ++i)
    params.StopWords.push_back(std::string(44, 'a' + char(i % 26)) + char('0' + i % 10));
  params.SpaceChars[4] = 0x21;
  params.IncludeChars[31] = 0x80;
  return params;
}

}  // namespace

TEST(TextParamsTest, StopWordsSpanningPagesSurviveAReload) {
  TParamsFixture f;
  TTextIndexParams loaded;
  EXPECT_FALSE(LoadTextIndexParams(f, loaded));

  const TTextIndexParams params = ManyWords(50);
  StoreTextIndexParams(f, params);
  f.Reload();
  ASSERT_TRUE(LoadTextIndexParams(f, loaded));
  EXPECT_EQ(loaded, params);
  const uint32_t root = f.GetTextParamRoot();
  EXPECT_EQ(f.PageBytes(root)[page_layout::Kind], page_layout::KindFullText);
  // The item that did not fit left its length behind and starts the next page whole.
  const uint32_t second =
      GetLE<uint32_t>(std::span<const uint8_t>(f.PageBytes(root), 13), page_layout::NextPage);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(GetLE<uint32_t>(std::span<const uint8_t>(f.PageBytes(second) + 13, 4), 0), 45u);
  EXPECT_EQ(f.PageBytes(second)[17], 'u');

  // A shorter list reuses the chain; an empty one still keeps the sets.
  const uint32_t pages = f.IndexPageCount();
  TTextIndexParams few = ManyWords(3);
  few.StopWords[1] = std::string(2000, 'x');  // cut to what one page holds
  StoreTextIndexParams(f, few);
  f.Reload();
  ASSERT_TRUE(LoadTextIndexParams(f, loaded));
  EXPECT_EQ(loaded.StopWords[1], std::string(1011 - 4, 'x'));
  EXPECT_EQ(loaded.StopWords[2], few.StopWords[2]);
  EXPECT_EQ(loaded.IncludeChars, few.IncludeChars);
  EXPECT_EQ(f.IndexPageCount(), pages);
  EXPECT_EQ(f.PinnedPages(), 0);
}

TEST(TextParamsTest, DamagedChainsRaise8965) {
  const auto damaged = [](const std::function<void(TParamsFixture&, uint32_t root, uint32_t second)>& spoil) {
    TParamsFixture f;
    StoreTextIndexParams(f, ManyWords(50));
    f.Flush();
    const uint32_t root = f.GetTextParamRoot();
    const uint32_t second =
        GetLE<uint32_t>(std::span<const uint8_t>(f.PageBytes(root), 13), page_layout::NextPage);
    spoil(f, root, second);
    f.Index->Close();
    f.Index->Open();
    TTextIndexParams loaded;
    const uint16_t code = ErrorOf([&] { LoadTextIndexParams(f, loaded); });
    EXPECT_EQ(f.PinnedPages(), 0);
    return code;
  };
  EXPECT_EQ(damaged([](auto&, uint32_t, uint32_t) {}), 0);
  EXPECT_EQ(damaged([](auto& f, uint32_t, uint32_t second) { f.PageBytes(second)[page_layout::Kind] = 2; }),
            DEZIVA_INDEXCORRUPT);
  EXPECT_EQ(damaged([](auto& f, uint32_t root, uint32_t) {
              PutLE<uint32_t>(std::span(f.PageBytes(root), 17), 13, 0x80000000u);
            }),
            DEZIVA_INDEXCORRUPT);
  EXPECT_EQ(damaged([](auto& f, uint32_t root, uint32_t) {
              PutLE<uint32_t>(std::span(f.PageBytes(root), 21), 17, 1008);
            }),
            DEZIVA_INDEXCORRUPT);
  // A missing next page, and a chain that turns back on itself under a huge word count.
  EXPECT_EQ(damaged([](auto& f, uint32_t root, uint32_t) {
              PutLE<uint32_t>(std::span(f.PageBytes(root), 13), page_layout::NextPage, 0);
            }),
            DEZIVA_INDEXCORRUPT);
  EXPECT_EQ(damaged([](auto& f, uint32_t root, uint32_t second) {
              PutLE<uint32_t>(std::span(f.PageBytes(second), 13), page_layout::NextPage, root);
              PutLE<uint32_t>(std::span(f.PageBytes(root), 17), 13, 0x7fffffffu);
            }),
            DEZIVA_INDEXCORRUPT);
}
