/*
 * Answers `step valid` through NotAvailableYet alone; the context is not used.
 */
#include "step/step.h"

namespace kestrix::step {

util::Error Valid(const cli::Context&) { NotAvailableYet("step valid"); }

}  // namespace kestrix::step
