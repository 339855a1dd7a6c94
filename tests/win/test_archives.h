// Archives the window tests write with the test archive writer. A unit of its
// own: the writer's names would meet the core's in one translation unit.
#pragma once

#include <string>
#include <vector>

// Stored files, each holding "content of <name>".
bool WriteStoredArchive(const std::string& path, const std::vector<std::string>& names);
// One stored file a.txt whose CRC-32 does not match its data.
bool WriteCrcFailureArchive(const std::string& path);
