// The x, e and t commands.
#pragma once

#include <string>

struct Run;

void ExtractCommand(Run& run);
void CheckUpdate(Run& run, const std::string& path);
// Settles an existing target through the front end's question.
void ConflictQuery(Run& run);
