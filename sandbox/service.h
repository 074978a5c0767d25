#pragma once
// The sandbox's HTTP service: open API, account API, authorize page and
// template store on one server.
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalogue.h"
#include "model/config.h"
#include "options.h"

namespace kestrix::sandbox {

// One credential that /openapi/step/credential/get hands out.
struct Credential {
  std::string org;  // empty: every organization
  std::string scope;
  std::string type;
  std::string key;
  nlohmann::json values;  // object of text values
};

class Service {
 public:
  // Reads the organizations, the credentials and the state file that the
  // options name; throws util::ExitRequest with a clear message when one of
  // them cannot be read or makes no sense.
  explicit Service(Options options);

  // Registers every route, the error answers and the request log.
  void Install(httplib::Server& server);

 private:
  using Clock = std::chrono::steady_clock;

  // Open API
  void appToken(const httplib::Request& req, httplib::Response& res);
  void orgs(const httplib::Request& req, httplib::Response& res);
  void listSteps(const httplib::Request& req, httplib::Response& res);
  void publish(const httplib::Request& req, httplib::Response& res);
  void market(const httplib::Request& req, httplib::Response& res);
  void addFromMarket(const httplib::Request& req, httplib::Response& res);
  void credential(const httplib::Request& req, httplib::Response& res);
  void versions(const httplib::Request& req, httplib::Response& res);
  void getStep(const httplib::Request& req, httplib::Response& res);
  void removeStep(const httplib::Request& req, httplib::Response& res);
  void makePublic(const httplib::Request& req, httplib::Response& res);
  // Account API
  void exchangeToken(const httplib::Request& req, httplib::Response& res);
  void userInfo(const httplib::Request& req, httplib::Response& res);
  // Authorize page
  void authorizePage(const httplib::Request& req, httplib::Response& res);
  void authorizeGrant(const httplib::Request& req, httplib::Response& res);
  // Template store
  void templateFile(const std::string& folder, const httplib::Request& req, httplib::Response& res);

  // The organization the request's user token and X-Tenant-Id name, or a
  // failure that has already been written to `res`.
  const model::Organization* caller(const httplib::Request& req, httplib::Response& res);
  bool appTokenValid(const httplib::Request& req);
  bool userTokenValid(const std::string& token);
  // Runs a catalogue change on a copy of the state, saves it, then keeps it.
  Outcome change(const std::function<Outcome(State&, std::int64_t)>& operation);
  // Replaces the state with the state file's when there is one; false when
  // there is none to read. Throws util::ExitRequest on a file it cannot use.
  bool loadState();
  util::Result<> save(const State& state);
  std::string randomHex();

  Options options_;
  std::vector<model::Organization> orgs_;
  nlohmann::json orgsJson_;
  std::vector<Credential> credentials_;
  std::set<std::string> fixedUserTokens_;

  std::mutex mutex_;  // guards everything below
  State state_;
  std::map<std::string, std::string> listBodies_;       // organization id -> encoded step list
  std::map<std::string, Clock::time_point> appTokens_;  // token -> expiry
  std::map<std::string, Clock::time_point> codes_;      // authorization code -> expiry
  int userInfoAnswered_ = 0;                            // accepted user-info answers, for --user-info-limit
  std::random_device random_;
};

}  // namespace kestrix::sandbox
