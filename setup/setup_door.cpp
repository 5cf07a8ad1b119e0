// The settings door: the option editor on the caller's sixteen options, every time it runs.
#include "setup/setup_door.h"

#include <string>

#include "options/option_config.h"
#include "options/option_editor.h"
#include "options/option_flags.h"
#include "runtime/door_state.h"

namespace door {
namespace {

// The body's records, of static lifetime as the runtime's conventions have them.
OptionConfig g_config;
OptionFlags g_flags;

}  // namespace

void SetupDoorMain(std::string_view option_path) {
  if (option_path.empty()) return;

  g_config = OptionConfig{};
  ReadOptionConfig(option_path, g_config);
  g_flags = LoadOptionFlags(DoorState.ExitInfo);
  // Three writes of 79 spaces: rows 1-2 red, and row 3 up to column 78.
  DrawEditorHeader(3, "config your Tavrin!!!");
  RunOptionEditor(g_config, g_flags);  // sets SetupDone and stores both flag bytes
}

}  // namespace door
