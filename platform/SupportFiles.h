// What the report to support needs of the system it runs on (report/SupportReport.h): the
// operating system's own description, a variable of the user's environment, and a file written
// whole or not at all. Every text is UTF-8, paths included.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The operating system as it names itself: uname's system, release, version and machine on
// Linux; the Windows version and build on Windows.
std::string OperatingSystemText();

// A variable of the user's environment (the process's own); nothing when it is not set.
std::optional<std::string> UserEnvironmentVariable(const char* szName);

// Writes text into the file at path whole or not at all: into a new file of its own beside it
// (created exclusively, readable by the user only), then renamed over path, so that a reader
// sees the old file or the new one, never a part. What path names is replaced only when it is a
// regular file (never a link, a folder or a device) whose first bytes mayReplace accepts (it is
// given up to 256 of them); nothing at path at all is written anew. The reason when it was not
// written (the file is left as it was), nothing when it was.
std::optional<std::string> WriteFileWhole(const std::string& path, std::string_view text,
                                          const std::function<bool(std::string_view head)>& mayReplace);
