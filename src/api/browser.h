#pragma once
// Opening a URL in the user's browser.
#include <functional>
#include <string>

#include "util/failure.h"

namespace kestrix::api {

// Opens `url` without waiting for the browser. Returns the failure to start
// it; `failedLater` runs (on another thread) when the browser, once started,
// ends unsuccessfully.
using BrowserLauncher =
    std::function<util::Result<>(const std::string& url, std::function<void()> failedLater)>;

// The system's browser: `program` (BROWSER when it was set and not empty),
// else xdg-open (open on macOS), started with the URL as its one argument and
// no shell, standard input and output on /dev/null, no descriptor of the tool's
// beyond standard error.
BrowserLauncher SystemBrowser(const std::string& program);

}  // namespace kestrix::api
