// Steps as the catalogue's payloads carry them: lenient decoding, and the URL
// of one step.
#include "api/catalogue.h"

#include <gtest/gtest.h>

namespace kestrix::api {
namespace {

// A step whose fields are all empty but those `set` fills.
template <typename Set>
model::Step StepWhere(Set set) {
  model::Step step;
  set(step);
  return step;
}

TEST(DecodeStep, EveryFieldByItsKey) {
  model::Step step = DecodeStep(
      R"({"id":7,"sign":"echo-text","name":"Echo text","description":"Prints","image":"steps/echo:1",)"
      R"("gmtCreate":1584425109000,"gmtModified":1584425110999,"stepYaml":"name: x\n","owner":"Acme",)"
      R"("access":"private","status":"PROCESSING","version":3,"unknown":{"deep":[1]}})");
  EXPECT_EQ(step, (model::Step{7, "echo-text", "Echo text", "Prints", "steps/echo:1", 1584425109000,
                               1584425110999, "name: x\n", "Acme", "private", "PROCESSING", 3}));
}

TEST(DecodeStep, LenientAndSilent) {
  struct Case {
    const char* name;
    std::string payload;
    model::Step want;
  } cases[] = {
      {"letter case", R"({"SIGN":"s","Name":"n","gmtcreate":5,"VERSION":2})", StepWhere([](model::Step& s) {
         s.Sign = "s";
         s.Name = "n";
         s.GmtCreate = 5;
         s.Version = 2;
       })},
      {"exact and folded both fill, later wins", R"({"name":"a","NAME":"b"})",
       StepWhere([](model::Step& s) { s.Name = "b"; })},
      {"null leaves empty", R"({"sign":null,"version":null})", {}},
      {"wrong types leave empty", R"({"sign":5,"name":true,"version":"3","gmtCreate":"1","id":[1]})", {}},
      {"a fraction", R"({"version":3.5,"gmtCreate":1e3})", {}},
      {"out of the 32-bit range", R"({"id":2147483648,"version":-2147483649})", {}},
      {"64-bit extremes", R"({"gmtCreate":-9223372036854775808,"gmtModified":9223372036854775807})",
       StepWhere([](model::Step& s) {
         s.GmtCreate = INT64_MIN;
         s.GmtModified = INT64_MAX;
       })},
      {"beyond 64 bits", R"({"gmtCreate":9223372036854775808})", {}},
      {"a bad later member keeps the earlier value", R"({"sign":"s","SIGN":7})",
       StepWhere([](model::Step& s) { s.Sign = "s"; })},
      {"not an object", R"([{"sign":"s"}])", {}},
      {"null", "null", {}},
      {"not JSON", "<html>", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeStep(c.payload), c.want) << c.name;
}

TEST(DecodeSteps, OnlyAnArrayGivesSteps) {
  std::vector<model::Step> steps = DecodeSteps(R"([{"sign":"a"},7,null,"x",{"sign":"b"}])");
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].Sign, "a");
  for (int i : {1, 2, 3}) EXPECT_EQ(steps[i], model::Step{}) << i;
  EXPECT_EQ(steps[4].Sign, "b");
  for (const char* payload : {"null", "{}", R"({"sign":"a"})", R"({"list":[{"sign":"a"}]})", "", "[",
                              "\"[]\"", "[{\"sign\":\"a\"}"}) {
    EXPECT_TRUE(DecodeSteps(payload).empty()) << payload;
  }
}

// Well-formed payloads at the edges of JSON decode all the same.
TEST(DecodeSteps, WellFormedTextsAtTheEdges) {
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  const std::string deeper = std::string(200000, '[') + std::string(200000, ']');
  struct Case {
    const char* name;
    std::string payload;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF[{\"sign\":\"a\",\"id\":7}]"},
      {"whole number beyond 64 bits", R"([{"sign":"a","id":7,"x":123456789012345678901234567890}])"},
      {"below the 64-bit range", R"([{"sign":"a","id":7,"gmtCreate":-9223372036854775809}])"},
      {"nesting 2000 levels deep", R"([{"sign":"a","id":7,"x":)" + deep + "}]"},
      {"nesting 200,000 levels deep", R"([{"sign":"a","id":7,"x":)" + deeper + "}]"},
  };
  for (const auto& c : cases) {
    std::vector<model::Step> steps = DecodeSteps(c.payload);
    ASSERT_EQ(steps.size(), 1u) << c.name;
    EXPECT_EQ(steps[0], StepWhere([](model::Step& s) {
                s.ID = 7;
                s.Sign = "a";
              }))
        << c.name;
  }
}

// A view that keeps a few fields gets those alone, unescaped; the others are
// still read, and a fault in one of them leaves no steps.
TEST(DecodeSteps, WantedFieldsOnlyEveryValueChecked) {
  std::vector<model::Step> steps = DecodeSteps(
      R"([{"name":"n\u00e4me","description":"two\nlines","stepYaml":"a: \"b\"\n"},{"Sign":"a","id":1.5,"version":3},7])",
      StepFieldsNamed({"name", "description", "version"}));
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0], StepWhere([](model::Step& s) {
              s.Name = "n\u00e4me";
              s.Description = "two\nlines";
            }));
  EXPECT_EQ(steps[1], StepWhere([](model::Step& s) { s.Version = 3; }));
  EXPECT_EQ(steps[2], model::Step{});

  for (const char* payload :
       {R"([{"sign":"a","stepYaml":"\q"}])", R"([{"sign":"a","stepYaml":[1 2]}])",
        R"([{"sign":"a","owner":tru}])", R"([{"sign":"a"},{"sign":"b","x":"\uD800"}])"}) {
    EXPECT_TRUE(DecodeSteps(payload, StepFieldsNamed({"sign"})).empty()) << payload;
  }
}

TEST(StepUrl, TheSignStaysOneSegment) {
  Endpoints endpoints{"https://open.test", "", "", "", ""};
  EXPECT_EQ(StepUrl(endpoints, "echo-text"), "https://open.test/openapi/step/echo-text");
  // Left as they are, the slash would start a new segment, the question mark a query and the hash
  // a fragment.
  EXPECT_EQ(StepUrl(endpoints, "a/b?c#d"), "https://open.test/openapi/step/a%2Fb%3Fc%23d");
  // A segment of two dots means the parent path, so the dots are escaped here, while the dot
  // inside v1.2 below stays.
  EXPECT_EQ(StepUrl(endpoints, ".."), "https://open.test/openapi/step/%2E%2E");
  EXPECT_EQ(StepUrl(endpoints, "v1.2_x~"), "https://open.test/openapi/step/v1.2_x~");
}

}  // namespace
}  // namespace kestrix::api
