/*
 * Feeds the Tokenizer byte chunks as a serial line might deliver them and compares the tokens that
 * come out. The tables drain it after each chunk, so tokens that cross a chunk border are covered
 * too. One table is for ordinary splitting, the other for messages above kMaxTokenBytes, where the
 * drop count is checked as well. Single tests pin the exact limit and the choice of tokenizer by
 * model.
 */
#include "lane/pkg/target/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace volara::target {
namespace {

using namespace std::string_literals;

struct TokenCase {
  // Becomes the last part of the test name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  TokenizerKind kind;
  std::vector<std::string> chunks;  // arrive one after another
  bool eof;
  std::vector<std::string> tokens;
};

std::vector<std::string> Tokens(const TokenCase& c) {
  Tokenizer t(c.kind);
  // Holds copies, because Next returns a view into the tokenizer's buffer that a later call may
  // overwrite.
  std::vector<std::string> out;
  for (const auto& chunk : c.chunks) {
    t.Append(chunk);
    while (auto tok = t.Next()) out.emplace_back(*tok);
  }
  if (c.eof)
    while (auto tok = t.Next(true)) out.emplace_back(*tok);
  return out;
}

// STX and 58 bytes reach kFrameBytes exactly, so the frame is complete without a control byte
// after it; one byte less would wait.
const std::string kFrame = "\x02"s + std::string(58, 'F');  // 59 bytes without a special byte after STX

class TokenizerTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerTable, Tokens) { EXPECT_EQ(Tokens(GetParam()), GetParam().tokens); }

// Literals with a zero byte carry the s suffix, since a plain C string would end there. In
// LongerFrameUpToNextSpecial the second STX stands at index 61, past the 59-byte minimum, so the
// 61 bytes before it form the token and the STX itself waits. In ShortReplyDropped the ACK stands
// at index 3, too early for a 4-byte reply, so three bytes are dropped and the ACK is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerTable,
    ::testing::Values(
        TokenCase{"CrLfPairsAndEmptyLines", TokenizerKind::kLines, {"AB\r\n\r\nCD\n"}, false, {"AB", "CD"}},
        TokenCase{"LfCrIsOneLineEnd", TokenizerKind::kLines, {"AB\n\rCD\r"}, false, {"AB", "CD"}},
        TokenCase{
            "LoneCrEndsLineLateLfSkipped", TokenizerKind::kLines, {"AB\r", "\nCD\n"}, false, {"AB", "CD"}},
        TokenCase{"LineSplitAcrossReads",
                  TokenizerKind::kLines,
                  {"10.40,-1", "23,456,0,0,R\n"},
                  false,
                  {"10.40,-123,456,0,0,R"}},
        TokenCase{"PartialLineWaits", TokenizerKind::kLines, {"ABC"}, false, {}},
        TokenCase{"PartialLineIsLastTokenAtEof", TokenizerKind::kLines, {"X\nABC"}, true, {"X", "ABC"}},
        TokenCase{"DoubleCrIsTwoEnds", TokenizerKind::kLines, {"A\r\rB\n"}, false, {"A", "B"}},
        TokenCase{"AckAndNakAreTokens", TokenizerKind::kRdtFrames, {"\x06\x15"}, false, {"\x06", "\x15"}},
        TokenCase{"FullFrame", TokenizerKind::kRdtFrames, {kFrame}, false, {kFrame}},
        TokenCase{"FrameInPieces",
                  TokenizerKind::kRdtFrames,
                  {kFrame.substr(0, 20), kFrame.substr(20)},
                  false,
                  {kFrame}},
        TokenCase{
            "FrameFollowedByAck", TokenizerKind::kRdtFrames, {kFrame + "\x06"}, false, {kFrame, "\x06"}},
        TokenCase{"ShortFrameDroppedAtAck",
                  TokenizerKind::kRdtFrames,
                  {"\x02"s + std::string(30, 'x') + "\x06"},
                  false,
                  {"\x06"}},
        TokenCase{"LongerFrameUpToNextSpecial",
                  TokenizerKind::kRdtFrames,
                  {kFrame + "ZZ\x02"},
                  false,
                  {kFrame + "ZZ"}},
        TokenCase{
            "VersionReply", TokenizerKind::kRdtFrames, {"\x00\x02\x01\x2C"s}, false, {"\x00\x02\x01\x2C"s}},
        TokenCase{"VersionReplyInPieces",
                  TokenizerKind::kRdtFrames,
                  {"\x00"s, "\x02\x01"s, "\x2C"s},
                  false,
                  {"\x00\x02\x01\x2C"s}},
        TokenCase{"ShortReplyDropped", TokenizerKind::kRdtFrames, {"\x00\x02\x01\x06"s}, false, {"\x06"}},
        TokenCase{"NoiseBeforeAck", TokenizerKind::kRdtFrames, {"\x05\x11\x0F\x06"}, false, {"\x06"}},
        TokenCase{"NoiseWithoutSpecialWaits", TokenizerKind::kRdtFrames, {"abc"}, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct OverlongCase {
  const char* name;
  TokenizerKind kind;
  std::vector<std::string> chunks;
  std::vector<std::string> tokens;
};

// One byte above the limit, because the tokenizer drops only what is strictly longer.
const std::string kLong(kMaxTokenBytes + 1, 'A');  // no line end, no control byte

class OverlongTable : public ::testing::TestWithParam<OverlongCase> {};

// An over-long message is dropped once and the stream is read again from the next message boundary,
// whether the message arrives in one read or in many.
TEST_P(OverlongTable, DroppedAndResynchronised) {
  const auto& c = GetParam();
  Tokenizer t(c.kind);
  std::vector<std::string> out;
  for (const auto& chunk : c.chunks) {
    t.Append(chunk);
    while (auto tok = t.Next()) out.emplace_back(*tok);
  }
  EXPECT_EQ(out, c.tokens);
  // skipping_ stays set between reads, so later pieces are discarded without being counted again.
  // Noise that already has a control byte behind it is dropped uncounted; the FrameNoise rows
  // reach 1 because kLong arrives in a read of its own.
  EXPECT_EQ(t.Dropped(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverlongTable,
    ::testing::Values(
        OverlongCase{"LineInOneRead", TokenizerKind::kLines, {kLong + "\r\nAB\n"}, {"AB"}},
        OverlongCase{"LineInPieces", TokenizerKind::kLines, {kLong, "more", "tail\nAB\n"}, {"AB"}},
        OverlongCase{"LineEndedInTheNextRead", TokenizerKind::kLines, {kLong, "\nAB\n"}, {"AB"}},
        OverlongCase{"FrameNoise", TokenizerKind::kRdtFrames, {kLong, "zz", "\x06"}, {"\x06"}},
        OverlongCase{"FrameNoiseThenFrame", TokenizerKind::kRdtFrames, {kLong, kFrame}, {kFrame}},
        OverlongCase{
            "FrameLongerThanTheLimit", TokenizerKind::kRdtFrames, {"\x02" + kLong + "\x06"}, {"\x06"}}),
    [](const auto& info) { return std::string(info.param.name); });

// At 65536 bytes the tokenizer still waits; byte 65537 makes it count and skip. The next line end
// stops the skipping and is then read as an empty line, so B follows.
TEST(Tokenizer, ExactlyTheLimitStillWaitsForItsLineEnd) {
  Tokenizer t(TokenizerKind::kLines);
  t.Append(std::string(kMaxTokenBytes, 'A'));
  EXPECT_FALSE(t.Next());
  EXPECT_EQ(t.Dropped(), 0u);
  t.Append("A");
  EXPECT_FALSE(t.Next());
  EXPECT_EQ(t.Dropped(), 1u);
  t.Append("\nB\n");
  EXPECT_EQ(t.Next(), "B");
  EXPECT_EQ(t.Dropped(), 1u);
}

// The limit applies to the token without its line end: 65537 bytes are buffered here, yet
// token_len is 65536.
TEST(Tokenizer, LineOfExactlyTheLimitIsAToken) {
  Tokenizer t(TokenizerKind::kLines);
  t.Append(std::string(kMaxTokenBytes, 'A') + "\n");
  auto tok = t.Next();
  ASSERT_TRUE(tok);
  EXPECT_EQ(tok->size(), kMaxTokenBytes);
}

// The model names are spelled out, so a changed text in the entity constants fails here.
TEST(Tokenizer, ModelsChooseTheirTokenizer) {
  EXPECT_EQ(TokenizerFor("BP216"), TokenizerKind::kLines);
  EXPECT_EQ(TokenizerFor("MT201"), TokenizerKind::kLines);
  EXPECT_EQ(TokenizerFor("RDTZIE1_Rifle"), TokenizerKind::kRdtFrames);
  EXPECT_EQ(TokenizerFor("RDTZIE1_Pistol"), TokenizerKind::kRdtFrames);
  EXPECT_EQ(TokenizerFor("XYZ"), std::nullopt);
}

}  // namespace
}  // namespace volara::target
