// The settings door: the option editor on the caller's sixteen options, every time it runs.
#include "setup/setup_door.h"

#include <string>

#include "options/option_config.h"
#include "options/option_editor.h"
#include "options/option_flags.h"
#include "runtime/door_state.h"
#include "runtime/screen_output.h"

namespace door {
namespace {

constexpr std::uint8_t kHighlight = 0x4F;  // bright white on red

// The body's records, of static lifetime as the runtime's conventions have them.
OptionConfig g_config;
OptionFlags g_flags;

// The red bar (three writes of 79 spaces: rows 1-2 and row 3 up to column 78) and the title;
// leaves the cursor at (1, 2) in 4Fh, where the editor writes its prompt.
void DrawHeader() {
  const std::string spaces(79, ' ');
  DoorClearScreen();
  DoorGotoXY(1, 1);
  DoorSetColor(kHighlight);
  DoorWrite(spaces + kLineBreak);
  DoorWrite(spaces);
  DoorWrite(spaces);
  DoorGotoXY(1, 1);
  DoorWrite(std::string("config your Tavrin!!!") + kLineBreak);
}

}  // namespace

void SetupDoorMain(std::string_view option_path) {
  if (option_path.empty()) return;

  g_config = OptionConfig{};
  ReadOptionConfig(option_path, g_config);
  g_flags = LoadOptionFlags(DoorState.ExitInfo);
  DrawHeader();
  RunOptionEditor(g_config, g_flags);  // sets SetupDone and stores both flag bytes
}

}  // namespace door
