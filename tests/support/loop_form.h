#pragma once
// How far the long loops of the tests go: kill loops, fault loops, property and model walks, crash
// tests of maintenance. The normal build runs each loop's usual form with its fixed seed. The
// sanitizer build, where every step costs many times more, runs a short form whose random choices
// are drawn afresh at each run (the seed is printed; TV_SEED=n repeats a run). TV_STRESS=1 runs the
// full form in either build. A short form still meets every kind of fault or point of its loop.

#include <cstdint>

namespace tvtest {

enum class TLoopForm { Short, Normal, Full };

TLoopForm LoopForm();
// LoopForm() == TLoopForm::Full.
bool Stress();

// The value of the form this run is in.
template <typename T>
T ByForm(T shortForm, T normal, T full) {
  switch (LoopForm()) {
    case TLoopForm::Short:
      return shortForm;
    case TLoopForm::Full:
      return full;
    case TLoopForm::Normal:
      break;
  }
  return normal;
}

// The seed of a loop's random choices: TV_SEED when it is set, else one drawn once per process in
// the short form, else `fixed`. A drawn or given seed is printed with the test.
uint32_t LoopSeed(uint32_t fixed);

}  // namespace tvtest
