#pragma once
// The command line of kestrix-sandbox.
#include <string>
#include <vector>

namespace kestrix::sandbox {

// What a request to make a step public ends in.
enum class Review { Approve, Reject, Hold };

struct Options {
  int port = 0;                           // --port; 0 asks for any free port
  std::string templates = "templates";    // --templates: holds template/ and .step/
  std::string stateFile;                  // --state: empty keeps the catalogue in memory only
  std::string tlsCert;                    // --tls-cert: PEM certificate (chain); with --tls-key, HTTPS
  std::string tlsKey;                     // --tls-key: its PEM private key
  std::string orgsFile;                   // --orgs: JSON array of organizations
  std::string credentialsFile;            // --credentials: JSON array of credentials
  std::vector<std::string> userTokens;    // --user-token, repeatable
  std::string userName = "Sandbox User";  // --user-name: the one user's display name
  bool autoApprove = false;               // --auto-approve
  bool exchangeWithoutToken = false;      // --exchange-without-token
  Review review = Review::Approve;        // --review
  int codeLifetime = 60;                  // --code-lifetime, seconds
  int userInfoLimit = -1;                 // --user-info-limit: -1 answers every user-info request
  int loadSteps = 0;                      // --load-steps: generated steps per organization
  bool seed = true;                       // --no-seed clears it
  bool quiet = false;                     // --quiet
  bool help = false;                      // --help
};

// Parses the words after the program name; accepts "--name value" and
// "--name=value". Throws util::ExitRequest (status 2) naming the bad word.
Options ParseOptions(const std::vector<std::string>& args);

// The text of --help.
std::string HelpText();

// The port of the built-in open API base (the sandboxed tool's port).
int DefaultPort();

}  // namespace kestrix::sandbox
