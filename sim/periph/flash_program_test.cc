// H8 programs (testprogs/) that program and verify one flash unit with the chip's
// program/program-verify procedure, loaded through the boot exchange and run on the simulated
// chip. The correct procedure must run clean whatever the cells do; each deliberately broken
// variant (testprogs/flash_variants.txt) must be flagged by the rule it breaks.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "boot_session.h"

namespace h8sim {
namespace {

#ifdef H8SIM_TESTPROGS_DIR
constexpr const char* kProgramDir = H8SIM_TESTPROGS_DIR;
constexpr const char* kVariantList = H8SIM_FLASH_VARIANTS;
#else
constexpr const char* kProgramDir = nullptr;
constexpr const char* kVariantList = nullptr;
#endif

constexpr std::size_t kImageSize = 1024;
constexpr States kStateBudget = 200'000'000;
constexpr auto kWallBound = std::chrono::seconds(120);

bool read_program(const std::string& name, std::vector<std::uint8_t>* image) {
  if (kProgramDir == nullptr) return false;
  std::ifstream in(std::string(kProgramDir) + "/" + name + ".bin", std::ios::binary);
  if (!in) return false;
  image->assign(std::istreambuf_iterator<char>(in), {});
  if (image->empty() || image->size() > kImageSize) return false;
  image->resize(kImageSize, 0xFF);
  return true;
}

// Runs the host's side of the boot exchange with `image` and returns once the program runs.
void boot(BootSession& s, const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> stream(256, 0x00);
  stream.insert(stream.end(), {0x55, 0x04, 0x00});
  stream.insert(stream.end(), image.begin(), image.end());
  s.host_send(stream);
  SessionResult r = s.run_until_frames(4 + kImageSize + 1, kStateBudget, kWallBound);
  ASSERT_EQ(r.stop, SessionStop::kFrames) << r.message;
  ASSERT_TRUE(s.program_started());
  s.take_chip_frames();
}

// One row of the variant list for one chip.
struct Variant {
  std::string chip;
  std::string name;
  std::string faults;  // "-" for none
  std::string rule;    // "-" for the correct procedure
  char reply;          // 'S', 'F' or '-'
};

std::vector<Variant> read_variants() {
  std::vector<Variant> out;
  std::ifstream in(kVariantList);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string chips, name, symbols, faults, rule, reply;
    fields >> chips >> name >> symbols >> faults >> rule >> reply;
    std::istringstream each(chips);
    for (std::string chip; std::getline(each, chip, ',');) {
      out.push_back({chip, name, faults, rule, reply.empty() ? '-' : reply[0]});
    }
  }
  return out;
}

ChipModel model_of(const std::string& chip) {
  if (chip == "3664f") return ChipModel::k3664f;
  return chip == "3068f" ? ChipModel::k3068f : ChipModel::k3067f;
}

// The rule a misuse record names: its text up to the first colon.
std::string rule_of(const FlashRecord& r) { return r.text.substr(0, r.text.find(':')); }

TEST(FlashProgramTest, BrokenProceduresAreFlaggedAndTheCorrectOneRunsClean) {
  std::vector<std::uint8_t> probe;
  if (!read_program("flash-3067f-correct", &probe)) GTEST_SKIP() << "H8 test programs not built";
  const std::vector<Variant> variants = read_variants();
  ASSERT_FALSE(variants.empty());
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.chip + " " + v.name + " " + v.faults);
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(read_program("flash-" + v.chip + "-" + v.name, &image));
    Faults faults;
    std::string err;
    if (v.faults != "-") {
      ASSERT_TRUE(parse_fault(v.faults, faults, &err)) << err;
    }
    BootSession s(model_of(v.chip), faults);
    boot(s, image);
    const FlashTrace& trace = s.chip().trace();
    if (v.reply == 'R') {
      // The watchdog armed before the pulse ends it with a reset: 14 counts of φ/8192 on the
      // H8/3664F, 256 of φ/4096 on the H8/3067F and H8/3068F, less the 50 us before P.
      const States start = s.program_start();
      s.run_until(start + 2'000'000, kWallBound);
      const auto resets = trace.resets();
      ASSERT_EQ(resets.size(), 1u);
      EXPECT_EQ(resets[0].text, "watchdog");
      const auto pulses = trace.pulses();
      ASSERT_EQ(pulses.size(), 1u);
      EXPECT_EQ(pulses[0].at, resets[0].at);
      const double period_ms = v.chip == "3664f" ? 14 * 0.512 : 256 * 0.2048;
      EXPECT_NEAR(trace.to_us(pulses[0].width) / 1000, period_ms, 0.6) << trace.line(pulses[0]);
      EXPECT_EQ(s.chip().flash_control().flmcr1(), 0);
      ASSERT_FALSE(trace.misuses().empty());
      EXPECT_EQ(rule_of(trace.misuses().front()), v.rule) << trace.line(trace.misuses().front());
      continue;
    }
    SessionResult r = s.run_until_frames(1, kStateBudget, kWallBound);
    ASSERT_EQ(r.stop, SessionStop::kFrames) << r.message;
    const char reply = static_cast<char>(s.take_chip_frames()[0].value);
    if (v.reply != '-') {
      EXPECT_EQ(reply, v.reply);
    }

    EXPECT_TRUE(trace.resets().empty());  // the watchdog never ran out
    EXPECT_EQ(s.chip().flash_control().flmcr1(), 0);
    const auto misuses = trace.misuses();
    if (v.rule == "-") {
      EXPECT_TRUE(misuses.empty()) << trace.line(misuses.front());
      const Addr unit = v.chip == "3664f" ? 0x2000 : 0x1000;
      const std::size_t size = v.chip == "3664f" ? 128 : 32;
      auto flash = s.chip().flash();
      for (std::size_t i = 0; reply == 'S' && i < size; ++i) {
        ASSERT_EQ(flash[unit + i], static_cast<std::uint8_t>(i ^ 0x5A)) << i;
      }
    } else {
      ASSERT_FALSE(misuses.empty());
      EXPECT_EQ(rule_of(misuses.front()), v.rule) << trace.line(misuses.front());
    }
  }
}

// The correct procedure's pulses, read back from the timeline, lie within the chip's bands: on
// the H8/3664F 30 us (attempts 1-6) and 10 us (additional) within 2 us; on the H8/3067F the
// first pulses of 120 us, then 400 us, none longer than 402 us.
TEST(FlashProgramTest, PulseWidthsOfTheCorrectProcedure) {
  std::vector<std::uint8_t> image;
  if (!read_program("flash-3664f-correct", &image)) GTEST_SKIP() << "H8 test programs not built";
  struct Case {
    std::string chip;
    unsigned slow_cells;
    std::vector<double> pulse_us;
  } cases[] = {
      {"3664f", 7, {30, 10, 30, 10, 30, 10, 30, 10, 30, 10, 30, 200}},
      {"3067f", 5, {120, 120, 120, 120, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    ASSERT_TRUE(read_program("flash-" + c.chip + "-correct", &image));
    Faults faults;
    faults.slow_cells = c.slow_cells;
    BootSession s(model_of(c.chip), faults);
    boot(s, image);
    ASSERT_EQ(s.run_until_frames(1, kStateBudget, kWallBound).stop, SessionStop::kFrames);
    const FlashTrace& trace = s.chip().trace();
    const auto pulses = trace.pulses();
    ASSERT_EQ(pulses.size(), c.pulse_us.size());
    for (std::size_t i = 0; i < pulses.size(); ++i) {
      EXPECT_GE(trace.to_us(pulses[i].width), c.pulse_us[i]) << trace.line(pulses[i]);
      EXPECT_LE(trace.to_us(pulses[i].width), c.pulse_us[i] + 2) << trace.line(pulses[i]);
    }
  }
}

}  // namespace
}  // namespace h8sim
