/*
 * Writes the XML that dvdauthor reads, by joining strings. TitleSetXml describes one title with
 * its files and chapters, MenuXml the disc menu that jumps to the titles. Both escape file names
 * but do not check them, so callers must ask DvdauthorTakesPath first.
 */
#include "velmora/dvd/dvdauthor_xml.h"

#include <cstdio>

namespace velmora {

namespace {

const char* Format(TvSystem tv) { return tv == TvSystem::kPal ? "pal" : "ntsc"; }

std::string ClockSeconds(uint32_t s) {
    char buf[32];
    // Hours are not padded: 3725 seconds give "1:02:05".
    std::snprintf(buf, sizeof buf, "%u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

}  // namespace

std::string XmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Each input character is looked at once, so the ampersands of inserted entities are not
        // escaped again.
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

bool DvdauthorTakesPath(std::string_view path) {
    if (path.empty() || path.back() == '|') return false;
    // The cast matters where char is signed: bytes of UTF-8 names from 0x80 up would otherwise be
    // negative and be refused as control characters.
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

std::string TitleSetXml(const std::vector<TitleFile>& files, TvSystem tv) {
    std::string x = "<dvdauthor>\n  <titleset>\n    <titles>\n";
    x += std::string("      <video format=\"") + Format(tv) + "\"/>\n      <pgc>\n";
    for (const TitleFile& f : files) {
        std::string chapters;
        // Chapters 0 and 300 give "0:00:00,0:05:00".
        for (uint32_t s : f.chapters) chapters += (chapters.empty() ? "" : ",") + ClockSeconds(s);
        x += "        <vob file=\"" + XmlEscape(f.path) + "\" chapters=\"" + chapters + "\"/>\n";
    }
    x += "        <post>call vmgm menu;</post>\n      </pgc>\n    </titles>\n  </titleset>\n</dvdauthor>\n";
    return x;
}

std::string MenuXml(const std::string& menuFile, const std::vector<int>& titles, TvSystem tv) {
    std::string x = "<dvdauthor>\n  <vmgm>\n    <menus>\n";
    x += std::string("      <video format=\"") + Format(tv) + "\"/>\n      <pgc entry=\"title\">\n";
    x += "        <vob file=\"" + XmlEscape(menuFile) + "\" pause=\"inf\"/>\n";
    // Names count positions from b1, while the jump target is the number in titles.
    for (size_t i = 0; i < titles.size(); ++i)
        x += "        <button name=\"b" + std::to_string(i + 1) + "\">jump title " + std::to_string(titles[i]) +
             ";</button>\n";
    x += "      </pgc>\n    </menus>\n  </vmgm>\n</dvdauthor>\n";
    return x;
}

}  // namespace velmora
