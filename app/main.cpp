/*
 * Starts the program with the built-in commands and exits with its status.
 */
#include "app/program_entry.h"

int main(int argc, char** argv) {
  return tavik::run_tavik_program(argc, argv, tavik::built_in_command_handlers());
}
