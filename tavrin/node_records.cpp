#include "tavrin/node_records.h"

#include <algorithm>

namespace tavrin {

using door::ExitInfoRecord;
namespace user = door::UserRecord;

door::RaConfigRecord MakeConfigRa(std::int16_t inactivity_seconds) {
  door::RaConfigRecord config;
  config.Set(door::RaConfigRecord::Version, 0x0200);
  config.Set(door::RaConfigRecord::SystemPath, "");
  config.Set(door::RaConfigRecord::InactivitySeconds, inactivity_seconds);
  config.Set(door::RaConfigRecord::StatusFore, 15);
  config.Set(door::RaConfigRecord::StatusBack, 0);
  return config;
}

std::uint16_t RecordSpeed(std::uint32_t speed, bool remote) {
  if (!remote) return 0;
  if (speed == 0) speed = kRemoteSpeedWhenUnknown;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(speed, 0xFFFF));
}

ExitInfoRecord MakeExitInfo(const DropCaller& caller, bool remote) {
  ExitInfoRecord info;
  info.Set(ExitInfoRecord::BaudRate, RecordSpeed(caller.speed, remote));
  info.Set(ExitInfoRecord::MinutesLeft, caller.minutes_left);
  info.Set(user::Name, caller.name);
  info.Set(user::Handle, caller.handle);
  info.Set(user::Location, caller.location);
  info.Set(user::VoicePhone, caller.voice_phone);
  info.Set(user::DataPhone, caller.data_phone);
  info.Set(user::LastDate, caller.last_date);
  info.Set(user::LastTime, caller.last_time);
  info.Set(user::BirthDate, caller.birth_date);
  info.Set(user::Security, caller.security);
  info.Set(user::TimesCalled, caller.times_called);
  info.Set(user::Uploads, caller.uploads);
  info.Set(user::Downloads, caller.downloads);
  info.Set(user::UploadsK, caller.uploads_k);
  info.Set(user::DownloadsK, caller.downloads_k);
  info.Set(user::KbDownloadedToday, caller.kb_downloaded_today);
  const bool avatar = caller.graphics == door::GraphicsMode::Avatar;
  info.Set(user::Attribute,
           caller.graphics == door::GraphicsMode::Plain ? 0x00 : 0x08);  // bit 3: ANSI
  info.Set(user::Attribute2, avatar ? 0x02 : 0x00);                      // bit 1: AVATAR
  return info;
}

}  // namespace tavrin
