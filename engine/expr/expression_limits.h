#pragma once
// Bounds on the values expressions compute. A value whose size comes from the data or the text
// (REPEAT's count, concatenations of memos) is refused above MaxExpressionValueSize instead of
// being allocated without bound.

#include <cstdint>
#include <string>

namespace deziva {

inline constexpr int64_t MaxExpressionValueSize = 16 * 1024 * 1024;
// Deepest tree the verifier accepts (long chains of AND and OR are as deep as they are long); the
// evaluator and the preparation walk verified trees recursively.
inline constexpr int32_t MaxExpressionDepth = 5000;

inline std::string ValueTooLargeMessage(const std::string& function) {
  return "The result of " + function + " is larger than " + std::to_string(MaxExpressionValueSize) + " bytes";
}

}  // namespace deziva
