// What the on-chip modules of each simulated chip need beyond its memory map: where the serial
// channel and the flash controller sit, which kind of each the chip has, where the boot program
// puts the transferred program, and the rules of the chip's program/program-verify procedure.
// Taken from the chips' hardware manuals; the host's chip profiles and the writing programs are
// deliberately not used.
#pragma once

#include <cstdint>

#include "clock.h"
#include "memory_map.h"

namespace h8sim {

// The two serial interface designs: the H8/3067 series' SCI (a TDR write does not clear TDRE,
// an RDR read does not clear RDRF) and the H8/300H Tiny series' SCI3 (both do).
enum class SciKind { kSci, kSci3 };
enum class WatchdogKind { kH83067, kH83664 };

// The program/program-verify procedure as the chip's flash memory requires it: the programming
// unit, the least time between the steps of the procedure, the programming pulse widths and the
// limits. Times are microseconds at the chip's clock. These are the chip's own figures (its
// hardware manual's program/program-verify flowchart and notes); a program that drives the
// flash is judged against them, never against its own constants.
struct ProgramRules {
  std::uint32_t unit_bytes;           // a unit: written whole, in address order, before PSU
  double swe_to_write_us;             // SWE set -> first write of a unit
  double psu_to_p_us;                 // PSU set -> P set
  double short_pulse_us;              // P held in attempts 1 .. short_attempts (the nominal
  std::uint32_t short_attempts;       //   first pulse, by which a cell's need is measured)
  double long_pulse_us;               // P held in the later attempts
  double additional_pulse_us;         // P held for additional programming; 0: the chip has none
  std::uint32_t additional_attempts;  // attempts that may be followed by additional programming
  // Attempts whose newly programmed bits (written 0, read 0 in the verify) must get their
  // additional pulse before the next attempt or the end of programming.
  std::uint32_t additional_required_attempts;
  double pulse_tolerance_us;    // each pulse within +- this of its figure (upper bound only
  bool exact_pulse_widths;      //   where the widths are not exact)
  double p_to_psu_clear_us;     // P cleared -> PSU cleared
  double psu_clear_to_next_us;  // PSU cleared -> the next flash-control step
  double pv_to_dummy_us;        // PV set -> first dummy write
  double dummy_to_read_us;      // dummy write -> its verify read
  double pv_clear_to_next_us;   // PV cleared -> the next flash-control step
  double swe_clear_to_next_us;  // SWE cleared -> anything else on the flash
  std::uint32_t max_attempts;   // programming attempts (main pulses) on one unit
  bool flshe_gate;              // FLMCR1 is accessible only while FENR's FLSHE is set
};

struct PeriphFacts {
  ChipModel model;
  SciKind sci_kind;
  Addr sci_base;         // SMR; BRR, SCR, TDR, SSR, RDR follow at +1 .. +5
  Addr sci_extra_last;   // last register of the channel's block (SCMR1 on the H8/3067 series)
  Addr flmcr1;           // flash memory control register 1; FLMCR2 and the erase block regs follow
  Addr flash_regs_last;  // last flash-control register at flmcr1 onwards (EBR2 / EBR1)
  Addr fenr;             // flash memory enable register (FLSHE, bit 7); 0: the chip has none
  Addr load_address;     // where the boot program stores the transferred program and starts it
  WatchdogKind watchdog;
  ProgramRules program;
};

// H8/3664F at 16 MHz: 128-byte units; pulses of 30 us in attempts 1-6 and 200 us from attempt
// 7, each within 2 us, and 10 us for the additional programming of the bits an attempt has
// just programmed, which attempts 1-5 must give them; at most 1000 attempts; the watchdog armed
// around every pulse.
inline constexpr ProgramRules kProgram3664f{
    .unit_bytes = 128,
    .swe_to_write_us = 1,
    .psu_to_p_us = 50,
    .short_pulse_us = 30,
    .short_attempts = 6,
    .long_pulse_us = 200,
    .additional_pulse_us = 10,
    .additional_attempts = 6,
    .additional_required_attempts = 5,
    .pulse_tolerance_us = 2,
    .exact_pulse_widths = true,
    .p_to_psu_clear_us = 5,
    .psu_clear_to_next_us = 5,
    .pv_to_dummy_us = 4,
    .dummy_to_read_us = 2,
    .pv_clear_to_next_us = 2,
    .swe_clear_to_next_us = 100,
    .max_attempts = 1000,
    .flshe_gate = true,
};

// H8/3067F and H8/3068F at 20 MHz: 32-byte units; a first pulse of 120 us programs a cell,
// no pulse is longer than 400 us, at most 404 pulses a unit; no additional programming.
inline constexpr ProgramRules kProgram3067f{
    .unit_bytes = 32,
    .swe_to_write_us = 10,
    .psu_to_p_us = 50,
    .short_pulse_us = 120,
    .short_attempts = 4,
    .long_pulse_us = 400,
    .additional_pulse_us = 0,
    .additional_attempts = 0,
    .additional_required_attempts = 0,
    .pulse_tolerance_us = 2,
    .exact_pulse_widths = false,
    .p_to_psu_clear_us = 10,
    .psu_clear_to_next_us = 10,
    .pv_to_dummy_us = 4,
    .dummy_to_read_us = 2,
    .pv_clear_to_next_us = 4,
    .swe_clear_to_next_us = 100,
    .max_attempts = 404,
    .flshe_gate = false,
};

inline constexpr PeriphFacts kFacts3067f{
    .model = ChipModel::k3067f,
    .sci_kind = SciKind::kSci,
    .sci_base = 0xFFFFB8,
    .sci_extra_last = 0xFFFFBE,
    .flmcr1 = 0xFEE030,
    .flash_regs_last = 0xFEE033,
    .fenr = 0,
    .load_address = 0xFFF400,
    .watchdog = WatchdogKind::kH83067,
    .program = kProgram3067f,
};

inline constexpr PeriphFacts kFacts3068f = [] {
  PeriphFacts f = kFacts3067f;
  f.model = ChipModel::k3068f;
  f.load_address = 0xFFC720;
  return f;
}();

inline constexpr PeriphFacts kFacts3664f{
    .model = ChipModel::k3664f,
    .sci_kind = SciKind::kSci3,
    .sci_base = 0xFFA8,
    .sci_extra_last = 0xFFAD,
    .flmcr1 = 0xFF90,
    .flash_regs_last = 0xFF93,
    .fenr = 0xFF9B,
    .load_address = 0xF780,
    .watchdog = WatchdogKind::kH83664,
    .program = kProgram3664f,
};

inline const PeriphFacts& periph_facts(ChipModel model) {
  switch (model) {
    case ChipModel::k3067f:
      return kFacts3067f;
    case ChipModel::k3068f:
      return kFacts3068f;
    case ChipModel::k3664f:
      break;
  }
  return kFacts3664f;
}

}  // namespace h8sim
