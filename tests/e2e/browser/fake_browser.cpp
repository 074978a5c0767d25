// A stand-in browser for the sign-in tests, started by the tool through BROWSER
// with the authorize URL as its one argument. It loads the authorize page,
// approves it (following the redirect, or posting its form), then calls the
// callback the page redirects to, and writes what happened to the file named by
// KESTRIX_FAKE_BROWSER_LOG, one line per step, ending with "end".
// KESTRIX_FAKE_BROWSER_MODE changes the callbacks it makes:
//   follow             the callback as given (default)
//   bad-callbacks-first  first without state, with another state, and without
//                      a code, then as given
//   extra-code-after   as given with "&code=bogus-code" appended
//   extra-code-before  as given with "code=bogus-code&" put first
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string logPath;

void note(const std::string& line) {
  if (logPath.empty()) return;
  std::ofstream out(logPath, std::ios::app);
  out << line << "\n";
}

[[noreturn]] void fail(const std::string& why) {
  note("fail " + why);
  std::exit(1);
}

struct Url {
  std::string origin;  // http://host:port
  std::string target;  // path and query
};

Url splitUrl(const std::string& url) {
  const std::string scheme = url.rfind("https://", 0) == 0 ? "https://" : "http://";
  if (url.rfind(scheme, 0) != 0 || url.find('#') != std::string::npos) fail("not an http URL: " + url);
  auto pathAt = url.find_first_of("/?", scheme.size());
  if (pathAt == scheme.size()) fail("not an http URL: " + url);
  if (pathAt == std::string::npos) return {url, "/"};
  return {url.substr(0, pathAt), url.substr(pathAt)};
}

std::string htmlUnescape(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      text.replace(at, std::string(from).size(), to);
    }
  }
  return text;
}

// The hidden inputs of a form page, as the sandbox writes them.
httplib::Params hiddenInputs(const std::string& page) {
  const std::string open = R"(<input type="hidden" name=")";
  const std::string between = R"(" value=")";
  httplib::Params form;
  for (auto at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    auto nameAt = at + open.size();
    auto nameEnd = page.find('"', nameAt);
    if (nameEnd == std::string::npos || page.compare(nameEnd, between.size(), between) != 0) continue;
    auto valueAt = nameEnd + between.size();
    auto valueEnd = page.find('"', valueAt);
    if (valueEnd == std::string::npos || page.compare(valueEnd, 2, "\">") != 0) continue;
    form.emplace(page.substr(nameAt, nameEnd - nameAt),
                 htmlUnescape(page.substr(valueAt, valueEnd - valueAt)));
  }
  return form;
}

// An https origin is trusted as the tool trusts it: through SSL_CERT_FILE
// when that names a bundle, else through the system's store.
httplib::Client client(const std::string& origin) {
  httplib::Client c(origin);
  if (const char* bundle = std::getenv("SSL_CERT_FILE")) c.set_ca_cert_path(bundle);
  c.enable_server_certificate_verification(true);
  c.set_url_encode(false);
  c.set_connection_timeout(5);
  c.set_read_timeout(30);
  return c;
}

// The redirect the authorize page answers with, approving its form if it shows one.
std::string approve(const Url& page) {
  auto c = client(page.origin);
  auto res = c.Get(page.target.c_str());
  if (!res) fail("authorize page: " + httplib::to_string(res.error()));
  if (res->status == 200) {
    httplib::Params form = hiddenInputs(res->body);
    note("form " + std::to_string(form.size()));
    auto posted = c.Post("/oauth/authorize", form);
    if (!posted) fail("authorize form: " + httplib::to_string(posted.error()));
    res = std::move(posted);
  }
  if (res->status != 302 && res->status != 303) fail("authorize answered " + std::to_string(res->status));
  return res->get_header_value("Location");
}

// `target` without its query parameters called `name`.
std::string withoutParam(const std::string& target, const std::string& name) {
  auto mark = target.find('?');
  if (mark == std::string::npos) return target;
  std::string kept;
  std::string_view rest(target);
  rest.remove_prefix(mark + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.substr(0, pair.find('=')) == name) continue;
    if (!kept.empty()) kept += '&';
    kept += pair;
  }
  return target.substr(0, mark + 1) + kept;
}

std::string callback(const Url& url) {
  auto c = client(url.origin);
  auto res = c.Get(url.target.c_str());
  if (!res) return "error " + httplib::to_string(res.error());
  std::string body = res->body;
  while (!body.empty() && body.back() == '\n') body.pop_back();
  return std::to_string(res->status) + " " + body;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("KESTRIX_FAKE_BROWSER_LOG")) logPath = path;
  const char* modeEnv = std::getenv("KESTRIX_FAKE_BROWSER_MODE");
  const std::string mode = modeEnv ? modeEnv : "follow";
  note("args " + std::to_string(argc - 1));
  if (argc != 2) fail("wants exactly one argument");
  note("url " + std::string(argv[1]));

  const std::string redirect = approve(splitUrl(argv[1]));
  note("redirect " + redirect);
  Url given = splitUrl(redirect);

  std::vector<std::string> targets;
  if (mode == "bad-callbacks-first") {
    std::string noState = withoutParam(given.target, "state");
    targets.push_back(noState);
    targets.push_back(noState + "&state=0123456789abcdef0123456789abcdef");
    targets.push_back(withoutParam(given.target, "code"));
    targets.push_back(given.target);
  } else if (mode == "extra-code-after") {
    targets.push_back(given.target + "&code=bogus-code");
  } else if (mode == "extra-code-before") {
    auto mark = given.target.find('?');
    targets.push_back(given.target.substr(0, mark + 1) + "code=bogus-code&" + given.target.substr(mark + 1));
  } else if (mode == "follow") {
    targets.push_back(given.target);
  } else {
    fail("unknown mode " + mode);
  }
  for (const auto& target : targets) {
    note("target " + target);
    note("callback " + callback({given.origin, target}));
  }
  note("end");
  return 0;
}
