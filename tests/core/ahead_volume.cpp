// SPDX-License-Identifier: MIT
// The volume of the work-ahead test, apart: the test writer's names clash
// with the reader's.
#include <random>
#include <string>
#include <vector>

#include "archive_writer.h"

std::vector<uint8_t> ManyFilesVolume() {
    // Many small files the run's thread soon waits for, a few large ones it
    // waits for long, names too long for the scan to keep their header, a
    // directory between them; a block of another kind at the end (the scan
    // ends there, the reader passes over it).
    std::mt19937 random(11);
    ArchivePlan plan;
    for (int i = 0; i < 600; ++i) {
        const std::size_t size = i % 150 == 7 ? 300000 : random() % 3000;
        Bytes data(size);
        for (uint8_t& b : data) b = uint8_t('a' + random() % (i % 2 ? 4 : 26));
        std::string name = "DIR" + std::to_string(i % 7) + "\\File" + std::to_string(i) + ".TXT";
        if (i % 97 == 3) name = std::string(240, 'L') + std::to_string(i);
        plan.items.push_back(i % 5 == 4 ? StoredFile(name, data) : CompressedFile(name, data));
        if (i == 301) plan.items.push_back(Directory("DIR9"));
    }
    plan.items.push_back(OtherBlock{});
    return BuildArchive(plan).volumes.at(0);
}
