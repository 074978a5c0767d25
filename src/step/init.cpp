/*
 * Sets up a step project: Init checks the name, fetches the template and, given a name, has
 * renameStep write it into the template's Dockerfile and step.yaml and then move the folder into
 * place. An existing target is replaced only after confirmAndOverride gets Y or y. The folder
 * paths are relative, so they resolve against the process's current directory.
 */
#include "step/init.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "step/step.h"
#include "store/vaxo.h"
#include "util/files.h"

namespace kestrix::step {

// Starts empty, so a first answer that is blank or missing counts as no.
std::string claim;

namespace {

std::string osError(const std::string& operation, const std::string& path, int error) {
  return operation + " " + path + ": " + std::strerror(error);
}

// Counting "\r" as blank lets an answer ended by CR LF still match "Y".
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

util::Error checkStepName(const std::string& stepName) {
  if (stepName.find('/') != std::string::npos || stepName.find('\\') != std::string::npos)
    return "Invalid step name " + stepName + ": a step name must not contain \"/\" or \"\\\"";
  if (stepName == "." || stepName == "..")
    return "Invalid step name " + stepName + ": it names the current or the parent folder";
  if (stepName == "template" || stepName == ".step")
    return "Invalid step name " + stepName +
           ": \"template\" and \".step\" are the folders step init works in";
  return std::nullopt;
}

void replace(const std::string& fileName, const std::string& from, const std::string& to) {
  std::string content;
  if (auto failure = util::ReadWholeFile(fileName, content)) util::FailPlain(failure->text);
  // An empty text would match at every position without moving pos, and the loop would never end.
  if (!from.empty()) {
    std::string result;
    result.reserve(content.size());
    std::size_t pos = 0;
    // The search resumes after the hit in the old content, so inserted text is not searched again:
    // "template" becomes "my-template" once.
    for (std::size_t hit; (hit = content.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
      result.append(content, pos, hit - pos);
      result += to;
    }
    result.append(content, pos, std::string::npos);
    content = std::move(result);
  }
  if (util::Error error = util::WriteWholeFile(fileName, content, 0666)) util::FailPlain(*error);
}

void overrideStepDir(const std::string& stepName) {
  std::error_code ec;
  // A missing path is no error here, so a fresh name works too. Removal comes first because rename
  // fails onto a folder that is not empty.
  std::filesystem::remove_all(stepName, ec);
  if (ec) util::Fatal("remove " + stepName + ": " + ec.message());
  if (std::rename("template", stepName.c_str()) != 0)
    util::Fatal(osError("rename template", stepName, errno));
}

void confirmAndOverride(const std::string& stepName, std::istream& in, std::ostream& out) {
  out << stepName << " already exist, override? [Y/N]" << std::flush;
  std::string line;
  if (std::getline(in, line)) {
    std::size_t begin = 0;
    while (begin < line.size() && isBlank(line[begin])) ++begin;
    std::size_t end = begin;
    while (end < line.size() && !isBlank(line[end])) ++end;
    // Only the first word counts: " y please" gives "y" and is accepted, while "yes" is refused.
    if (end > begin) claim = line.substr(begin, end - begin);
  }
  if (claim == "Y" || claim == "y") overrideStepDir(stepName);
}

void renameStep(const std::string& stepName, std::istream& in, std::ostream& out) {
  // Both files are edited before the question, so answering no leaves a template folder that
  // already carries the new name.
  replace("template/Dockerfile", "template", stepName);
  replace("template/step.yaml", "template", stepName);
  struct stat info {};
  // lstat does not follow links, so even a dangling link under this name counts as existing and is
  // asked about.
  if (::lstat(stepName.c_str(), &info) == 0) {
    confirmAndOverride(stepName, in, out);
  } else if (errno == ENOENT) {
    overrideStepDir(stepName);
  }
  // Any other failure of the test leaves the substituted template where it is.
}

util::Error Init(const cli::Context& context) {
  const cli::Runtime& runtime = context.Env();
  const std::string stepName = context.FirstArg();
  // Checked before any download: such names would make the override remove or
  // move folders outside the project, or the very folder it works in.
  if (util::Error unsafe = checkStepName(stepName)) util::Fatal(*unsafe);
  store::GetObjects(runtime.http, runtime.endpoints.TemplateBaseUrl, runtime.workingDirectory);
  if (!stepName.empty()) renameStep(stepName, runtime.In(), runtime.Out());
  return std::nullopt;
}

}  // namespace kestrix::step
