#include "step/step.h"

namespace kestrix::step {

util::Error Init(const cli::Context&) { NotAvailableYet("step init"); }

}  // namespace kestrix::step
