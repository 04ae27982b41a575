#pragma once

#include <memory>
#include <optional>

#include "sim/controller/Controller.h"
#include "sim/controller/Hardware.h"

namespace kv7700 {

// The simulated controller as one Windows process sees it: its folder (none
// when the program runs outside a controller) and its hardware. Read once;
// a description that cannot be used stops the process with a message that
// names the line, rather than quietly becoming another controller.
struct Session {
    std::optional<ControllerFolder> folder;
    Hardware hardware;
};

const Session& CurrentSession();

}  // namespace kv7700
