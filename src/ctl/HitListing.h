// How the operator tool shows stored hits: a text table or a JSON array of objects.
#pragma once

#include <string>
#include <vector>

#include "hit/HitStatis.h"

// A header line with the eleven column names, then one line per hit; columns are padded to
// their widest value (counted in UTF-8 characters) and separated by two blanks. Bytes below
// 0x20 and 0x7F are shown as '?' so that every hit stays on one line.
std::string HitTable(const std::vector<HitStatis>& hits);

// A JSON array with one object per hit, oldest first, whose members are named after the
// columns (in the writer's alphabetical order) and hold the exact texts (UTF-8 written as it
// is); indented, ending in a line feed.
std::string HitJson(const std::vector<HitStatis>& hits);
