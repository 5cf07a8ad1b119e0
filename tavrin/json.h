// JSON output: one object or array of objects, written as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// `text` (UTF-8) as a JSON string, quotes included, every control (C0, DEL, C1) escaped.
std::string JsonString(std::string_view text);

// An object built member by member, in order: {"key": value, ...}.
class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::int64_t value);
  JsonObject& Add(std::string_view key, std::optional<std::int64_t> value);  // null when none
  JsonObject& Add(std::string_view key, std::string_view text);
  JsonObject& Add(std::string_view key, const char* text) {
    return Add(key, std::string_view(text));
  }
  JsonObject& Add(std::string_view key, bool value);
  JsonObject& Add(std::string_view key, const std::vector<bool>& values);
  JsonObject& AddNull(std::string_view key);
  std::string Text() const { return "{" + members_ + "}"; }

 private:
  JsonObject& Member(std::string_view key, std::string_view json);
  std::string members_;
};

// [object, ...], one object a line.
std::string JsonArray(const std::vector<JsonObject>& objects);

}  // namespace tavrin
