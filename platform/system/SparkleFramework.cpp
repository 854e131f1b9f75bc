/*
 * Loads a shared library named "Sparkle" from a folder at run time and resolves its three C entry
 * points into one shared Library record. It wraps each updater the library creates in an object
 * that calls the two checks and turns any reported failure into a PluginException. Load drops
 * whatever was loaded before, and CreateUpdater works only after a Load that succeeded. Every
 * updater holds a share of the Library, so the library stays open until the framework and all of
 * its updaters are gone.
 */
#include "platform/system/SparkleFramework.h"

#include <dlfcn.h>

#include <cstring>

#include <QFile>

#include "platform/core/Exceptions.h"

struct SparkleFramework::Library {
  void* handle = nullptr;
  decltype(&sparkle_updater_create) create = nullptr;
  decltype(&sparkle_updater_check_in_background) checkInBackground = nullptr;
  decltype(&sparkle_updater_check) check = nullptr;

  // Runs only when the last owner lets go, since the framework's library_ and each updater's
  // keepLoaded_ share this record.
  ~Library() {
    if (handle) ::dlclose(handle);
  }
};

namespace {

template <typename Function>
bool Resolve(void* handle, const char* symbol, Function& function) {
  // A null result from dlsym counts as a missing symbol, and the cast gives the entry point its
  // declared C type.
  function = reinterpret_cast<Function>(::dlsym(handle, symbol));
  return function != nullptr;
}

// The library's texts are read only up to the end of their fields, terminated or not.
[[noreturn]] void ThrowFailure(const SparkleError& error) {
  const std::string name(error.name, ::strnlen(error.name, sizeof error.name));
  const std::string reason(error.reason, ::strnlen(error.reason, sizeof error.reason));
  throw PluginException(name.empty() ? "SparkleError" : name,
                        reason.empty() ? "the update framework reported a failure" : reason);
}

class LoadedUpdater : public SparkleUpdater {
 public:
  LoadedUpdater(std::shared_ptr<const void> keepLoaded, void* updater,
                decltype(&sparkle_updater_check_in_background) checkInBackground,
                decltype(&sparkle_updater_check) check)
      : keepLoaded_(std::move(keepLoaded)),
        updater_(updater),
        checkInBackground_(checkInBackground),
        check_(check) {}

  void checkForUpdatesInBackground() override { Call(checkInBackground_); }
  void checkForUpdates() override { Call(check_); }

 private:
  template <typename Function>
  void Call(Function function) {
    // The structure is zeroed before each call, so fields the library leaves unfilled read as
    // empty and ThrowFailure falls back to its default texts.
    SparkleError error{};
    if (function(updater_, &error) != 0) ThrowFailure(error);
  }

  // Held only so that the library stays loaded for as long as this updater lives.
  std::shared_ptr<const void> keepLoaded_;
  void* updater_;
  decltype(&sparkle_updater_check_in_background) checkInBackground_;
  decltype(&sparkle_updater_check) check_;
};

}  // namespace

SparkleFramework::SparkleFramework() = default;
SparkleFramework::~SparkleFramework() = default;

bool SparkleFramework::Load(const QString& folder) {
  // An earlier library is dropped first, so a failed Load leaves nothing loaded, while updaters
  // made before keep their own share.
  library_.reset();
  if (folder.isEmpty()) return false;
  const QByteArray path = QFile::encodeName(folder + QStringLiteral("/Sparkle"));
  auto library = std::make_shared<Library>();
  // RTLD_NOW resolves the library's references here, so a broken library fails now rather than at
  // a later call, and RTLD_LOCAL keeps its symbols out of the global namespace.
  library->handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
  if (!library->handle) return false;
  // A library without every entry point is closed again by `library` going out of scope.
  if (!Resolve(library->handle, "sparkle_updater_create", library->create) ||
      !Resolve(library->handle, "sparkle_updater_check_in_background",
               library->checkInBackground) ||
      !Resolve(library->handle, "sparkle_updater_check", library->check)) {
    return false;
  }
  library_ = std::move(library);
  return true;
}

bool SparkleFramework::IsLoaded() const {
  return library_ != nullptr;
}

std::unique_ptr<SparkleUpdater> SparkleFramework::CreateUpdater() {
  if (!library_) throw PluginException("SparkleError", "the update framework is not loaded");
  SparkleError error{};
  void* updater = library_->create(&error);
  if (!updater) ThrowFailure(error);
  return std::make_unique<LoadedUpdater>(library_, updater, library_->checkInBackground,
                                         library_->check);
}
