#pragma once

#include <functional>

// Runs `work` on a thread of its own that nobody waits for. False when the system has no thread
// to spare; `work` has not run then, and the caller does without.
bool StartDetachedThread(std::function<void()> work);
