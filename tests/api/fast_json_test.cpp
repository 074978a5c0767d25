/*
 * Checks the fast readers of envelopes and steps on literal texts, without a server. They accept
 * less than the full decoders: byte-order marks, very large numbers and deep nesting are refused
 * although they are well formed. The caller must be able to hand a refused text to another reader,
 * so the tests check that it is left intact. A successful reading of steps frees the text instead.
 */
#include "api/fast_json.h"

#include <gtest/gtest.h>

namespace kestrix::api {
namespace {

TEST(FastJson, ReadsTheEnvelopeLastMemberWinning) {
  EnvelopeFields fields;
  ASSERT_TRUE(FastEnvelope(
      R"({"successful":false,"errorMsg":"old","errorCode":null,"errorMsg":"new","object":null,"successful":true})",
      &fields));
  EXPECT_TRUE(fields.Successful);
  EXPECT_EQ(fields.ErrorMsg, "new");
  EXPECT_EQ(fields.ErrorCode, "");
  EXPECT_TRUE(fields.HasObject);

  for (const char* null : {"null", " null \r\n"}) {
    // The fields still hold the previous answer, so a null answer has to reset them and not merely
    // leave them alone.
    ASSERT_TRUE(FastEnvelope(null, &fields)) << null;
    EXPECT_FALSE(fields.Successful);
    EXPECT_FALSE(fields.HasObject);
  }
}

// The object's place in the answer: its last member's value, as it stands.
TEST(FastJson, FindsTheTextOfTheLastObject) {
  struct Case {
    std::string body, object;
  } cases[] = {
      {R"({"object":1})", "1"},
      {R"({"object" :  {"b": 1, "a": [ ]} })", R"({"b": 1, "a": [ ]})"},
      {"{\"object\"\r\n:\t-0.5E+2\n,\"z\":0}", "-0.5E+2"},
      {R"({"object":"first","x":{"object":2},"object":[ "}" ,null]})", R"([ "}" ,null])"},
      {R"({"object":"a\"b\\"})", R"("a\"b\\")"},
  };
  for (const auto& c : cases) {
    EnvelopeFields fields;
    ASSERT_TRUE(FastEnvelope(c.body, &fields)) << c.body;
    ASSERT_TRUE(fields.HasObject) << c.body;
    // The place is an offset and a length in the body, not a copy: in {"object":1} the value
    // starts at 10 and has size 1. The body must therefore outlive its use.
    EXPECT_EQ(c.body.substr(fields.ObjectAt, fields.ObjectSize), c.object) << c.body;
  }
}

TEST(FastJson, RefusesWhatTheOtherReaderMustJudge) {
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  const std::string refused[] = {
      "{\"successful\":tru}",                        // malformed
      "\xEF\xBB\xBF{\"successful\":true}",             // byte-order mark
      R"({"successful":true,"x":123456789012345678901234567890})",  // beyond 64 bits
      R"({"successful":true,"x":)" + deep + "}",     // too deep
      R"({"successful":"yes"})",                     // members of another kind
      R"({"errorMsg":1})",
      R"({"errorCode":[]})",
      "[]",
      "7",                                           // another scalar answer
      "null5 ",                                      // a null answer with more after it
      "null5\r\r",
      "nullx\n",
      R"({"successful":true}})",                     // something after the answer
      R"({"successful":true} {})",
      R"({"errorMsg":"\q"})",                       // no such escape
      R"({"errorMsg":"\u12G4"})",
      R"({"errorMsg":"\uD800"})",                   // a high surrogate alone
      R"({"errorMsg":"\uD800\u0041"})",
      R"({"errorMsg":"\uDC00"})",                   // a low surrogate alone
      R"({"x":{"y":["\x"]}})",                      // in a member no reader keeps
      R"({"x":[1,]})",
      R"({"x":nul})",
      R"({"x":01})",
      R"({"x":1.})",
      R"({"x" 1})",
      R"({"object":"a","name":"n":"E1"})",           // a member where a comma belongs
      R"({"err\u006frMsg":"x"})",                   // a key with escapes
  };
  for (const std::string& body : refused) {
    EnvelopeFields fields;
    // Seen again after the refusal, this marker shows that no partly read message was written to
    // the caller's fields.
    fields.ErrorMsg = "untouched";
    EXPECT_FALSE(FastEnvelope(body, &fields)) << body;
    EXPECT_EQ(fields.ErrorMsg, "untouched") << body;
  }
}

TEST(FastJson, TextsWithEscapesReadUnescaped) {
  EnvelopeFields fields;
  ASSERT_TRUE(FastEnvelope(R"({"errorMsg":"a\"b\\c\/d\b\f\n\r\t\u00e9\uD83D\uDE00"})", &fields));
  EXPECT_EQ(fields.ErrorMsg, "a\"b\\c/d\b\f\n\r\t\u00e9\U0001F600");

  // Not const, because FastSteps takes the text by pointer and may free it.
  std::string payload = R"([{"name":"n\u00e4me","description":"two\nlines","stepYaml":"a: \"b\"\n"}])";
  std::vector<model::Step> steps;
  ASSERT_TRUE(FastSteps(&payload, 2, StepFieldsNamed({"name", "description"}), &steps));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].Name, "n\u00e4me");
  EXPECT_EQ(steps[0].Description, "two\nlines");
  // stepYaml is present and well formed, but it was not asked for.
  EXPECT_EQ(steps[0].StepYaml, "");
}

TEST(FastJson, FieldsNotKeptAreStillChecked) {
  // The last text is valid JSON, yet its number passes 64 bits; DecodeSteps accepts such a number,
  // this reader leaves it to others.
  const std::string refused[] = {
      R"([{"sign":"a","stepYaml":"\q"}])",
      R"([{"sign":"a","stepYaml":[1 2]}])",
      R"([{"sign":"a","owner":tru}])",
      R"([{"sign":"a"},{"sign":"b","x":123456789012345678901234567890}])",
  };
  for (const std::string& text : refused) {
    std::string payload = text;
    std::vector<model::Step> steps;
    EXPECT_FALSE(FastSteps(&payload, 2, StepFieldsNamed({"sign"}), &steps)) << text;
    // The text must survive a refusal unchanged, even when the fault comes after a sound first
    // step.
    EXPECT_EQ(payload, text);
  }
}

TEST(FastJson, StepsFreeTheTextOnlyWhenRead) {
  std::string payload = R"([{"Sign":"a","id":1.5,"version":3},7])";
  std::vector<model::Step> steps;
  ASSERT_TRUE(FastSteps(&payload, 2, kEveryStepField, &steps));
  // Comparing capacities shows that the memory was given back; clearing the string would empty it
  // but keep its buffer.
  EXPECT_EQ(payload.capacity(), std::string().capacity());
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].Sign, "a");
  // 1.5 is not a whole number, so the field stays at 0 while the rest of the step is kept.
  EXPECT_EQ(steps[0].ID, 0);
  EXPECT_EQ(steps[0].Version, 3);
  EXPECT_EQ(steps[1], model::Step{});

  // The element is complete but the array is never closed, so the fault appears after a step has
  // been read.
  const std::string malformed = R"([{"sign":"a"})";
  payload = malformed;
  EXPECT_FALSE(FastSteps(&payload, 2, kEveryStepField, &steps));
  EXPECT_EQ(payload, malformed);

  std::string body = R"({"successful":true,"object":[{"sign":"b"}]})";
  EnvelopeFields fields;
  // One call fills both the envelope and the steps from the same body.
  ASSERT_TRUE(FastEnvelopeSteps(&body, 2, kEveryStepField, &fields, &steps));
  EXPECT_EQ(body.capacity(), std::string().capacity());
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].Sign, "b");

  // The list is sound and the wrong kind comes after it, so the refusal falls late and the body
  // must still be whole.
  const std::string wrongKind = R"({"successful":true,"object":[],"errorCode":false})";
  body = wrongKind;
  EXPECT_FALSE(FastEnvelopeSteps(&body, 2, kEveryStepField, &fields, &steps));
  EXPECT_EQ(body, wrongKind);
}

}  // namespace
}  // namespace kestrix::api
