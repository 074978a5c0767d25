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

// The system's browser: `program` (BROWSER when it was set and not empty)
// with the URL as its one argument, else on Linux xdg-open (open on macOS)
// with it, and on Windows rundll32.exe from the System32 folder of
// `systemRoot` (SYSTEMROOT; empty: the system's own Windows folder) with
// "url.dll,FileProtocolHandler" and the URL. No shell; standard input and
// output on the null device, no handle of the tool's beyond standard error.
BrowserLauncher SystemBrowser(const std::string& program, const std::string& systemRoot);

// Whether the system's browser needs a display to be named (DISPLAY,
// WAYLAND_DISPLAY) or a browser (BROWSER) to start: on Linux; on macOS and
// Windows the desktop is always there.
bool BrowserNeedsDisplay();

}  // namespace kestrix::api
