#include "platform/system/FillPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

void FillPages(const char* begin, const char* end) {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(getpagesize());
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
  // Only ever an advice: a refusal changes nothing that is written afterwards.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)begin;
  (void)end;
#endif
}
