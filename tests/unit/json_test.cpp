// tavrin's JSON output: strings escaped so that any text is one JSON string, members in order,
// arrays one object a line.
#include "tavrin/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tavrin::JsonArray;
using tavrin::JsonObject;
using tavrin::JsonString;

TEST(Json, AnyTextIsOneString) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"Ann Caller", "\"Ann Caller\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\BBS", "\"C:\\\\BBS\""},
      {"a\nb\tc\x1b[2J", "\"a\\u000ab\\u0009c\\u001b[2J\""},
      {std::string("nul\0!", 5), "\"nul\\u0000!\""},
      {"del\x7F", "\"del\\u007f\""},
      {"J\xC3\xBCrgen \xE2\x96\x88", "\"J\xC3\xBCrgen \xE2\x96\x88\""},  // UTF-8 as it is
      {"C1 CSI \xC2\x9B"
       "2J, NEL \xC2\x85, NBSP \xC2\xA0",
       "\"C1 CSI \\u009b2J, NEL \\u0085, NBSP \xC2\xA0\""},  // C1 escaped, U+00A0 not
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TEST(Json, AnObjectKeepsItsMembersInOrder) {
  JsonObject object;
  object.Add("number", std::optional<std::int64_t>(12))
      .Add("none", std::optional<std::int64_t>())
      .Add("name", "Ann \"A\" Caller")
      .Add("flags_c", std::int64_t{-5})
      .Add("set_up", true)
      .Add("answer", false)
      .Add("items", std::vector<bool>{true, false, true})
      .Add("no items", std::vector<bool>{});
  EXPECT_EQ(object.Text(),
            "{\"number\": 12, \"none\": null, \"name\": \"Ann \\\"A\\\" Caller\", "
            "\"flags_c\": -5, \"set_up\": true, \"answer\": false, "
            "\"items\": [true, false, true], \"no items\": []}");
  EXPECT_EQ(JsonObject().Text(), "{}");
}

TEST(Json, AnArrayHasOneObjectALine) {
  EXPECT_EQ(JsonArray({}), "[]");
  JsonObject a;
  a.Add("n", std::int64_t{1});
  JsonObject b;
  b.Add("n", std::int64_t{2});
  EXPECT_EQ(JsonArray({a}), "[\n  {\"n\": 1}\n]");
  EXPECT_EQ(JsonArray({a, b}), "[\n  {\"n\": 1},\n  {\"n\": 2}\n]");
}

}  // namespace
