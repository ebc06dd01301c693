#pragma once

#include <string>

// The file version in the version record of the executable at `path`, as four
// unsigned decimal numbers joined by "." ("0.0.0.1"). The empty text when the
// file has no version record or the record has no fixed file-information
// block; "-1" when the record cannot be read. Never raises.
std::string GetFileVersionText(const std::string& path);
