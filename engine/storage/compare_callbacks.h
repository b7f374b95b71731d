#pragma once
// Comparison callbacks of the engine's sorted lists, each answering -1, 0 or 1 (first argument
// below, equal to, above the second). Stateless and thread-safe.

#include <cstdint>
#include <optional>
#include <string_view>

namespace deziva {

// Registry paths, trimmed. Case-sensitive: on this system "Income.dat" and "income.dat" are two
// files and must never share one file object (table files are found ignoring case before they
// reach the registry, so one table always arrives under one spelling).
int SharedFileNameCompare(std::string_view a, std::string_view b);

// Table (and field) names, trimmed, ignoring case: equal exactly when equal after the 1252
// upper-case mapping.
int TableNameCompare(std::string_view a, std::string_view b);

// Range starts as signed 64-bit values.
int RangeStartCompare(int64_t a, int64_t b);

// Buffer numbers; also the sorted RecordID list of verify and repair.
int BufferNumberCompare(int32_t a, int32_t b);
int CompareIntegers(int32_t a, int32_t b);

// Tables by lock slot, the order in which a restricted transaction locks them (deadlock
// avoidance): a table without a lock object (no slot) first, then ascending slots.
int TableLockOrderCompare(std::optional<uint32_t> a, std::optional<uint32_t> b);

}  // namespace deziva
