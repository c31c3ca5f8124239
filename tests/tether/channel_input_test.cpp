/*
 * Feeds hand-written input to the parsers, the ledger and the bounded reader that take in page
 * calls, and checks what each accepts, refuses and leaves untouched. The header test chains two
 * splitters, the rest from the first being the input of the second. The ledger tests take shares
 * and give them back by release, by destruction and from other threads, with the ledger's counters
 * as evidence. The body tests compute a bound first and then read streams of known length against
 * one.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "body_read.h"
#include "call_text.h"
#include "long_calls.h"

namespace {

using namespace tether;

TEST(CallHeader, SplitsThePrivateWorldsLinesAndLeavesThePagesText) {
  // The JSON holds a backslash followed by an n, not a real line break, so splitting at line
  // breaks leaves it whole and the escape reaches the JSON parser unchanged.
  auto header = split_call_header("call\nhttps://a.example/p\n7\n\"cmd\"\n{\"a\":{\"t\":\"x\\ny\"}}");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->mode, "call");
  EXPECT_EQ(header->document, "https://a.example/p");
  EXPECT_EQ(header->id, "7");
  EXPECT_EQ(header->rest, "\"cmd\"\n{\"a\":{\"t\":\"x\\ny\"}}");
  auto lines = split_page_lines(header->rest);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->command, "\"cmd\"");
  EXPECT_EQ(lines->json, "{\"a\":{\"t\":\"x\\ny\"}}");

  // A header that ends after the document has no id line and is refused. Below it, a space between
  // command and JSON does not stand in for the line break.
  EXPECT_FALSE(split_call_header("call\nhttps://a.example/p"));
  EXPECT_FALSE(split_page_lines("\"cmd\" {\"a\":{}}"));
}

TEST(CallMode, IsCallOrAnnounceWithAPlainDecimalLength) {
  struct Case {
    const char* mode;
    bool valid;
    bool announced;
    std::uint64_t length;
  };
  // The largest 64-bit value is accepted and the next number is refused rather than wrapped to 0.
  // Signs, hex, doubled or trailing spaces and a capital letter are refused too, so a length has
  // to be bare digits after exactly one space.
  const Case cases[] = {
      {"call", true, false, 0},
      {"announce 65536", true, true, 65536},
      {"announce 0", true, true, 0},
      {"announce 18446744073709551615", true, true, UINT64_MAX},
      {"announce 18446744073709551616", false, false, 0},
      {"announce", false, false, 0},
      {"announce ", false, false, 0},
      {"announce -1", false, false, 0},
      {"announce +1", false, false, 0},
      {"announce 1 ", false, false, 0},
      {"announce 0x10", false, false, 0},
      {"announce  1", false, false, 0},
      {"Call", false, false, 0},
      {"call ", false, false, 0},
      {"", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto mode = read_call_mode(c.mode);
    ASSERT_EQ(bool(mode), c.valid);
    if (!mode) continue;
    EXPECT_EQ(mode->announced, c.announced);
    EXPECT_EQ(mode->length, c.length);
  }
}

TEST(CommandName, PlainLinesAreReadInPlaceOthersParsedAsOneJsonString) {
  struct Case {
    std::string line;
    std::optional<std::string> name;
    bool in_place;
  };
  // The limit counts the quotes: two quotes and kMaxCommandLine - 2 letters make a line of exactly
  // kMaxCommandLine bytes, which is accepted. The case with one letter more is refused.
  const std::string at_limit = "\"" + std::string(kMaxCommandLine - 2, 'n') + "\"";
  // An escape or outer spaces take the slower JSON route and still yield a name, while a raw tab,
  // an unpaired surrogate or a JSON value that is not a string is refused. The NUL case gives its
  // length, 4, because a plain literal would end at the NUL.
  const Case cases[] = {
      {"\"tts_stop\"", "tts_stop", true},
      {"\"plugin:window|title\"", "plugin:window|title", true},
      {"\"\"", "", true},
      {"\"\xc3\xa7\xe2\x82\xac\"", "\xc3\xa7\xe2\x82\xac", true},
      {"\"tts\\u005fstop\"", "tts_stop", false},
      {"\"a\\\"b\\nc\"", "a\"b\nc", false},
      {"\"nul\\u0000\"", std::string("nul\0", 4), false},
      {" \"spaced\" ", "spaced", false},
      {at_limit, at_limit.substr(1, at_limit.size() - 2), true},
      {"\"" + std::string(kMaxCommandLine - 1, 'n') + "\"", std::nullopt, false},
      {"\"a\"b\"", std::nullopt, false},
      {"\"tab\there\"", std::nullopt, false},
      {"tts_stop", std::nullopt, false},
      {"\"open", std::nullopt, false},
      {"\"", std::nullopt, false},
      {"", std::nullopt, false},
      {"7", std::nullopt, false},
      {"[\"tts_stop\"]", std::nullopt, false},
      {"\"\\ud800\"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string storage;
    auto name = read_command_name(c.line, storage);
    ASSERT_EQ(bool(name), bool(c.name));
    if (!name) continue;
    EXPECT_EQ(*name, *c.name);
    // Read in place: the name lies inside the line itself.
    EXPECT_EQ(name->data() > c.line.data() && name->data() < c.line.data() + c.line.size(), c.in_place);
  }
}

TEST(LongCallLedger, RefusesTheCallBeyondEitherBoundAndTakesBackWhatIsReleased) {
  auto ledger = std::make_shared<LongCallLedger>();
  std::vector<LongCallShare> shares;
  // One byte per share keeps the total far below the byte bound, so the refusal that follows can
  // come only from the count of calls.
  for (std::size_t i = 0; i < kMaxLongCalls; ++i) {
    auto share = ledger->take(1);
    ASSERT_TRUE(share) << i;
    shares.push_back(std::move(share).value());
  }
  auto beyond = ledger->take(1);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "long call refused: 64 long calls are already in flight in this page");

  // A second release of the same share must not lower the count again, and neither must its
  // destruction in the clear below.
  shares.back().release();
  shares.back().release();   // once only
  EXPECT_EQ(ledger->calls(), kMaxLongCalls - 1);
  shares.clear();
  EXPECT_EQ(ledger->calls(), 0u);
  EXPECT_EQ(ledger->bytes(), 0u);

  // The two halves add up to exactly kMaxLongCallBytes, which is still accepted, so the bound is
  // inclusive and a single further byte goes over it.
  auto half = ledger->take(kMaxLongCallBytes / 2);
  ASSERT_TRUE(half);
  auto rest = ledger->take(kMaxLongCallBytes - kMaxLongCallBytes / 2);
  ASSERT_TRUE(rest);
  auto over = ledger->take(1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(),
            "long call refused: more than 256 MiB of long arguments would be in flight in this page");
  { LongCallShare gone = std::move(rest).value(); }
  EXPECT_EQ(ledger->bytes(), kMaxLongCallBytes / 2);
  // Half the bound is in flight here. Adding UINT64_MAX to it would wrap to one byte less than
  // half and look acceptable, so the check has to hold without that overflow. Refused takes leave
  // the count at 1.
  EXPECT_FALSE(ledger->take(UINT64_MAX));
  EXPECT_FALSE(ledger->take(kMaxLongCallBytes));
  EXPECT_EQ(ledger->calls(), 1u);
}

TEST(LongCallLedger, SharesGoBackFromAnyThread) {
  auto ledger = std::make_shared<LongCallLedger>();
  for (int round = 0; round < 8; ++round) {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kMaxLongCalls; ++i) {
      // With kMaxLongCalls at 64, a round holds at most 64 MiB, well under the byte bound. A share
      // lost in one round would make a take fail in the next.
      auto share = ledger->take(1 << 20);
      ASSERT_TRUE(share);
      threads.emplace_back([share = std::move(share).value()]() mutable { share.release(); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ledger->calls(), 0u);
    EXPECT_EQ(ledger->bytes(), 0u);
  }
}

TEST(BodyBound, TextHasThreeBytesPerCodeUnitBytesThreePerFourDigitsRoundedUp) {
  EXPECT_EQ(text_body_bound(65536).expected, 65536u);
  EXPECT_EQ(text_body_bound(65536).limit, 3u * 65536);
  // Indexed by the number of base64 digits, this is three quarters of it rounded up: 5 digits give
  // 3.75, so 4 bytes, and 7 give 5.25, so 6.
  const std::size_t bytes[] = {0, 1, 2, 3, 3, 4, 5, 6, 6};
  for (std::uint64_t digits = 0; digits < std::size(bytes); ++digits) {
    EXPECT_EQ(bytes_body_bound(digits).limit, bytes[digits]) << digits;
    EXPECT_EQ(bytes_body_bound(digits).expected, bytes[digits]) << digits;
  }
  EXPECT_EQ(bytes_body_bound(1 << 20).limit, 3u << 18);
}

// A stream over `text` that can tell its size (as WebKit's request bodies do), or, through a
// converter that copies it, one that cannot; `source` is where the reading got to.
struct Body {
  explicit Body(const std::string& text, bool sized) : text(text) {
    // The memory stream reads the member's bytes without copying them, hence this->text and not
    // the parameter of the same name, which is gone after construction.
    source = g_memory_input_stream_new_from_data(this->text.data(), gssize(this->text.size()), nullptr);
    if (sized) {
      // The extra reference lets the destructor drop stream and source separately in both modes.
      stream = G_INPUT_STREAM(g_object_ref(source));
    } else {
      auto* copy = g_charset_converter_new("UTF-8", "UTF-8", nullptr);
      stream = g_converter_input_stream_new(source, G_CONVERTER(copy));
      g_object_unref(copy);
    }
  }
  ~Body() {
    g_object_unref(stream);
    g_object_unref(source);
  }
  std::size_t consumed() const { return std::size_t(g_seekable_tell(G_SEEKABLE(source))); }

  std::string text;
  GInputStream* source = nullptr;
  GInputStream* stream = nullptr;
};

TEST(BodyRead, ReadsUpToTheLimitAndRefusesMoreWithoutReadingOn) {
  const std::size_t limit = 3 << 20;
  const BodyBound bound{1 << 20, limit};
  for (bool sized : {true, false}) {
    SCOPED_TRACE(sized ? "sized" : "unsized");
    for (std::size_t size : {std::size_t(0), std::size_t(1) << 20, limit - 1, limit}) {
      Body body(std::string(size, 'q'), sized);
      auto read = read_bounded<std::string>(body.stream, bound);
      ASSERT_TRUE(read) << size;
      EXPECT_EQ(*read, body.text);
    }
    // The 16 MiB tail makes reading on visible: a sized stream must be refused before its first
    // byte is taken, an unsized one after at most 6 MiB of roughly 19.
    Body over(std::string(limit + 1, 'q') + std::string(16 << 20, 'r'), sized);
    EXPECT_FALSE(read_bounded<std::vector<std::uint8_t>>(over.stream, bound));
    if (sized)
      EXPECT_EQ(over.consumed(), 0u);
    else  // the converter reads ahead of what it hands out, by no more than a request's size
      EXPECT_LE(over.consumed(), 2 * limit);
  }
}

}  // namespace
