// SPDX-License-Identifier: MIT
#include "test_archives.h"

#include "archive_writer.h"

bool WriteStoredArchive(const std::string& path, const std::vector<std::string>& names) {
    ArchivePlan plan;
    for (const std::string& name : names) plan.items.push_back(StoredFile(name, Text("content of " + name)));
    return WriteVolumes(BuildArchive(plan), path);
}

bool WriteNamedArchive(const std::string& path, const std::string& storedName, int host, const std::string& content) {
    FileItem file = StoredFile(storedName, Text(content));
    file.hostSystem = uint8_t(host);
    ArchivePlan plan;
    plan.items.push_back(file);
    return WriteVolumes(BuildArchive(plan), path);
}

bool WriteCrcFailureArchive(const std::string& path) {
    FileItem damaged = StoredFile("a.txt", Text("the stored text"));
    damaged.fileChecksum = Crc32(Text("the stored text")) ^ 1u;
    ArchivePlan plan;
    plan.items.push_back(damaged);
    return WriteVolumes(BuildArchive(plan), path);
}

bool WriteFilesArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files,
                       bool compressed) {
    ArchivePlan plan;
    for (const auto& [name, content] : files)
        plan.items.push_back(compressed ? CompressedFile(name, Text(content)) : StoredFile(name, Text(content)));
    return WriteVolumes(BuildArchive(plan), path);
}
