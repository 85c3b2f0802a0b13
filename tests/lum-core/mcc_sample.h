#pragma once
// Reads the CDPs out of a real MCC caption file for tests of the caption core,
// independently of the MCC reader: each data line is a timecode, a tab and one
// ANC packet in hexadecimal with the file's shorthand letters (the table in
// every MCC file's comment block).

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lum-base/bytes.h"

namespace orv::test {

struct SampleCdp {
    std::string timecode;
    lum::Bytes cdp;
};

/// The letters G to O stand for 1 to 9 padding triplets, P to Z for fixed runs.
inline std::optional<lum::Bytes> decode_mcc_payload(const std::string& text)
{
    lum::Bytes out;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c >= 'G' && c <= 'O') {
            for (int n = 0; n < c - 'F'; ++n)
                out.insert(out.end(), {0xFA, 0x00, 0x00});
            ++i;
            continue;
        }
        switch (c) {
        case 'P':
            out.insert(out.end(), {0xFB, 0x80, 0x80});
            ++i;
            continue;
        case 'Q':
            out.insert(out.end(), {0xFC, 0x80, 0x80});
            ++i;
            continue;
        case 'R':
            out.insert(out.end(), {0xFD, 0x80, 0x80});
            ++i;
            continue;
        case 'S':
            out.insert(out.end(), {0x96, 0x69});
            ++i;
            continue;
        case 'T':
            out.insert(out.end(), {0x61, 0x01});
            ++i;
            continue;
        case 'U':
            out.insert(out.end(), {0xE1, 0x00, 0x00, 0x00});
            ++i;
            continue;
        case 'Z':
            out.push_back(0x00);
            ++i;
            continue;
        default: break;
        }
        if (i + 1 >= text.size())
            return std::nullopt;
        const auto hi = lum::hex_digit(text[i]);
        const auto lo = lum::hex_digit(text[i + 1]);
        if (!hi || !lo)
            return std::nullopt;
        out.push_back(uint8_t(*hi << 4 | *lo));
        i += 2;
    }
    return out;
}

/// Every CDP of the file (ANC DID 0x61, SDID 0x01) in file order; the ANC
/// framing (DID, SDID, data count, checksum) is checked and stripped.
inline std::vector<SampleCdp> read_mcc_cdps(const std::filesystem::path& path)
{
    std::vector<SampleCdp> out;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] < '0' || line[0] > '9')
            continue;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const auto anc = decode_mcc_payload(line.substr(tab + 1));
        if (!anc || anc->size() < 4 || (*anc)[0] != 0x61 || (*anc)[1] != 0x01)
            continue;
        const size_t count = (*anc)[2];
        if (anc->size() != count + 4)
            continue;
        uint8_t sum = 0;
        for (size_t i = 0; i + 1 < anc->size(); ++i)
            sum = uint8_t(sum + (*anc)[i]);
        if (sum != anc->back())
            continue;
        out.push_back({line.substr(0, tab), lum::Bytes(anc->begin() + 3, anc->end() - 1)});
    }
    return out;
}

} // namespace orv::test
