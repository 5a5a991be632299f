// How the operator tool shows stored hits: a text table or a JSON array of objects, written as
// the hits are read, so that memory does not grow with the store. The writers never throw for
// the hits' texts; a failed write is left in the stream's state for the caller to find.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hit/HitColumns.h"

namespace Json {
class StreamWriter;
}

// A header line with the eleven column names, then one line per hit, separated by two blanks.
// Columns are padded to the widest value (counted in UTF-8 characters) among the header and the
// first kAlignedHits hits; a longer value further down pushes the rest of its line right and is
// never cut. Bytes below 0x20 and 0x7F are shown as '?' so that every hit stays on one line.
class HitTableWriter {
public:
    static constexpr std::size_t kAlignedHits = 1000;

    explicit HitTableWriter(std::ostream& out);
    void Add(const HitStatis& hit);
    // Writes what is still held (at least the header); call once, after the last hit.
    void Finish();

private:
    using Row = std::array<std::string, kHitColumns.size()>;
    void WriteRow(const Row& row);
    void WriteHeld();

    std::ostream& out_;
    std::vector<Row> held_;  // the header and the first hits, until the widths are known
    std::array<std::size_t, 11> widths_{};
    bool aligned_ = false;
};

// A JSON array with one object per hit, in the order given, whose members are named after the
// columns (in alphabetical order) and hold the exact texts (UTF-8 written as it is); indented,
// ending in a line feed ("[]" and a line feed when there is no hit).
class HitJsonWriter {
public:
    explicit HitJsonWriter(std::ostream& out);
    ~HitJsonWriter();
    void Add(const HitStatis& hit);
    // Closes the array; call once, after the last hit.
    void Finish();

private:
    std::ostream& out_;
    std::unique_ptr<Json::StreamWriter> writer_;
    bool first_ = true;
};
