#include "kestrix/login.h"

#include "step/step.h"

namespace kestrix::kestrix {

util::Error Login(const cli::Context&) { step::NotAvailableYet("login"); }

}  // namespace kestrix::kestrix
