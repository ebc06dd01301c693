#pragma once

// The walk over the chosen categories that the backup and the cleanup share:
// each chosen category in number order, its message after its work, the
// closing message after the last. Internal to maintenance/.

#include <string>
#include <string_view>

#include "maintenance/jobs.h"

namespace maintenance::detail {

template <typename Work>
void ForEachChosen(const CategorySet& chosen, const StatusSink& status,
                   std::string_view Category::*message, std::string_view closing, Work&& work) {
  for (const Category& category : Categories()) {
    if (!chosen.test(static_cast<std::size_t>(category.Number - 1))) continue;
    work(category);
    status(std::string(category.*message));
  }
  status(std::string(closing));
}

}  // namespace maintenance::detail
