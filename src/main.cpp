// The entry point: builds the command tree, runs it, and turns a thrown
// ExitRequest into the process's output and exit status.
#include <exception>
#include <iostream>

#include "util/fatal.h"

int main(int, char**) {
  using kestrix::util::ExitRequest;
  try {
    // The command tree arrives with the command-line parser.
    return 0;
  } catch (const ExitRequest& request) {
    kestrix::util::ShowExit(request, std::cout, std::cerr);
    return request.status;
  }
}
