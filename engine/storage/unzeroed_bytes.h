#pragma once
// TUnzeroedBytes: a byte vector whose growth leaves the new bytes as they are (no zeroing), for
// images that are filled completely right after they are sized (journal entries, write runs).

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace deziva {

template <typename T>
struct TUnzeroedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = TUnzeroedAllocator<U>;
  };
  TUnzeroedAllocator() = default;
  template <typename U>
  TUnzeroedAllocator(const TUnzeroedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... TArgs>
  void construct(U* at, TArgs&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<TArgs>(args)...);
  }
};

using TUnzeroedBytes = std::vector<uint8_t, TUnzeroedAllocator<uint8_t>>;

}  // namespace deziva
