#pragma once
// Little-endian reads and writes of the integers and floats in table files. The file formats are
// defined byte by byte, so values are never copied as structs: every field goes through these.
//
// REQUIRES: offset + sizeof(T) <= bytes.size(). Callers check a whole block's size once (header,
// descriptor, record) and then use the format's constant offsets inside it.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

namespace deziva {

template <typename T>
  requires(std::is_integral_v<T> || std::is_floating_point_v<T>)
T GetLE(std::span<const uint8_t> bytes, size_t offset) {
  using U = std::conditional_t<sizeof(T) == 1, uint8_t,
            std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
  U v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<U>(static_cast<U>(bytes[offset + i]) << (8 * i));
  return std::bit_cast<T>(v);
}

template <typename T>
  requires(std::is_integral_v<T> || std::is_floating_point_v<T>)
void PutLE(std::span<uint8_t> bytes, size_t offset, T value) {
  using U = std::conditional_t<sizeof(T) == 1, uint8_t,
            std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
  U v = std::bit_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A short string of at most maxLength characters: a length byte, then the characters. A length
// byte above maxLength (a damaged file) is read as maxLength, so a text never reaches past its field.
inline std::string GetShortString(std::span<const uint8_t> bytes, size_t offset, size_t maxLength) {
  size_t length = bytes[offset];
  if (length > maxLength) length = maxLength;
  return std::string(reinterpret_cast<const char*>(bytes.data() + offset + 1), length);
}

// Writes text cut to maxLength characters and zeroes the rest of the field's maxLength + 1 bytes.
inline void PutShortString(std::span<uint8_t> bytes, size_t offset, size_t maxLength, const std::string& text) {
  size_t length = text.size() < maxLength ? text.size() : maxLength;
  bytes[offset] = static_cast<uint8_t>(length);
  std::memcpy(bytes.data() + offset + 1, text.data(), length);
  std::memset(bytes.data() + offset + 1 + length, 0, maxLength - length);
}

}  // namespace deziva
