// The run's log: one destination chosen once per process (a file, standard error, or nowhere),
// lines with a local date and time prefix, one append per line.
#pragma once

#include <string>

#include "text.h"

namespace veko {

// Sets the destination: nothing for an empty path; otherwise the file at path (its folder
// created, a log over 1 MiB moved to path + ".1" first, a new file starting with a UTF-8
// byte-order mark), or standard error when the file cannot be opened. Never fails.
void setupLog(const std::string& path);

// Appends one line: local "YYYY/MM/DD hh:mm:ss ", the message, LF (not doubled).
void logLine(const std::string& message);

// Logs the format with its values, each made a lineValue, so that what comes from outside
// (names, server replies, error texts) can neither break the line nor make it huge.
template <class... A>
void logf(std::string_view fmt, const A&... a) {
  logLine(formatLine(fmt, a...));
}

// The prefix for a given local time; exposed for tests.
std::string logPrefix(int year, int month, int day, int hour, int minute, int second);

}  // namespace veko
