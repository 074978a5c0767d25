#include "step/step.h"

namespace kestrix::step {

util::Error Get(const cli::Context&) { NotAvailableYet("step get"); }

}  // namespace kestrix::step
