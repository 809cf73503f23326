#include "player/cli.h"
namespace zv::player {
int program_entry(int, char**) { return 1; }
}
