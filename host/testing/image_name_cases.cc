#include "image_name_cases.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vexlo::hosttest {

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

std::vector<ImageNameCase> ImageNameCases() {
  const std::string kept = "somebody's bytes\n";
  return {
      {"LinkToAFile",
       [=](const fs::path& dir, const std::string& image) {
         write_file(dir / "target", kept);
         fs::create_symlink("target", dir / image);
       }},
      {"DanglingLink",
       [](const fs::path& dir, const std::string& image) {
         fs::create_symlink("nowhere", dir / image);
       }},
      {"HardLinkToAnotherFile",
       [=](const fs::path& dir, const std::string& image) {
         write_file(dir / "target", kept);
         fs::create_hard_link(dir / "target", dir / image);
       }},
      {"SRecordFileUnderTheImagesName",
       [](const fs::path& dir, const std::string& image) {
         fs::copy_file(dir / "prog.mot", dir / image);
       },
       "{image}"},
      {"SRecordFileHardLinkedThere",
       [](const fs::path& dir, const std::string& image) {
         fs::create_hard_link(dir / "prog.mot", dir / image);
       }},
      {"SRecordFileThroughALinkOfItsOwn",
       [](const fs::path& dir, const std::string& image) {
         fs::rename(dir / "prog.mot", dir / image);
         fs::create_symlink(image, dir / "prog.mot");
       }},
      {"Fifo", [](const fs::path& dir,
                  const std::string& image) { ::mkfifo((dir / image).c_str(), 0600); }},
      {"Directory",
       [](const fs::path& dir, const std::string& image) { fs::create_directory(dir / image); }},
  };
}

std::vector<std::pair<std::string, std::string>> Listing(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::file_status status = fs::symlink_status(entry.path());
    std::string what;
    if (fs::is_symlink(status)) {
      what = "link to " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_regular_file(status)) {
      std::ifstream in(entry.path(), std::ios::binary);
      what.assign(std::istreambuf_iterator<char>(in), {});
    } else {
      what = fs::is_directory(status) ? "a directory" : "neither file nor directory";
    }
    entries.emplace_back(entry.path().filename().string(), what);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace vexlo::hosttest
