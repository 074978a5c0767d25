#include "step/step.h"

namespace kestrix::step {

util::Error MarketPlace(const cli::Context&) { NotAvailableYet("step search"); }

}  // namespace kestrix::step
