/*
 * Reads a menu template line by line and fills the caller's menu and background picture from it. A
 * small state machine fixes the order: the init lines, "HEADER:", the header's settings, then
 * "CELLS:" and the cells. Parse cuts the stream into lines, Line sends each to the handler of the
 * current state, and Finish checks the cell count at the end. Settings are stored as soon as they
 * are read, so a template that fails halfway leaves the earlier ones in the menu.
 */
#include "velmora/dvd/template_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "velmora/dvd/menu_picture.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;

constexpr size_t kLineMax = 1023;  // longer lines are read in pieces of this size
constexpr int kTemplateVersion = 1;

bool IsBlank(std::string_view line) {
    // The length includes the line end, so "\r\n" is blank, and so is a single letter with its
    // newline.
    if (line.size() <= 2) return true;
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\v' && c != '\r' && c != '\n') return false;
    return true;
}

// The value after `keyword` when the line starts with it; it ends at the
// first line end.
bool Keyword(std::string_view line, std::string_view keyword, std::string_view& value) {
    if (line.substr(0, keyword.size()) != keyword) return false;
    value = line.substr(keyword.size());
    // Spaces are not trimmed: "FONT: Arial" gives " Arial". The value points into the line, so it
    // has to be copied before the next line is read.
    value = value.substr(0, value.find_first_of("\r\n"));
    return true;
}

// atoi needs a terminated string, which a view does not promise; text without a number gives 0.
int Int(std::string_view value) { return std::atoi(std::string(value).c_str()); }

// "%d,%d,%d,%d": the fields that parse are set, as the format reads them.
void Rect(std::string_view value, MenuRect& r) {
    // "10,20,x" sets left and top and leaves right and bottom as they were.
    std::sscanf(std::string(value).c_str(), "%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom);
}

std::string Shown(std::string_view line) { return std::string(line.substr(0, line.find_first_of("\r\n"))); }

class TemplateParser {
public:
    TemplateParser(const fs::path& folder, size_t vobs, MenuDescription& menu, MenuPicture& picture,
                   const MessageSink& message)
        : folder_(folder), vobs_(vobs), menu_(menu), picture_(picture), message_(message) {}

    // false after an error message.
    bool Line(std::string_view line) {
        // Comments and blank lines are dropped before the state is looked at, so they may stand in
        // any block.
        if (line.empty() || line[0] == '#' || IsBlank(line)) return true;
        switch (state_) {
            case State::kInit:
                return Init(line);
            case State::kExpectHeader:
                if (line.substr(0, 7) == "HEADER:") {
                    state_ = State::kHeader;
                    return true;
                }
                return Fail(Formatted("ERROR: Malformed template file.\r\nFound '%s' but should have found 'HEADER:'\r\n",
                                   Shown(line).c_str()));
            case State::kHeader:
                return Header(line);
            case State::kCells:
                return Cell(line);
        }
        return true;
    }

    bool Finish() {
        // cell_ counts from 0: with NUMCELLS:3 the last cell is 2, so a file that stops after its
        // second "CELL:" has 1 and fails. Too many cells are caught earlier, in Cell.
        if (state_ != State::kCells || cell_ != cells_ - 1)
            return Fail(
                "ERROR: Malformed template file.\r\nThere are fewer cell definitions in the file than the specified count.\n");
        return true;
    }

private:
    enum class State { kInit, kExpectHeader, kHeader, kCells };

    bool Fail(const std::string& text) {
        message_(text);
        return false;
    }

    // A second VERSION: or NUMCELLS: line would leave the other one unread.
    bool Twice(std::string_view line) {
        return Fail(Formatted("ERROR: Malformed template file.\r\nFound '%s' twice in the init block.\r\n",
                              Shown(line).c_str()));
    }

    bool Init(std::string_view line) {
        std::string_view v;
        if (Keyword(line, "VERSION:", v)) {
            if (seenVersion_) return Twice(line);
            seenVersion_ = true;
            const int version = Int(v);
            if (version != kTemplateVersion)
                return Fail(Formatted("ERROR: Wrong version of template file.\r\nFound version %d, should be %d", version,
                                   kTemplateVersion));
        } else if (Keyword(line, "NUMCELLS:", v)) {
            // -1 stands for "not read yet"; a valid count is at least 1.
            if (cells_ >= 0) return Twice(line);
            const int cells = Int(v);
            if (cells < 1 || cells > kMaxMenuElements)
                return Fail(Formatted("ERROR: Too many cells specified: %d.\r\nMust be between 1 and 99.", cells));
            // Each loaded VOB needs a cell: with 5 VOBs, NUMCELLS:4 is refused.
            if (size_t(cells) < vobs_)
                return Fail(Formatted("ERROR: Too few cells specified: %d.\r\nThere are %zu vobs loaded for this menu.", cells,
                                   vobs_));
            // Stored only after the checks. With the loop below it keeps the rule Cell relies on:
            // menu_.elements has at least cells_ entries.
            cells_ = cells;
            // One element per cell; those there already keep their names and links.
            while (menu_.elements.size() < size_t(cells_)) {
                // The list only grows here: with 6 elements already there and NUMCELLS:4, all 6
                // stay.
                MenuElement e;
                e.name = DefaultElementName(int(menu_.elements.size()) + 1);
                menu_.elements.push_back(e);
            }
        } else {
            return Fail(Formatted("ERROR: Malformed template file.\r\nFound '%s' before locating all of the init block.\r\n",
                               Shown(line).c_str()));
        }
        // The two init lines may come in either order; the second of them moves the parser on.
        if (seenVersion_ && cells_ >= 0) state_ = State::kExpectHeader;
        return true;
    }

    bool Header(std::string_view line) {
        std::string_view v;
        if (Keyword(line, "BITMAP:", v)) {
            // A relative name is the template's neighbour, wherever the program runs.
            fs::path p{std::string(v)};
            if (p.is_relative()) p = folder_ / p;
            // Clear forgets the path too, so it has to precede SetPath. After a failed load there
            // is no picture instead of the previous one, background keeps its old value, and the
            // template is still read on.
            picture_.Clear();
            picture_.SetPath(p);
            if (picture_.Load(message_) != 0) message_(Formatted("Failed to read the Bitmap '%s'", p.c_str()));
            else menu_.background = p;
        } else if (Keyword(line, "DVDDIR:", v)) {
            menu_.dvdDir = std::string(v);
        } else if (Keyword(line, "TITLE:", v)) {
            menu_.title = std::string(v);
        } else if (Keyword(line, "FONT:", v)) {
            menu_.titleFont = std::string(v);
        } else if (Keyword(line, "SIZE:", v)) {
            // Kept as text; TitleSize() turns it into a number when the menu is drawn.
            menu_.titleSizeText = std::string(v);
        } else if (Keyword(line, "ALIGN:", v)) {
            menu_.titleAlign = Int(v);
        } else if (Keyword(line, "UNDERLINE:", v)) {
            // Just 1 underlines; 0, 2 or text without a number do not.
            menu_.underline = Int(v) == 1;
        } else if (Keyword(line, "RECT:", v)) {
            Rect(v, menu_.titleRect);
        } else if (Keyword(line, "CELLS:", v)) {
            state_ = State::kCells;
        } else {
            return Fail(Formatted("ERROR: Malformed template file.\r\nFound '%s' in the Header block.\r\n", Shown(line).c_str()));
        }
        return true;
    }

    bool Cell(std::string_view line) {
        std::string_view v;
        if (Keyword(line, "CELL:", v)) {
            // The first "CELL:" moves the index from -1 to 0. Stopping at cells_ keeps it inside
            // menu_.elements for the lines that follow.
            if (++cell_ >= cells_)
                return Fail(
                    "ERROR: Malformed template file.\r\nThere are more cells definitions in the file than the specified count.\n");
            return true;
        }
        // Cell lines before the first "CELL:" would belong to no cell.
        MenuElement* e = cell_ >= 0 ? &menu_.elements[size_t(cell_)] : nullptr;
        const bool known = Keyword(line, "RECT:", v) || Keyword(line, "FONT:", v) || Keyword(line, "SIZE:", v) ||
                           Keyword(line, "ALIGN:", v) || Keyword(line, "CHAPMODE:", v) || Keyword(line, "CHAPMINS:", v);
        // An unknown keyword and a known one ahead of the first "CELL:" end in the same message.
        if (!known || e == nullptr)
            return Fail(Formatted("ERROR: Malformed template file.\r\nFound '%s' in the Cell block.\r\n", Shown(line).c_str()));
        // The clamp makes the cast give a real ChapterMode: CHAPMODE:7 becomes 2, kUserPoints.
        // Size, alignment and minutes are stored as read; drawing clamps the size and looks only
        // at the alignment's sign.
        if (Keyword(line, "RECT:", v)) Rect(v, e->layout);
        else if (Keyword(line, "FONT:", v)) e->fontFace = std::string(v);
        else if (Keyword(line, "SIZE:", v)) e->fontSize = Int(v);
        else if (Keyword(line, "ALIGN:", v)) e->align = Int(v);
        else if (Keyword(line, "CHAPMODE:", v)) e->chapterMode = ChapterMode(std::clamp(Int(v), 0, 2));
        else if (Keyword(line, "CHAPMINS:", v)) e->chapterMinutes = Int(v);
        return true;
    }

    fs::path folder_;
    size_t vobs_;
    MenuDescription& menu_;
    MenuPicture& picture_;
    const MessageSink& message_;
    State state_ = State::kInit;
    bool seenVersion_ = false;
    int cells_ = -1;
    int cell_ = -1;
};

int Parse(std::istream& in, const fs::path& folder, size_t vobsLoaded, MenuDescription& menu, MenuPicture& picture,
          const MessageSink& message) {
    TemplateParser parser(folder, vobsLoaded, menu, picture, message);
    std::string line;
    // As a fixed line buffer reads them: through the line end, or 1023 characters.
    for (int c; (c = in.get()) != EOF;) {
        line += char(c);
        // A line of 2000 characters reaches the parser as a piece of 1023 and then the rest, which
        // is judged as a line of its own.
        if (c != '\n' && line.size() < kLineMax) continue;
        if (!parser.Line(line)) return -1;
        line.clear();
    }
    // The last line may lack its line end.
    if (!line.empty() && !parser.Line(line)) return -1;
    return parser.Finish() ? 0 : -1;
}

}  // namespace

int ParseTemplate(const std::string& text, const fs::path& folder, size_t vobsLoaded, MenuDescription& menu,
                  MenuPicture& picture, const MessageSink& message) {
    std::istringstream in(text);
    return Parse(in, folder, vobsLoaded, menu, picture, message);
}

int LoadTemplate(const fs::path& file, size_t vobsLoaded, MenuDescription& menu, MenuPicture& picture,
                 const MessageSink& message) {
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    // Opening a directory for reading can succeed, so it is tested for separately.
    if (!in || fs::is_directory(file, ec)) {
        message(Formatted("ERROR! Could not open template '%s'\n", file.c_str()));
        return -1;
    }
    // The template's own folder is the base for a relative "BITMAP:" name.
    return Parse(in, file.parent_path(), vobsLoaded, menu, picture, message);
}

}  // namespace velmora
