/*
 * Settles how far the test loops go and which seed they draw from. TV_STRESS is looked at before
 * the TV_SHORT_LOOPS build switch, and LoopSeed asks for the form only when TV_SEED gives no seed.
 * The given and the drawn seed are statics, so they stay the same for the whole process.
 */
#include "tests/support/loop_form.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>

namespace tvtest {

namespace {

std::optional<uint32_t> GivenSeed() {
  const char* text = std::getenv("TV_SEED");
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // Characters left after the digits, as in 12x, or a value such as 4294967296 fail the test and
  // count as no seed.
  if (*end != '\0' || value > UINT32_MAX) {
    ADD_FAILURE() << "TV_SEED is not a number from 0 to " << UINT32_MAX << ": " << text;
    return std::nullopt;
  }
  return uint32_t(value);
}

}  // namespace

TLoopForm LoopForm() {
  if (const char* stress = std::getenv("TV_STRESS"); stress != nullptr && std::strcmp(stress, "1") == 0)
    return TLoopForm::Full;
#ifdef TV_SHORT_LOOPS
  return TLoopForm::Short;
#else
  return TLoopForm::Normal;
#endif
}

bool Stress() {
  return LoopForm() == TLoopForm::Full;
}

uint32_t LoopSeed(uint32_t fixed) {
  static const std::optional<uint32_t> given = GivenSeed();
  static const uint32_t drawn = std::random_device{}();
  uint32_t seed = fixed;
  if (given)
    seed = *given;
  else if (LoopForm() == TLoopForm::Short)
    seed = drawn;
  else
    return seed;
  // In the test's output and its XML record, so that a failing run can be repeated.
  std::printf("loop seed %u (TV_SEED=%u repeats it)\n", seed, seed);
  std::fflush(stdout);
  testing::Test::RecordProperty("loop_seed", std::to_string(seed));
  return seed;
}

}  // namespace tvtest
