// What store.h gives besides the stores themselves: the callers' keys and the stored times as
// text, the same for every kind of store.
#include "tavrin/store.h"

#include <cstdio>

#include "platform/cp437.h"
#include "runtime/records.h"
#include "tavrin/drop_text.h"

namespace tavrin {
namespace {

// A code page 437 letter as its capital: a-z, and the accented small letters that code page 437
// has a capital of (the others, such as â, have none there and stay as they are).
char Capital(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 'a' && byte <= 'z') return static_cast<char>(byte - 'a' + 'A');
  constexpr struct {
    unsigned char small, capital;
  } kPairs[] = {{0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E},
                {0x86, 0x8F}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}};
  for (const auto& pair : kPairs) {
    if (byte == pair.small) return static_cast<char>(pair.capital);
  }
  return c;
}

}  // namespace

CallerKey StoreKey(std::optional<std::int64_t> number, std::string_view cp437_name) {
  door::ExitInfoRecord record;
  record.Set(door::UserRecord::Name, cp437_name);
  return {number, platform::Cp437ToUtf8Text(record.Get(door::UserRecord::Name))};
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  const std::string x = CallerText(a), y = CallerText(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (Capital(x[i]) != Capital(y[i])) return false;
  }
  return true;
}

std::string StoreTimeText(StoreTime time, bool microseconds) {
  // The civil date of a day count since 1970 (H. Hinnant's days-to-civil), so that a list of a
  // million callers does not ask the C library to break down a million times.
  constexpr StoreTime kPerSecond = 1000000, kPerDay = 86400;
  const StoreTime fraction = (time % kPerSecond + kPerSecond) % kPerSecond;
  const StoreTime seconds = (time - fraction) / kPerSecond;
  const StoreTime in_day = (seconds % kPerDay + kPerDay) % kPerDay;
  const StoreTime days = (seconds - in_day) / kPerDay + 719468;
  const StoreTime era = (days >= 0 ? days : days - 146096) / 146097;
  const StoreTime of_era = days - era * 146097;
  const StoreTime year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const StoreTime day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const StoreTime shifted_month = (5 * day_of_year + 2) / 153;
  const StoreTime day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const StoreTime month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const StoreTime year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[48];
  int length =
      std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld",
                    static_cast<long long>(year), static_cast<long long>(month),
                    static_cast<long long>(day), static_cast<long long>(in_day / 3600),
                    static_cast<long long>(in_day / 60 % 60), static_cast<long long>(in_day % 60));
  if (microseconds) {
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                            ".%06lld", static_cast<long long>(fraction));
  }
  return std::string(text, static_cast<std::size_t>(length)) + "Z";
}

}  // namespace tavrin
