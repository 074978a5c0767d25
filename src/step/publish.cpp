#include "step/step.h"

namespace kestrix::step {

util::Error Publish(const cli::Context&) { NotAvailableYet("step publish"); }

}  // namespace kestrix::step
