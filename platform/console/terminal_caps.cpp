// The terminal library is loaded when a terminal type is first looked up, not linked: every
// door and tavrin would otherwise load and relocate it at each start, on the way to the
// caller's first byte, though only a console on a terminal (or tavrin watch's mirror) reads
// it.
#include "platform/console/terminal_caps.h"

#include <dlfcn.h>

#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/pc_keys.h"

// Last: terminfo's header defines a macro for every capability name.
#define NCURSES_NOMACROS
#include <term.h>
#undef columns
#undef lines

namespace platform {

namespace {

// A terminfo string without its delay padding ($<5>, $<2*/>): modern terminals need
// no padding, and the strings are written without tputs.
std::string WithoutPadding(const char* s) {
  std::string out;
  for (const char* p = s; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end) {
        p = end;
        continue;
      }
    }
    out.push_back(*p);
  }
  return out;
}

TerminalCaps AnsiCaps() {
  TerminalCaps caps;
  caps.enter_alt_screen = "\x1b[?1049h";
  caps.leave_alt_screen = "\x1b[?1049l";
  caps.hide_cursor = "\x1b[?25l";
  caps.show_cursor = "\x1b[?25h";
  caps.wrap_off = "\x1b[?7l";
  caps.wrap_on = "\x1b[?7h";
  return caps;
}

// The terminfo key strings that stand for PC keys.
struct TerminfoKey {
  const char* name;
  PcKey key;
};

constexpr TerminfoKey kTerminfoKeys[] = {
    {"kcuu1", PcKey::Extended(scan::kUp)},     {"kcud1", PcKey::Extended(scan::kDown)},
    {"kcub1", PcKey::Extended(scan::kLeft)},   {"kcuf1", PcKey::Extended(scan::kRight)},
    {"khome", PcKey::Extended(scan::kHome)},   {"kend", PcKey::Extended(scan::kEnd)},
    {"kpp", PcKey::Extended(scan::kPgUp)},     {"knp", PcKey::Extended(scan::kPgDn)},
    {"kich1", PcKey::Extended(scan::kInsert)}, {"kdch1", PcKey::Extended(scan::kDelete)},
    {"kf1", PcKey::Extended(scan::kF1 + 0)},   {"kf2", PcKey::Extended(scan::kF1 + 1)},
    {"kf3", PcKey::Extended(scan::kF1 + 2)},   {"kf4", PcKey::Extended(scan::kF1 + 3)},
    {"kf5", PcKey::Extended(scan::kF1 + 4)},   {"kf6", PcKey::Extended(scan::kF1 + 5)},
    {"kf7", PcKey::Extended(scan::kF1 + 6)},   {"kf8", PcKey::Extended(scan::kF1 + 7)},
    {"kf9", PcKey::Extended(scan::kF1 + 8)},   {"kf10", PcKey::Extended(scan::kF1 + 9)},
    {"kf11", PcKey::Extended(scan::kF11)},     {"kf12", PcKey::Extended(scan::kF12)},
    {"kcbt", PcKey::Extended(scan::kBackTab)},
};

// The terminal library's functions used, resolved when it is loaded.
struct Terminfo {
  decltype(&::setupterm) setupterm = nullptr;
  decltype(&::tigetstr) tigetstr = nullptr;
  decltype(&::tigetflag) tigetflag = nullptr;
  decltype(&::tigetnum) tigetnum = nullptr;
  decltype(&::set_curterm) set_curterm = nullptr;
  decltype(&::del_curterm) del_curterm = nullptr;
};

// The terminal library (Debian's libtinfo6), loaded once; null when it cannot be, and every
// terminal is then plain ANSI.
const Terminfo* LoadTerminfo() {
  static const Terminfo* const loaded = []() -> const Terminfo* {
    void* library = dlopen("libtinfo.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Terminfo terminfo;
    const auto resolve = [library](auto& function, const char* name) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      return function != nullptr;
    };
    if (!resolve(terminfo.setupterm, "setupterm") || !resolve(terminfo.tigetstr, "tigetstr") ||
        !resolve(terminfo.tigetflag, "tigetflag") || !resolve(terminfo.tigetnum, "tigetnum") ||
        !resolve(terminfo.set_curterm, "set_curterm") ||
        !resolve(terminfo.del_curterm, "del_curterm")) {
      return nullptr;
    }
    return &terminfo;
  }();
  return loaded;
}

// A terminfo string capability, or "" when the entry lacks it.
std::string StringCap(const Terminfo& terminfo, const char* name) {
  const char* s = terminfo.tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return WithoutPadding(s);
}

}  // namespace

TerminalCaps LoadTerminalCaps(const char* term) {
  TerminalCaps caps = AnsiCaps();
  if (term == nullptr || *term == '\0') return caps;
  const Terminfo* const terminfo = LoadTerminfo();
  if (terminfo == nullptr) return caps;
  const auto cap = [terminfo](const char* name) { return StringCap(*terminfo, name); };
  int error = 0;
  if (terminfo->setupterm(term, -1, &error) != 0) return caps;  // 0 is OK
  if (!cap("cup").empty()) {
    caps.enter_alt_screen = cap("smcup");
    caps.leave_alt_screen = cap("rmcup");
    if (caps.enter_alt_screen.empty() || caps.leave_alt_screen.empty()) {
      caps.enter_alt_screen.clear();
      caps.leave_alt_screen.clear();
    }
    if (std::string s = cap("civis"); !s.empty()) caps.hide_cursor = s;
    if (std::string s = cap("cnorm"); !s.empty()) caps.show_cursor = s;
    caps.wrap_off = cap("rmam");
    caps.wrap_on = cap("smam");
    if (caps.wrap_off.empty() || caps.wrap_on.empty()) {
      caps.wrap_off.clear();
      caps.wrap_on.clear();
      caps.last_cell_scrolls = terminfo->tigetflag("am") > 0 && terminfo->tigetflag("xenl") <= 0;
    }
    caps.bright_colors = terminfo->tigetnum("colors") >= 16;
    for (const TerminfoKey& k : kTerminfoKeys) {
      // Only real sequences: single bytes (kbs, a kdch1 of DEL) stay ordinary keys, and ESC
      // plus one byte stays Alt.
      std::string s = cap(k.name);
      if (s.size() >= 3 && s[0] == '\x1b') caps.keys.push_back({std::move(s), k.key});
    }
  }
  terminfo->del_curterm(terminfo->set_curterm(nullptr));
  return caps;
}

}  // namespace platform
