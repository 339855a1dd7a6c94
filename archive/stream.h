// SPDX-License-Identifier: MIT
// The volume chain and the packed data of the current file as one stream
// across volumes.
#pragma once

#include <cstdint>
#include <string>

#include "archive/archive.h"

void AdvanceVolumeName(std::string& name);
void SwitchToNextVolume(ArchiveReader& archive, int showContinuation);

// Packed bytes of the current file, moving on to the next volume when the
// file continues there. The count placed, or -1 when a read from the archive
// failed (`readFailed` set) or the owner's `mayLeaveVolume` said no.
int32_t ReadPacked(ArchiveReader& archive, uint8_t* buffer, uint32_t count);
