// SPDX-License-Identifier: MIT
// Archives the window tests write with the test archive writer. A unit of its
// own: the writer's names would meet the core's in one translation unit.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Stored files, each holding "content of <name>".
bool WriteStoredArchive(const std::string& path, const std::vector<std::string>& names);
// One stored file: `storedName` as its header holds it, stored under the host
// system `host` (0 MS-DOS, 3 Unix), holding `content`.
bool WriteNamedArchive(const std::string& path, const std::string& storedName, int host, const std::string& content);
// One stored file a.txt whose CRC-32 does not match its data.
bool WriteCrcFailureArchive(const std::string& path);
// Stored (or compressed) files of the given names and contents, in order.
bool WriteFilesArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files,
                       bool compressed = false);
