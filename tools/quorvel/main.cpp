// quorvel: a command-line host for the Quorvel library. It calls the library's exported functions
// through its own IString objects, exactly as a host application does.
#include "binary_stdio.h"
#include "commands.h"
#include "terminal.h"

#include <iostream>

int main(int argc, char** argv) {
    use_binary_stdio();
    streams io{std::cin, std::cout, std::cerr, standard_output_is_terminal()};
    return run_quorvel(arguments(argv + 1, argv + argc), io);
}
