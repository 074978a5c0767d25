/*
 * Gives the Windows answer to RunsAsRoot, which is always false.
 */
#include "support/process.h"

namespace kestrix::testing {

bool RunsAsRoot() { return false; }

}  // namespace kestrix::testing
