/*
 * Turns the system clock's seconds into local calendar fields.
 */
#include <time.h>

#include "platform/clock.h"

namespace platform {

LocalTime Now() {
  time_t now = ::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0: 124 and 0 give 2024 and 1.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace platform
