// SPDX-License-Identifier: MIT
// The x, e and t commands.
#pragma once

#include <string>

struct Run;

void ExtractCommand(Run& run);
// `leaf` in `directory` is the existing target.
void CheckUpdate(Run& run, int directory, const std::string& leaf);
// Settles an existing target (`leaf` in `directory`) through the front end's question.
void ConflictQuery(Run& run, int directory, const std::string& leaf);
