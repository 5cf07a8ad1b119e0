#include "tests/support/json_reader.h"

#include <cstdlib>

#include "tests/support/cp437.h"

namespace jsontest {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<Value> Whole() {
    std::optional<Value> value = Read();
    Space();
    if (!value || at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void Space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool Take(char c) {
    Space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::optional<Value> Read() {
    Space();
    if (at_ >= text_.size()) return std::nullopt;
    Value value;
    const char c = text_[at_];
    if (c == '{') return ReadObject();
    if (c == '[') return ReadArray();
    if (c == '"') {
      value.kind = Value::Kind::String;
      if (!ReadString(value.string)) return std::nullopt;
      return value;
    }
    if (Word("null")) return value;
    const bool is_true = Word("true");
    if (is_true || Word("false")) {
      value.kind = Value::Kind::Bool;
      value.boolean = is_true;
      return value;
    }
    return ReadNumber();
  }

  std::optional<Value> ReadNumber() {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    const std::size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1)) return std::nullopt;
    if (at_ < text_.size() && text_[at_] == '.') {
      const std::size_t fraction = ++at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      if (at_ == fraction) return std::nullopt;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      const std::size_t exponent = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      if (at_ == exponent) return std::nullopt;
    }
    Value value;
    value.kind = Value::Kind::Number;
    value.number = std::strtod(std::string(text_.substr(start, at_ - start)).c_str(), nullptr);
    return value;
  }

  bool Hex4(unsigned& out) {
    if (at_ + 4 > text_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      out <<= 4;
      if (h >= '0' && h <= '9') {
        out |= static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        out |= static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        out |= static_cast<unsigned>(h - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  bool ReadString(std::string& out) {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned code = 0;
          if (!Hex4(code)) return false;
          if (code >= 0xD800 && code < 0xDC00) {
            unsigned low = 0;
            if (!Word("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
          }
          out += screentest::Utf8(code);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  std::optional<Value> ReadArray() {
    ++at_;
    Value value;
    value.kind = Value::Kind::Array;
    if (Take(']')) return value;
    do {
      std::optional<Value> item = Read();
      if (!item) return std::nullopt;
      value.array.push_back(std::move(*item));
    } while (Take(','));
    if (!Take(']')) return std::nullopt;
    return value;
  }

  std::optional<Value> ReadObject() {
    ++at_;
    Value value;
    value.kind = Value::Kind::Object;
    if (Take('}')) return value;
    do {
      Space();
      std::string key;
      if (at_ >= text_.size() || text_[at_] != '"' || !ReadString(key) || !Take(':')) {
        return std::nullopt;
      }
      std::optional<Value> member = Read();
      if (!member || value.object.count(key) != 0) return std::nullopt;
      value.object.emplace(std::move(key), std::move(*member));
    } while (Take(','));
    if (!Take('}')) return std::nullopt;
    return value;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

const Value& Value::At(const std::string& key) const {
  static const Value kNull;
  const auto found = object.find(key);
  return found == object.end() ? kNull : found->second;
}

std::optional<Value> Parse(std::string_view text) {
  return Reader(text).Whole();
}

}  // namespace jsontest
