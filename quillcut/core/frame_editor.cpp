/*
 * Keeps a shown and a marked index into a field list that it only refers to, so the list must
 * outlive the editor. Moves are clamped, marking copies the shown index, and the play ranges
 * follow from the mark, where -1 means none. A picture is built by converting one field and then
 * doubling its rows over the other field's.
 */
#include "quillcut/core/frame_editor.h"

#include <algorithm>
#include <cstring>

#include "quillcut/core/picture_convert.h"

namespace velmora::quillcut {

FrameEditor::FrameEditor(FrameEditMode mode, const FieldList& list) : mode_(mode), list_(list) {}

std::string FrameEditor::Title() const {
    return std::string("Velmora Frame Editor") + (mode_ == FrameEditMode::kStart ? " -> Start Cut" : " -> End Cut");
}

std::string FrameEditor::FrameField() const {
    return " " + std::to_string(shown_) + "/" + std::to_string(std::max(last(), 0));
}

std::string FrameEditor::CutField() const { return " " + std::to_string(chosen_); }

// The max is for an empty list: last() is then -1, and clamp needs an upper bound not below the
// lower.
void FrameEditor::Show(int i) { shown_ = std::clamp(i, 0, std::max(last(), 0)); }

bool FrameEditor::SetCut() {
    // With five entries a start can be 1 to 4 and an end 0 to 3.
    const bool allowed = mode_ == FrameEditMode::kStart ? shown_ > 0 : shown_ < last();
    if (!allowed || list_.empty()) return false;
    chosen_ = shown_;
    return true;
}

std::pair<int, int> FrameEditor::PlayRange() const {
    // With six entries and 3 marked, this gives 0 to 2 and PlayCutRange gives 3 to 5; without a
    // mark it is the whole list.
    if (mode_ == FrameEditMode::kStart) return {0, chosen_ > 0 ? chosen_ - 1 : last()};
    return {chosen_ > 0 ? chosen_ + 1 : 0, last()};
}

std::pair<int, int> FrameEditor::PlayCutRange() const {
    if (mode_ == FrameEditMode::kStart) return {std::max(chosen_, 0), last()};
    return {0, std::max(chosen_, 0)};
}

int FrameEditor::width() const { return list_.empty() ? 0 : list_.front().frame->width; }
int FrameEditor::height() const { return list_.empty() ? 0 : list_.front().frame->height; }

void FrameEditor::FieldPicture(int i, std::vector<uint8_t>& bgr) const {
    if (list_.empty()) {
        bgr.clear();
        return;
    }
    const FieldEntry& e = list_[static_cast<size_t>(std::clamp(i, 0, last()))];
    const YuvPicture view = e.frame->View();
    const size_t row = static_cast<size_t>(view.width) * 3;
    bgr.assign(row * static_cast<size_t>(view.height), 0);
    ToRgb24(view, e.topField ? Fields::kTop : Fields::kBottom, bgr);
    // Rows are stored bottom-up: screen row r is buffer row height-1-r. Every
    // field line covers its neighbour (for a top field the one below it, for
    // a bottom field the one above); height / 2 pairs, whatever the height.
    for (int pair = 0; pair < view.height / 2; ++pair) {
        // With height 4 and a top field, pair 0 copies screen row 0 over row 1, which is buffer
        // row 3 over row 2.
        const int own = e.topField ? 2 * pair : 2 * pair + 1;
        const int other = e.topField ? 2 * pair + 1 : 2 * pair;
        std::memcpy(bgr.data() + static_cast<size_t>(view.height - 1 - other) * row,
                    bgr.data() + static_cast<size_t>(view.height - 1 - own) * row, row);
    }
}

}  // namespace velmora::quillcut
