/*
 * Replaces getaddrinfo for the whole process. Names ending in ".hang.test", compared
 * case-insensitively, wait on a condition variable shared with the three control functions until
 * released is set or 10 seconds pass, then fail with EAI_NONAME. Any other name, and a null node,
 * goes to the next getaddrinfo found with dlsym. The blocked counter is changed and read only
 * under the mutex, and each change notifies the waiters.
 */
#include "HangingResolver.h"

#include <dlfcn.h>
#include <netdb.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

std::mutex mutex;
std::condition_variable changed;
int blocked = 0;
bool released = false;

bool Hangs(const char* node) {
  if (node == nullptr) return false;
  constexpr char kSuffix[] = ".hang.test";
  const std::size_t length = std::strlen(node);
  const std::size_t suffix = sizeof kSuffix - 1;
  return length >= suffix && strcasecmp(node + length - suffix, kSuffix) == 0;
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  if (!Hangs(node)) {
    // Looked up once; if no next getaddrinfo is found, every passed-through lookup fails with
    // EAI_SYSTEM.
    static const auto real = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real == nullptr ? EAI_SYSTEM : real(node, service, hints, result);
  }
  std::unique_lock lock(mutex);
  ++blocked;
  changed.notify_all();
  changed.wait_for(lock, std::chrono::seconds(10), [] { return released; });
  --blocked;
  changed.notify_all();
  return EAI_NONAME;
}

int HangingLookupsUnderWay() {
  const std::lock_guard lock(mutex);
  return blocked;
}

void ReleaseHangingLookups() {
  const std::lock_guard lock(mutex);
  released = true;
  changed.notify_all();
}

void HoldHangingLookups() {
  const std::lock_guard lock(mutex);
  released = false;
}
