#include "platform/services.h"

#include <memory>

#include "platform/console/sysop_console.h"
#include "platform/link/link_factory.h"
#include "platform/process/error_lines.h"
#include "platform/process/host_report.h"
#include "platform/process/linux_clock.h"
#include "platform/process/signals.h"

namespace platform {
namespace {

LinuxClock& TheLinuxClock() {
  static LinuxClock clock;
  return clock;
}

}  // namespace

Services& Current() {
  static HeadlessConsole headless;
  static Services services{&headless, &TheLinuxClock(), nullptr};
  return services;
}

bool InstallLinuxServices() {
  // Kept for the whole life of the process and never destroyed, so that nothing that runs at
  // the very end finds it gone; ExitProcess gives the terminal back.
  static Console* console = nullptr;
  Services& services = Current();
  // Before the door opens a descriptor of its own, so that a DOOR_COM<P> descriptor the BBS
  // did not pass can never turn out to be one of the door's.
  NoteInheritedDescriptors();
  // The host's report channel next, close-on-exec before anything could be started.
  TakeHostReportChannel();
  // The signal pipe next, so that a SIGTERM from now on ends the program cleanly; the runtime
  // puts its own handler in (through the exit procedure) once it can.
  const bool signals = InstallSignalHandling(nullptr);
  RouteDoorErrorLines();
  services.clock = &TheLinuxClock();
  services.open_link = &OpenLinuxLink;
  if (console == nullptr) console = OpenSysopConsole().release();
  services.console = console;
  return signals;
}

}  // namespace platform
