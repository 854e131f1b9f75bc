#pragma once

#include <memory>

#include <QString>

// The external update framework: a folder "Sparkle.framework" whose shared library
// "Sparkle.framework/Sparkle" exports the C entry points documented in the implementation's
// header comment. (Contract; the services issue fills it in.)
class SparkleUpdater {
 public:
  virtual ~SparkleUpdater() = default;
  // Both throw PluginException when the framework reports a failure.
  virtual void checkForUpdatesInBackground() = 0;
  virtual void checkForUpdates() = 0;
};

class SparkleFramework {
 public:
  // Loads the library in `folder`; false (and nothing loaded) when it cannot be.
  bool Load(const QString& folder);
  // Creates the framework's updater for the running application; throws PluginException.
  std::unique_ptr<SparkleUpdater> CreateUpdater();
};
