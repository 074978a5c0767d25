#include "step/step.h"

namespace kestrix::step {

util::Error Run(const cli::Context&) { NotAvailableYet("step run"); }

}  // namespace kestrix::step
