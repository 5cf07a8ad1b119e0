// The logon door: show the sysop's yes/no screen, let the caller pick an answer, and take a
// caller who answers " No! " and has never set up the options through the editor once.
#include "logon/logon_door.h"

#include <string>

#include "options/option_editor.h"
#include "runtime/ansi_display.h"
#include "runtime/door_state.h"
#include "runtime/key_input.h"
#include "runtime/screen_output.h"

namespace door {
namespace {

constexpr std::uint8_t kHighlight = 0x4F;  // bright white on red
constexpr std::uint8_t kNormal = 0x0F;     // bright white on black
constexpr std::uint8_t kEnter = 0x0D;

// The body's records, of static lifetime as the runtime's conventions have them.
OptionConfig g_config;
OptionFlags g_flags;

}  // namespace

void AskYesNo(const OptionConfig& config, OptionFlags& flags) {
  bool done = false;
  while (!done) {
    DoorGotoXY(config.YesColumn, config.YesRow);
    DoorSetColor(flags.YesNoAnswer() ? kHighlight : kNormal);
    DoorWrite(kYesAnswer);
    DoorGotoXY(config.NoColumn, config.NoRow);
    DoorSetColor(flags.YesNoAnswer() ? kNormal : kHighlight);
    DoorWrite(kNoAnswer);

    KeyReason reason = KeyReason::None;
    std::uint8_t c = DoorReadKey(reason);
    if (c == 0) c = DoorReadKey(reason);  // an extended key is one key: its scan code
    if (c == kEnter) {
      done = true;
    } else {
      flags.YesNoAnswer() = flags.YesNoAnswer() ? 0 : 1;  // any other value, 255 included
    }
  }
}

void LogonDoorMain(std::string_view option_path) {
  if (option_path.empty()) return;

  g_config = OptionConfig{};
  ReadOptionConfig(option_path, g_config);
  DoorClearScreen();
  DoorShowAnsi(YesNoScreenName(g_config));  // a missing screen changes nothing
  g_flags = LoadOptionFlags(DoorState.ExitInfo);
  AskYesNo(g_config, g_flags);

  if (!g_flags.YesNoAnswer() && !g_flags.SetupDone()) {
    DrawEditorHeader(2, "First Time here? First config your Tavrin!!!");  // rows 1-2 red
    RunOptionEditor(g_config, g_flags);  // sets SetupDone and stores both flag bytes
    return;
  }
  StoreOptionFlags(g_flags, DoorState.ExitInfo);
}

}  // namespace door
