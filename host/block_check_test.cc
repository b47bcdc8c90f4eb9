// The block check against the published CRC-16/CCITT-FALSE values.
#include "block_check.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace vexlo {
namespace {

std::uint16_t check_of(std::string_view text) {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  return block_check(bytes);
}

TEST(BlockCheckTest, KnownValues) {
  EXPECT_EQ(check_of("123456789"), 0x29B1);  // the catalogue's check value
  EXPECT_EQ(check_of(""), 0xFFFF);
  EXPECT_EQ(check_of(std::string_view("\0", 1)), 0xE1F0);
  EXPECT_EQ(check_of("A"), 0xB915);
  static_assert(block_check_update(0, 0x01) == kBlockCheckPolynomial);
}

TEST(BlockCheckTest, ContinuesAcrossPieces) {
  const std::vector<std::uint8_t> number = {0x0F, 0xFF}, data = {0x12, 0x34, 0x56, 0x78};
  std::vector<std::uint8_t> whole = number;
  whole.insert(whole.end(), data.begin(), data.end());
  EXPECT_EQ(block_check(data, block_check(number)), block_check(whole));
}

// The writing programs run the check over the whole frame, check bytes included, and take the
// frame when nothing is left. A frame of zero bytes, check included, must never pass (that is
// what a host trying to connect sends to a chip still running the writing program), and a frame
// with its own check appended always does.
TEST(BlockCheckTest, ZeroFramesFailAndCheckedFramesPass) {
  for (std::size_t frame_bytes : {2u + 32u + 2u, 1u + 128u + 2u}) {
    SCOPED_TRACE(frame_bytes);
    EXPECT_NE(block_check(std::vector<std::uint8_t>(frame_bytes, 0x00)), 0);
    std::vector<std::uint8_t> frame(frame_bytes - kBlockCheckBytes, 0x00);
    const std::uint16_t check = block_check(frame);
    frame.push_back(static_cast<std::uint8_t>(check >> 8));
    frame.push_back(static_cast<std::uint8_t>(check));
    EXPECT_EQ(block_check(frame), 0);
  }
}

// Every single-bit error in a frame as long as the longest (block number and 128 data bytes)
// changes the check.
TEST(BlockCheckTest, EverySingleBitFlipIsSeen) {
  std::vector<std::uint8_t> frame(2 + 128);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 37);
  const std::uint16_t good = block_check(frame);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      frame[i] ^= static_cast<std::uint8_t>(1 << bit);
      EXPECT_NE(block_check(frame), good) << "byte " << i << " bit " << bit;
      frame[i] ^= static_cast<std::uint8_t>(1 << bit);
    }
  }
}

}  // namespace
}  // namespace vexlo
