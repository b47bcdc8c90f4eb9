#include "flash_control.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace h8sim {
namespace {

constexpr std::uint8_t kSwe = kFlmcrSwe, kPsu = kFlmcrSwe | kFlmcrPsu,
                       kP = kFlmcrSwe | kFlmcrPsu | kFlmcrP, kPv = kFlmcrSwe | kFlmcrPv;

// A flash controller driven register by register, the way a program drives it, at the chip's
// times unless a step says otherwise; the watchdog counts throughout.
class Driver {
 public:
  explicit Driver(const PeriphFacts& facts, unsigned slow_cells = 1)
      : facts_(facts),
        hz_(facts.model == ChipModel::k3664f ? 16000000 : 20000000),
        cells_(0x1000, 0xFF),
        trace_(hz_),
        flash_(clock_, facts, hz_, cells_, trace_, nullptr) {
    flash_.set_slow_cells(slow_cells);
    flash_.set_watchdog_probe([] { return std::uint64_t{1}; });
    flash_.set_fenr(kFenrFlshe);
  }

  void wait_us(double us) { clock_.advance(trace_.from_us(us)); }
  void ctl(std::uint8_t value) { flash_.write8(facts_.flmcr1, value); }
  const ProgramRules& rules() const { return facts_.program; }

  void start() {
    ctl(kSwe);
    wait_us(rules().swe_to_write_us);
  }
  void write_unit(Addr base, const std::vector<std::uint8_t>& data) {
    for (std::size_t i = 0; i < data.size(); ++i) flash_.flash_write8(base + i, data[i]);
  }
  void pulse(double width_us) {
    ctl(kPsu);
    wait_us(rules().psu_to_p_us);
    ctl(kP);
    wait_us(width_us);
    ctl(kPsu);
    wait_us(rules().p_to_psu_clear_us);
    ctl(kSwe);
    wait_us(rules().psu_clear_to_next_us);
  }
  std::vector<std::uint8_t> verify(Addr base, std::size_t count) {
    std::vector<std::uint8_t> read;
    ctl(kPv);
    wait_us(rules().pv_to_dummy_us);
    for (std::size_t i = 0; i < count; ++i) {
      flash_.flash_write8(base + i, 0xFF);
      wait_us(rules().dummy_to_read_us);
      read.push_back(flash_.flash_read8(base + i));
    }
    ctl(kSwe);
    wait_us(rules().pv_clear_to_next_us);
    return read;
  }

  std::vector<std::string> misuses() const {
    std::vector<std::string> out;
    for (const FlashRecord& r : trace_.misuses()) out.push_back(r.text);
    return out;
  }

  const PeriphFacts& facts_;
  std::uint32_t hz_;
  Clock clock_;
  std::vector<std::uint8_t> cells_;
  FlashTrace trace_;
  FlashControl flash_;
};

std::vector<std::uint8_t> unit_of(const PeriphFacts& f, std::uint8_t value) {
  return std::vector<std::uint8_t>(f.program.unit_bytes, value);
}

// Cells program by the pulse time they have accumulated, counted in nominal first pulses: a
// cell that needs three takes three first pulses, whatever pulses the attempts are made of.
TEST(FlashControlTest, CellsProgramByAccumulatedPulseTime) {
  for (const PeriphFacts* f : {&kFacts3067f, &kFacts3664f}) {
    SCOPED_TRACE(static_cast<int>(f->model));
    Driver d(*f, 3);
    const double first = f->program.short_pulse_us;
    d.start();
    std::vector<std::uint8_t> read;
    for (int attempt = 1; attempt <= 3; ++attempt) {
      d.write_unit(0x100, unit_of(*f, 0x00));
      d.pulse(first);
      read = d.verify(0x100, 1);
      EXPECT_EQ(read[0], attempt < 3 ? 0xFF : 0x00) << attempt;
    }
    EXPECT_EQ(d.misuses(), std::vector<std::string>{});
    EXPECT_EQ(d.flash_.accumulated(0x100, 0), 3 * d.trace_.from_us(first));
  }
}

// A bit that already reads 0, pulsed again by an attempt, is over-programmed.
TEST(FlashControlTest, ProgrammedBitPulsedAgainIsOverProgramming) {
  Driver d(kFacts3067f);
  d.start();
  d.write_unit(0, unit_of(kFacts3067f, 0xFE));
  d.pulse(120);
  d.verify(0, 32);
  d.write_unit(0, unit_of(kFacts3067f, 0xFE));  // the reprogram data should be 0xFF by now
  d.pulse(120);
  ASSERT_EQ(d.misuses().size(), 1u);
  EXPECT_EQ(d.misuses()[0].rfind("over-programming: bits that already read 0 pulsed again", 0), 0u)
      << d.misuses()[0];
}

// Cells that never program get every attempt the procedure allows without an alarm; the
// attempt after that is flagged.
TEST(FlashControlTest, NeverProgrammingCellsGetTheWholeProcedure) {
  Driver d(kFacts3664f, 100000);
  const ProgramRules& r = kFacts3664f.program;
  d.start();
  for (std::uint32_t attempt = 1; attempt <= r.max_attempts + 1; ++attempt) {
    d.write_unit(0x80, unit_of(kFacts3664f, 0x00));
    d.pulse(attempt <= r.short_attempts ? r.short_pulse_us : r.long_pulse_us);
    d.verify(0x80, 128);
    if (attempt == r.max_attempts) {
      EXPECT_EQ(d.misuses(), std::vector<std::string>{});
    }
  }
  ASSERT_FALSE(d.misuses().empty());
  EXPECT_EQ(d.misuses()[0].rfind("attempt-limit: attempt 1001 on the unit at 0x000080", 0), 0u)
      << d.misuses()[0];
}

// The flash control registers of the H8/3664F answer only while FENR's FLSHE is set.
TEST(FlashControlTest, FlsheGatesTheRegisters) {
  Driver d(kFacts3664f);
  d.flash_.set_fenr(0);
  d.ctl(kSwe);
  EXPECT_EQ(d.flash_.flmcr1(), 0);
  EXPECT_EQ(d.flash_.read8(kFacts3664f.flmcr1), 0);
  d.flash_.write8(kFacts3664f.fenr, kFenrFlshe);
  d.ctl(kSwe);
  EXPECT_EQ(d.flash_.flmcr1(), kSwe);
  ASSERT_EQ(d.misuses().size(), 1u);
  EXPECT_EQ(d.misuses()[0].rfind("flshe:", 0), 0u);
}

// The flash reads back nothing but the cells once SWE has been clear for its wait, and a read
// inside that wait is flagged.
TEST(FlashControlTest, ReadSoonAfterSweClearedIsFlagged) {
  Driver d(kFacts3067f);
  d.start();
  d.write_unit(0, unit_of(kFacts3067f, 0x12));
  d.pulse(120);
  EXPECT_EQ(d.verify(0, 32)[0], 0x12);
  d.ctl(0);
  d.wait_us(50);
  EXPECT_EQ(d.flash_.flash_read8(0), 0x12);
  d.wait_us(60);
  EXPECT_EQ(d.flash_.flash_read8(1), 0x12);
  ASSERT_EQ(d.misuses().size(), 1u);
  EXPECT_EQ(d.misuses()[0],
            "swe-clear-to-next: flash read 50.0000 us after SWE cleared; the chip needs at least "
            "100 us");
}

TEST(FlashControlTest, CellsOnlyClearAndEraseKeepsStuckByte) {
  Driver d(kFacts3067f);
  d.flash_.add_stuck_zero(3);
  EXPECT_EQ(d.cells_[3], 0x00);
  d.cells_[5] = 0x0F;
  d.start();
  // Asks for 1s where the cell holds 0s: nothing can set them.
  std::vector<std::uint8_t> data = unit_of(kFacts3067f, 0xFF);
  data[5] = 0xF0;
  d.write_unit(0, data);
  d.pulse(120);
  EXPECT_EQ(d.cells_[5], 0x00);
  d.flash_.erase_all();
  EXPECT_EQ(d.cells_[5], 0xFF);
  EXPECT_EQ(d.cells_[3], 0x00);
}

TEST(FlashControlTest, TraceTextFormat) {
  Driver d(kFacts3664f);
  d.ctl(kSwe);
  d.write_unit(0, unit_of(kFacts3664f, 0xFF));
  d.ctl(kPsu);
  d.wait_us(50);
  d.ctl(kP);
  d.wait_us(30);
  d.ctl(kPsu);
  d.ctl(kSwe | kFlmcrP);
  std::ostringstream text;
  d.trace_.write_text(text);
  EXPECT_EQ(text.str(),
            "0 0.0000 SET SWE\n"
            "0 0.0000 MISUSE swe-to-write: first unit write 0.0000 us after SWE set; the chip "
            "needs at least 1 us\n"
            "0 0.0000 SET PSU\n"
            "800 50.0000 SET P\n"
            "1280 80.0000 CLEAR P\n"
            "1280 80.0000 PULSE 480 30.0000\n"
            "1280 80.0000 CLEAR PSU\n"
            "1280 80.0000 SET P\n"
            "1280 80.0000 MISUSE p-without-psu: P set without PSU (no programming)\n"
            "1280 80.0000 MISUSE p-to-psu-clear: PSU cleared 0.0000 us after P cleared; the chip "
            "needs at least 5 us\n");
}

}  // namespace
}  // namespace h8sim
