#include "step/step.h"

namespace kestrix::step {

util::Error Remove(const cli::Context&) { NotAvailableYet("step remove"); }

}  // namespace kestrix::step
