#pragma once
// The libcurl functions the HTTP client calls, reached through one table so
// that each platform decides how the library comes in: opened at run time
// on Linux (curl_library_posix.cpp), linked into the program on Windows
// (curl_library_windows.cpp).
#include <curl/curl.h>

#include <string>

namespace kestrix::api {

struct CurlLibrary {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_strerror) strerror = nullptr;
  decltype(&curl_easy_init) init = nullptr;
  decltype(&curl_easy_reset) reset = nullptr;
  decltype(&curl_easy_setopt) setopt = nullptr;
  decltype(&curl_easy_perform) perform = nullptr;
  decltype(&curl_easy_getinfo) getinfo = nullptr;
  decltype(&curl_easy_cleanup) cleanup = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
  decltype(&curl_url) urlNew = nullptr;
  decltype(&curl_url_cleanup) urlCleanup = nullptr;
  decltype(&curl_url_set) urlSet = nullptr;
  decltype(&curl_url_get) urlGet = nullptr;
  decltype(&curl_free) free = nullptr;
};

// Fills `lib` and sets up libcurl's global state; the failure text, empty on success.
std::string OpenCurl(CurlLibrary& lib);

}  // namespace kestrix::api
