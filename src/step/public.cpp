#include "step/step.h"

namespace kestrix::step {

util::Error Public(const cli::Context&) { NotAvailableYet("step public"); }

}  // namespace kestrix::step
