// Writes the manual page (kestrix.1) and the bash completion script
// (kestrix.bash), both generated from the command tree, into the folder named
// by its one argument. The build runs it; the files are installed from there.
#include <fstream>
#include <iostream>

#include "cli/app.h"
#include "cli/completion.h"
#include "cli/man_page.h"
#include "cmd/command_tree.h"

namespace {

bool writeFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  file.close();
  if (!file) std::cerr << "kestrix-docs: cannot write " << path << "\n";
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kestrix-docs <folder>\n";
    return 2;
  }
  const std::string folder = argv[1];
  const kestrix::cli::App app = kestrix::cli::WithParserEntries(kestrix::cmd::BuildApp());
  const std::string page = kestrix::cli::ManPage(
      app, "kestrix",
      {{"~/.kestrix.json", "The stored sign-in and the chosen organization, readable by you alone."}});
  const bool written =
      writeFile(folder + "/kestrix.1", page) &&
      writeFile(folder + "/kestrix.bash", *kestrix::cli::CompletionScript(app, "bash", "kestrix"));
  return written ? 0 : 1;
}
