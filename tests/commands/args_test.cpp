#include <gtest/gtest.h>

#include "commands/args.h"

namespace {

using commands::Args;
using tether::Json;
using tether::Payload;

Payload json(const char* text) { return Payload{Json::parse(text)}; }

TEST(Args, RequiredKeys) {
  auto p = json(R"({"text":"hi","n":1.5,"c":7,"neg":-1,"frac":1.5,"s":"x","null":null,"big":18446744073709551615})");
  Args args("tts_speak", p);
  EXPECT_EQ(args.string("text").value(), "hi");
  EXPECT_EQ(args.number("n").value(), 1.5);
  EXPECT_EQ(args.number("c").value(), 7);
  EXPECT_EQ(args.count("c").value(), 7u);
  EXPECT_EQ(args.count("big").value(), 18446744073709551615ull);

  EXPECT_EQ(args.string("missing").error(),
            "invalid args `missing` for command `tts_speak`: command tts_speak missing required key missing");
  EXPECT_EQ(args.string("n").error(),
            "invalid args `n` for command `tts_speak`: [json.exception.type_error.302] type must be string, but is number");
  EXPECT_EQ(args.string("null").error(),
            "invalid args `null` for command `tts_speak`: [json.exception.type_error.302] type must be string, but is null");
  EXPECT_EQ(args.number("s").error(),
            "invalid args `s` for command `tts_speak`: [json.exception.type_error.302] type must be number, but is string");
  for (const char* key : {"neg", "frac"})
    EXPECT_TRUE(args.count(key).error().starts_with(std::string("invalid args `") + key + "` for command `tts_speak`: "))
        << key;
}

TEST(Args, OptionalKeysMissingOrNullAreNotGiven) {
  auto p = json(R"({"rate":null,"lang":"fa","total":-1,"t2":1.5,"slot":7})");
  Args args("teliv_update_begin", p);
  EXPECT_FALSE(args.optional_number("rate").value().has_value());
  EXPECT_FALSE(args.optional_number("absent").value().has_value());
  EXPECT_EQ(*args.optional_string("lang").value(), "fa");
  EXPECT_FALSE(args.optional_count("total").ok());
  EXPECT_FALSE(args.optional_count("t2").ok());
  EXPECT_FALSE(args.optional_string("slot").ok());
  EXPECT_FALSE(args.optional_count("absent").value().has_value());
}

TEST(Args, PayloadThatIsNoObjectHasNoKeys) {
  for (const char* text : {"[1,2]", "\"text\"", "null", "5"}) {
    auto p = json(text);
    Args args("tts_speak", p);
    EXPECT_EQ(args.string("text").error(),
              "invalid args `text` for command `tts_speak`: command tts_speak missing required key text");
    EXPECT_FALSE(args.optional_string("lang").value().has_value());
  }
}

TEST(Args, BytesPayload) {
  Payload p{std::vector<std::uint8_t>{1, 2, 3}};
  Args args("teliv_dovrel_chunk", p);
  const std::string expected =
      "invalid args `data` for command `teliv_dovrel_chunk`: command teliv_dovrel_chunk expected a "
      "value for key data but the IPC call used a bytes payload";
  EXPECT_EQ(args.string("data").error(), expected);
  EXPECT_FALSE(args.optional_string("data").ok());
}

}  // namespace
