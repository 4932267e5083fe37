#pragma once
#include <string>

#include "common/result.h"

namespace capture {

// Creates the data directory where a screenshot would go, then answers that
// screenshots are unsupported: no path is handed out for a file never written.
Result<std::string> take_screenshot_now();

}  // namespace capture
