#pragma once

#include <memory>

#include <QString>

// The external update framework. A folder "Sparkle.framework" holds the shared library
// "Sparkle.framework/Sparkle", which adapts the framework to the three C entry points below
// (our own interface).
//
// Each entry point reports a failure by its result and then fills the caller's SparkleError:
// `name` is the framework's name for the failure, `reason` says what happened, both UTF-8 and
// NUL-terminated, cut to fit. The caller zeroes the structure before each call. The updater
// that sparkle_updater_create returns belongs to the library and lives until the process ends;
// the two checks only start the framework's work and return without waiting for it.
extern "C" {

struct SparkleError {
  char name[128];
  char reason[1024];
};

// Creates the framework's updater for the running application; null on failure.
void* sparkle_updater_create(SparkleError* error);

// Starts the framework's check in the background: 0 when started, non-zero on failure.
int sparkle_updater_check_in_background(void* updater, SparkleError* error);

// Starts the framework's check at the user's request: 0 when started, non-zero on failure.
int sparkle_updater_check(void* updater, SparkleError* error);

}  // extern "C"

class SparkleUpdater {
 public:
  virtual ~SparkleUpdater() = default;
  // Both throw PluginException when the framework reports a failure.
  virtual void checkForUpdatesInBackground() = 0;
  virtual void checkForUpdates() = 0;
};

class SparkleFramework {
 public:
  SparkleFramework();
  ~SparkleFramework();
  SparkleFramework(const SparkleFramework&) = delete;
  SparkleFramework& operator=(const SparkleFramework&) = delete;

  // Loads "Sparkle" in `folder` with all three entry points; false, with nothing loaded, when
  // the folder has no such file, the file is not a library, or an entry point is missing.
  bool Load(const QString& folder);
  bool IsLoaded() const;

  // Creates the framework's updater for the running application. Throws PluginException when
  // the framework reports a failure or nothing is loaded. The updater keeps the library loaded.
  std::unique_ptr<SparkleUpdater> CreateUpdater();

 private:
  struct Library;
  std::shared_ptr<const Library> library_;
};
