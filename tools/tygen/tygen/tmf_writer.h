// The .tmf container: a tar archive whose first member is a description
// (XML) and whose following members are consecutive pieces of the ty stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tygen/manifest.h"

namespace velmora::tygen {

// One 512-byte ustar header with a correct checksum.
void MakeTarHeader(const std::string& name, uint64_t size, uint8_t out[512]);

// Writes `out` from the ty stream in `tyPath`, cut into `members` pieces on
// chunk boundaries, behind a first member holding `xml`. Fills the member table.
bool WriteTmf(const std::filesystem::path& tyPath, const std::filesystem::path& out, const std::string& xml,
              uint32_t members, bool overwrite, std::vector<ManifestTmfMember>& table, std::string* error);

}  // namespace velmora::tygen
