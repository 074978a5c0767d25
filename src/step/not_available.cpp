/*
 * Reports through util::Fatal that the given command is not available yet.
 */
#include "step/step.h"

namespace kestrix::step {

void NotAvailableYet(const std::string& command) {
  util::Fatal("'" + command + "' is not available yet in this version of Kestrix");
}

}  // namespace kestrix::step
