/*
 * Turns the command-line words into an Options value, or throws ExitRequest with status 2 when a
 * word or the combination is not acceptable. ParseOptions looks each word up in a table of setters
 * for options that take a value and in a table of flags, both of which write straight into the
 * Options being built. Words are handled from left to right, so a repeated option overrides its
 * earlier value, except that user tokens accumulate. DefaultPort supplies both the starting port
 * and the port shown in the help text, which keeps the two equal.
 */
#include "options.h"

#include <charconv>
#include <functional>
#include <map>
#include <optional>

#include "api/endpoints.h"
#include "util/failure.h"

namespace kestrix::sandbox {
namespace {

// A generated step takes about 6 KB of memory in each organization.
constexpr int MAX_LOAD_STEPS = 50000;

// Status 2 sets a wrong command line apart from the status 1 that main.cpp uses when the server
// cannot start. Callers rely on this not returning: a refused value never reaches the assignment
// after the check.
[[noreturn]] void usageError(const std::string& message) {
  throw util::ExitRequest{2, util::Shown::LogLine,
                          "kestrix-sandbox: " + message + " (see kestrix-sandbox --help)"};
}

int parseInt(const std::string& option, const std::string& value, int low, int high) {
  int number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  // from_chars stops at the first character that does not fit, so the end pointer is compared too:
  // "80x" parses as 80 but stops at x and is refused. It takes no leading space or plus sign, and
  // a number too large for int comes back as an error code. Both bounds are included, so --port
  // accepts 0 and 65535.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || number < low ||
      number > high)
    usageError(option + " wants a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
               ", not \"" + value + "\"");
  return number;
}

// Tokens travel in a header, so they are limited to visible ASCII.
bool headerSafe(const std::string& text) {
  if (text.empty()) return false;
  // The range runs from '!' to '~', which shuts out spaces, tabs, line breaks, DEL and every byte
  // of a multibyte UTF-8 character.
  for (unsigned char c : text)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

}  // namespace

int DefaultPort() {
  const std::string base = api::BuiltInEndpoints().OpenApiBase;
  auto colon = base.rfind(':');
  int port = 0;
  if (colon != std::string::npos) {
    auto digits = base.substr(colon + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // A partial parse has already stored a number, as "8080/x" stores 8080, so port is put back to
    // 0, the mark for no usable port.
    if (ec != std::errc() || end != digits.data() + digits.size() || port < 1 || port > 65535) port = 0;
  }
  return port ? port : 18431;
}

// The option list and the defaults in it are typed by hand, except for the port. A new option in
// ParseOptions, or a changed initial value in Options, needs the same change here.
std::string HelpText() {
  return "Usage: kestrix-sandbox [options]\n"
         "\n"
         "A local stand-in for the hosted Kestrix service: the open API (/openapi/...), the account API\n"
         "(/qms/user/v1/oauth/...), the authorize page (/oauth/authorize) and the template store\n"
         "(/template/NAME, /.step/NAME), all on 127.0.0.1. SIGTERM or SIGINT stops it.\n"
         "\n"
         "Options:\n"
         "  --port N                 listen on 127.0.0.1:N (default " +
         std::to_string(DefaultPort()) +
         ", the port the sandboxed tool is built for).\n"
         "                           With 0 it takes a free port and, once it accepts connections,\n"
         "                           writes the one line \"listening on http://127.0.0.1:PORT\" on\n"
         "                           standard output (https:// with --tls-cert)\n"
         "  --tls-cert FILE          serve HTTPS instead of HTTP, with the certificate (and any chain\n"
         "                           after it) in the PEM file FILE; needs --tls-key\n"
         "  --tls-key FILE           the certificate's private key, a PEM file\n"
         "  --templates DIR          serve DIR/template/NAME and DIR/.step/NAME as the template store\n"
         "                           (default: templates, relative to the working directory)\n"
         "  --state FILE             keep the catalogues and the issued user tokens in FILE (JSON,\n"
         "                           owner-only, replaced atomically after every change); loaded at\n"
         "                           start when it exists. Without it everything is kept in memory\n"
         "  --orgs FILE              the organizations: a JSON array of organization records, each\n"
         "                           with a non-empty unique \"id\" and a \"name\"; [] for a user in\n"
         "                           none (default: two built-in organizations, org-sandbox-1 and\n"
         "                           org-sandbox-2)\n"
         "  --credentials FILE       credentials for /openapi/step/credential/get: a JSON array of\n"
         "                           {\"scope\":S,\"type\":T,\"key\":K,\"values\":{NAME:TEXT,...}}, an\n"
         "                           optional \"org\" limiting one to an organization id (default: none)\n"
         "  --user-token TOKEN       accept TOKEN as a user access token without a sign-in; repeatable\n"
         "  --user-name NAME         the display name of the sandbox's user (default \"Sandbox User\")\n"
         "  --auto-approve           the authorize page redirects to redirect_uri with a code at once,\n"
         "                           without showing the Authorize button\n"
         "  --exchange-without-token the token exchange answers {} (no token) for a valid code\n"
         "  --review MODE            what a request to make a step public ends in: approve (the step\n"
         "                           becomes public), reject (status REJECTED) or hold (status stays\n"
         "                           PROCESSING); default approve\n"
         "  --code-lifetime SECONDS  how long an authorization code can be exchanged (default 60)\n"
         "  --user-info-limit N      answer only the first N user-info requests for a valid token; the\n"
         "                           later ones refuse it as expired (default: no limit)\n"
         "  --no-seed                start with empty catalogues instead of the seeded ones: example\n"
         "                           steps in the marketplace, and in the first organization a step\n"
         "                           with four versions, one waiting for review and one rejected\n"
         "                           (only when no state file is loaded)\n"
         "  --load-steps N           add N generated steps (bench-step-00001, ...) of realistic size\n"
         "                           to every organization at start, for benchmarks; signs already\n"
         "                           there are kept (default 0)\n"
         "  --quiet                  write only failures on standard error: no start and stop lines\n"
         "                           and no request log (METHOD PATH STATUS, never a query or token)\n"
         "  --help                   show this text\n";
}

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  // Set before any word is read, so that --port can override it. The struct's own 0 would ask for
  // any free port.
  options.port = DefaultPort();
  using Setter = std::function<void(const std::string&)>;
  // The setters hold references to the local options, so this table must not outlive the call. A
  // setter that throws leaves no half-read result behind, because options is returned only at the
  // end.
  const std::map<std::string, Setter> valued{
      {"--port", [&](const std::string& v) { options.port = parseInt("--port", v, 0, 65535); }},
      {"--templates", [&](const std::string& v) { options.templates = v; }},
      {"--state", [&](const std::string& v) { options.stateFile = v; }},
      {"--tls-cert", [&](const std::string& v) { options.tlsCert = v; }},
      {"--tls-key", [&](const std::string& v) { options.tlsKey = v; }},
      {"--orgs", [&](const std::string& v) { options.orgsFile = v; }},
      {"--credentials", [&](const std::string& v) { options.credentialsFile = v; }},
      {"--user-token",
       [&](const std::string& v) {
         if (!headerSafe(v)) usageError("--user-token wants visible ASCII characters without spaces");
         options.userTokens.push_back(v);
       }},
      {"--user-name",
       [&](const std::string& v) {
         if (v.empty()) usageError("--user-name wants a non-empty name");
         options.userName = v;
       }},
      {"--review",
       [&](const std::string& v) {
         if (v == "approve")
           options.review = Review::Approve;
         else if (v == "reject")
           options.review = Review::Reject;
         else if (v == "hold")
           options.review = Review::Hold;
         else
           usageError("--review wants approve, reject or hold, not \"" + v + "\"");
       }},
      {"--code-lifetime",
       [&](const std::string& v) { options.codeLifetime = parseInt("--code-lifetime", v, 1, 86400); }},
      {"--load-steps",
       [&](const std::string& v) { options.loadSteps = parseInt("--load-steps", v, 0, MAX_LOAD_STEPS); }},
      {"--user-info-limit",
       [&](const std::string& v) { options.userInfoLimit = parseInt("--user-info-limit", v, 0, 1000000); }},
  };
  // Each flag here can only be turned on. --no-seed clears its field instead, so it has a branch
  // of its own in the loop.
  const std::map<std::string, bool*> switches{
      {"--auto-approve", &options.autoApprove},
      {"--exchange-without-token", &options.exchangeWithoutToken},
      {"--quiet", &options.quiet},
      {"--help", &options.help},
      {"-h", &options.help},
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    // Only words that start with "--" are split, and at the first equals sign: "--user-name=a=b"
    // gives the value "a=b". An optional tells "--state=", an empty value, from "--state", which
    // takes the next word.
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (auto it = valued.find(name); it != valued.end()) {
      if (!inlineValue) {
        if (i + 1 >= args.size()) usageError(name + " wants a value");
        // The next word is the value whatever it looks like, and the increment keeps the loop from
        // reading it again as an option.
        inlineValue = args[++i];
      }
      it->second(*inlineValue);
    } else if (auto sw = switches.find(name); sw != switches.end() && !inlineValue) {
      *sw->second = true;
    } else if (name == "--no-seed" && !inlineValue) {
      options.seed = false;
    } else {
      // A flag with a value, such as "--quiet=1", ends here too. The message quotes the word as
      // typed, since name has lost the part after the equals sign.
      usageError("unknown option \"" + args[i] + "\"");
    }
  }
  // Checked after the loop because the two may come in either order. makeServer looks only at
  // tlsCert to choose HTTPS, so it relies on both being set or both empty.
  if (options.tlsCert.empty() != options.tlsKey.empty()) usageError("--tls-cert and --tls-key go together");
  return options;
}

}  // namespace kestrix::sandbox
