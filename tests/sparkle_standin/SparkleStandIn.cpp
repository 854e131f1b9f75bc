// Stand-in for the update framework's adapter library. It appends one line per call to the file
// named by SPARKLE_STANDIN_LOG: "create", "checkForUpdatesInBackground" or "checkForUpdates".
// SPARKLE_STANDIN_FAIL names a call that fails; "<call>:unterminated" fills both error fields to
// the last byte without a terminating NUL.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/system/SparkleFramework.h"

namespace {

int theUpdater;

void Record(const char* call) {
  const char* path = std::getenv("SPARKLE_STANDIN_LOG");
  if (!path || !*path) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = std::string(call) + "\n";
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "sparkle stand-in: cannot record %s\n", call);
  }
  ::close(fd);
}

bool Fails(const char* call, SparkleError* error) {
  const char* fail = std::getenv("SPARKLE_STANDIN_FAIL");
  if (!fail) return false;
  const std::string which = fail;
  if (which == call) {
    std::snprintf(error->name, sizeof error->name, "StandInFailure");
    std::snprintf(error->reason, sizeof error->reason, "told to fail %s", call);
    return true;
  }
  if (which == std::string(call) + ":unterminated") {
    std::memset(error->name, 'n', sizeof error->name);
    std::memset(error->reason, 'r', sizeof error->reason);
    return true;
  }
  return false;
}

int Check(const char* call, void* updater, SparkleError* error) {
  Record(call);
  if (updater != &theUpdater) {
    std::snprintf(error->name, sizeof error->name, "StandInBadHandle");
    std::snprintf(error->reason, sizeof error->reason, "%s got a handle it never gave out", call);
    return 1;
  }
  return Fails(call, error) ? 1 : 0;
}

}  // namespace

extern "C" void* sparkle_updater_create(SparkleError* error) {
  Record("create");
  return Fails("create", error) ? nullptr : &theUpdater;
}

extern "C" int sparkle_updater_check_in_background(void* updater, SparkleError* error) {
  return Check("checkForUpdatesInBackground", updater, error);
}

extern "C" int sparkle_updater_check(void* updater, SparkleError* error) {
  return Check("checkForUpdates", updater, error);
}
