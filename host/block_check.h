// The check that follows every block on the line: CRC-16/CCITT-FALSE (polynomial
// x^16 + x^12 + x^5 + 1, initial value 0xFFFF, bits taken most significant first, no final XOR)
// over the block number bytes and the data, sent high byte first. The writing programs compute the
// same over what they receive and refuse a block whose check differs ('C') without programming it:
// with 8 data bits and no parity, a bit damaged inside a well-formed frame is not seen by the
// serial interface. The initial value is not 0 so that no frame of zero bytes carries a valid
// check: a host that connects to a chip still running the writing program of an earlier run (it was
// not reset) sends bursts of zeros, and the program must refuse them as frames rather than program
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vexlo {

inline constexpr std::uint16_t kBlockCheckPolynomial = 0x1021;
inline constexpr std::uint16_t kBlockCheckInitial = 0xFFFF;
inline constexpr std::size_t kBlockCheckBytes = 2;  // on the line after the data, high first

// The check after `byte`, given the check of the bytes before it.
constexpr std::uint16_t block_check_update(std::uint16_t check, std::uint8_t byte) {
  check = static_cast<std::uint16_t>(check ^ (byte << 8));
  for (int bit = 0; bit < 8; ++bit) {
    const bool carry = (check & 0x8000) != 0;
    check = static_cast<std::uint16_t>(check << 1);
    if (carry) check ^= kBlockCheckPolynomial;
  }
  return check;
}

// The check of `bytes`, continuing from `check` (kBlockCheckInitial for a fresh block).
constexpr std::uint16_t block_check(std::span<const std::uint8_t> bytes,
                                    std::uint16_t check = kBlockCheckInitial) {
  for (std::uint8_t byte : bytes) check = block_check_update(check, byte);
  return check;
}

}  // namespace vexlo
