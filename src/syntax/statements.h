// Every statement payload: the headers of all the groups, for the code that handles every kind (the
// tree builder's dispatch, the dump, the compile step).
#pragma once

#include "syntax/audio_net_statements.h"
#include "syntax/core_statements.h"
#include "syntax/graphics_statements.h"
#include "syntax/shader_tree.h"
