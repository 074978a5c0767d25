#include <dlfcn.h>

#include <type_traits>

#include "api/curl_library.h"

namespace kestrix::api {
namespace {

// libcurl is opened on first use instead of being linked: with its TLS, LDAP
// and Kerberos dependencies it would load on every start of the tool, and most
// commands never reach the network.
constexpr const char* kCurlLibrary = "libcurl.so.4";

}  // namespace

std::string OpenCurl(CurlLibrary& lib) {
  const std::string failed = "cannot start the HTTP client: ";
  // Lazily bound, as a program linked with libcurl is: the few of its many
  // dependencies that do not bind every symbol at load time then bind only
  // what the tool calls.
  void* handle = dlopen(kCurlLibrary, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) return failed + dlerror();
  std::string missing;
  auto bind = [&](auto& function, const char* name) {
    void* symbol = dlsym(handle, name);
    if (!symbol && missing.empty()) missing = name;
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
  };
  bind(lib.globalInit, "curl_global_init");
  bind(lib.strerror, "curl_easy_strerror");
  bind(lib.init, "curl_easy_init");
  bind(lib.reset, "curl_easy_reset");
  bind(lib.setopt, "curl_easy_setopt");
  bind(lib.perform, "curl_easy_perform");
  bind(lib.getinfo, "curl_easy_getinfo");
  bind(lib.cleanup, "curl_easy_cleanup");
  bind(lib.slistAppend, "curl_slist_append");
  bind(lib.slistFreeAll, "curl_slist_free_all");
  bind(lib.urlNew, "curl_url");
  bind(lib.urlCleanup, "curl_url_cleanup");
  bind(lib.urlSet, "curl_url_set");
  bind(lib.urlGet, "curl_url_get");
  bind(lib.free, "curl_free");
  if (!missing.empty()) return failed + kCurlLibrary + " has no " + missing;
  CURLcode result = lib.globalInit(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) return failed + lib.strerror(result);
  return {};
}

}  // namespace kestrix::api
