// The settings door's main body: the red header and the option editor.
#pragma once

#include <string_view>

namespace door {

// The flow that runs between the runtime's start-up and exit. Returns when the flow is done;
// the program then ends with exit code 0. An empty `option_path` does nothing at all.
void SetupDoorMain(std::string_view option_path);

}  // namespace door
