// What may stand under the ROM image file's name in the working directory and is not the
// writer's own file: each must be refused before anything is written, and every file involved
// keep its bytes. Shared by the image stage's unit test and the end-to-end tests of the Linux,
// Windows and ARM builds.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vexlo::hosttest {

struct ImageNameCase {
  const char* name;
  // Makes what stands under `image` in `dir`, where the S-record file prog.mot already is.
  std::function<void(const std::filesystem::path& dir, const std::string& image)> make;
  std::string sfile = "prog.mot";  // the S-record file as named on the command line; "{image}"
                                   // stands for the image file's name
};

inline void PrintTo(const ImageNameCase& c, std::ostream* os) { *os << c.name; }

// Symbolic link to a file, dangling link, hard link to another file, the S-record file under
// the image's name, hard-linked there, or reached through a link of its own, a FIFO, a
// directory.
std::vector<ImageNameCase> ImageNameCases();

// What a directory holds: each entry's name with its bytes (a regular file), its target (a
// symbolic link) or its kind (anything else, read never: a FIFO would wait).
std::vector<std::pair<std::string, std::string>> Listing(const std::filesystem::path& dir);

}  // namespace vexlo::hosttest
