#include "image_builder.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "file_access.h"
#include "image_file.h"
#include "profiles/chip_profile.h"
#include "run_end.h"
#include "srecord.h"

namespace vexlo {

std::string sfile_name;
std::FILE* image_file = nullptr;

namespace {

constexpr std::uint8_t kErased = 0xFF;
constexpr std::size_t kFillChunk = 4096;

// A file in which no word is an S-record is reported at its first line.
constexpr std::uint64_t kNoRecordLine = 1;

std::string image_path() { return std::string(active_profile.image_name); }

// A failure of the image stage: its text, the S-record file closed if it is open, the image file
// deleted if this run holds it, the end of the run.
[[noreturn]] void image_failure(const std::string& text, std::FILE* sfile) {
  if (sfile != nullptr) std::fclose(sfile);
  std::fputs(text.c_str(), stderr);
  delete_image_file();
  end_run();
}

std::string bad_record_text(std::uint64_t line) {
  return "Bad S-record at line " + std::to_string(line) + ".\n";
}

// Empties the held image file and fills it with 0xFF; false if that fails.
bool write_empty_image() {
  if (!empty_held_file(image_file)) return false;
  std::array<std::uint8_t, kFillChunk> erased;
  erased.fill(kErased);
  for (std::uint32_t left = active_profile.image_size; left > 0;) {
    const std::size_t n = left < erased.size() ? left : erased.size();
    if (std::fwrite(erased.data(), 1, n, image_file) != n) return false;
    left -= static_cast<std::uint32_t>(n);
  }
  return std::fflush(image_file) == 0;
}

// Opens the S-record file for reading in text mode. A terminal, a serial port or another
// character device is refused before anything is read from it: reading one would wait for
// input that never comes (the usual cause is the port and the file named the wrong way round).
std::FILE* open_sfile() {
  if (names_character_device(sfile_name)) image_failure("Can't read S-record file.\n", nullptr);
  std::FILE* sfile = std::fopen(sfile_name.c_str(), "r");
  if (sfile == nullptr) image_failure("file not found!\n", nullptr);
  if (is_character_device(sfile)) image_failure("Can't read S-record file.\n", sfile);
  return sfile;
}

enum class PlaceResult { kRecord, kNotRecord, kBadRecord, kWriteFailed };

// Places the data bytes of an S1, S2 or S3 record whose start address lies inside the image.
// Bytes after the end of the image are written too (the file grows) but are never sent to the
// chip.
PlaceResult place_record(const TokenReader& tokens, ImageWindow& image) {
  DataRecord record;
  switch (parse_record(tokens.token(), tokens.length(), record)) {
    case RecordKind::kNotRecord:
      return PlaceResult::kNotRecord;
    case RecordKind::kOtherRecord:
      return PlaceResult::kRecord;
    case RecordKind::kBad:
      return PlaceResult::kBadRecord;
    case RecordKind::kData:
      break;
  }
  if (record.address >= active_profile.image_size || record.size == 0) return PlaceResult::kRecord;
  return image.place(record.address, record.data.data(), record.size) ? PlaceResult::kRecord
                                                                      : PlaceResult::kWriteFailed;
}

void place_records(std::FILE* sfile) {
  ImageWindow image(image_file);
  TokenReader tokens(sfile);
  // A file that holds no S-record at all (another format, a binary, an empty file) is not
  // taken as an image with no data: the chip's boot mode erases the flash, and the run would
  // report success with the board left empty.
  bool record_seen = false;
  for (;;) {
    switch (tokens.next()) {
      case TokenReader::Status::kEnd:
        if (!record_seen) image_failure(bad_record_text(kNoRecordLine), sfile);
        if (!image.flush()) image_failure("Can't write ROM Image file.\n", sfile);
        return;
      case TokenReader::Status::kReadError:
        image_failure("Can't read S-record file.\n", sfile);
      case TokenReader::Status::kToken:
        break;
    }
    switch (place_record(tokens, image)) {
      case PlaceResult::kRecord:
        record_seen = true;
        break;
      case PlaceResult::kNotRecord:
        break;
      case PlaceResult::kBadRecord:
        image_failure(bad_record_text(tokens.line()), sfile);
      case PlaceResult::kWriteFailed:
        image_failure("Can't write ROM Image file.\n", sfile);
    }
  }
}

}  // namespace

void build_image() {
  std::fputs("Making Image.\r", stderr);
  std::fflush(stderr);

  // The S-record file is opened first, so that the image file can be told apart from it by what
  // is open rather than by names: `vexloa vexloa.bin`, or an S-record file with a second name
  // under the image's, must not be emptied.
  std::FILE* sfile = open_sfile();

  // Held before anything is changed in it: a second run in the same directory that finds it
  // held ends here, and the run that holds it goes on with its own image. A name that is not
  // the writer's own file (a link, a device, a FIFO, a file with another name) is refused as
  // it stands.
  image_file = take_held_file(image_path());
  if (image_file != nullptr && is_same_file(image_file, sfile)) {
    release_held_file(image_file);
    image_file = nullptr;
  }
  if (image_file == nullptr) image_failure("Can't create ROM Image file.\n", sfile);
  if (!write_empty_image()) image_failure("Can't write ROM Image file.\n", sfile);

  place_records(sfile);
  std::fclose(sfile);
}

void delete_image_file() {
  if (image_file == nullptr) return;
  delete_held_file(image_file, image_path());
  image_file = nullptr;
}

}  // namespace vexlo
