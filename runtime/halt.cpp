#include "runtime/halt.h"

#include <string>

#include "platform/dos_files.h"
#include "platform/process/error_lines.h"
#include "platform/process/signals.h"
#include "platform/services.h"
#include "platform/text_screen.h"

namespace door {
namespace {

ExitProcedure g_exit_proc = nullptr;
bool g_halting = false;
bool g_signalled = false;
int g_exit_code = 0;

}  // namespace

ExitProcedure& CurrentExitProc() {
  return g_exit_proc;
}

void Halt(int code) {
  g_exit_code = code;
  g_halting = true;
  // A Halt from inside an exit procedure comes back here, one level deeper, and goes on with
  // whatever is current now: the procedure that called it has already been taken off.
  while (ExitProcedure procedure = g_exit_proc) {
    g_exit_proc = nullptr;
    procedure();
  }
  platform::ExitProcess(g_exit_code);
}

void HaltBySignal(int signal_number) {
  g_signalled = true;
  if (g_halting) return;
  Halt(128 + signal_number);
}

bool EndingBySignal() {
  return g_signalled;
}

void ShowConsoleLine(std::string_view line) {
  std::string text(line);
  text += "\r\n";
  platform::Screen().Write(text);
  platform::ReportLine(line);
}

void RunTimeIoError(int dos_error, std::string_view file) {
  std::string line = "I/O error " + std::to_string(dos_error) + " (";
  line += platform::DosErrorText(dos_error);
  line += "): ";
  line += file;
  ShowConsoleLine(line);
  Halt(dos_error);
}

}  // namespace door
