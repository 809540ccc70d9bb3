// `zbtrace show -o json` two ways over the same file: every line through
// the general route (parse_record, then the record's object), and the
// whole lines a block at a time through the single-pass route. The two
// must write the same bytes, whatever the lines hold.
//
// The input: a byte of settings (the call-site switch: off, on or found by
// its shape; the time zone; which file of the stream the lines come from),
// a byte for the size of the reader's first reads (so that lines straddle
// them), then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_util.h"
#include "show_parts.h"

namespace {

// One rule of each kind: none, a fixed offset that is not whole hours, and
// two with a clock change (one each side of UTC), whose skipped and
// repeated hours stamps may name.
const char *const kZones[] = {"UTC0", "XYZ-5:30", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"};
const int kFrom[] = {zbshow::FROM_ARCHIVE, zbshow::FROM_LIVE, zbshow::from_generation(2)};

std::string run(const std::string &path, int suffix, int from, std::size_t block, bool blocks) {
    zbshow::opts o;
    o.out = zbshow::out_mode::json;
    zbshow::engine e(o, suffix, false);
    if (!blocks) e.one_line_at_a_time();
    else if (!e.takes_blocks()) zbf::fail("compact JSON of every line does not take blocks");
    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *out = open_memstream(&buf, &len);
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (out == nullptr || in == nullptr) zbf::fail("cannot open the files");
    e.write_to(out);
    {
        zbshow::line_reader rd(in, 0, block);
        zbshow::feed(rd, e, from, true, UINT64_MAX);
        e.flush();
    }
    std::fclose(in);
    std::fclose(out);
    std::string text(buf, len);
    std::free(buf);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    zbf::absolute_args(argc, argv);
    zbf::sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned set = data[0];
    const int suffix = static_cast<int>(set % 3);
    const char *zone = kZones[(set / 3) % 4];
    const int from = kFrom[(set / 12) % 3];
    const std::size_t block = 1 + data[1];
    if (zbshow::os_set_zone(zone) != 0) zbf::fail("zone refused", zone);
    const std::string path = zbf::sandbox() + "/t.txt";
    zbf::write_bytes(path, data + 2, size - 2);
    const std::string general = run(path, suffix, from, block, false);
    const std::string pass = run(path, suffix, from, block, true);
    if (general != pass) {
        std::size_t at = 0;
        while (at < general.size() && at < pass.size() && general[at] == pass[at]) ++at;
        std::size_t line = at;
        while (line > 0 && general[line - 1] != '\n') --line;
        const std::string detail = "general: " + general.substr(line, at - line + 80) +
                                   "\nsingle pass: " + pass.substr(line, at - line + 80);
        zbf::fail("the two routes differ", detail.c_str());
    }
    return 0;
}
