// The option file a door is given under tavrin run.
//
// A door takes a relative screen directory (line 4 of the option file) from its working
// directory. On a RemoteAccess BBS that is the node directory the BBS keeps for the door, where
// the sysop puts the screens. Under tavrin the working directory is a private node directory
// made new for each call, so there a relative screen directory is taken from the option file's
// own directory instead. The door's rule stays as it is: tavrin gives the door a copy of the
// option file in the node directory, byte for byte the same but for the screen directory line,
// which begins with a link to the option file's directory ("screens" becomes
// "CFGDIR\screens"). The path the door opens is so only a few characters longer than the one
// the sysop wrote, where the option file's absolute directory could take it past the 79
// characters a door opens of a screen's name.
#pragma once

#include <string>
#include <string_view>

#include "tavrin/node_dir.h"

namespace tavrin {

// The link in the node directory that leads to the option file's directory, and the name of
// the copy of the option file there.
inline constexpr std::string_view kOptionDirLink = "CFGDIR";
inline constexpr std::string_view kDoorOptionFile = "TAVRIN.CFG";

// Whether the doors take `screen_dir` from their working directory: anything but a path from
// the root ("\" or "/" first). An empty one is the root itself: the door opens "\YesNo.ans".
bool RelativeScreenDir(std::string_view screen_dir);

// The screen directory the door reads under tavrin: a relative one behind kOptionDirLink, any
// other as it is.
std::string ScreenDirUnderTavrin(std::string_view screen_dir);

// The directory `option_file` is in, as an absolute host path (DOS names found in any case).
std::string OptionFileDirectory(const std::string& option_file);

// The option file to give the door that runs in `node`: `option_file` itself when its screen
// directory is not relative (or it has none, or it cannot be read, which the door then reports
// as it would), else the copy in the node directory, with the link beside it. When the copy or
// the link cannot be made the sysop is told, and the door gets `option_file`.
std::string DoorOptionFile(const NodeDir& node, const std::string& option_file);

}  // namespace tavrin
