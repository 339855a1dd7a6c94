// SPDX-License-Identifier: MIT
// Options before the command.
#include "driver/options.h"

#include <cstring>

namespace {

// The overwrite options, each one flag of OverwriteFlags; at most one is used.
struct OverwriteOption {
    const char* name;
    int OverwriteFlags::*flag;
};
constexpr OverwriteOption overwriteOptions[] = {
    {"--overwrite", &OverwriteFlags::overwriteExisting},
    {"--skip-existing", &OverwriteFlags::preserveExisting},
    {"--update", &OverwriteFlags::updateExisting},
};

// A thread count from 1 to 256, or 0 when the text is none.
int ThreadCount(const char* text) {
    int value = 0;
    if (*text == '\0') return 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = value * 10 + (*c - '0');
        if (value > 256) return 0;
    }
    return value;
}

}  // namespace

Options ParseOptions(int count, const char* const* vector) {
    Options options;
    const char* overwriteChosen = nullptr;
    int i = 1;
    for (; i < count; ++i) {
        const char* word = vector[i];
        if (std::strncmp(word, "--", 2) != 0) break;
        if (std::strcmp(word, "--") == 0) {
            ++i;
            break;
        }
        // The first request for help or the version answers; the rest is not read.
        if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "--version") == 0) {
            if (options.error.empty()) (word[2] == 'h' ? options.help : options.version) = true;
            break;
        }
        if (std::strcmp(word, "--times") == 0) {
            options.storedTimes = true;
        } else if (std::strcmp(word, "--recover") == 0) {
            options.settings.recover = true;
        } else if (std::strcmp(word, "--json") == 0) {
            options.settings.json = true;
        } else if (std::strcmp(word, "--stdout") == 0) {
            options.settings.toStdout = true;
        } else if (std::strcmp(word, "--quiet") == 0) {
            options.settings.quiet = true;
        } else if (std::strcmp(word, "--progress") == 0 || std::strcmp(word, "--no-progress") == 0) {
            options.progress = word[2] == 'p' ? 1 : -1;
        } else if (std::strcmp(word, "--exclude") == 0 || std::strncmp(word, "--exclude=", 10) == 0) {
            const bool joined = word[9] == '=';
            if (!joined && i + 1 >= count) {
                if (options.error.empty()) options.error = "--exclude needs a mask";
                continue;
            }
            options.settings.excludes.push_back(joined ? word + 10 : vector[++i]);
        } else if (std::strcmp(word, "--threads") == 0 || std::strncmp(word, "--threads=", 10) == 0) {
            const char* value = word[9] == '=' ? word + 10 : (i + 1 < count ? vector[++i] : "");
            const int threads = ThreadCount(value);
            if (threads == 0 && options.error.empty())
                options.error = std::string("bad thread count '") + value + "'";
            if (threads > 0) options.threads = threads;
        } else {
            const OverwriteOption* found = nullptr;
            for (const OverwriteOption& o : overwriteOptions)
                if (std::strcmp(word, o.name) == 0) found = &o;
            if (!found) {
                if (options.error.empty()) options.error = std::string("unknown option '") + word + "'";
                continue;
            }
            if (overwriteChosen && std::strcmp(overwriteChosen, found->name) != 0 && options.error.empty())
                options.error = std::string(overwriteChosen) + " and " + found->name + " cannot be used together";
            overwriteChosen = found->name;
            options.overwrite.*found->flag = 1;
        }
    }
    // Both would go to standard output.
    if (options.settings.json && options.settings.toStdout && options.error.empty())
        options.error = "--json and --stdout cannot be used together";
    // A chosen way replaces the question, as in the command dialog.
    if (overwriteChosen) options.overwrite.renameExisting = 0;
    options.first = i;
    return options;
}

void PrintOptions(const Platform& platform) {
    ConsolePrint(platform, "\n <Options> before the command\n");
    ConsolePrint(platform, "\n --overwrite       Overwrite existing files without asking");
    ConsolePrint(platform, "\n --skip-existing   Skip files that already exist");
    ConsolePrint(platform, "\n --update          Overwrite existing files only when they are older");
    ConsolePrint(platform, "\n --times           Give extracted files their stored date and time");
    ConsolePrint(platform, "\n --threads N       Decode on N threads (default: one per core)");
    ConsolePrint(platform, "\n --recover         Read on past damage, from the next sound file header");
    ConsolePrint(platform, "\n --exclude MASK    Leave out the files MASK takes (repeatable)");
    ConsolePrint(platform, "\n --stdout          x, e: write the files' data to standard output, nothing to disk");
    ConsolePrint(platform, "\n --json            Report as JSON Lines on standard output");
    ConsolePrint(platform, "\n --quiet           Show only problems and the summary line");
    ConsolePrint(platform, "\n --progress        Show a progress line on standard error (--no-progress: never)");
    ConsolePrint(platform, "\n --help            Show this text");
    ConsolePrint(platform, "\n --version         Show the name and version");
    ConsolePrint(platform, "\n --                End of the options");
    ConsolePrint(platform, "\n");
    ConsolePrint(platform, "\n <Arguments> after the command, in any order after the archive\n");
    ConsolePrint(platform, "\n archive     The archive, its first volume (.vex is added to a name without one)");
    ConsolePrint(platform, "\n dir/        Ends in / or \\: the destination directory (default: the current one);");
    ConsolePrint(platform, "\n             x makes the stored paths below it, e puts every file right in it");
    ConsolePrint(platform, "\n files       Masks of the files to take (default: all of them)");
    ConsolePrint(platform, "\n");
    ConsolePrint(platform, "\n <Masks> as in DOS, case ignored\n");
    ConsolePrint(platform, "\n ?           One character");
    ConsolePrint(platform, "\n *           Any characters of the name or of the extension, never a '.'");
    ConsolePrint(platform, "\n *.*         Every file");
    ConsolePrint(platform, "\n dir/a*.txt  A mask with * or ? takes its names in its directory and below;");
    ConsolePrint(platform, "\n             one without takes that one file (l, v: in any directory)");
    ConsolePrint(platform, "\n");
    ConsolePrint(platform, "\n <Exit codes>\n");
    ConsolePrint(platform, "\n 0    All OK (or the usage text)");
    ConsolePrint(platform, "\n 1    A file was refused or not created, or no files were processed");
    ConsolePrint(platform, "\n 2    The archive cannot be opened, read or closed, or is broken or refused");
    ConsolePrint(platform, "\n 3    A file failed its CRC check, or the archive is damaged");
    ConsolePrint(platform, "\n 5    Writing failed");
    ConsolePrint(platform, "\n 7    Unknown command or wrong options");
    ConsolePrint(platform, "\n 8    Not enough memory");
    ConsolePrint(platform, "\n 66   The question about an existing file was cancelled");
    ConsolePrint(platform, "\n 255  A volume was refused at its prompt, or is missing");
    ConsolePrint(platform, "\n");
}
