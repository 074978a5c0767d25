#include "api/curl_library.h"

namespace kestrix::api {

// libcurl (with Schannel, Windows' own TLS) is linked into the program, which
// needs nothing beside it.
std::string OpenCurl(CurlLibrary& lib) {
  lib = CurlLibrary{&curl_global_init,  &curl_easy_strerror,  &curl_easy_init,    &curl_easy_reset,
                    &curl_easy_setopt,  &curl_easy_perform,   &curl_easy_getinfo, &curl_easy_cleanup,
                    &curl_slist_append, &curl_slist_free_all, &curl_url,          &curl_url_cleanup,
                    &curl_url_set,      &curl_url_get,        &curl_free};
  CURLcode result = lib.globalInit(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) return "cannot start the HTTP client: " + std::string(lib.strerror(result));
  return {};
}

}  // namespace kestrix::api
