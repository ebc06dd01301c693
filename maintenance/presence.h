#pragma once

// Whether a folder holds a category: what a restore checks before it writes
// anything, and what the list of backups shows.

#include <string_view>

#include "maintenance/categories.h"

namespace maintenance {

// Whether category `category` has something below folder prefix `prefix`
// (names are appended to it as the jobs append them): a folder category its
// folder, a single-file category at least one of its files, a pattern
// category at least one file that matches. Raises nothing: a folder that
// cannot be read holds nothing of a pattern category.
bool CategoryPresent(const Category& category, std::string_view prefix);

// The categories present below `prefix`.
CategorySet PresentCategories(std::string_view prefix);

}  // namespace maintenance
