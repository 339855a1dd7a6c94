// SPDX-License-Identifier: MIT
// Lists an archive and tests every file in it through the library interface
// (devex/devex.h), the way another program would use DEVEX.
//   usage: devex_list <archive>
// Exit code 0 when every file tested well, 1 when one did not, 2 when the
// archive could not be read to its end.
#include <cstdio>
#include <optional>

#include "devex/devex.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: devex_list <archive>\n");
        return 2;
    }
    devex::Archive archive;
    devex::Status status = archive.OpenFile(argv[1]);
    if (!status) {
        std::fprintf(stderr, "%s\n", status.message().c_str());
        return 2;
    }
    std::printf("%s%s\n", archive.IsSolid() ? "solid archive " : "archive ", argv[1]);
    int entries = 0, tested = 0, failed = 0;
    std::optional<devex::Entry> entry;
    while ((status = archive.Next(entry)) && entry) {
        const devex::DateTime& t = entry->modified;
        std::printf("  %-24s %10u %10u  %04d-%02d-%02d %02d:%02d  m%c %d.%d  ", entry->name.c_str(),
                    entry->originalSize, entry->packedSize, t.year, t.month, t.day, t.hour, t.minute, entry->method,
                    entry->version / 10, entry->version % 10);
        ++entries;
        if (entry->IsDirectory()) {
            std::printf("directory\n");
            continue;
        }
        ++tested;
        devex::Status verdict = archive.Test();
        if (verdict) {
            std::printf("ok\n");
        } else {
            ++failed;
            std::printf("%s\n", verdict.message().c_str());
        }
    }
    if (!status) {
        std::printf("%s\n", status.message().c_str());
        return 2;
    }
    if (failed == 0)
        std::printf("%d entries, %d files tested, all OK\n", entries, tested);
    else
        std::printf("%d entries, %d files tested, %d failed\n", entries, tested, failed);
    return failed == 0 ? 0 : 1;
}
