#include "cli/options.h"

#include <gtest/gtest.h>

#include "support/runtime.h"

namespace kestrix::cli {
namespace {

using Fault = ParsedOptions::Fault;

// The options of a command that takes a text option and has started to run.
std::vector<Option> getOptions() {
  // The default "1" matters only to the help line: parsing no words gives an empty map, so a
  // caller can tell an option left out from one given with its default.
  return {Option{"version", {"v"}, true, "1", "Version of step"}, HelpOption()};
}

TEST(ParseOptions, SplitsOptionsFromPositionalWords) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
  } cases[] = {
      {{}, {}, {}},
      {{"-v", "3", "NAME"}, {"NAME"}, {{"version", "3"}}},
      {{"NAME", "-v", "3"}, {"NAME", "-v", "3"}, {}},
      {{"--version", "3", "a", "b"}, {"a", "b"}, {{"version", "3"}}},
      {{"-version=4", "--h"}, {}, {{"version", "4"}, {"help", "true"}}},  // one or two dashes alike
      {{"--v=5", "-v", "6"}, {}, {{"version", "6"}}},
      {{"-v", "-h"}, {}, {{"version", "-h"}}},  // a value is the next word, whatever it is
      {{"--version=", "x"}, {"x"}, {{"version", ""}}},
      {{"--version=a=b"}, {}, {{"version", "a=b"}}},
      {{"--", "-h", "x"}, {"-h", "x"}, {}},
      {{"-h", "--", "--"}, {"--"}, {{"help", "true"}}},
      {{"-", "-h"}, {"-", "-h"}, {}},
      {{"-h", "-h"}, {}, {{"help", "true"}}},
      {{"-h=true"}, {}, {{"help", "true"}}},
      {{"--help=false", "x"}, {"x"}, {{"help", "false"}}},
      {{"-h=1", "--v", "2"}, {}, {{"help", "true"}, {"version", "2"}}},
      {{"-h=F"}, {}, {{"help", "false"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ParsedOptions parsed = ParseOptions(getOptions(), c.words);
    EXPECT_EQ(parsed.kind, Fault::None) << parsed.fault;
    EXPECT_EQ(parsed.positional, c.positional);
    EXPECT_EQ(testing::FlatOptions(parsed.values), c.values);
  }
}

TEST(ParseOptions, ARepeatableOptionKeepsEveryValueInOrder) {
  Option input{"input", {"i"}, true, "", "An answer"};
  input.repeatable = true;
  const std::vector<Option> options{input, HelpOption()};
  const std::vector<std::string> words{"--input", "A=1", "-input=B=2", "--input", "-h", "x", "--input", "C"};
  ParsedOptions parsed = ParseOptions(options, words);
  EXPECT_EQ(parsed.kind, Fault::None) << parsed.fault;
  EXPECT_EQ(parsed.values.lists.at("input"), (std::vector<std::string>{"A=1", "B=2", "-h"}));
  EXPECT_EQ(parsed.positional, (std::vector<std::string>{"x", "--input", "C"}));
  // Two of its names are still two forms of one option.
  EXPECT_EQ(ParseOptions(options, std::vector<std::string>{"--input", "A", "-i", "B"}).kind, Fault::TwoForms);
  // Options that are not repeatable keep only their last value.
  EXPECT_TRUE(
      ParseOptions(getOptions(), std::vector<std::string>{"-v", "1", "-v", "2"}).values.lists.empty());
}

TEST(ParseOptions, RejectsBadWords) {
  struct Case {
    std::vector<std::string> words;
    Fault kind;
    std::string fault;
  } cases[] = {
      {{"-x"}, Fault::Syntax, "flag provided but not defined: -x"},
      {{"--name=1", "-x"}, Fault::Syntax, "flag provided but not defined: --name"},
      {{"-H"}, Fault::Syntax, "flag provided but not defined: -H"},
      {{"-v"}, Fault::Syntax, "flag needs an argument: -v"},
      {{"-h", "--version"}, Fault::Syntax, "flag needs an argument: --version"},
      {{"---x"}, Fault::Syntax, "bad flag syntax: ---x"},
      {{"---"}, Fault::Syntax, "bad flag syntax: ---"},
      {{"-=x"}, Fault::Syntax, "bad flag syntax: -=x"},
      {{"--=x"}, Fault::Syntax, "bad flag syntax: --=x"},
      {{"-h=yes"}, Fault::Syntax, "invalid boolean value \"yes\" for -h: use true or false"},
      {{"--help="}, Fault::Syntax, "invalid boolean value \"\" for --help: use true or false"},
      {{"-v", "1", "--version", "2"}, Fault::TwoForms, "Cannot use two forms of the same flag: v version"},
      {{"--version", "2", "-v", "1"}, Fault::TwoForms, "Cannot use two forms of the same flag: v version"},
      {{"-h=false", "--help"}, Fault::TwoForms, "Cannot use two forms of the same flag: h help"},
      // The first option of the list that was given twice is reported.
      {{"-v", "1", "-h", "--help", "--version=3"},
       Fault::TwoForms,
       "Cannot use two forms of the same flag: v version"},
      // A syntax fault stops parsing before forms are compared.
      {{"-v", "1", "--version", "2", "-x"}, Fault::Syntax, "flag provided but not defined: -x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ParsedOptions parsed = ParseOptions(getOptions(), c.words);
    EXPECT_EQ(parsed.kind, c.kind);
    EXPECT_EQ(parsed.fault, c.fault);
  }
}

TEST(OptionLine, NamesUsageAndDefault) {
  EXPECT_EQ(OptionLine(getOptions()[0]), "--version value, -v value\tVersion of step (default: \"1\")");
  EXPECT_EQ(OptionLine(HelpOption()), "--help, -h\tshow help (default: false)");
  EXPECT_EQ(OptionLine(VersionOption()), "--version, -v\tprint the version (default: false)");
  EXPECT_EQ(OptionLine(Option{"o", {"output", "x"}, true, "", "Where"}),
            "-o value, --output value, -x value\tWhere");
}

}  // namespace
}  // namespace kestrix::cli
