// Short forms for the message table files only: F(n, member) is a field named like its member,
// FN(n, member, "name") one named otherwise, ARM(n, member, index) arm `index` of a oneof.
#pragma once

#include "protocol/schema.h"

#define F(n, m) field<&Self::m>(n, #m)
#define FN(n, m, name) field<&Self::m>(n, name)
#define ARM(n, m, i) arm<&Self::m, i>(n, #m)
