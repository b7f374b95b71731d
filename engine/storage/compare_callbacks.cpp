/*
 * Three-way comparisons built on a few small helpers: numbers go through Order, while names are
 * first cut by Trimmed and then compared byte by byte for registry paths or by the platform's text
 * comparison for table names.
 */
#include "engine/storage/compare_callbacks.h"


#include "platform/os/collation.h"

namespace deziva {

namespace {
template <typename T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

std::string_view Trimmed(std::string_view s) {
  // The casts keep bytes from 0x80 up from counting as negative where char is signed, which would
  // trim them as blanks; a text of blanks alone gives an empty view.
  size_t begin = 0, end = s.size();
  while (begin < end && static_cast<unsigned char>(s[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(s[end - 1]) <= ' ') --end;
  return s.substr(begin, end - begin);
}

// Bytes compared as unsigned characters, a shorter text below a longer one with its start.
int CompareBytes(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return Order(a.size(), b.size());
}
}  // namespace

int SharedFileNameCompare(std::string_view a, std::string_view b) { return CompareBytes(Trimmed(a), Trimmed(b)); }

int TableNameCompare(std::string_view a, std::string_view b) { return tvos::CompareShortText(Trimmed(a), Trimmed(b)); }

int RangeStartCompare(int64_t a, int64_t b) { return Order(a, b); }
int BufferNumberCompare(int32_t a, int32_t b) { return Order(a, b); }
int CompareIntegers(int32_t a, int32_t b) { return Order(a, b); }

int TableLockOrderCompare(std::optional<uint32_t> a, std::optional<uint32_t> b) {
  // A missing slot counts as false, which is below true: none against slot 7 gives -1, none
  // against none gives 0.
  if (!a || !b) return Order(a.has_value(), b.has_value());
  return Order(*a, *b);
}

}  // namespace deziva
