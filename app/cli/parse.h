#pragma once

// Reading the arguments against the table: what a call asks for, or why it
// is wrong usage. Nothing here runs a job.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cli/table.h"
#include "maintenance/categories.h"

namespace cli {

// One call of the command line, as parsed.
struct Call {
  Handler run = nullptr;
  const CommandRow* command = nullptr;  // none for what stands alone
  // The options, with their values; a folder's ends in a separator.
  std::vector<std::pair<const OptionRow*, std::string>> given;
  maintenance::CategorySet chosen;
  bool all = false;                   // the categories were chosen as "all"
  maintenance::CategorySet named;     // those given by their numbers
  std::vector<std::string> operands;  // a folder operand, ending in a separator
  bool liveProgress = false;          // standard error is a terminal

  const std::pair<const OptionRow*, std::string>* Find(std::string_view name) const {
    for (const auto& entry : given)
      if (entry.first->name == name) return &entry;
    return nullptr;
  }
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  std::optional<std::string> Value(std::string_view name) const {
    const auto* entry = Find(name);
    return entry == nullptr ? std::nullopt : std::optional(entry->second);
  }
};

// Reads `args` (without the program's name) into `call`. Returns the reason
// when they are not a valid call.
std::optional<std::string> Parse(const std::vector<std::string>& args, Call& call);

}  // namespace cli
