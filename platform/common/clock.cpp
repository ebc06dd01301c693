/*
 * Writes a given or the current local time as a backup stamp.
 */
#include <cstdio>

#include "platform/clock.h"

namespace platform {

std::string FormatBackupStamp(const LocalTime& t) {
  char text[32];
  // Zero padding makes text order match time order.
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

std::string BackupStamp() { return FormatBackupStamp(Now()); }

}  // namespace platform
