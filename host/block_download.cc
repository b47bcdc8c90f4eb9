#include "block_download.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "block_check.h"
#include "image_builder.h"
#include "profiles/chip_profile.h"
#include "run_end.h"
#include "serial_link.h"

namespace vexlo {

namespace {

constexpr std::uint8_t kBlockAccepted = 'S';

// The image file the image stage built moments before could not be read back: nothing is
// sent from a file that is not there.
[[noreturn]] void image_unreadable() {
  std::fputs("Can't read ROM Image file.\n", stderr);
  delete_image_file();
  restore_port();
  end_run();
}

// Sends one byte of the block's frame and takes it into the frame's check.
void send_checked(std::uint8_t byte, std::uint16_t& check) {
  send_byte(byte);
  check = block_check_update(check, byte);
}

// The frame of block k: its number, its data and the check over both, every byte its own
// one-byte write.
void send_block(std::uint32_t k, const std::uint8_t* data, std::size_t size) {
  std::uint16_t check = kBlockCheckInitial;
  if (active_profile.block_number_bytes == 2)
    send_checked(static_cast<std::uint8_t>(k >> 8), check);
  send_checked(static_cast<std::uint8_t>(k), check);
  for (std::size_t i = 0; i < size; ++i) send_checked(data[i], check);
  send_byte(static_cast<std::uint8_t>(check >> 8));
  send_byte(static_cast<std::uint8_t>(check));
}

void print_progress(std::uint32_t k) {
  const unsigned long first = static_cast<unsigned long>(k) * active_profile.block_size;
  std::fprintf(stderr, "\r%08lX -- %08lX", first, first + active_profile.block_size - 1);
  std::fflush(stderr);
}

}  // namespace

int download_blocks() {
  std::fputs("writing..\n", stderr);
  // Read from the stream the image stage left open: the run has held the file since before it
  // emptied it, so no other run can have written to it in between.
  if (image_file == nullptr) image_unreadable();

  // Its own buffer: sending a byte never touches a byte of the block still to be sent.
  std::array<std::uint8_t, kMaxBlockSize> block_buffer{};
  const std::size_t size = active_profile.block_size;
  int result = 0;
  for (std::uint32_t k = 0; k < active_profile.block_count && result == 0; ++k) {
    const long offset = static_cast<long>(k * size);
    if (std::fseek(image_file, offset, SEEK_SET) != 0 ||
        std::fread(block_buffer.data(), 1, size, image_file) != size) {
      image_unreadable();
    }
    if (std::equal(block_buffer.begin(), block_buffer.begin() + static_cast<std::ptrdiff_t>(size),
                   active_profile.blank_pattern.begin())) {
      continue;
    }
    send_block(k, block_buffer.data(), size);
    print_progress(k);
    const int reply = wait_byte();
    if (reply != kBlockAccepted) {
      std::fprintf(stderr, "\nEEPROM Writing is failed.(%c)\n", reply);
      result = -1;
    }
  }

  delete_image_file();
  if (result == 0) std::fputs("\nEEPROM Writing is successed.\n", stderr);
  restore_port();
  return result;
}

}  // namespace vexlo
