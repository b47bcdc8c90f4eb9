// The block check against the published CRC-16/XMODEM values.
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
  EXPECT_EQ(check_of("123456789"), 0x31C3);  // the catalogue's check value
  EXPECT_EQ(check_of(""), 0x0000);
  EXPECT_EQ(check_of(std::string_view("\0", 1)), 0x0000);  // zero initial value: blind to 0x00
  EXPECT_EQ(check_of("A"), 0x58E5);
  static_assert(block_check_update(0, 0x01) == kBlockCheckPolynomial);
}

TEST(BlockCheckTest, ContinuesAcrossPieces) {
  const std::vector<std::uint8_t> number = {0x0F, 0xFF}, data = {0x12, 0x34, 0x56, 0x78};
  std::vector<std::uint8_t> whole = number;
  whole.insert(whole.end(), data.begin(), data.end());
  EXPECT_EQ(block_check(data, block_check(number)), block_check(whole));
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
