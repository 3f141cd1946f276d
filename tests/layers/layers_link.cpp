// Links with the input, output and common libraries alone (see CMakeLists.txt).
#include "velmora/output/split_writer.h"
#include "velmora/ty/ty_parser.h"

int main() {
    velmora::JobContext ctx{velmora::Settings{}};
    velmora::SplitWriter writer(ctx);
    velmora::TyParser parser(ctx);
    return parser.tivoType == velmora::RecorderFamily::kUnknown ? 0 : 1;
}
