#include "platform/os/os_seam.h"

#include <atomic>

namespace tvos {

namespace {
std::atomic<IOSSeam*> gSeam{nullptr};
}  // namespace

IOSSeam* InstallOSSeam(IOSSeam* seam) {
  return gSeam.exchange(seam, std::memory_order_acq_rel);
}

IOSSeam* InstalledOSSeam() {
  IOSSeam* seam = gSeam.load(std::memory_order_relaxed);
  // Only a seam that is there needs its installer's writes to be seen.
  if (seam != nullptr) std::atomic_thread_fence(std::memory_order_acquire);
  return seam;
}

}  // namespace tvos
