/*
 * Test entry point that hands everything to RunTests.
 */
#include "support/RunTests.h"

int main(int argc, char** argv) {
  return RunTests(argc, argv);
}
