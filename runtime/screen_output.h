// Output to both screens at once: the local console and the caller's terminal, in the
// caller's graphics mode, with the fewest bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc_colors.h"

namespace door {

using platform::ColorMap;

// The local console's current attribute, also taken as the caller's current colour.
std::uint8_t CurrentAttr();
void SetCurrentAttr(std::uint8_t attr);  // local only: nothing is sent

void DoorWrite(std::string_view s);
// DoorWrite of glyphs only, no CR, LF, BS or BEL among them (a screen file's runs of text):
// the same effect, without looking for them.
void DoorWriteGlyphs(std::string_view glyphs);
void DoorSetColor(std::uint8_t attr);
void DoorGotoXY(int x, int y);
void DoorClearScreen();
void DoorClearEol();
void DoorWriteSpaces(std::uint8_t n);

// String routines.
std::string CharString(int n, char ch);
std::string CopyFrom(std::string_view s, int start);  // 1-based start
std::string TwoDigits(int n);

// Screen routines: the local text screen only, never sent to the caller.
void VideoWrite(int x, int y, std::string_view s);
void VideoWritePadded(int x, int y, std::string_view s, int width);
void VideoScroll(int x1, int y1, int x2, int y2, std::int8_t n);
void SetCursorVisible(int on);
void VideoInit();

}  // namespace door
