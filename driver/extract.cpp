// SPDX-License-Identifier: MIT
// Extract and test: the header loop, the decision for each file, its data
// and its verdict.
#include "driver/extract.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

#include "archive/archive.h"
#include "archive/stream.h"
#include "base/fatal.h"
#include "base/platform.h"
#include "base/text.h"
#include "driver/ahead.h"
#include "driver/driver.h"
#include "driver/entry.h"
#include "driver/names.h"
#include "output/hostfs.h"
#include "output/pipe.h"
#include "output/target.h"
#include "output/walk.h"
#include "unpack/decode.h"

namespace {

// The stored name as a path below the destination: drive prefixes and
// leading separators are dropped; a ".." component makes it unusable.
std::string_view RelativeStoredName(std::string_view name, bool& unsafe) {
    std::size_t start = 0;
    for (;;) {
        if (name.size() >= start + 2 && name[start + 1] == ':' &&
            ((name[start] >= 'a' && name[start] <= 'z') || (name[start] >= 'A' && name[start] <= 'Z')))
            start += 2;
        else if (start < name.size() && name[start] == '\\')
            start += 1;
        else
            break;
    }
    const std::string_view relative = name.substr(start);
    std::size_t pos = 0;
    while (pos <= relative.size()) {
        std::size_t end = relative.find('\\', pos);
        if (end == std::string_view::npos) end = relative.size();
        if (relative.compare(pos, end - pos, "..") == 0) unsafe = true;
        pos = end + 1;
    }
    return relative;
}

void BuildTargetName(Run& run) {
    ExtractState& extract = run.extract;
    const std::string& fileName = run.archive.fileName;
    // A stored name with a ".." component is refused for e as well, although
    // e would only use its name part: such a name is never trusted.
    extract.targetUnsafe = false;
    std::string_view relative = RelativeStoredName(fileName, extract.targetUnsafe);
    if (!run.command->keepsPaths) relative = std::string_view(fileName).substr(BaseName(fileName));
    bool namePartUnsafe = false;
    // Assigned, not built anew: the strings keep their room from file to file.
    extract.targetRelative.assign(RelativeStoredName(relative, namePartUnsafe));
    extract.targetName.assign(run.args.destinationPath).append(extract.targetRelative);
    extract.targetUnsafe = extract.targetUnsafe || namePartUnsafe;
    extract.targetTyped = false;
}

// A line of chatter: `head`, then `name` shown in a field of `width`
// columns. Put together only when it is shown, and without printf.
void ChatterField(const Run& run, std::string_view head, std::string_view name, std::size_t width) {
    if (run.settings.quiet) return;
    std::string line(head);
    ChatterText(run, AppendDisplayField(line, name, width));
}

void AnnounceCreated(const Run& run, std::string_view path) {
    Chatter(run, "\n Creating    %s", DisplayField(path, 55).c_str());
}

// The destination as typed (links in it followed), its missing levels made
// and announced; held once, then every target of the run is made below it.
// One that cannot be made is named once, on the first try; the targets below
// it are then refused without a reason of their own.
int DestinationDirectory(Run& run) {
    HeldDirectory& held = run.extract.destination;
    if (held.descriptor < 0) {
        const std::string& typed = run.args.destinationPath;
        HoldDirectory(held, HostPath(typed), true,
                      [&](std::size_t length) { AnnounceCreated(run, std::string_view(typed).substr(0, length)); });
        // Short of descriptors while work ahead holds some, the step is
        // taken again once they are free (FreeDescriptors): no failure yet.
        const int error = errno;
        const bool retried = run.ahead && (error == EMFILE || error == ENFILE);
        if (held.descriptor < 0 && !retried && !run.extract.destinationFailed) {
            run.extract.destinationFailed = true;
            if (error && run.platform->reportReason)
                run.platform->reportReason("create", typed.empty() ? "." : DisplayPath(typed).c_str(), error);
        }
        errno = error;
    }
    return held.descriptor;
}

// The directory that holds the current target, reached from the destination
// one component at a time, made where missing, never through a link; lent by
// the run's chain of walked directories, which keeps it for the next target.
// An empty record when it cannot be had. `leaf` receives the target's last
// component.
HeldDirectory TargetDirectory(Run& run, std::string& leaf) {
    ExtractState& extract = run.extract;
    std::string host = HostPath(extract.targetRelative);
    while (host.size() > 1 && host.back() == '/') host.pop_back();  // "dir\\" names dir
    std::string_view directory, name;
    SplitLastComponent(host, directory, name);
    leaf = std::string(name);
    HeldDirectory held;
    const int base = DestinationDirectory(run);
    if (base < 0) return held;
    held.descriptor = WalkBelow(extract.walked, base, directory, true, [&](std::size_t length) {
        AnnounceCreated(run, run.args.destinationPath + extract.targetRelative.substr(0, length));
    });
    held.lent = held.descriptor >= 0;
    return held;
}

// A Rename answer is a path as typed: links in its directory part are
// followed, like the typed destination; its last component is replaced as a
// name.
HeldDirectory TypedTargetDirectory(const std::string& typed, std::string& leaf) {
    HeldDirectory held;
    held.descriptor = OpenTypedDirectory(HostPath(typed), leaf);
    return held;
}

// The target's directory once more, as its name now reads (a Rename answer
// or the stored name).
HeldDirectory WalkAgain(Run& run, std::string& leaf) {
    return run.extract.targetTyped ? TypedTargetDirectory(run.extract.targetName, leaf) : TargetDirectory(run, leaf);
}

// A target that cannot be made is an error of the run: counted, so the
// summary never reads "All OK" after it. `systemError` is the system's
// reason, 0 when the name itself is refused.
void ReportCannotCreate(Run& run, int systemError = 0) {
    std::string shown = DisplayPath(run.extract.targetName);
    ConsolePrint(*run.platform, "\n Cannot create %s", shown.c_str());
    // The destination that could not be made was named already.
    const bool destinationFailed = run.extract.destinationFailed && run.extract.destination.descriptor < 0;
    FileRecord& record = run.extract.record;
    record.verdict = Verdict::NotCreated;
    if (destinationFailed) {
        record.reason = "the destination cannot be made";
    } else if (systemError) {
        record.reason = std::strerror(systemError);
        if (run.platform->reportReason) run.platform->reportReason("create", shown.c_str(), systemError);
    } else if (run.extract.targetUnsafe) {
        record.reason = "its stored name leads outside the destination";
        if (run.platform->reportProblem) run.platform->reportProblem("create", shown.c_str(), record.reason.c_str());
    }
    run.exitCode = 1;
    run.extract.errorCount += 1;
    run.extract.decision = FileDecision::Refuse;
}

// The target would take the place of a volume of the archive being read:
// refused like any target that cannot be made, the volume left untouched.
void ReportVolumeTarget(Run& run) {
    ReportCannotCreate(run);
    run.extract.record.reason = "it is a volume of the archive being read";
    if (run.platform->reportProblem)
        run.platform->reportProblem("create", DisplayPath(run.extract.targetName).c_str(),
                                    "it is a volume of the archive being read");
}

// Something stands at `leaf` in `directory`: it must not be a volume of the
// archive, here or still to be read (a hard link to one counts as one).
bool StandsForVolume(const Run& run, int directory, const std::string& leaf) {
    return IsOneOf(directory, leaf, ProtectedVolumes(run.archive));
}

// Decoding ahead went wrong for this file, or its unnamed file cannot be
// named where the target goes: this file and every later one are done here,
// as one thread does them; whatever was done ahead is dropped.
void GiveUpAhead(Run& run, std::optional<AheadResult>& job) {
    job.reset();
    run.ahead->Stop();
    run.ahead = nullptr;
}

// A descriptor the run's own thread could not have while work ahead holds
// files: the work ahead goes (and with it its descriptors), and the step is
// taken again as one thread takes it.
bool FreeDescriptors(Run& run, std::optional<AheadResult>& job, int error) {
    if ((error != EMFILE && error != ENFILE) || (!run.ahead && !run.stock)) return false;
    if (run.ahead) GiveUpAhead(run, job);
    if (run.stock) {
        run.stock->Stop();
        run.stock = nullptr;
    }
    return true;
}

void ProcessDirectoryEntry(Run& run) {
    const ExtractState& extract = run.extract;
    const std::string& fileName = run.archive.fileName;
    // Extracted to standard output, a directory has no data to give.
    if (run.command->writesFiles && (!run.command->keepsPaths || run.settings.toStdout)) return;
    FileRecord& record = run.extract.record;
    if (extract.unselected) {
        Chatter(run, "\n Skipping    %s Ok", DisplayField(fileName, 55).c_str());
        record = {Verdict::Skipped, "not selected"};
    } else if (run.command->tests) {
        Chatter(run, "\n Testing     %s Ok", DisplayField(fileName, 55).c_str());
        record.verdict = Verdict::Ok;
    } else if (extract.targetUnsafe) {
        ReportCannotCreate(run);
    } else {
        std::string leaf;
        HeldDirectory parent = TargetDirectory(run, leaf);
        if (std::optional<AheadResult> none; parent.descriptor < 0 && FreeDescriptors(run, none, errno))
            parent = TargetDirectory(run, leaf);
        bool created = false;
        if (parent.descriptor < 0 || !MakeDirectoryAt(parent.descriptor, leaf, created)) {
            ReportCannotCreate(run, errno);
        } else {
            NoteLeafName(run.extract.walked, leaf);
            record.verdict = Verdict::Ok;
            if (created) Chatter(run, "\n Creating    %s", DisplayField(fileName, 55).c_str());
        }
        ReleaseDirectory(parent);
    }
}

// The current file as decoded ahead, or nothing.
std::optional<AheadResult> TakeJob(Run& run) {
    std::optional<AheadResult> job = run.ahead->Take(run.archive, run.workArea);
    if (job && job->failed) GiveUpAhead(run, job);
    return job;
}

// The target's file, unnamed, in the target's directory: an existing target
// stays untouched until the data is complete, and is then replaced by name.
// A file decoded ahead into an unnamed file, its data complete, takes the
// target's name at once when nothing has it (the link is then the one look
// at the name); otherwise the target is made as for any file (questions,
// refusals) and its file then gives way to the job's.
void OpenOutputFile(Run& run, std::optional<AheadResult>& job) {
    ExtractState& extract = run.extract;
    const OverwriteFlags& overwriteFlags = run.overwrite;
    Target& target = run.output.target;
    if (extract.targetUnsafe) {
        ReportCannotCreate(run);
        return;
    }
    std::string leaf;
    HeldDirectory directory = TargetDirectory(run, leaf);
    if (directory.descriptor < 0 && FreeDescriptors(run, job, errno)) directory = TargetDirectory(run, leaf);
    if (directory.descriptor < 0) {
        ReportCannotCreate(run, errno);
        return;
    }
    // The stock's thread closes what is committed here (and, where the run
    // makes its targets itself, makes their files here).
    if (run.stock && directory.lent) run.stock->Aim(directory.descriptor, LastWalkIdentity(extract.walked));
    if (job && job->file.Open()) {
        switch (NameAheadTarget(directory, leaf, job->file, extract.links, target)) {
            case AheadName::Named: NoteLeafName(extract.walked, leaf); return;  // the target holds the directory and the file
            case AheadName::CrossDevice: GiveUpAhead(run, job); break;  // a mount below the destination
            case AheadName::Standing:
            case AheadName::Failed: break;  // the target is made as one thread makes it, then takes the file
        }
    }
    // In a directory this run made, a name it has not given yet is free: no
    // look is needed (the link's EEXIST answers for anyone else).
    EntryKind standing = LeafIsFree(extract.walked, leaf) ? EntryKind::None : EntryAt(directory.descriptor, leaf);
    if (standing != EntryKind::None && StandsForVolume(run, directory.descriptor, leaf)) {
        ReleaseDirectory(directory);
        ReportVolumeTarget(run);
        return;
    }
    if (standing != EntryKind::None && !overwriteFlags.overwriteExisting) {
        if (overwriteFlags.updateExisting)
            CheckUpdate(run, directory.descriptor, leaf);
        else if (overwriteFlags.preserveExisting)
            extract.decision = FileDecision::Skip, extract.record = {Verdict::Skipped, "the target exists"};
        else
            ConflictQuery(run, directory.descriptor, leaf);
        ReleaseDirectory(directory);
        if (extract.decision != FileDecision::Extract) return;
        // Walked again: whatever was swapped in while the question waited is
        // met as it is now.
        directory = WalkAgain(run, leaf);
        if (directory.descriptor < 0) {
            ReportCannotCreate(run, errno);
            return;
        }
        standing = EntryAt(directory.descriptor, leaf);
        if (standing != EntryKind::None && StandsForVolume(run, directory.descriptor, leaf)) {
            ReleaseDirectory(directory);
            ReportVolumeTarget(run);
            return;
        }
    }
    // Replacing is allowed from here: by a flag, by the answer, or (a renamed
    // target) without a further question. The target takes the descriptor,
    // and a file of the stock where one made in this directory is ready.
    AheadFile stocked;
    if (run.stock && directory.lent && !(job && job->file.Open()))
        run.stock->Take(LastWalkIdentity(extract.walked), stocked);
    if (!CreateTarget(directory, leaf, target, standing, extract.links, &stocked)) {
        if (!FreeDescriptors(run, job, errno)) {
            ReportCannotCreate(run, errno);
            return;
        }
        // The target's directory went with the failure: walked again.
        directory = WalkAgain(run, leaf);
        if (directory.descriptor < 0 ||
            !CreateTarget(directory, leaf, target, EntryAt(directory.descriptor, leaf), extract.links)) {
            ReportCannotCreate(run, errno);
            return;
        }
    }
    // A name given through a typed path may lie anywhere, also in the last
    // directory walked.
    if (directory.lent)
        NoteLeafName(extract.walked, leaf);
    else
        ForgetFreshness(extract.walked);
    // Unnamed files written ahead take room one thread would not use yet: the
    // run never writes while they are held, so a full device fails where it
    // would for one thread. A file that cannot take the job's file is decoded
    // here, after the rest are dropped.
    if (job && job->file.Open() && !TakeAheadFile(target, job->file)) GiveUpAhead(run, job);
}

// The data is complete (whatever its verdict): the file takes the target's
// name, dated first when the stored times are wanted.
void CommitOutputFile(Run& run) {
    Target& target = run.output.target;
    if (run.storedTimes) DateTarget(target, run.archive.fileHeader.dosDateTime);
    // In the walk's directory, where the stock is aimed, its thread may close the file.
    const bool stockHere =
        run.stock && target.directoryLent && run.stock->AimedAt(LastWalkIdentity(run.extract.walked));
    switch (CommitTarget(target, run.extract.links, stockHere ? run.stock : nullptr)) {
        case CommitResult::Committed: break;
        case CommitResult::CloseFailed: AbortRunWithReason(CloseError, errno, run.extract.targetName);
        case CommitResult::RenameFailed: ReportCannotCreate(run, errno); break;
    }
}

// In the recovery mode a file that is not whole is lost, not kept, when its
// parts went with a volume passed over, or when it is decoded after damage in
// a solid chain (its bytes cannot be right but by chance).
bool FileLost(const Run& run) {
    if (!run.settings.recover) return false;
    const ArchiveReader& archive = run.archive;
    return archive.partsLost ||
           (archive.solid && archive.fileHeader.packingMethod != '0' && (run.extract.solidChainDamaged || archive.chainBroken));
}

void ProcessFileData(Run& run, std::optional<AheadResult> job) {
    ArchiveReader& archive = run.archive;
    OutputSink& output = run.output;
    ExtractState& extract = run.extract;
    const FileEntryHeader& fileHeader = archive.fileHeader;
    DataStream data{&archive, &output};
    // The verdict names the file as its first header does, wherever its
    // parts lead (a volume out of order brings another file's header). A
    // file decoded ahead leaves the header as it is: no copy then.
    std::string kept;
    if (!job) kept = archive.fileName;
    const std::string& ownName = job ? archive.fileName : kept;
    if (job) {
        // Decoded ahead: bytes kept in memory go out now, in archive order;
        // those of an unnamed file are in the target already.
        if (fileHeader.packingMethod != '0') extract.decoderUsed = 1;
        StartPlainData(output);
        if (!job->inMemory || output.target.kind == TargetKind::None) {
            output.dataChecksum = job->dataChecksum;
            output.plainCount = job->plainCount;
        } else if (WritePlain(output, job->plain.data(), uint32_t(job->plain.size())) < 0)
            AbortStreamFailure(data);
        archive.packedLeft = 0;
        SeekArchive(archive, archive.nextBlockPos);
    } else {
        int continueSolid = 0;
        if (fileHeader.packingMethod != '0') {
            continueSolid = archive.solid && extract.decoderUsed;
            extract.decoderUsed = 1;
        }
        // A large file decoded here: its CRC-32 and writes run beside the
        // decoder. (Stored data only moves: a second thread would cost more
        // than it saves.)
        constexpr uint32_t kPipedFrom = 1u << 20;
        output.dataChecksum = 0xFFFFFFFFu;
        if (fileHeader.packingMethod != '0' && fileHeader.originalSize >= kPipedFrom && run.writePipe)
            StartPipedFile(*run.writePipe, output);
        UnpackFileData(archive, output, run.workArea, continueSolid, run.progress ? &run.progress : nullptr);
        if (FinishPipedFile(output) == -1) AbortStreamFailure(data);
    }
    const bool whole = FileIsWhole(archive, output);
    if (whole) {
        ChatterText(run, " Ok");
        if (extract.record.verdict == Verdict::None) extract.record.verdict = Verdict::Ok;
        extract.filesWhole += extract.decision == FileDecision::Extract;
    } else if (FileLost(run)) {
        // Nothing is kept of a file the damage took: no garbage under its name.
        ConsolePrint(*run.platform, "\n %s : lost", DisplayField(ownName, 15).c_str());
        extract.record = {Verdict::Lost, {}};
        AbortTarget(output.target);
        run.exitCode = 3;
        extract.errorCount += 1;
        extract.filesLost += 1;
    } else {
        ConsolePrint(*run.platform, "\n %s : CRC failed", DisplayField(ownName, 15).c_str());
        extract.record = {Verdict::CrcFailed, {}};
        run.exitCode = 3;
        extract.errorCount += 1;
        extract.filesDamaged += extract.decision == FileDecision::Extract;
    }
    // A solid chain that missed bytes, or decoded a file wrongly, decodes
    // the files after it wrongly too, unless the damage spared its state.
    if (archive.solid && (archive.chainBroken || (!whole && fileHeader.packingMethod != '0')))
        extract.solidChainDamaged = true;
    archive.chainBroken = false;
    if (TargetOpen(output.target)) CommitOutputFile(run);
}

// The file is not processed: it counts as an error of the run.
void RefuseFile(Run& run, const char* reason) {
    const std::string shown = DisplayPath(run.archive.fileName);
    ConsolePrint(*run.platform, "\n %s: %s", shown.c_str(), reason);
    if (run.platform->reportProblem)
        run.platform->reportProblem(run.command->tests ? "test" : "extract", shown.c_str(), reason);
    run.extract.record = {Verdict::Refused, reason};
    run.extract.decision = FileDecision::Refuse;
    run.extract.errorCount += 1;
    run.exitCode = 1;
}

void ProcessFileSteps(Run& run) {
    const Platform& platform = *run.platform;
    const Command& command = *run.command;
    ArchiveReader& archive = run.archive;
    ExtractState& extract = run.extract;
    const FileEntryHeader& fileHeader = archive.fileHeader;
    const std::string& fileName = archive.fileName;
    // A file the masks do not take (or a continuation) is passed over; in a
    // solid archive it is still decoded, into nothing.
    // In the recovery mode a continuation met here is the rest of a file
    // whose beginning is lost with a volume: passed over, solid or not.
    if (run.settings.recover && (fileHeader.blockFlags & continuedFromPrevious)) {
        if (archive.solid) extract.solidChainDamaged = true;
        SeekArchive(archive, archive.nextBlockPos);
        return;
    }
    extract.unselected = !(IsTaken(fileName, run.args.masks, run.settings.excludes, 0) &&
                           !(fileHeader.blockFlags & continuedFromPrevious));
    if (extract.unselected && !archive.solid) {
        SeekArchive(archive, archive.nextBlockPos);
        return;
    }
    BuildTargetName(run);
    extract.decision = extract.unselected ? FileDecision::Skip : FileDecision::Extract;
    if (fileHeader.versionNeeded != 15) RefuseFile(run, "unknown method");
    if (fileHeader.blockFlags & encrypted) {
        if (archive.solid) {
            ConsolePrint(platform, "\n %s: cannot process encrypted file", DisplayPath(fileName).c_str());
            AbortRun(ArchiveRefused);
        }
        RefuseFile(run, "cannot process encrypted file");
    }
    if (IsDirectoryEntry(fileHeader)) {
        ProcessDirectoryEntry(run);
        SeekArchive(archive, archive.nextBlockPos);
        return;
    }
    std::optional<AheadResult> job;
    if (extract.decision == FileDecision::Extract && run.ahead) job = TakeJob(run);
    if (command.writesFiles && extract.decision == FileDecision::Extract) {
        if (run.settings.toStdout)
            MakeSinkTarget(run.output.target, [&platform](const uint8_t* bytes, std::size_t count) {
                return platform.writeOutput(bytes, count);
            });
        else
            OpenOutputFile(run, job);
    }
    // The solid chain needs every file decoded, wanted or not.
    if (extract.decision != FileDecision::Extract && archive.solid) extract.decision = FileDecision::Discard;
    if (!Processed(extract.decision)) {
        SeekArchive(archive, archive.nextBlockPos);
        return;
    }
    if (extract.decision == FileDecision::Discard) {
        ChatterField(run, "\n Skipping   ", fileName, 50);
        if (extract.record.verdict == Verdict::None) extract.record = {Verdict::Skipped, "not selected"};
    } else {
        extract.filesDone += 1;
        if (command.tests)
            ChatterField(run, "\n Testing    ", fileName, 50);
        else
            ChatterField(run, "\n Extracting ", extract.targetName, 50);
    }
    ProcessFileData(run, std::move(job));
}

// One file, then its record to the reporter. A file extracted to standard
// output leaves no target behind for the next.
void ProcessFile(Run& run) {
    run.extract.record = {};
    // The verdict is the file's as its first header named it: kept for the
    // reporter, when there is one.
    std::string name, storedName;
    FileEntryHeader header{};
    if (run.reporter) {
        name = run.archive.fileName;
        storedName = run.archive.storedName;
        header = run.archive.fileHeader;
    }
    run.output.plainCount = 0;
    if (run.progress) run.progress();
    ProcessFileSteps(run);
    if (run.output.target.kind == TargetKind::Sink) MakeSinkTarget(run.output.target);
    if (!run.reporter || run.extract.record.verdict == Verdict::None) return;
    const bool hasData = Processed(run.extract.decision) || run.extract.record.verdict == Verdict::CrcFailed;
    run.reporter->File({header, name, storedName}, run.command->writesFiles ? run.extract.targetName : std::string(),
                       run.extract.record, hasData ? run.output.plainCount : 0);
}

// Decoding workers: as asked, or one per available core up to 16 (each holds
// a work area of about half a megabyte).
int WorkerCount(int asked) {
    if (asked > 0) return asked;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores > 16 ? 16 : int(cores);
}

// The text of a move to the next volume depends on the command.
void AnnounceVolume(const Run& run, const ArchiveReader& archive) {
    if (run.reporter) run.reporter->Volume(archive.volumeName);
    if (run.settings.quiet) return;
    ConsolePrint(*run.platform, "\n");
    ConsolePrint(*run.platform, run.command->volumeText, DisplayPath(archive.volumeName).c_str());
}

}  // namespace

void CheckUpdate(Run& run, int directory, const std::string& leaf) {
    std::time_t modified = 0;
    bool known = RegularFileTime(directory, leaf, modified);
    // The date is the high word: the stamps compare as numbers.
    bool older = known && DosStamp(modified) < run.archive.fileHeader.dosDateTime;
    // A target whose time cannot be read is kept: nothing is replaced unasked.
    if (older) {
        Chatter(run, "\n Existing file was older");
        run.extract.decision = FileDecision::Extract;
    } else {
        Chatter(run, "\n Existing file was same or newer");
        run.extract.decision = FileDecision::Skip;
        run.extract.record = {Verdict::Skipped, "the target is the same age or newer"};
    }
}

void ConflictQuery(Run& run, int directory, const std::string& leaf) {
    const Platform& platform = *run.platform;
    ExtractState& extract = run.extract;
    const ConflictQuestion question{extract.targetName, DisplayPath(extract.targetName)};
    ConflictReply reply = platform.askConflict(question);
    switch (reply.answer) {
        case ConflictAnswer::Rename: {
            ConsolePrint(platform, "\n Renaming %s to ", question.shown.c_str());
            // The name left as shown is the file that is there: its shown form
            // may differ from its real name, which stays the target.
            if (reply.newName == question.shown || reply.newName == question.target) {
                ConsolePrint(platform, "%s", question.shown.c_str());
                break;
            }
            // A path as typed, of any length.
            std::string renamed = InternalSeparators(reply.newName);
            extract.targetName = renamed;
            extract.targetTyped = true;
            ConsolePrint(platform, "%s", DisplayPath(renamed).c_str());
            break;
        }
        case ConflictAnswer::Overwrite: break;
        case ConflictAnswer::Skip:
            extract.decision = FileDecision::Skip;
            extract.record = {Verdict::Skipped, "skipped at the question"};
            break;
        case ConflictAnswer::Update: CheckUpdate(run, directory, leaf); break;
        case ConflictAnswer::Cancel: AbortRun(Cancelled);
    }
}

void ExtractCommand(Run& run) {
    const Platform& platform = *run.platform;
    const Command& command = *run.command;
    ArchiveReader& archive = run.archive;
    const FileEntryHeader& fileHeader = archive.fileHeader;
    ExtractState& extract = run.extract;
    extract = ExtractState{};
    archive.volumeName = run.args.archiveName;
    archive.volumeOpened = [&run](const ArchiveReader& opened) { AnnounceVolume(run, opened); };
    // Damage the reader reports is an error of the run, never a success.
    archive.damageFound = [&run] {
        run.extract.errorCount += 1;
        run.exitCode = 3;
    };
    // A library run comes with its first volume open.
    if (!archive.archiveStream) archive.archiveStream = OpenArchiveFile(archive.volumeName);
    if (!archive.archiveStream) AbortRunWithReason(OpenError, errno, archive.volumeName);
    RequireArchiveStart(archive);
    BuildLookupTables(run.workArea);
    archive.continuesInNext = 0;
    // Files of an archive that is not solid share no decoder state: they are
    // decoded ahead on worker threads, and everything else stays in order here.
    DecodeAhead ahead;
    if (!archive.solid && WorkerCount(run.threads) > 1 &&
        ahead.Start(archive, WorkerCount(run.threads), run.args.masks, command.writesFiles)) {
        run.ahead = &ahead;
        // Files decoded ahead go to unnamed files on the destination's file
        // system: in the destination, or in the level of it that stands.
        HeldDirectory standing;
        // Data for standard output stays in memory: no unnamed files then.
        if (command.writesFiles && !run.settings.toStdout &&
            HoldStandingLevel(standing, HostPath(run.args.destinationPath)))
            ahead.OfferSpool(standing.descriptor);
        ReleaseDirectory(standing);
    }
    WritePipe writePipe;
    if (WorkerCount(run.threads) > 1) run.writePipe = &writePipe;
    // Where the run's thread makes the targets itself (a solid archive), the
    // empty files come from a thread beside it; that thread also closes what
    // is committed.
    UnnamedStock stock;
    if (WorkerCount(run.threads) > 1 && command.writesFiles && !run.settings.toStdout && stock.Start(!run.ahead))
        run.stock = &stock;
    struct Forget {
        Run& run;
        ~Forget() {
            run.ahead = nullptr;
            run.writePipe = nullptr;
            run.stock = nullptr;
            run.output.pipe = nullptr;
            run.progress = nullptr;
        }
    } forget{run};
    if (platform.showProgress)
        run.progress = [&run, name = std::string(), shown = std::string()]() mutable {
            const ArchiveReader& reader = run.archive;
            if (!reader.archiveStream) return;
            if (reader.fileName != name) {
                // Made again in the room the last name had.
                name = reader.fileName;
                shown.clear();
                AppendDisplayField(shown, name, 0);
            }
            const int64_t at = reader.archiveStream->Tell();
            run.platform->showProgress(reader.volumeName.c_str(), at < 0 ? 0 : uint64_t(at), shown.c_str());
        };
    // A stop the front end asks for is heard where the progress is told, and
    // while the run waits for a file decoded ahead (which tells how far that
    // file's data has been read).
    if (platform.stopRequested)
        run.progress = [&run, told = std::move(run.progress)] {
            if (told) told();
            StopIfAsked(*run.platform);
        };
    if (run.ahead && (platform.showProgress || platform.stopRequested))
        ahead.WhileWaiting([&run](int64_t position) {
            if (run.platform->showProgress)
                run.platform->showProgress(run.archive.volumeName.c_str(), uint64_t(position),
                                           DisplayPath(run.archive.fileName).c_str());
            StopIfAsked(*run.platform);
        });
    if (run.reporter) run.reporter->Volume(archive.volumeName);
    Chatter(run, command.volumeText, DisplayPath(run.args.archiveName).c_str());
    Chatter(run, "\n");
    if (command.tests) platform.setExitBehaviour(ExitBehaviour::Keep);
    for (;;) {
        if (run.ahead) {
            run.ahead->OfferSpool(extract.destination.descriptor);
            run.ahead->ScanAhead(archive);
        }
        int got = TakePendingHeader(archive) ? 1 : ReadNextFileHeader(archive);
        if (got == 0 && !archive.continuesInNext) break;
        if (got > 0 && (fileHeader.blockFlags & continuedFromPrevious) && archive.solid && !run.settings.recover) {
            ConsolePrint(platform, "\nSolid archive: first volume required");
            AbortRun(ArchiveRefused);
        }
        if (got == 0) {
            SwitchToNextVolume(archive, 0);
            // A next volume without a file header ends the archive there.
            if (fileHeader.blockType != kFileBlock) break;
        }
        archive.splitBroken = false;
        archive.partsLost = false;
        TakeContinuation(archive);
        SeekArchive(archive, FileDataStart(archive));
        ProcessFile(run);
        if (run.entryDone) run.entryDone(run);
    }
    // Work ahead lets go of the volume before its close is checked.
    if (run.ahead) run.ahead->Stop();
    CloseArchive(archive);
    if (extract.filesDone == 0) {
        ConsolePrint(platform, "\n No files");
        run.exitCode = 1;
    } else if (extract.errorCount == 0) {
        ConsolePrint(platform, "\n  All OK");
    } else {
        ConsolePrint(platform, "\n  Total errors: %ld", extract.errorCount);
    }
    if (run.settings.recover) {
        // Files whose header was not trusted count as damaged: not given back.
        extract.filesDamaged += archive.headersDistrusted;
        ConsolePrint(platform, "\n  Given back whole: %ld, damaged: %ld, lost: %ld; damaged bytes skipped: %lld",
                     extract.filesWhole, extract.filesDamaged, extract.filesLost, (long long)archive.bytesSkipped);
    }
}
