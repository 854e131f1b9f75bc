#pragma once

#include <QtGlobal>

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when it cannot be read.
qint64 StatusBytes(const char* field);

// Starts a new peak: the kernel sets VmHWM to the resident size of now.
void ResetPeakMemory();
