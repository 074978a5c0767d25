#include "step/step.h"

namespace kestrix::step {

util::Error Version(const cli::Context&) { NotAvailableYet("step version"); }

}  // namespace kestrix::step
