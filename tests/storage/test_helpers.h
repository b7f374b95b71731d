#pragma once
// Helpers of the storage tests: hex text <-> bytes, and the engine error code a call raises.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/engine_error.h"
#include "tests/support/error_of.h"

namespace tvtest {

inline std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += Digits[b >> 4];
    text += Digits[b & 15];
  }
  return text;
}

inline std::vector<uint8_t> FromHex(std::string_view text) {
  auto nibble = [](char c) { return uint8_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(uint8_t(nibble(text[i]) << 4 | nibble(text[i + 1])));
  return bytes;
}

// The code of the engine error that `call` raises; 0 when it raises none.
inline uint16_t ErrorCodeFrom(const std::function<void()>& call) { return ErrorOf(call); }

}  // namespace tvtest
