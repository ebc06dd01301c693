#pragma once

#include <string>

namespace platform {

struct LocalTime {
  int year, month, day, hour, minute, second;
};

// The current local date and time.
LocalTime Now();

// The backup stamp: "yyyyMMddHHmmss", fourteen digits.
std::string FormatBackupStamp(const LocalTime& t);

// The backup stamp of the current local time.
std::string BackupStamp();

}  // namespace platform
