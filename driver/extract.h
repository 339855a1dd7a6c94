// The x, e and t commands.
#pragma once

#include <cstdint>
#include <string>

struct ExtractState {
    // per run
    long filesDone = 0;
    long errorCount = 0;
    int decoderUsed = 0;  // an earlier DecodeFile call of this command has run
    // per file
    int extractCurrent = 0;
    int skipping = 0;
    bool targetUnsafe = false;  // the stored name would lead outside the destination
    std::string targetName;
};
extern ExtractState extract;

void ExtractCommand();
void CheckUpdate(const std::string& path);
// Settles an existing target through the front end's question.
void ConflictQuery();
void ResetExtractState();
