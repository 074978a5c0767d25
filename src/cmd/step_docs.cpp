#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "cmd/checked_descriptor.h"
#include "cmd/commands.h"
#include "step/descriptor.h"
#include "step/descriptor_docs.h"
#include "util/files.h"

namespace kestrix::cmd {
namespace {

// The options, by their primary names.
constexpr const char* kWrite = "write";
constexpr const char* kCheck = "check";

// A document that does not exist yet is created with this permission.
constexpr mode_t kNewDocumentMode = 0644;

// The text of the document at `path`; empty when there is no file yet.
util::Result<std::string> readDocument(const std::string& path) {
  util::Result<std::string, util::ReadFailure> text = util::ReadWholeFile(path);
  if (text) return std::move(*text);
  if (text.error().errnum == ENOENT) return std::string();
  return util::Failed(text.error().text);
}

// A document as it is and as it should read with the block in it.
struct DocumentState {
  std::string found;
  std::string expected;
};

util::Result<DocumentState> documentState(const std::string& path, const std::string& block) {
  util::Result<std::string> found = readDocument(path);
  if (!found) return util::Failed(found.error());
  util::Result<std::string> expected = step::WithDocsBlock(*found, block);
  if (!expected) return util::Failed(path + ": " + expected.error());
  return DocumentState{std::move(*found), std::move(*expected)};
}

util::Result<> writeDocument(const run::Context& context, const std::string& path, const std::string& block) {
  util::Result<DocumentState> state = documentState(path, block);
  if (!state) return util::Failed(state.error());
  if (state->expected == state->found) {
    context.Runtime().Out() << path << ": the inputs block is up to date\n";
    return {};
  }
  if (auto written = util::ReplaceFile(path, state->expected, kNewDocumentMode, true); !written)
    return written;
  context.Runtime().Out() << path << ": the inputs block is written\n";
  return {};
}

util::Result<> checkDocument(const run::Context& context, const std::string& path, const std::string& block) {
  util::Result<DocumentState> state = documentState(path, block);
  if (!state) return util::Failed(state.error());
  std::ostream& out = context.Runtime().Out();
  if (state->expected == state->found) {
    out << path << ": the inputs block is up to date\n";
    return {};
  }
  out << path << ": the inputs block is out of date; 'kestrix step docs --write " << path
      << "' brings it up to date\n";
  for (const std::string& line : step::LineDifferences(state->found, state->expected)) out << line << "\n";
  out.flush();
  util::ExitQuietly(1);
}

}  // namespace

util::Result<> Docs(const run::Context& context) {
  const std::optional<std::string> write = context.Options().Text(kWrite);
  const std::optional<std::string> check = context.Options().Text(kCheck);
  if (write && check) return util::Failed("--write and --check cannot be given together");
  const ProjectDescriptor project =
      ReadCheckedDescriptor(context.Runtime(), step::ProjectFolder(context.FirstArg()));
  const std::string block = step::DescriptorDocs(project.desc);
  if (write) return writeDocument(context, *write, block);
  if (check) return checkDocument(context, *check, block);
  context.Runtime().Out() << block;
  context.Runtime().Out().flush();
  return {};
}

cli::Command StepDocsCommand() {
  return cli::Appended(cli::OptionsBeforeFolder(cli::MakeCommand(
      "docs", {}, "Print the step's inputs, credentials and image as Markdown", nullptr, Docs,
      {cli::AppendedOption(
           kWrite, "Put the Markdown in the file given, between its kestrix:inputs and kestrix:end lines",
           true),
       cli::AppendedOption(kCheck,
                           "Exit 1 and show the lines that differ when the file given holds other Markdown",
                           true)})));
}

}  // namespace kestrix::cmd
