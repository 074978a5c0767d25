/*
 * Builds the sandbox's starting catalogue in memory and, on request, fills organizations with
 * numbered bench steps. SeededState begins with an empty State and hands YAML descriptors to put,
 * which parses them and files one entry per call under its organization. AddGeneratedSteps works
 * on a state it is given and adds entries composed from a number instead of parsed from a
 * descriptor. Both draw ids from the state's nextStepId counter, so the order of the calls decides
 * which step gets which id. Locking and saving are left to the caller.
 */
#include "seed.h"

#include <cstdio>
#include <initializer_list>

#include "step/descriptor.h"

namespace kestrix::sandbox {
namespace {

// Fixed times, so that views of the seeded steps read the same on every run
// (ms since 1970, UTC).
constexpr std::int64_t NOV_2_2023 = 1698916500000;      // 2023-11-02 09:15:00
constexpr std::int64_t JAN_18_2024 = 1705596012000;     // 2024-01-18 16:40:12
constexpr std::int64_t FEB_26_2024 = 1708953761000;     // 2024-02-26 13:22:41
constexpr std::int64_t MAR_12_2024 = 1710234000000;     // 2024-03-12 09:00:00
constexpr std::int64_t APR_7_2024 = 1712487947000;      // 2024-04-07 11:05:47
constexpr std::int64_t MAY_30_2024 = 1717063339000;     // 2024-05-30 10:02:19
constexpr std::int64_t JUN_3_2024 = 1717436730000;      // 2024-06-03 17:45:30
constexpr std::int64_t JUN_10_2024 = 1718029200000;     // 2024-06-10 14:20:00
constexpr std::int64_t JUN_21_2024 = 1718958605000;     // 2024-06-21 08:30:05
constexpr std::int64_t GENERATED_BASE = 1704067200000;  // 2024-01-01 00:00:00

const char* const HELLO_WORLD_YAML =
    "name: Hello world\n"
    "sign: hello-world\n"
    "description: Prints a greeting in the pipeline log\n"
    "image: kestrix-examples/hello-world:1.0\n"
    "items:\n"
    "  - label: Whom to greet\n"
    "    name: GREETING_NAME\n"
    "    type: input\n"
    "    value: world\n";

const char* const RUN_SHELL_YAML =
    "name: Run shell\n"
    "sign: run-shell\n"
    "description: Runs a shell script in the code folder\n"
    "image: kestrix-examples/run-shell:1.2\n"
    "items:\n"
    "  - label: Script\n"
    "    name: SCRIPT\n"
    "    type: shell\n"
    "    rules:\n"
    "      - require: true\n";

// The texts shown to a reader are outside ASCII, while the sign and the variable name stay ASCII;
// the sign is also the key of the catalogue map.
const char* const ECHO_TEXT_ZH_YAML =
    "name: 回显文本\n"
    "sign: echo-text-zh\n"
    "description: 在流水线日志中打印一段文本\n"
    "image: kestrix-examples/echo-text-zh:1.0\n"
    "items:\n"
    "  - label: 要打印的文本\n"
    "    name: ECHO_TEXT\n"
    "    type: input\n"
    "    value: 你好，世界\n";

// The description is a literal block, so its inner line breaks survive and the last one is
// dropped: it parses to four lines. The quotes around 300 make YAML read it as a string, not a
// number.
const char* const DEPLOY_K8S_YAML =
    "name: Deploy to Kubernetes\n"
    "sign: deploy-k8s\n"
    "description: |-\n"
    "  Applies the manifests of the build to a Kubernetes cluster and waits\n"
    "  until every deployment reports its new replicas as ready and available.\n"
    "  Rolls back to the previous revision when the rollout does not finish\n"
    "  within the timeout, and leaves the rollout history in the pipeline log.\n"
    "image: kestrix-examples/deploy-k8s:2.3\n"
    "certificates:\n"
    "  - scope: organization\n"
    "    type: kubeconfig\n"
    "    certificate: default-cluster\n"
    "items:\n"
    "  - label: Namespace\n"
    "    name: NAMESPACE\n"
    "    type: input\n"
    "    value: default\n"
    "  - label: Manifest files\n"
    "    name: MANIFESTS\n"
    "    type: textarea\n"
    "  - label: Rollout timeout (seconds)\n"
    "    name: ROLLOUT_TIMEOUT\n"
    "    type: number\n"
    "    value: \"300\"\n";

// The history of one step: each version changes the descriptor a little.
const char* const RELEASE_NOTES_V1 =
    "name: Release notes\n"
    "sign: release-notes\n"
    "description: Writes release notes from the commit messages since the last tag\n"
    "image: sandbox-team/release-notes:1.0\n"
    "items:\n"
    "  - label: Tag pattern\n"
    "    name: TAG_PATTERN\n"
    "    type: input\n"
    "    value: v*\n";

const char* const RELEASE_NOTES_V2 =
    "name: Release notes\n"
    "sign: release-notes\n"
    "description: Writes release notes from the commit messages since the last tag\n"
    "image: sandbox-team/release-notes:1.1\n"
    "items:\n"
    "  - label: Tag pattern\n"
    "    name: TAG_PATTERN\n"
    "    type: input\n"
    "    value: v*\n"
    "  - label: Output file\n"
    "    name: OUTPUT_FILE\n"
    "    type: input\n"
    "    value: RELEASE_NOTES.md\n";

// Changes the description as well as the items, so the text stored with version 3 differs from
// that of versions 1 and 2.
const char* const RELEASE_NOTES_V3 =
    "name: Release notes\n"
    "sign: release-notes\n"
    "description: Writes release notes from the commits and merge requests since the last tag\n"
    "image: sandbox-team/release-notes:1.2\n"
    "items:\n"
    "  - label: Tag pattern\n"
    "    name: TAG_PATTERN\n"
    "    type: input\n"
    "    value: v*\n"
    "  - label: Output file\n"
    "    name: OUTPUT_FILE\n"
    "    type: input\n"
    "    value: RELEASE_NOTES.md\n"
    "  - label: Group by change type\n"
    "    name: GROUP_BY_TYPE\n"
    "    type: checkbox\n";

// The leading YAML comment is not part of the parsed fields but stays in the stored stepYaml. Its
// "Version 2" matches the image tag 2.0; in the catalogue this is version 4.
const char* const RELEASE_NOTES_V4 =
    "# Version 2 reads merge requests through the Git host's API.\n"
    "name: Release notes\n"
    "sign: release-notes\n"
    "description: Writes release notes from the commits and merge requests since the last tag\n"
    "image: sandbox-team/release-notes:2.0\n"
    "certificates:\n"
    "  - scope: organization\n"
    "    type: git\n"
    "    certificate: git-host-token\n"
    "items:\n"
    "  - label: Tag pattern\n"
    "    name: TAG_PATTERN\n"
    "    type: input\n"
    "    value: v*\n"
    "  - label: Output file\n"
    "    name: OUTPUT_FILE\n"
    "    type: input\n"
    "    value: RELEASE_NOTES.md\n"
    "  - label: Group by change type\n"
    "    name: GROUP_BY_TYPE\n"
    "    type: checkbox\n";

const char* const NOTIFY_CHAT_YAML =
    "name: Notify chat\n"
    "sign: notify-chat\n"
    "description: Posts the pipeline's result and a link to its log to a team chat channel\n"
    "image: sandbox-team/notify-chat:0.3\n"
    "certificates:\n"
    "  - scope: organization\n"
    "    type: webhook\n"
    "    certificate: team-chat\n"
    "items:\n"
    "  - label: Channel\n"
    "    name: CHAT_CHANNEL\n"
    "    type: input\n"
    "  - label: Only on failure\n"
    "    name: ONLY_ON_FAILURE\n"
    "    type: checkbox\n";

const char* const LEGACY_DEPLOY_V1 =
    "name: Legacy deploy\n"
    "sign: legacy-deploy\n"
    "description: Copies the build over SSH to the old application servers\n"
    "image: sandbox-team/legacy-deploy:0.9\n"
    "items:\n"
    "  - label: Hosts\n"
    "    name: HOSTS\n"
    "    type: textarea\n";

// The tag 0.10 follows 0.9 although it is smaller as a decimal. Nothing here compares tags: the
// position in the list given to put sets the version number.
const char* const LEGACY_DEPLOY_V2 =
    "name: Legacy deploy\n"
    "sign: legacy-deploy\n"
    "description: Copies the build over SSH to the old application servers and restarts them\n"
    "image: sandbox-team/legacy-deploy:0.10\n"
    "items:\n"
    "  - label: Hosts\n"
    "    name: HOSTS\n"
    "    type: textarea\n"
    "  - label: Restart command\n"
    "    name: RESTART_COMMAND\n"
    "    type: shell\n";

// One version for put: a descriptor and its creation time in ms since 1970. The pointer does not
// own its text; the string constants above live for the whole program, and put copies them.
struct Release {
  const char* yaml;
  std::int64_t created;
};

// A catalogue entry whose versions are `releases` in order. Name, sign,
// description and image come from each descriptor, as a publish takes them.
void put(State& state, const std::string& org, const std::string& owner, const std::string& access,
         const std::string& status, std::initializer_list<Release> releases) {
  StepEntry e;
  // The id is taken before the entry is filed, so each call uses one up.
  e.id = state.nextStepId++;
  e.owner = owner;
  e.access = access;
  e.status = status;
  for (const Release& r : releases) {
    // The seed's own descriptors, which read.
    step::StepDesc desc = step::getStepDesc(r.yaml).value();
    // Overwritten on each pass, so the last release's sign becomes the key. The releases of one
    // step must therefore share a sign.
    e.sign = desc.Sign;
    // The size is read before the push, so versions count from 1 without gaps: four releases
    // become 1, 2, 3 and 4.
    e.versions.push_back({static_cast<std::int32_t>(e.versions.size()) + 1, desc.Name, desc.Description,
                          desc.Image, r.yaml, r.created});
  }
  // The list must hold at least one release, since front and back are undefined on an empty
  // vector. It must also run from oldest to newest: release-notes gets NOV_2_2023 as created and
  // JUN_21_2024 as modified.
  e.gmtCreate = e.versions.front().gmtCreate;
  e.gmtModified = e.versions.back().gmtCreate;
  // The key is copied from e.sign before the entry is moved into the map. emplace keeps an
  // existing entry, so signs must be distinct within an organization or the later step is dropped.
  state.catalogues[org].emplace(e.sign, std::move(e));
}

// The arguments go in as plain YAML scalars without quoting or escaping, so they must not contain
// ": " or " #" or a line break. The three items match the "three inputs" that the generated
// description mentions.
std::string generatedYaml(const std::string& name, const std::string& sign, const std::string& description,
                          const std::string& image) {
  return "name: " + name + "\nsign: " + sign + "\ndescription: " + description + "\nimage: " + image +
         "\n"
         "certificates:\n"
         "  - scope: organization\n"
         "    type: docker_registry\n"
         "    certificate: default-registry\n"
         "items:\n"
         "  - label: Target environment\n"
         "    name: TARGET_ENV\n"
         "    type: select\n"
         "    value: staging\n"
         "  - label: Build arguments\n"
         "    name: BUILD_ARGS\n"
         "    type: input\n"
         "    value: --release\n"
         "  - label: Fail on warnings\n"
         "    name: FAIL_ON_WARNINGS\n"
         "    type: checkbox\n"
         "    rules:\n"
         "      - require: false\n";
}

// Depends on the number and owner alone, so the same number gives the same step on every run. The
// id stays 0 until AddGeneratedSteps assigns one.
StepEntry generated(int number, const std::string& owner) {
  char digits[16];
  // Padding to five digits makes the map's text order follow the numbers up to 99999: 7 becomes
  // bench-step-00007 and sorts before bench-step-00010.
  std::snprintf(digits, sizeof digits, "%05d", number);
  const std::string sign = std::string("bench-step-") + digits;
  const std::string name = std::string("Bench step ") + digits;
  const std::string description = "Runs job " + std::to_string(number) +
                                  " of the generated benchmark catalogue. It reads three inputs from the "
                                  "pipeline and writes a short report to the log.";
  const std::string image = std::string("sandbox-bench/step-") + digits + ":1.0.0";
  StepEntry e;
  e.sign = sign;
  e.owner = owner;
  e.access = "private";
  e.status = "PUBLISHED";
  // Steps are spaced 37 minutes apart: number 7 is created at 04:19 on the base day. Widening to
  // 64 bits comes first because the product would overflow an int from number 968 on.
  e.gmtCreate = GENERATED_BASE + std::int64_t{number} * 37 * 60 * 1000;
  // Spreads modification over zero to four days after creation: number 7 gets two days, number 5
  // none.
  e.gmtModified = e.gmtCreate + std::int64_t{number % 5} * 86400 * 1000;
  // The same strings fill the version's fields and its YAML, so the two agree without a parse.
  e.versions.push_back(
      {1, name, description, image, generatedYaml(name, sign, description, image), e.gmtCreate});
  return e;
}

}  // namespace

// With a null home the result holds the example steps alone. They are filed first and take ids 1
// to 4, so the home organization's steps get 5 to 7. The first two examples carry the caller's
// time instead of a fixed one.
State SeededState(std::int64_t now, const model::Organization* home) {
  State state;
  const std::string examples = EXAMPLES_ORG;
  put(state, examples, "Kestrix", "public", "APPROVED", {{HELLO_WORLD_YAML, now}});
  put(state, examples, "Kestrix", "public", "APPROVED", {{RUN_SHELL_YAML, now}});
  put(state, examples, "Kestrix", "public", "APPROVED", {{ECHO_TEXT_ZH_YAML, MAR_12_2024}});
  put(state, examples, "Kestrix", "public", "APPROVED", {{DEPLOY_K8S_YAML, JUN_10_2024}});
  if (!home) return state;
  // The three home steps differ in status, so together with the approved examples the seed shows
  // all four statuses of a StepEntry.
  put(state, home->Id, home->Name, "private", "PUBLISHED",
      {{RELEASE_NOTES_V1, NOV_2_2023},
       {RELEASE_NOTES_V2, JAN_18_2024},
       {RELEASE_NOTES_V3, APR_7_2024},
       {RELEASE_NOTES_V4, JUN_21_2024}});
  put(state, home->Id, home->Name, "private", "PROCESSING", {{NOTIFY_CHAT_YAML, JUN_3_2024}});
  put(state, home->Id, home->Name, "private", "REJECTED",
      {{LEGACY_DEPLOY_V1, FEB_26_2024}, {LEGACY_DEPLOY_V2, MAY_30_2024}});
  return state;
}

// Can be repeated on the same state: after a call with count 2, a call with count 3 adds just
// bench-step-00003 to each organization.
void AddGeneratedSteps(State& state, const std::vector<model::Organization>& orgs, int count) {
  for (const auto& org : orgs) {
    // Creates the organization's catalogue if it has none, even when count is 0. The reference
    // stays valid while steps are inserted.
    auto& steps = state.catalogues[org.Id];
    for (int number = 1; number <= count; ++number) {
      StepEntry e = generated(number, org.Name);
      // Checked before an id is drawn, so a skipped step leaves no gap in the ids and the existing
      // entry keeps its own.
      if (steps.count(e.sign)) continue;
      e.id = state.nextStepId++;
      steps.emplace(e.sign, std::move(e));
    }
  }
}

}  // namespace kestrix::sandbox
