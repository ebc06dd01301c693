/*
 * Takes one local wall-clock reading, cut to whole seconds, without the weekday.
 */
#include "platform/clock.h"
#include "platform/win32/win32.h"

namespace platform {

LocalTime Now() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace platform
