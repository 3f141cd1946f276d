// The editor's side of the cut file: saving its lists and loading a file
// back into them. The line rules and the text are common/cut_file's.
#pragma once

#include <string>

#include "quillcut/core/cut_lists.h"

namespace velmora::quillcut {

// The cut file that belongs to a key file: its extension replaced by
// ".cut" (show.ty.key -> show.ty.cut).
std::string DefaultCutPath(const std::string& keyPath);

// Writes the lists in the order the window shows them. The file is
// replaced whole or not at all; false with `error`.
bool SaveCutFile(const std::string& path, const CutLists& lists, std::string& error);

// Replaces both lists with the file's cuts and chapter points. False (the
// lists as they were) when the file cannot be opened.
bool LoadCutList(const std::string& path, CutLists& lists);

// One cut line of a loaded file (not a comment, not a chapter).
CutRecord CutFromLine(const std::string& line);

}  // namespace velmora::quillcut
