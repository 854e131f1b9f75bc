#pragma once

#include <curl/curl.h>

#include <optional>

// The libcurl functions HTTPSocket calls, resolved from libcurl.so.4 on first use, so that
// starting the application does not load libcurl and the libraries it depends on.
struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_pause) easy_pause;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_setopt) multi_setopt;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_socket_action) multi_socket_action;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_free) free;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_set) url_set;
};

// Opens `soname` and resolves every function; nothing when the library or any function is
// missing. A library that loads stays loaded for the rest of the process.
std::optional<CurlLibrary> LoadCurlLibrary(const char* soname);

// libcurl.so.4, loaded and globally initialised once (thread-safe); nullptr when unavailable.
const CurlLibrary* Curl();
