/*
 * Routes all of pugixml's allocations through two functions that consult a thread-local
 * XmlTreeMemory, which a Scope sets; outside a scope they are plain malloc and free. Inside a
 * scope, a small tree takes malloc blocks counted against the budget, and a large one takes blocks
 * off a single anonymous mapping by moving a pointer forward. A freed block that lies in a
 * registered mapping is left alone, since the whole mapping is unmapped when its XmlTreeMemory
 * goes.
 */
#include "platform/xml/XmlTreeMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <pugixml.hpp>
#include <utility>
#include <vector>

#include "platform/system/FillPages.h"

// Declared outside the anonymous namespace because XmlTreeMemory names it as a friend.
void* AllocateTree(std::size_t size);

namespace {

thread_local XmlTreeMemory* active = nullptr;

// Blocks inside a reservation are given back with it, not one by one; pugixml frees a tree's
// blocks when the document goes, on whichever thread that is.
std::mutex reservationsMutex;
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> reservations;
std::atomic<int> reservationCount{0};

bool Reserved(void* block) {
  // Lets a free skip the lock while no mapping is registered, as when only small trees exist.
  if (reservationCount.load(std::memory_order_acquire) == 0) return false;
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  const std::lock_guard lock(reservationsMutex);
  return std::any_of(reservations.begin(), reservations.end(),
                     [at](const auto& range) { return at >= range.first && at < range.second; });
}

void DeallocateTree(void* block) {
  if (!Reserved(block)) std::free(block);
}

void InstallAllocator() {
  // Set up once per process by the first XmlTreeMemory; a local static is initialized only once,
  // even across threads.
  static const bool installed = [] {
    pugi::set_memory_management_functions(AllocateTree, DeallocateTree);
    return true;
  }();
  (void)installed;
}

}  // namespace

void* AllocateTree(std::size_t size) {
  XmlTreeMemory* memory = active;
  if (!memory) return std::malloc(size);
  if (memory->mapping_) {
    constexpr std::size_t kAlign = alignof(std::max_align_t);
    // E.g. with an alignment of 16, a request of 20 bytes takes 32.
    const std::size_t rounded = (size + kAlign - 1) & ~(kAlign - 1);
    // Null makes pugixml report out of memory, which XmlDocument turns into its too-large error.
    if (rounded > static_cast<std::size_t>(memory->end_ - memory->next_)) return nullptr;
    void* block = memory->next_;
    memory->next_ += rounded;
    if (memory->next_ > memory->filled_) memory->FillAhead();
    return block;
  }
  if (size > memory->left_) return nullptr;
  // Frees never give back to left_, so it bounds everything the scope hands out.
  memory->left_ -= size;
  return std::malloc(size);
}

XmlTreeMemory::XmlTreeMemory(std::size_t budget, bool large) : left_(budget) {
  InstallAllocator();
  if (!large) return;
  // Only what the tree touches is ever committed; the rest stays an address range.
  void* mapping = mmap(nullptr, budget, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return;  // the budget still holds, with plain blocks
  mapping_ = static_cast<char*>(mapping);
  next_ = mapping_;
  filled_ = mapping_;
  end_ = mapping_ + budget;
  const std::lock_guard lock(reservationsMutex);
  reservations.emplace_back(reinterpret_cast<std::uintptr_t>(mapping_),
                            reinterpret_cast<std::uintptr_t>(end_));
  reservationCount.fetch_add(1, std::memory_order_release);
}

XmlTreeMemory::~XmlTreeMemory() {
  if (!mapping_) return;
  {
    // The range is unregistered before the unmap, so that a block malloc later places at those
    // addresses is freed normally.
    const std::lock_guard lock(reservationsMutex);
    const auto begin = reinterpret_cast<std::uintptr_t>(mapping_);
    reservations.erase(std::find_if(reservations.begin(), reservations.end(),
                                    [begin](const auto& range) { return range.first == begin; }));
    reservationCount.fetch_sub(1, std::memory_order_release);
  }
  munmap(mapping_, static_cast<std::size_t>(end_ - mapping_));
}

void XmlTreeMemory::FillAhead() {
  constexpr std::size_t kStretch = std::size_t{1} << 20;
  // Capped at end_; e.g. when next_ passes filled_, the pages are filled up to 1 MiB beyond next_.
  char* until = next_ + std::min(kStretch, static_cast<std::size_t>(end_ - next_));
  FillPages(filled_, until);
  filled_ = until;
}

XmlTreeMemory::Scope::Scope(XmlTreeMemory& memory) : outer_(active) {
  active = &memory;
}

XmlTreeMemory::Scope::~Scope() {
  active = outer_;
}
