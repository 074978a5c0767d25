#include "step/step.h"

namespace kestrix::step {

util::Error Add(const cli::Context&) { NotAvailableYet("step add"); }

}  // namespace kestrix::step
