// The account answers, each read once from the JSON events: the organization
// list's records and the token answer decode exactly as their decoders of
// texts decode them, keys matched in document order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/account.h"
#include "api/envelope.h"
#include "api/object_readers.h"
#include "model/record_json.h"
#include "support/result.h"

namespace kestrix::api {
namespace {

using testing::FailureOf;

// The organizations the envelope's one reading gives for an object's `text`.
util::Result<std::vector<model::Organization>> ReadOrganizations(const std::string& text) {
  const std::string body =
      text.empty() ? R"({"successful":true})" : R"({"successful":true,"object":)" + text + "}";
  auto envelope = DecodeGenericResponse(body, OrganizationsReader());
  if (!envelope) return util::Failed("not an envelope: " + envelope.error());
  return envelope->Object;
}

TEST(AccountAnswers, OrganizationsReadAsTheListDecoderReadsTheObjectsText) {
  const std::string deep = std::string(3000, '[') + std::string(3000, ']');
  const std::string texts[] = {
      "",
      "null",
      "[]",
      R"([{"id":"1","name":"One"},null,{"ID":"3","isPublic":true}])",
      R"([{"NAME":"a","name":"b"}])",
      R"([{"name":"b","NAME":"a"}])",
      R"([{"id":"a","ID":"b","id":"c"}])",
      R"([{"id":5,"id":"x"}])",
      R"([{"id":"x","id":5}])",
      R"([{"id":"1"},{"id":2}])",
      R"([{"id":"1"},7,{"id":2}])",
      R"([{"isPublic":"yes"}])",
      R"([{"name":{"x":1}}])",
      R"([{"name":1.50}])",
      R"([{"x":)" + deep + R"(,"id":"1","name":"One"},null])",
      R"([[{"id":"1"}]])",
      R"({"id":"1"})",
      R"("x")",
      "true",
      "-2",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::vector<model::Organization> expected;
    util::Result<> decoded = model::DecodeOrganizations(text, expected);
    util::Result<std::vector<model::Organization>> read = ReadOrganizations(text);
    EXPECT_EQ(FailureOf(read), FailureOf(decoded));
    if (read && decoded) {
      EXPECT_EQ(*read, expected);
    }
  }
  // Keys that differ only in case: the later one in the answer wins.
  EXPECT_EQ(ReadOrganizations(R"([{"NAME":"a","name":"b"}])").value().at(0).Name, "b");
  EXPECT_EQ(ReadOrganizations(R"([{"name":"b","NAME":"a"}])").value().at(0).Name, "a");
}

TEST(AccountAnswers, TokenAnswerReadsAsTheTokenDecoderAndKeepsTheRefusal) {
  struct Case {
    std::string body;
    std::string refusal;  // at HTTP status 400
  } cases[] = {
      {R"({"access_token":"t","expires_in":7200,"token_type":"bearer","extra":1})", "HTTP status 400"},
      {R"({"error":"invalid_grant","error_description":"expired"})", "invalid_grant (expired)"},
      {R"({"error":"invalid_grant"})", "invalid_grant"},
      {R"({"error_description":"expired","error":""})", "expired"},
      {R"({"error":5,"error_description":null})", "HTTP status 400"},
      {R"({"error":"old","ERROR":"no","error":"new"})", "new"},
      {R"({"ACCESS_TOKEN":"a","access_token":"b"})", "HTTP status 400"},
      {R"({"access_token":5,"access_token":"x"})", "HTTP status 400"},
      {R"({"expires_in":"7200"})", "HTTP status 400"},
      {R"({"expires_in":4294967296})", "HTTP status 400"},
      {R"({"x":{"error":"inner"},"access_token":"t"})", "HTTP status 400"},
      {"null", "HTTP status 400"},
      {"[1]", "HTTP status 400"},
      {"", "HTTP status 400"},
      {R"({"access_token":"tok-SECRET)", "HTTP status 400"},
      {R"({"access_token":"t"} x)", "HTTP status 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    model::OAuthToken expected;
    util::Result<> decoded = model::DecodeToken(c.body, expected);
    TokenAnswer answer = DecodeTokenAnswer(c.body, 400);
    EXPECT_EQ(FailureOf(answer.decoded), FailureOf(decoded));
    if (decoded) {
      EXPECT_EQ(answer.token, expected);
      EXPECT_EQ(answer.refusalReason, c.refusal);
    }
  }
}

}  // namespace
}  // namespace kestrix::api
