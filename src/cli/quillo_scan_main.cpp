/*
 * Runs the scan command as a standalone program.
 */
#include "cli/scan_command.h"
#include "platform/console.h"
#include "platform/own_program.h"

int main(int argc, char** argv) {
  // Held until after the flush, whose result never alters the exit status.
  const int status = quillo::run_scan_command(quillo::program_arguments(argc, argv));
  (void)quillo::console_flush(quillo::CONSOLE_EXIT_WAIT);
  return status;
}
