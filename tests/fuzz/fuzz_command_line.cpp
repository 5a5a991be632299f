// The command-line parser on any text: it accepts exactly the texts of seven non-empty
// '|'-separated fields (up to the first zero byte) whose first is "-start" or "-install", and then holds those fields;
// anything else leaves the process-wide hit as it was.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "app/CommandLine.h"
#include "hit/TextUtil.h"

namespace {

// The fields as the parser must see them: the text ends at its first zero byte (a command line
// cannot hold one), every '|' separates, and empty fields vanish.
std::vector<std::string> Fields(const std::string& text) {
    std::vector<std::string> fields;
    std::string current;
    for (char c : text) {
        if (c == '\0') break;
        if (c == '|') {
            if (!current.empty()) fields.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) fields.push_back(current);
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The parser logs (logging stays off) and so creates the data folder: keep it in scratch.
    setenv("TALLYBOOK_COMMON_APPDATA", fuzzsupport::ScratchFolder().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring text = Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
    const std::vector<std::string> fields = Fields(WideToUtf8(text));
    g_CmdHit = HitStatis{};
    g_CmdHit.id = "untouched";
    const bool accepted = analyzeCmd(text);
    const bool expected = fields.size() == 7 && (fields[0] == "-start" || fields[0] == "-install");
    if (accepted != expected) std::abort();
    if (!accepted) {
        if (g_CmdHit.id != "untouched") std::abort();
        return 0;
    }
    const HitStatis& hit = g_CmdHit;
    if (hit.number != (fields[0] == "-start" ? "1" : "0") || hit.action_id != fields[1] || hit.channel != fields[2] ||
        hit.uuid != fields[3] || hit.version != fields[4] || hit.product_name != fields[5] ||
        hit.user_id != (fields[6] == "user_id" ? "" : fields[6]))
        std::abort();
    return 0;
}
