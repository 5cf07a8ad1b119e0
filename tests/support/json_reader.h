// A small strict JSON reader for the tests: what tavrin writes for scripts is read back as a
// script would, so that a test fails on anything a JSON parser refuses.
//
//   const std::optional<jsontest::Value> doors = jsontest::Parse(text);
//   ASSERT_TRUE(doors && doors->IsArray());
//   EXPECT_EQ(doors->array[0].At("node").number, 2);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jsontest {

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string string;  // UTF-8, escapes decoded
  std::vector<Value> array;
  std::map<std::string, Value> object;

  bool IsNull() const { return kind == Kind::Null; }
  bool IsArray() const { return kind == Kind::Array; }
  bool IsObject() const { return kind == Kind::Object; }
  bool Has(const std::string& key) const { return object.count(key) != 0; }
  // The member `key`; a null Value when there is none.
  const Value& At(const std::string& key) const;
};

// The one value `text` holds (white space around it allowed); nothing when it is not JSON
// (RFC 8259: no trailing commas, no control characters in strings, nothing after the value).
std::optional<Value> Parse(std::string_view text);

}  // namespace jsontest
