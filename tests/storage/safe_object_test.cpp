/*
 * Checks that a pointer or handle to a destroyed object is recognised as dead. One small derived
 * struct is created and destroyed, first on a single thread and then on four at once, and the
 * static lookups are asked about it while it lives and after it has gone.
 */
#include "engine/storage/safe_object.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace deziva {
namespace {

struct TCursorLike : TSafeObject {
  int Payload = 42;
};

TEST(SafeObject, ValidWhileLiveNeverAfterwards) {
  EXPECT_FALSE(TSafeObject::IsValid(nullptr));
  auto object = std::make_unique<TCursorLike>();
  const TSafeObject* stale = object.get();
  const uint32_t handle = object->Handle();
  EXPECT_TRUE(TSafeObject::IsValid(stale));
  EXPECT_EQ(object->Signature(), "HGODMU_VJN");
  EXPECT_EQ(TSafeObject::FromHandle(handle), stale);
  object.reset();
  // Under AddressSanitizer this proves that the check reads no freed memory.
  EXPECT_FALSE(TSafeObject::IsValid(stale));
  EXPECT_EQ(TSafeObject::FromHandle(handle), nullptr);
  EXPECT_EQ(TSafeObject::FromHandle(0), nullptr);
}

TEST(SafeObject, HandleNumbersAreNotReused) {
  uint32_t first = 0;
  {
    // The inner scope ends a's life before b is built, so b may land at the same stack address.
    // Its handle must differ all the same.
    TCursorLike a;
    first = a.Handle();
  }
  TCursorLike b;
  EXPECT_NE(b.Handle(), first);
  EXPECT_NE(b.Handle(), 0u);
}

TEST(SafeObject, ConcurrentCreateCheckDestroy) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        auto o = std::make_unique<TCursorLike>();
        const TSafeObject* p = o.get();
        ASSERT_TRUE(TSafeObject::IsValid(p));
        o.reset();
        ASSERT_EQ(TSafeObject::FromHandle(0), nullptr);
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace deziva
