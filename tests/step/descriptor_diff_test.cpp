/*
 * Descriptor texts are decoded and compared here, and the reported changes must match a table in
 * content, order and breaking flag. Each case pairs a published text with a local one; both pass
 * through the same decoder, so the comparison sees values and not YAML spelling. Most texts are
 * built from a shared head and a shared pair of items, which keeps a case down to the part that
 * differs. The number of breaking changes is checked against the same table.
 */
#include "step/descriptor_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "step/descriptor.h"

namespace kestrix::step {

// gtest's printer of a change, found beside the record.
void PrintTo(const DescriptorChange& change, std::ostream* out) {
  *out << (change.breaking ? "breaking " : "compatible ") << change.what << " [" << change.item << "] \""
       << change.from << "\" -> \"" << change.to << "\"";
}

namespace {

// Holds the keys outside the lists and ends with a line feed, so a case can append an items,
// certificates or description block directly. Used alone it is a descriptor without items.
const std::string kHead = "name: Echo\nsign: echo\nimage: steps/echo:1\n";

// Two items: TEXT is optional with a default, MODE is required.
const std::string kItems =
    "items:\n"
    "  - {name: TEXT, label: Text, type: input, value: hi}\n"
    "  - name: MODE\n"
    "    label: Mode\n"
    "    type: select\n"
    "    rules:\n"
    "      - required: true\n";

// A text that does not decode marks the test failed and prints the text with its error, then an
// empty descriptor stands in. EXPECT is needed because ASSERT returns without a value and does not
// compile in a function that returns one.
StepDesc Decoded(const std::string& yaml) {
  util::Result<StepDesc> desc = getStepDesc(yaml);
  EXPECT_TRUE(desc.has_value()) << yaml << desc.error();
  return desc.value_or(StepDesc{});
}

// Breaking here means that existing users must act: an item removed, renamed or given another
// type, required: true put on an existing item, a new required item without a value, or an added
// certificate. New labels, values, templates, names and images are compatible, and so is dropping
// a rule. A rename is recognised by an unchanged label: TEXT to MESSAGE with label Text is one
// change, while A to B with labels L and M is a removal and an addition. Items without a label are
// never paired.
TEST(DiffDescriptors, Cases) {
  using C = DescriptorChange;
  struct Case {
    // Names the case in failure output.
    const char* what;
    // The older side, passed first. Swapping the sides would turn an added certificate, which is
    // breaking, into a removed one, which is not.
    std::string published;
    std::string local;
    // Compared as a sequence, so order counts: a removal comes before an addition, and name,
    // description and image keep that order. The initialisers read what, item, from, to, breaking.
    // A renamed item is listed under its new name, as are its other changes, and a change outside
    // the items leaves the item empty.
    std::vector<DescriptorChange> expected;
  } cases[] = {
      {"the same text", kHead + kItems, kHead + kItems, {}},
      {"comments and spacing only",
       kHead + kItems,
       "# Echoes its text.\nname:   Echo # shown in the catalogue\nsign: echo\n\nimage: steps/echo:1\n" +
           kItems,
       {}},
      {"items moved without change",
       kHead + kItems,
       kHead + "items:\n"
               "  - {name: MODE, label: Mode, type: select, rules: [{required: true}]}\n"
               "  - {name: TEXT, label: Text, type: input, value: hi}\n",
       {}},
      {"anchors and aliases for the same values",
       kHead + kItems,
       kHead + "items:\n"
               "  - {name: TEXT, label: Text, type: &kind input, value: hi}\n"
               "  - name: MODE\n"
               "    label: Mode\n"
               "    type: select\n"
               "    rules: &needed\n"
               "      - required: true\n",
       {}},
      {"an alias whose anchor changed",
       kHead + "items:\n  - {name: A, type: input}\n  - {name: B, type: input}\n",
       kHead + "items:\n  - {name: A, type: &t select}\n  - {name: B, type: *t}\n",
       {C{"type", "A", "input", "select", true}, C{"type", "B", "input", "select", true}}},
      {"name, description and image",
       kHead + "description: old\n",
       "name: Echo 2\nsign: echo\nimage: steps/echo:2\ndescription: new\n",
       {C{"name", "", "Echo", "Echo 2", false}, C{"description", "", "old", "new", false},
        C{"image", "", "steps/echo:1", "steps/echo:2", false}}},
      {"an item removed",
       kHead + kItems,
       kHead + "items:\n  - {name: TEXT, label: Text, type: input, value: hi}\n",
       {C{"item removed", "MODE", "", "", true}}},
      {"an item renamed keeps its label",
       kHead + kItems,
       kHead + "items:\n"
               "  - {name: MESSAGE, label: Text, type: input, value: hi}\n"
               "  - {name: MODE, label: Mode, type: select, rules: [{required: true}]}\n",
       {C{"item renamed", "MESSAGE", "TEXT", "MESSAGE", true}}},
      {"a renamed item's other changes follow it",
       kHead + "items:\n  - {name: A, label: L, type: input}\n",
       kHead + "items:\n  - {name: B, label: L, type: input, value: x}\n",
       {C{"item renamed", "B", "A", "B", true}, C{"value", "B", "", "x", false}}},
      {"another name and label is a removal and an addition",
       kHead + "items:\n  - {name: A, label: L, type: input}\n",
       kHead + "items:\n  - {name: B, label: M, type: input}\n",
       {C{"item removed", "A", "", "", true}, C{"item added", "B", "", "", false}}},
      {"no label: never a rename",
       kHead + "items:\n  - {name: A, type: input}\n",
       kHead + "items:\n  - {name: B, type: input}\n",
       {C{"item removed", "A", "", "", true}, C{"item added", "B", "", "", false}}},
      {"an item's type",
       kHead + kItems,
       kHead + "items:\n  - {name: TEXT, label: Text, type: textarea, value: hi}\n"
               "  - {name: MODE, label: Mode, type: select, rules: [{required: true}]}\n",
       {C{"type", "TEXT", "input", "textarea", true}}},
      {"an item's label and default value",
       kHead + kItems,
       kHead + "items:\n  - {name: TEXT, label: Words, type: input, value: hello}\n"
               "  - {name: MODE, label: Mode, type: select, rules: [{required: true}]}\n",
       {C{"label", "TEXT", "Text", "Words", false}, C{"value", "TEXT", "hi", "hello", false}}},
      {"required added to an existing item",
       kHead + kItems,
       kHead + "items:\n  - {name: TEXT, label: Text, type: input, value: hi, rules: [{required: true}]}\n"
               "  - {name: MODE, label: Mode, type: select, rules: [{required: true}]}\n",
       {C{"rules", "TEXT", "", "required: true", true}}},
      {"required: false added to an existing item",
       kHead + kItems,
       kHead + "items:\n  - {name: TEXT, label: Text, type: input, value: hi, rules: [{required: false}]}\n"
               "  - {name: MODE, label: Mode, type: select, rules: [{required: true}]}\n",
       {C{"rules", "TEXT", "", "required: false", false}}},
      {"required dropped from an item",
       kHead + kItems,
       kHead + "items:\n  - {name: TEXT, label: Text, type: input, value: hi}\n"
               "  - {name: MODE, label: Mode, type: select}\n",
       {C{"rules", "MODE", "required: true", "", false}}},
      {"a new required item without a value",
       kHead,
       kHead + "items:\n  - {name: MODE, type: select, rules: [{required: true}]}\n",
       {C{"item added", "MODE", "", "", true}}},
      {"a new required item with a value",
       kHead,
       kHead + "items:\n  - {name: MODE, type: select, value: fast, rules: [{required: true}]}\n",
       {C{"item added", "MODE", "", "", false}}},
      {"a new optional item",
       kHead,
       kHead + "items:\n  - {name: MODE, type: select}\n",
       {C{"item added", "MODE", "", "", false}}},
      {"a certificate added",
       kHead,
       kHead + "certificates:\n  - {scope: org, type: token, certificate: GIT}\n",
       {C{"certificate added", "", "", "GIT (scope org, type token)", true}}},
      {"a certificate removed",
       kHead + "certificates:\n  - {scope: org, type: token, certificate: GIT}\n",
       kHead,
       {C{"certificate removed", "", "GIT (scope org, type token)", "", false}}},
      {"a certificate's scope is another certificate",
       kHead + "certificates:\n  - {scope: org, type: token, certificate: GIT}\n",
       kHead + "certificates:\n  - {scope: user, type: token, certificate: GIT}\n",
       {C{"certificate removed", "", "GIT (scope org, type token)", "", false},
        C{"certificate added", "", "", "GIT (scope user, type token)", true}}},
      {"an item's template",
       kHead + "items:\n  - {name: A, type: input, template: {x: 1}}\n",
       kHead + "items:\n  - {name: A, type: input, template: {x: 2}}\n",
       {C{"template", "A", "{\"x\":1}", "{\"x\":2}", false}}},
  };
  for (const Case& c : cases) {
    // Attaches the case's name to each failure in this round, including those raised inside
    // Decoded.
    SCOPED_TRACE(c.what);
    // Decoding first is what makes comments, spacing, anchors and item order vanish. An alias
    // takes its anchor's value, so changing the one anchor from input to select reports a type
    // change for both A and B.
    const std::vector<DescriptorChange> changes = DiffDescriptors(Decoded(c.published), Decoded(c.local));
    EXPECT_EQ(changes, c.expected);
    std::size_t breaking = 0;
    // Counts from the expected list and not from the result, so the check below does not lean on
    // flags the code under test has set. The alias case gives 2, the changed certificate scope
    // gives 1.
    for (const DescriptorChange& change : c.expected) breaking += change.breaking ? 1 : 0;
    EXPECT_EQ(BreakingCount(changes), breaking);
  }
}

}  // namespace
}  // namespace kestrix::step
