#include "flash_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace h8sim {

namespace {

constexpr std::uint8_t kControlBits =
    kFlmcrSwe | kFlmcrEsu | kFlmcrPsu | kFlmcrEv | kFlmcrPv | kFlmcrE | kFlmcrP;
// The mode bits that SWE must be set for; with SWE clear, setting them has no effect.
constexpr std::uint8_t kNeedSwe = kFlmcrEsu | kFlmcrPsu | kFlmcrEv | kFlmcrPv | kFlmcrE | kFlmcrP;

struct BitName {
  std::uint8_t mask;
  const char* name;
};
// In the order a single write's changes are recorded: SWE first, P last.
constexpr BitName kBitNames[] = {{kFlmcrSwe, "SWE"}, {kFlmcrEsu, "ESU"}, {kFlmcrPsu, "PSU"},
                                 {kFlmcrEv, "EV"},   {kFlmcrPv, "PV"},   {kFlmcrE, "E"},
                                 {kFlmcrP, "P"}};

// The most pulse time the whole procedure gives one cell: every attempt's pulse, and every
// additional pulse, each at the longest its band allows.
double procedure_pulse_us(const ProgramRules& r) {
  const double tol = r.pulse_tolerance_us;
  if (!r.exact_pulse_widths) return r.max_attempts * (r.long_pulse_us + tol);
  const std::uint32_t short_attempts = std::min(r.short_attempts, r.max_attempts);
  return short_attempts * (r.short_pulse_us + tol) +
         (r.max_attempts - short_attempts) * (r.long_pulse_us + tol) +
         r.additional_attempts * (r.additional_pulse_us + tol);
}

}  // namespace

FlashControl::FlashControl(Clock& clock, const PeriphFacts& facts, std::uint32_t clock_hz,
                           std::span<std::uint8_t> cells, FlashTrace& trace,
                           std::function<void(bool)> route_reads)
    : clock_(clock),
      facts_(facts),
      rules_(facts.program),
      cells_(cells),
      trace_(trace),
      route_reads_(std::move(route_reads)),
      clock_hz_(clock_hz),
      cell_need_(0),
      max_accumulated_(us(procedure_pulse_us(facts.program))) {
  set_slow_cells(1);
  fenr_ = facts.fenr != 0 ? 0 : kFenrFlshe;
}

States FlashControl::us(double microseconds) const {
  return static_cast<States>(std::llround(microseconds * clock_hz_ / 1e6));
}

void FlashControl::set_slow_cells(unsigned pulses) {
  if (pulses == 0) pulses = 1;
  cell_need_ = pulses * us(rules_.short_pulse_us - rules_.pulse_tolerance_us);
}

void FlashControl::add_stuck_zero(Addr offset) {
  if (offset >= cells_.size()) return;
  stuck_zero_.insert(offset);
  cells_[offset] = 0x00;
}

void FlashControl::erase_all() {
  for (std::uint8_t& cell : cells_) cell = 0xFF;
  for (Addr offset : stuck_zero_) cells_[offset] = 0x00;
  accumulated_.clear();
  latches_.clear();
  attempts_.clear();
  limit_flagged_.clear();
  additional_due_.clear();
}

void FlashControl::reset() {
  if (pulse_on_) end_pulse();
  record_bit_changes(flmcr1_, 0);
  flmcr1_ = 0;
  fenr_ = facts_.fenr != 0 ? 0 : kFenrFlshe;
  flshe_flagged_ = false;
  other_regs_.fill(0);
  latches_.clear();
  unit_writes_.clear();
  phase_ = Phase::kNone;
  additional_due_.clear();
  pending_.reset();
  awaiting_first_write_ = awaiting_first_dummy_ = false;
  swe_window_ = false;
  write_span_ = false;
  dummy_written_.reset();
  if (route_reads_) route_reads_(false);
}

States FlashControl::accumulated(Addr offset, int bit) const {
  auto it = accumulated_.find(offset);
  return it == accumulated_.end() ? 0 : it->second[bit & 7];
}

std::string FlashControl::hex(Addr value) const {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(value));
  return text;
}

std::string FlashControl::us_text(States states) const {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f us", trace_.to_us(states));
  return text;
}

void FlashControl::misuse(const char* rule, const std::string& text) {
  trace_.add({FlashRecord::Kind::kMisuse, clock_.now(), std::string(rule) + ": " + text});
}

void FlashControl::record_bit_changes(std::uint8_t old_value, std::uint8_t new_value) {
  for (const BitName& bit : kBitNames) {
    if ((old_value ^ new_value) & bit.mask) {
      trace_.add({(new_value & bit.mask) ? FlashRecord::Kind::kSet : FlashRecord::Kind::kClear,
                  clock_.now(), bit.name});
    }
  }
}

void FlashControl::check_wait(const char* rule, const char* from, const char* to, States since,
                              double least_us) {
  const States waited = clock_.now() - since;
  if (waited >= us(least_us)) return;
  char figure[32];
  std::snprintf(figure, sizeof figure, "%g us", least_us);
  misuse(rule, std::string(to) + " " + us_text(waited) + " after " + from +
                   "; the chip needs at least " + figure);
}

// Every FLMCR1 write and every flash access is a step of the procedure; the waits after PSU,
// PV and SWE are cleared must have passed before the next one.
void FlashControl::step(const char* what) {
  if (!pending_) return;
  const PendingWait wait = *pending_;
  pending_.reset();
  check_wait(wait.rule, wait.after, what, wait.since, wait.least_us);
}

bool FlashControl::registers_enabled(bool write) {
  if (!rules_.flshe_gate || (fenr_ & kFenrFlshe)) return true;
  if (!flshe_flagged_) {
    flshe_flagged_ = true;
    misuse("flshe", std::string("flash control register ") + (write ? "written" : "read") +
                        " while FENR's FLSHE is clear (no access)");
  }
  return false;
}

std::uint8_t FlashControl::read8(Addr addr) {
  if (facts_.fenr != 0 && addr == facts_.fenr) return fenr_;
  if (!registers_enabled(false)) return 0x00;
  if (addr == facts_.flmcr1) {
    // FWE reflects the flash write enable pin, high in boot mode, on the H8/3067 series.
    std::uint8_t fwe = facts_.sci_kind == SciKind::kSci ? kFlmcrFwe : 0;
    return flmcr1_ | fwe;
  }
  return other_regs_[(addr - facts_.flmcr1) & 7];
}

void FlashControl::write8(Addr addr, std::uint8_t value) {
  if (facts_.fenr != 0 && addr == facts_.fenr) {
    fenr_ = value & kFenrFlshe;
    if (fenr_) flshe_flagged_ = false;
    return;
  }
  if (!registers_enabled(true)) return;
  if (addr == facts_.flmcr1) {
    write_flmcr1(value);
    return;
  }
  Addr index = (addr - facts_.flmcr1) & 7;
  if (index == 1) return;  // FLMCR2: FLER is read-only
  other_regs_[index] = value;
}

void FlashControl::write_flmcr1(std::uint8_t value) {
  const States now = clock_.now();
  const std::uint8_t old = flmcr1_;
  std::uint8_t next = value & kControlBits;
  if (!(next & kFlmcrSwe)) {
    std::uint8_t refused = next & kNeedSwe & ~old;
    if (refused) misuse("mode-without-swe", "FLMCR1 mode bit set while SWE is clear (no effect)");
    next &= ~refused;
  }
  step("FLMCR1 write");
  flmcr1_ = next;
  record_bit_changes(old, next);

  const std::uint8_t rising = next & ~old, falling = old & ~next;
  if ((old & kFlmcrP) && ((old ^ next) & (kFlmcrSwe | kFlmcrPv))) {
    misuse("p-held", "SWE or PV changed while P is set");
  }
  if (rising & kFlmcrPsu) {
    psu_set_at_ = now;
    p_cleared_since_psu_ = false;
    check_unit_writes();
  }
  if (rising & kFlmcrP) {
    if (!(next & kFlmcrPsu)) {
      misuse("p-without-psu", "P set without PSU (no programming)");
    } else {
      if (next & kFlmcrPv) misuse("p-held", "P set in program-verify mode");
      check_wait("psu-to-p", "PSU set", "P set", psu_set_at_, rules_.psu_to_p_us);
      begin_pulse();
    }
  }
  if ((falling & kFlmcrPsu) && (old & next & kFlmcrP))
    misuse("p-held", "PSU cleared while P is set");
  if (falling & kFlmcrP) {
    if (pulse_on_) end_pulse();
    write_span_ = false;
    p_cleared_at_ = now;
    p_cleared_since_psu_ = true;
  }
  if (falling & kFlmcrPsu) {
    if (p_cleared_since_psu_) {
      check_wait("p-to-psu-clear", "P cleared", "PSU cleared", p_cleared_at_,
                 rules_.p_to_psu_clear_us);
    }
    pending_ = PendingWait{now, rules_.psu_clear_to_next_us, "psu-clear-to-next", "PSU cleared"};
  }
  if (rising & kFlmcrPv) {
    pv_set_at_ = now;
    awaiting_first_dummy_ = true;
    verify_reads_seen_ = false;
  }
  if (falling & kFlmcrPv) {
    dummy_written_.reset();
    if (verify_reads_seen_ && phase_ == Phase::kPulsed) {
      phase_ = Phase::kVerified;
      note_additional_due();
    }
    pending_ = PendingWait{now, rules_.pv_clear_to_next_us, "pv-clear-to-next", "PV cleared"};
  }
  if (rising & (kFlmcrE | kFlmcrEsu | kFlmcrEv)) {
    misuse("erase", "erase control bit set: erasing is left to the boot program");
  }
  if (rising & kFlmcrSwe) {
    read_flagged_ = write_flagged_ = word_flagged_ = false;
    swe_set_at_ = now;
    awaiting_first_write_ = true;
    unit_writes_.clear();
    phase_ = Phase::kNone;
    swe_window_ = false;
    if (route_reads_) route_reads_(true);
  }
  if (falling & kFlmcrSwe) {
    if (pulse_on_) end_pulse();
    check_additional_due("SWE cleared");
    latches_.clear();
    unit_writes_.clear();
    write_span_ = false;
    dummy_written_.reset();
    awaiting_first_write_ = awaiting_first_dummy_ = false;
    pending_ = PendingWait{now, rules_.swe_clear_to_next_us, "swe-clear-to-next", "SWE cleared"};
    // Reads stay routed here until the wait after SWE has passed, so that a read inside it
    // is seen.
    swe_window_ = true;
    swe_cleared_at_ = now;
  }
}

// The writes since the last PSU must be one programming unit: every byte of a unit-aligned
// block, once each, in address order.
void FlashControl::check_unit_writes() {
  const std::vector<Addr> writes = std::move(unit_writes_);
  unit_writes_.clear();
  const Addr size = rules_.unit_bytes;
  bool whole = writes.size() == size && writes.front() % size == 0;
  for (std::size_t i = 1; whole && i < writes.size(); ++i) whole = writes[i] == writes[0] + i;
  if (whole) {
    unit_ = writes.front();
    return;
  }
  if (!writes.empty()) unit_ = writes.front() - writes.front() % size;
  std::string text = std::to_string(writes.size()) + " byte writes before PSU";
  if (!writes.empty()) text += ", the first at " + hex(writes.front());
  misuse("unit-write", text + "; the chip takes a whole " + std::to_string(size) +
                           "-byte unit, each byte once, in address order");
}

void FlashControl::begin_pulse() {
  pulse_on_ = true;
  pulse_start_ = clock_.now();
  pulse_watchdog_run_ = watchdog_run_ ? watchdog_run_() : 0;
  if (pulse_watchdog_run_ == 0) misuse("watchdog", "P set while the watchdog is not counting");
}

// After an attempt's verify: the bits it newly programmed, if it is one of the attempts whose
// newly programmed bits must have their additional pulse.
void FlashControl::note_additional_due() {
  additional_due_.clear();
  const std::uint32_t attempt = attempts_[unit_.value_or(0)];
  if (attempt == 0 || attempt > rules_.additional_required_attempts) return;
  additional_due_attempt_ = attempt;
  for (const auto& [offset, written] : written_) {
    auto v = verified_.find(offset);
    const std::uint8_t read = v == verified_.end() ? 0xFF : v->second;
    const std::uint8_t newly = static_cast<std::uint8_t>(~written & ~read);
    if (newly) additional_due_[offset] = newly;
  }
}

// Bits still waiting for their additional pulse when `what` happens: a misuse.
void FlashControl::check_additional_due(const char* what) {
  if (additional_due_.empty()) return;
  misuse("additional", std::string(what) +
                           " before the additional programming of the bits attempt " +
                           std::to_string(additional_due_attempt_) + " programmed, at " +
                           hex(additional_due_.begin()->first) + " (" +
                           std::to_string(additional_due_.size()) + " bytes)");
  additional_due_.clear();
}

// Whether a pulse of `width` after an attempt's verify is that attempt's additional
// programming: its latched 0 bits all read 0 in the verify (and, with nothing latched, it is
// the shorter kind).
bool FlashControl::is_additional(States width) const {
  if (rules_.additional_pulse_us == 0 || phase_ != Phase::kVerified) return false;
  return width < us((rules_.additional_pulse_us + rules_.short_pulse_us) / 2);
}

void FlashControl::end_pulse() {
  pulse_on_ = false;
  const States width = clock_.now() - pulse_start_;
  trace_.add({FlashRecord::Kind::kPulse, clock_.now(), {}, width});

  const std::uint64_t run = watchdog_run_ ? watchdog_run_() : 0;
  if (pulse_watchdog_run_ != 0 && run != pulse_watchdog_run_) {
    misuse("watchdog", "the watchdog stopped during the pulse");
  }

  const Addr unit = unit_.value_or(0);
  const bool additional = is_additional(width);
  if (!additional && phase_ == Phase::kPulsed) {
    misuse("verify", "a pulse with no program-verify after the previous one");
  }
  if (!additional) check_additional_due("the next attempt's pulse");
  std::uint32_t& attempt = attempts_[unit];
  if (!additional) ++attempt;
  if (!additional && attempt > rules_.max_attempts && limit_flagged_.insert(unit).second) {
    misuse("attempt-limit", "attempt " + std::to_string(attempt) + " on the unit at " + hex(unit) +
                                "; the chip allows at most " + std::to_string(rules_.max_attempts));
  }

  // The pulse's band.
  const double tol = rules_.pulse_tolerance_us;
  double figure = rules_.long_pulse_us;
  const char* kind = "a pulse";
  if (additional) {
    figure = rules_.additional_pulse_us;
    kind = "an additional pulse";
  } else if (rules_.exact_pulse_widths && attempt <= rules_.short_attempts) {
    figure = rules_.short_pulse_us;
  }
  const bool too_long = width > us(figure + tol);
  const bool too_short = rules_.exact_pulse_widths && width < us(figure - tol);
  if (too_long || too_short) {
    char text[160];
    if (rules_.exact_pulse_widths) {
      std::snprintf(text, sizeof text, "%s of %s in attempt %u; the chip needs %g +- %g us", kind,
                    us_text(width).c_str(), static_cast<unsigned>(attempt), figure, tol);
    } else {
      std::snprintf(text, sizeof text, "%s of %s; the chip allows at most %g us", kind,
                    us_text(width).c_str(), figure);
    }
    misuse("pulse-width", text);
  }

  if (additional) {
    if (attempt > rules_.additional_attempts) {
      misuse("additional", "additional programming after attempt " + std::to_string(attempt) +
                               "; the chip has it after attempts 1-" +
                               std::to_string(rules_.additional_attempts));
    }
    // Only bits that were written 0 in this attempt and read 0 in its verify.
    Addr first = 0;
    unsigned wrong = 0;
    for (const auto& [offset, latched] : latches_) {
      const std::uint8_t zeros = static_cast<std::uint8_t>(~latched);
      auto w = written_.find(offset);
      auto v = verified_.find(offset);
      const std::uint8_t x = w == written_.end() ? 0xFF : w->second;
      const std::uint8_t read = v == verified_.end() ? 0xFF : v->second;
      if ((zeros & (x | read)) && wrong++ == 0) first = offset;
    }
    if (wrong) {
      misuse("additional", "additional pulse on bits not programmed in attempt " +
                               std::to_string(attempt) + " at " + hex(first) + " (" +
                               std::to_string(wrong) + " bytes)");
    }
    // And every bit the attempt newly programmed, where the chip requires it.
    Addr missed_first = 0;
    unsigned missed = 0;
    for (const auto& [offset, newly] : additional_due_) {
      auto l = latches_.find(offset);
      const std::uint8_t latched = l == latches_.end() ? 0xFF : l->second;
      if ((newly & latched) && missed++ == 0) missed_first = offset;
    }
    if (missed) {
      misuse("additional", "additional pulse of attempt " + std::to_string(attempt) +
                               " leaves bits it programmed without one at " + hex(missed_first) +
                               " (" + std::to_string(missed) + " bytes)");
    }
    additional_due_.clear();
    phase_ = Phase::kAdditional;
  } else {
    written_ = latches_;
    verified_.clear();
    phase_ = Phase::kPulsed;
  }

  Addr repulsed_first = 0, overdone_first = 0;
  unsigned repulsed = 0, overdone = 0;
  for (const auto& [offset, latched] : latches_) {
    const std::uint8_t zeros = static_cast<std::uint8_t>(~latched);
    if (zeros == 0 || offset >= cells_.size()) continue;
    if ((zeros & ~cells_[offset]) && !additional && !stuck_zero_.count(offset)) {
      if (repulsed++ == 0) repulsed_first = offset;
    }
    auto& acc = accumulated_[offset];
    bool over = false;
    for (int bit = 0; bit < 8; ++bit) {
      if (!(zeros & (1u << bit))) continue;
      const bool was_over = acc[bit] > max_accumulated_;
      acc[bit] += width;
      if (acc[bit] >= cell_need_) cells_[offset] &= static_cast<std::uint8_t>(~(1u << bit));
      over = over || (!was_over && acc[bit] > max_accumulated_);  // flagged once per cell
    }
    if (over && overdone++ == 0) overdone_first = offset;
  }
  if (repulsed) {
    misuse("over-programming", "bits that already read 0 pulsed again at " + hex(repulsed_first) +
                                   " (" + std::to_string(repulsed) + " bytes)");
  }
  if (overdone) {
    misuse("over-programming", "accumulated pulse time beyond the procedure's " +
                                   us_text(max_accumulated_) + " at " + hex(overdone_first) + " (" +
                                   std::to_string(overdone) + " bytes)");
  }
}

std::uint8_t FlashControl::flash_read8(Addr offset) {
  const std::uint8_t cell = offset < cells_.size() ? cells_[offset] : 0xFF;
  if (swe_window_ && !(flmcr1_ & kFlmcrSwe) &&
      clock_.now() - swe_cleared_at_ >= us(rules_.swe_clear_to_next_us)) {
    swe_window_ = false;
    pending_.reset();
    if (route_reads_) route_reads_(false);
    return cell;
  }
  step("flash read");
  if (flmcr1_ & kFlmcrPv) {
    if (dummy_written_ != offset) {
      misuse("verify", "verify read at " + hex(offset) + " without a dummy write before it");
    } else {
      check_wait("dummy-to-read", "its dummy write", "verify read", dummy_at_,
                 rules_.dummy_to_read_us);
    }
    dummy_written_.reset();
    verified_[offset] = cell;
    verify_reads_seen_ = true;
    return cell;
  }
  if ((flmcr1_ & kFlmcrSwe) && !read_flagged_) {
    read_flagged_ = true;
    misuse("verify",
           "flash read at " + hex(offset) + " outside program-verify mode while SWE is set");
  }
  return cell;
}

void FlashControl::flash_write16(Addr offset, std::uint16_t value) {
  if ((flmcr1_ & kFlmcrSwe) && !word_flagged_) {
    word_flagged_ = true;
    misuse("byte-write",
           "word write at " + hex(offset) + " into the flash; the chip takes byte writes");
  }
  flash_write8(offset, static_cast<std::uint8_t>(value >> 8));
  flash_write8(offset + 1, static_cast<std::uint8_t>(value));
}

void FlashControl::flash_write8(Addr offset, std::uint8_t value) {
  step("flash write");
  if (!(flmcr1_ & kFlmcrSwe)) {
    if (!write_flagged_) {
      write_flagged_ = true;
      misuse("write-outside",
             "flash write at " + hex(offset) + " outside programming mode (ignored)");
    }
    return;
  }
  if (flmcr1_ & (kFlmcrPsu | kFlmcrP)) {
    misuse("write-in-pulse",
           "flash write at " + hex(offset) + " during a programming pulse (ignored)");
    return;
  }
  if (flmcr1_ & kFlmcrPv) {
    if (awaiting_first_dummy_) {
      awaiting_first_dummy_ = false;
      check_wait("pv-to-dummy", "PV set", "first dummy write", pv_set_at_, rules_.pv_to_dummy_us);
    }
    if (value != 0xFF) {
      char text[96];
      std::snprintf(text, sizeof text, "dummy write of 0x%02X at %s; the chip needs 0xFF", value,
                    hex(offset).c_str());
      misuse("dummy-value", text);
    }
    dummy_written_ = offset;
    dummy_at_ = clock_.now();
    verify_span_flagged_ = false;
    latches_.erase(offset);
    return;
  }
  latch(offset, value);
}

void FlashControl::latch(Addr offset, std::uint8_t value) {
  if (awaiting_first_write_) {
    awaiting_first_write_ = false;
    check_wait("swe-to-write", "SWE set", "first unit write", swe_set_at_, rules_.swe_to_write_us);
  }
  if (!write_span_) {
    write_span_ = true;
    write_span_flagged_ = false;
  }
  unit_writes_.push_back(offset);
  if (value == 0xFF) {
    latches_.erase(offset);
  } else {
    latches_[offset] = value;
  }
}

void FlashControl::on_subroutine_return(Addr pc) {
  if (write_span_ && !write_span_flagged_) {
    write_span_flagged_ = true;
    misuse("return-in-span",
           "subroutine return at " + hex(pc) +
               " between the first flash write of an attempt and the clearing of P");
  }
  if (dummy_written_ && !verify_span_flagged_) {
    verify_span_flagged_ = true;
    misuse("return-in-span", "subroutine return at " + hex(pc) + " between a dummy write at " +
                                 hex(*dummy_written_) + " and its verify read");
  }
}

}  // namespace h8sim
