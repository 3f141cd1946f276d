// The frame editor's model: one field of a group's field list shown at a
// time, stepped through, played and marked; the marked entry becomes the
// cut's start or end field. The Qt window draws it and forwards its commands.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quillcut/core/field_list.h"

namespace velmora::quillcut {

enum class FrameEditMode { kStart = 1, kEnd = 2 };

class FrameEditor {
public:
    FrameEditor(FrameEditMode mode, const FieldList& list);

    FrameEditMode mode() const { return mode_; }
    int last() const { return static_cast<int>(list_.size()) - 1; }
    int shown() const { return shown_; }
    int chosen() const { return chosen_; }
    bool empty() const { return list_.empty(); }

    // "Velmora Frame Editor -> Start Cut" / "... -> End Cut".
    std::string Title() const;
    std::string FrameField() const;  // " %d/%d"
    std::string CutField() const;    // " %d"

    // Shows entry i, clamped to the list.
    void Show(int i);
    void Step(int n) { Show(shown_ + n); }
    // Marks the shown entry: in start mode only above 0, in end mode only
    // below the last (an edge on the key frame itself needs no editor).
    // False when nothing changed.
    bool SetCut();
    void Cancel() { chosen_ = -1; }
    // OK closes only with a marked entry.
    bool CanClose() const { return chosen_ != -1; }

    // The entries Play shows (those that stay in the output) and those Play
    // Cut shows (those cut), first and last inclusive.
    std::pair<int, int> PlayRange() const;
    std::pair<int, int> PlayCutRange() const;

    // The shown field as a 24-bit picture (blue-green-red, bottom row
    // first, width * 3 a row): the field's own rows, each copied over its
    // neighbour of the other field.
    void FieldPicture(int i, std::vector<uint8_t>& bgr) const;
    int width() const;
    int height() const;

private:
    FrameEditMode mode_;
    const FieldList& list_;
    int shown_ = 0;
    int chosen_ = -1;
};

}  // namespace velmora::quillcut
