#include "tavrin/json.h"

namespace tavrin {

std::string JsonString(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    auto byte = static_cast<unsigned char>(ch);
    // A C1 control (U+0080-U+009F, C2h 80h-9Fh in UTF-8) is escaped as the C0 ones are, so
    // that the JSON shown on a terminal carries no control at all.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    if (c1) byte = static_cast<unsigned char>(text[++i]);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (byte < 0x20 || byte == 0x7F || c1) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

JsonObject& JsonObject::Member(std::string_view key, std::string_view json) {
  if (!members_.empty()) members_ += ", ";
  members_ += JsonString(key) + ": ";
  members_ += json;
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::int64_t value) {
  return Member(key, std::to_string(value));
}

JsonObject& JsonObject::Add(std::string_view key, std::optional<std::int64_t> value) {
  return Member(key, value ? std::to_string(*value) : "null");
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view text) {
  return Member(key, JsonString(text));
}

JsonObject& JsonObject::Add(std::string_view key, bool value) {
  return Member(key, value ? "true" : "false");
}

JsonObject& JsonObject::Add(std::string_view key, const std::vector<bool>& values) {
  std::string list = "[";
  for (std::size_t i = 0; i < values.size(); ++i)
    list += (i ? ", " : "") + std::string(values[i] ? "true" : "false");
  return Member(key, list + "]");
}

JsonObject& JsonObject::AddNull(std::string_view key) {
  return Member(key, "null");
}

std::string JsonArray(const std::vector<JsonObject>& objects) {
  if (objects.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    out += "  " + objects[i].Text() + (i + 1 < objects.size() ? ",\n" : "\n");
  }
  return out + "]";
}

}  // namespace tavrin
