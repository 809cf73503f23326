#pragma once
namespace zv::player {
int program_entry(int argc, char** argv);
}
