#include "process_setup.h"
#include "run_sequence.h"

int main(int argc, char** argv) {
  vexlo::prepare_process();
  return vexlo::run_sequence(argc, argv);
}
