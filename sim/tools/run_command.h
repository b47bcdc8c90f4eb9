// `h8sim run`: runs a program from the chip's flash, from its reset vector, and copies what it
// transmits on the chip's serial line to `out` as it is sent.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

#include "clock.h"
#include "memory_map.h"

namespace h8sim {

// A program that never sleeps stops here unless told otherwise: 100 s of a 20 MHz chip, a few
// seconds of the simulator's time.
inline constexpr States kDefaultMaxStates = 2'000'000'000;

// The usage text.
inline constexpr const char* kRunUsage =
    "usage: h8sim run --chip 3067f|3068f|3664f [--max-states N] [--stats] FILE\n"
    "  Runs FILE (Motorola S-records or a raw flash image) from reset in single-chip mode and\n"
    "  copies what the program sends on its serial channel to standard output. SLEEP ends the\n"
    "  run (exit status 0); an illegal instruction, an access to nothing or the state limit\n"
    "  ends it with status 2.\n"
    "  --max-states N  stop after N states (default 2000000000; 0: no limit)\n"
    "  --stats         print \"states=N instructions=M\" on standard error at the end\n";

struct RunOptions {
  ChipModel chip = ChipModel::k3067f;
  States max_states = kDefaultMaxStates;  // kNever: no limit
  bool stats = false;
  std::string file;
};

// The arguments after "run". False on anything the usage line doesn't allow, with a one-line
// *error that names the argument.
bool parse_run_args(std::span<const std::string> args, RunOptions* options, std::string* error);

// Runs the program until SLEEP (exit status 0) or until it fails: illegal instruction, access
// to nothing, more states than max_states, an unreadable or malformed file (exit status 2,
// with one line on `err` naming the cause and, for a stopped run, the pc).
// With stats, "states=N instructions=M" goes to `err` at the end of a run.
int run_program(const RunOptions& options, std::ostream& out, std::ostream& err);

// The whole subcommand: "--help" prints the usage on `out` (status 0); otherwise parse (one
// line naming the wrong argument on `err`, status 2), then run.
int run_command(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace h8sim
