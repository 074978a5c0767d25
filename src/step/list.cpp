#include "step/step.h"

namespace kestrix::step {

util::Error List(const cli::Context&) { NotAvailableYet("step list"); }

}  // namespace kestrix::step
