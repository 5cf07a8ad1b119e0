// Text from a drop file as the records hold it (code page 437). The way back, code page 437
// text as a sysop's terminal, the store and JSON take it, is platform::Cp437ToUtf8Text.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// One field of a drop file as code page 437: UTF-8 (valid, with at least one character beyond
// ASCII) is converted, a character that code page 437 lacks becoming "?"; anything else is
// taken as code page 437 already. Control bytes (00h-1Fh, 7Fh) are dropped and spaces at
// either end trimmed.
std::string CallerText(std::string_view field);

}  // namespace tavrin
