#include "player/cli.h"

int main(int argc, char** argv) { return zv::player::program_entry(argc, argv); }
