/*
 * Loads libcurl at run time and keeps its functions in a table of pointers. LoadCurlLibrary opens
 * the shared object and fills each field by name, giving up and closing the library at the first
 * missing symbol. Curl builds one table for the process in a function-local static and runs
 * libcurl's global initialisation only after a load that succeeded.
 */
#include "platform/network/CurlLibrary.h"

#include <dlfcn.h>

#include <optional>

namespace {

template <typename Function>
bool Resolve(void* library, const char* name, Function& function) {
  // dlsym returns void*, which is cast to the field's own pointer type; passing the field by
  // reference lets the template take that type from it.
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

}  // namespace

std::optional<CurlLibrary> LoadCurlLibrary(const char* soname) {
  // RTLD_NOW binds libcurl's own dependencies at load, so a missing one fails here instead of at a
  // later call.
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  CurlLibrary api{};
  // The && chain stops at the first failure; the fields after it stay null from the
  // value-initialisation above.
  const bool ok = Resolve(library, "curl_global_init", api.global_init) &&
                  Resolve(library, "curl_easy_init", api.easy_init) &&
                  Resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
                  Resolve(library, "curl_easy_setopt", api.easy_setopt) &&
                  Resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
                  Resolve(library, "curl_easy_pause", api.easy_pause) &&
                  Resolve(library, "curl_multi_init", api.multi_init) &&
                  Resolve(library, "curl_multi_cleanup", api.multi_cleanup) &&
                  Resolve(library, "curl_multi_setopt", api.multi_setopt) &&
                  Resolve(library, "curl_multi_add_handle", api.multi_add_handle) &&
                  Resolve(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
                  Resolve(library, "curl_multi_socket_action", api.multi_socket_action) &&
                  Resolve(library, "curl_multi_info_read", api.multi_info_read) &&
                  Resolve(library, "curl_slist_append", api.slist_append) &&
                  Resolve(library, "curl_slist_free_all", api.slist_free_all) &&
                  Resolve(library, "curl_free", api.free) &&
                  Resolve(library, "curl_url", api.url) &&
                  Resolve(library, "curl_url_cleanup", api.url_cleanup) &&
                  Resolve(library, "curl_url_get", api.url_get) &&
                  Resolve(library, "curl_url_set", api.url_set);
  if (!ok) {
    dlclose(library);
    return std::nullopt;
  }
  // Never closed: libcurl's global state and handles may outlive any one caller.
  return api;
}

const CurlLibrary* Curl() {
  // A failed load is kept as well, so later calls return nullptr without calling dlopen again.
  static const std::optional<CurlLibrary> api = [] {
    std::optional<CurlLibrary> loaded = LoadCurlLibrary("libcurl.so.4");
    if (loaded) loaded->global_init(CURL_GLOBAL_DEFAULT);
    return loaded;
  }();
  return api ? &*api : nullptr;
}
