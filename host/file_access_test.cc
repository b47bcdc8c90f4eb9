// The ROM image file's hold: one holder at a time per file name, whoever asks, and a file whose
// holder is gone is free again.
#include "file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace vexlo {
namespace {

namespace fs = std::filesystem;

class HeldFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vexlo_hold_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    name_ = (dir_ / "vexloa.bin").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string content() {
    std::ifstream in(name_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
  std::string name_;
};

TEST_F(HeldFileTest, OneHolderUntilDeleted) {
  std::FILE* first = take_held_file(name_);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(fs::is_regular_file(name_));
  EXPECT_EQ(take_held_file(name_), nullptr) << "a second holder of a held file";

  delete_held_file(first, name_);
  EXPECT_FALSE(fs::exists(name_));
  std::FILE* next = take_held_file(name_);
  ASSERT_NE(next, nullptr) << "the name is free again after the delete";
  delete_held_file(next, name_);
}

// A holder that ends without deleting (a process that is killed, or ends on a failure that
// leaves the file for inspection) leaves a file that the next take gets as it was, to empty.
TEST_F(HeldFileTest, FileLeftByAHolderIsFreeAndKeptUntilEmptied) {
  std::FILE* gone = take_held_file(name_);
  ASSERT_NE(gone, nullptr);
  std::fputs("left behind", gone);
  std::fclose(gone);

  std::FILE* next = take_held_file(name_);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(content(), "left behind");
  ASSERT_TRUE(empty_held_file(next));
  std::fputs("new", next);
  std::fflush(next);
  EXPECT_EQ(content(), "new");
  delete_held_file(next, name_);
}

// The name is taken, held and deleted over and over by several takers at once. A taker that
// opened the file just before its holder deleted it gets its lock on a file that has no name
// any more, while a third taker holds the new file of that name: it must not count as a holder.
TEST_F(HeldFileTest, TakersThatRaceTheDeleteNeverHoldTogether) {
  constexpr int kTakers = 4;
  constexpr int kRounds = 3000;
  std::atomic<int> holders{0}, most_at_once{0}, takes{0};
  std::vector<std::thread> takers;
  for (int t = 0; t < kTakers; ++t) {
    takers.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        std::FILE* file = take_held_file(name_);
        if (file == nullptr) continue;
        ++takes;
        const int now = ++holders;
        int most = most_at_once.load();
        while (now > most && !most_at_once.compare_exchange_weak(most, now)) {
        }
        std::this_thread::yield();
        --holders;
        delete_held_file(file, name_);
      }
    });
  }
  for (std::thread& t : takers) t.join();
  EXPECT_EQ(most_at_once.load(), 1);
  EXPECT_GT(takes.load(), 0);
}

TEST(CharacterDevice, TerminalsAndNullAreDevicesFilesAndFifosAreNot) {
  EXPECT_TRUE(names_character_device("/dev/null"));
  EXPECT_TRUE(names_character_device("/dev/tty"));
  EXPECT_FALSE(names_character_device("/nonexistent/file"));
  const fs::path dir = fs::temp_directory_path() / ("vexlo_dev_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string fifo = (dir / "fifo").string(), plain = (dir / "plain").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(plain) << "S9030000FC\n";
  EXPECT_FALSE(names_character_device(fifo));
  EXPECT_FALSE(names_character_device(plain));

  std::FILE* null = std::fopen("/dev/null", "r");
  ASSERT_NE(null, nullptr);
  EXPECT_TRUE(is_character_device(null));
  std::fclose(null);
  std::FILE* file = std::fopen(plain.c_str(), "r");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(is_character_device(file));
  std::fclose(file);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vexlo
