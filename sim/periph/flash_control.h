// The flash memory of a simulated chip seen through its controller: FLMCR1 (and the flash
// registers beside it, FENR on the H8/3664F), the programming latches, the cells, and the
// chip's program/program-verify procedure as its rules (ProgramRules) have it.
//
// Programming. With SWE set (and PV, PSU, P clear) a byte write into the flash area goes to the
// byte's latch; nothing reaches the cells yet. A pulse of P, with PSU set beforehand, acts on
// every latched 0 bit: the bit's accumulated pulse time grows by the pulse's width, and once it
// reaches the cell's need the cell reads 0. A cell needs slow_cells nominal first pulses (the
// chip's first pulse less its tolerance, so one pulse inside the band programs a normal cell).
// Cells only ever go from 1 to 0 here; only erase_all() (the boot program's erase) sets them
// back. In program-verify mode (PV) a dummy write to a byte makes the next read of it return
// the cell contents.
//
// Attempts. Every pulse is the next programming attempt of its unit, except, on a chip with
// additional programming, a pulse after an attempt's verify that is nearer the additional
// pulse's width than the first pulse's: that is the attempt's additional programming, and
// its latched 0 bits must be bits written 0 in the attempt that read 0 in its verify.
//
// Misuse, recorded in the FlashTrace as it happens (the model carries on as the chip would),
// each as "<rule>: <what was seen, with the measured figure and the chip's>":
//   swe-to-write, psu-to-p, p-to-psu-clear, psu-clear-to-next, pv-to-dummy, dummy-to-read,
//   pv-clear-to-next, swe-clear-to-next   a wait between two steps shorter than the chip's
//   pulse-width        a pulse outside its band (attempt, additional) or longer than the longest
//   attempt-limit      more attempts on a unit than the procedure allows
//   unit-write         the writes before PSU are not the whole unit, once each, in address order
//   byte-write         a word write into the flash (a unit takes byte writes)
//   dummy-value        a dummy write of a value other than 0xFF
//   verify             a flash read while SWE is set outside program-verify mode, a verify read
//                      without its dummy write, a pulse with no verify after the previous one
//   additional         additional programming after an attempt that has none, or of bits that
//                      did not read programmed in that attempt's verify; or, after one of the
//                      attempts that require it, bits that its verify read newly programmed
//                      left without their additional pulse by the next attempt's pulse or by
//                      SWE cleared
//   watchdog           the watchdog not counting (in a mode that resets) throughout a pulse
//   p-held             SWE or PV changed, or PSU cleared, while P is set; P set in PV mode
//   p-without-psu, mode-without-swe, erase, write-outside, write-in-pulse, return-in-span
//   over-programming   bits that read 0 pulsed again by an attempt's pulse, or a cell's
//                      accumulated pulse time beyond what the whole procedure can give
//   flshe              FLMCR1 and its neighbours touched while FENR's FLSHE is clear
// Each is recorded once per event (a pulse, a span, a wait, a unit's attempt, an SWE period).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "chip_facts.h"
#include "clock.h"
#include "flash_trace.h"
#include "io_device.h"

namespace h8sim {

// FLMCR1 bits.
inline constexpr std::uint8_t kFlmcrFwe = 0x80, kFlmcrSwe = 0x40, kFlmcrEsu = 0x20,
                              kFlmcrPsu = 0x10, kFlmcrEv = 0x08, kFlmcrPv = 0x04, kFlmcrE = 0x02,
                              kFlmcrP = 0x01;
// FENR: FLSHE enables the flash control registers.
inline constexpr std::uint8_t kFenrFlshe = 0x80;

class FlashControl : public IoDevice, public FlashPort, public ExecutionObserver {
 public:
  // `cells` is the flash array (flash offset = index); `route_reads` switches the bus's routing
  // of CPU flash reads through flash_read8 (on while SWE is set, and until the wait after SWE
  // is cleared has passed).
  FlashControl(Clock& clock, const PeriphFacts& facts, std::uint32_t clock_hz,
               std::span<std::uint8_t> cells, FlashTrace& trace,
               std::function<void(bool)> route_reads);
  FlashControl(const FlashControl&) = delete;
  FlashControl& operator=(const FlashControl&) = delete;

  Addr first() const { return facts_.flmcr1; }
  Addr last() const { return facts_.flash_regs_last; }

  // The watchdog's run: 0 while it is not counting in a mode whose overflow resets the chip,
  // otherwise a number that changes whenever it starts counting afresh. Without a probe every
  // pulse counts as unguarded.
  void set_watchdog_probe(std::function<std::uint64_t()> probe) {
    watchdog_run_ = std::move(probe);
  }

  // Faults: cells that need `pulses` nominal first pulses to program (default 1); a byte that
  // reads 0x00 and that erasing does not change.
  void set_slow_cells(unsigned pulses);
  void add_stuck_zero(Addr offset);

  // The boot program's erase: every byte 0xFF (stuck bytes stay 0x00), pulse history and
  // attempt counts cleared.
  void erase_all();
  // A chip reset: the control registers clear (recorded as bit changes), a pulse under way ends.
  void reset();
  // FENR as a program that ran before (the boot program) left it.
  void set_fenr(std::uint8_t value) { fenr_ = value; }

  std::uint8_t flmcr1() const { return flmcr1_; }
  // The accumulated pulse time of one bit, in states.
  States accumulated(Addr offset, int bit) const;
  // The accumulated pulse time that programs a cell, in states.
  States cell_need() const { return cell_need_; }

  std::uint8_t read8(Addr addr) override;
  void write8(Addr addr, std::uint8_t value) override;
  std::uint8_t flash_read8(Addr offset) override;
  void flash_write8(Addr offset, std::uint8_t value) override;
  void flash_write16(Addr offset, std::uint16_t value) override;
  void on_subroutine_return(Addr pc) override;

 private:
  // Where the latest attempt of the unit being programmed stands.
  enum class Phase { kNone, kPulsed, kVerified, kAdditional };
  // A wait that the next flash-control step must respect.
  struct PendingWait {
    States since;
    double least_us;
    const char* rule;
    const char* after;
  };

  States us(double microseconds) const;
  bool registers_enabled(bool write);
  void write_flmcr1(std::uint8_t value);
  void latch(Addr offset, std::uint8_t value);
  void step(const char* what);
  void check_wait(const char* rule, const char* from, const char* to, States since,
                  double least_us);
  void check_unit_writes();
  void begin_pulse();
  void end_pulse();
  bool is_additional(States width) const;
  void note_additional_due();
  void check_additional_due(const char* what);
  void record_bit_changes(std::uint8_t old_value, std::uint8_t new_value);
  void misuse(const char* rule, const std::string& text);
  std::string hex(Addr value) const;
  std::string us_text(States states) const;

  Clock& clock_;
  const PeriphFacts& facts_;
  const ProgramRules& rules_;
  std::span<std::uint8_t> cells_;
  FlashTrace& trace_;
  std::function<void(bool)> route_reads_;
  std::function<std::uint64_t()> watchdog_run_;

  std::uint32_t clock_hz_;
  States cell_need_;        // accumulated pulse time that programs a cell
  States max_accumulated_;  // the most pulse time the procedure gives a cell, with tolerance

  std::uint8_t flmcr1_ = 0;
  std::uint8_t fenr_ = 0;
  bool flshe_flagged_ = false;
  std::array<std::uint8_t, 8> other_regs_{};  // FLMCR2, EBR1, EBR2 ... (read back as written)
  std::map<Addr, std::uint8_t> latches_;      // latched bytes; absent = 0xFF
  std::unordered_map<Addr, std::array<States, 8>> accumulated_;
  std::set<Addr> stuck_zero_;

  // Timing marks.
  States swe_set_at_ = 0;
  bool awaiting_first_write_ = false;
  States psu_set_at_ = 0;
  States p_cleared_at_ = 0;
  bool p_cleared_since_psu_ = false;
  States pv_set_at_ = 0;
  bool awaiting_first_dummy_ = false;
  States dummy_at_ = 0;
  std::optional<PendingWait> pending_;
  bool swe_window_ = false;  // SWE cleared, reads still routed until its wait has passed
  States swe_cleared_at_ = 0;

  // The pulse under way.
  bool pulse_on_ = false;  // P set with PSU (and SWE): the cells are being programmed
  States pulse_start_ = 0;
  std::uint64_t pulse_watchdog_run_ = 0;

  // The unit and its attempts.
  std::vector<Addr> unit_writes_;           // programming writes since the last PSU set, in order
  std::optional<Addr> unit_;                // the unit of the latest pulse
  std::map<Addr, std::uint32_t> attempts_;  // attempts (main pulses) given to each unit
  std::set<Addr> limit_flagged_;
  Phase phase_ = Phase::kNone;
  bool verify_reads_seen_ = false;         // since PV was set
  std::map<Addr, std::uint8_t> written_;   // the latches of the latest attempt's pulse (X')
  std::map<Addr, std::uint8_t> verified_;  // what the latest attempt's verify read (V)
  // Bits that the latest attempt newly programmed (written 0, read 0 in its verify), when it is
  // one of the attempts that must give them an additional pulse; empty once they have had it.
  std::map<Addr, std::uint8_t> additional_due_;
  std::uint32_t additional_due_attempt_ = 0;

  // Spans in which no subroutine may return.
  bool write_span_ = false;  // from the first latching write of an attempt to P cleared
  bool write_span_flagged_ = false;
  std::optional<Addr> dummy_written_;  // a dummy write in PV mode awaiting its verify read
  bool verify_span_flagged_ = false;
  bool read_flagged_ = false;   // one "read outside verify mode" per SWE period
  bool write_flagged_ = false;  // one "write outside programming mode" per SWE period
  bool word_flagged_ = false;   // one word write per SWE period
};

}  // namespace h8sim
