/*
 * Builds the record of one upload: a digest of the whole body, and one hit for each line in the
 * same order. SplitHitLine decides whether a hit carries fields and a machine hash or just its raw
 * text. Unless raw MAC addresses are to be kept, they are cleared from the MAC field or masked in
 * the raw text.
 */
#include "collector/ingest/PrepareDocument.h"

#include <ctime>

#include "collector/ingest/HitLine.h"

namespace collector {

std::string MaskMacAddresses(std::string line) {
    // Tests each 17-character window, moving one character on after a miss and past the whole
    // address after a match.
    for (std::size_t i = 0; i + 17 <= line.size();) {
        if (IsMacText(std::string_view(line).substr(i, 17))) {
            line.replace(i, 17, "XX-XX-XX-XX-XX-XX");
            i += 17;
        } else {
            ++i;
        }
    }
    return line;
}

std::string LocalDay(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    ::localtime_r(&t, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

IncomingDocument PrepareDocument(std::string_view body, std::vector<std::string> lines, std::int64_t receivedAt,
                                 const std::string& receivedDay, const MachineKey& key, const PrepareOptions& options) {
    IncomingDocument document;
    document.digest = Sha256Hex(body);
    document.receivedAt = receivedAt;
    document.hits.reserve(lines.size());
    for (std::string& line : lines) {
        HitRecord hit;
        SplitLine split = SplitHitLine(line);
        if (split.split) {
            hit.split = true;
            hit.fields = std::move(split.fields);
            // The hash needs the MAC address, so it is taken before the field is cleared.
            hit.machine = key.Machine(hit.fields[kMac], hit.fields[kUuid]);
            if (!options.keepRawMac) hit.fields[kMac].clear();
            // "2024-03-05 23:10:00" counts on "2024-03-05", whatever the day of receipt.
            hit.day = IsHitTime(hit.fields[kCreateTime]) ? hit.fields[kCreateTime].substr(0, 10) : receivedDay;
        } else {
            hit.raw = options.keepRawMac ? std::move(line) : MaskMacAddresses(std::move(line));
            hit.day = receivedDay;
        }
        document.hits.push_back(std::move(hit));
    }
    return document;
}

}  // namespace collector
