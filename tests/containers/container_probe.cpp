/*
 * Runs ffprobe and mkvmerge on a finished file and turns what they print into values a test can
 * compare. A tool that does not start is no exception here: its error ends up in the returned
 * text.
 */
#include "container_probe.h"

#include <cstdlib>
#include <sstream>

#include "common/run_process.h"

namespace velmora::containertest {

Chapters ProbeChapters(const std::filesystem::path& file) {
    Chapters c;
    const ProcessResult r = RunProcess({"ffprobe", "-v", "error", "-show_entries",
                                        "chapter=start_time,end_time:format_tags=title", "-of", "default=nw=1",
                                        file.string()});
    c.raw = r.started ? r.out + r.err : r.error;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // Split at the first '=' only, so a title such as A=B stays whole.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "start_time") c.starts.push_back(std::atof(value.c_str()));
        if (key == "end_time") c.ends.push_back(std::atof(value.c_str()));
        if (key == "TAG:title" && c.title.empty()) c.title = value;
    }
    return c;
}

std::string MkvmergeComplaint(const std::filesystem::path& file) {
    const ProcessResult r = RunProcess({"mkvmerge", "-J", file.string()});
    // Must not be empty, since an empty string means the file was accepted.
    if (!r.started) return "mkvmerge: " + r.error;
    const bool recognized = r.out.find("\"recognized\": true") != std::string::npos;
    const bool supported = r.out.find("\"supported\": true") != std::string::npos;
    // Plain text search: it relies on mkvmerge printing empty lists exactly as [].
    const bool quiet = r.out.find("\"warnings\": []") != std::string::npos &&
                       r.out.find("\"errors\": []") != std::string::npos;
    if (r.status == 0 && recognized && supported && quiet) return "";
    return "mkvmerge " + r.Outcome() + ": " + r.out + r.err;
}

}  // namespace velmora::containertest
