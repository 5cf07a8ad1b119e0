#include "platform/services.h"

namespace platform {

void BiosTickHandler() {}

Services& Current() {
  static HeadlessConsole headless;
  static Services services{&headless, nullptr, nullptr};
  return services;
}

}  // namespace platform
