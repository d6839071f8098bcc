#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The little of H.264's bitstream that cutting and joining streams needs: splitting access
// units into NAL units (length-prefixed as in MP4, or start-code delimited as in transport
// streams), the ids of parameter sets, and the MP4 decoder configuration record that carries
// them. Plain functions on bytes; nothing here decodes pictures.
namespace tvm::h264 {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

enum NalType : int { SLICE = 1, IDR = 5, SEI = 6, SPS = 7, PPS = 8, AUD = 9 };

inline int nal_type(ByteView nal)
{
    return nal.empty() ? 0 : nal[0] & 0x1f;
}

// NAL units of one access unit. `length_size` 1, 2 or 4 for length-prefixed data, 0 for
// start codes. Empty when the data does not parse.
std::vector<ByteView> split_nals(ByteView data, int length_size);

// Whether data (a decoder configuration or an access unit) uses start codes.
bool is_annex_b(ByteView data);

// NAL units written with four-byte big-endian lengths, as the MP4 files written here use.
Bytes length_prefixed(const std::vector<ByteView> &nals);

// seq_parameter_set_id of an SPS NAL unit; for a PPS its own id and the id of its SPS.
std::optional<int> sps_id(ByteView sps);
struct PpsIds
{
    int pps = 0;
    int sps = 0;
};
std::optional<PpsIds> pps_ids(ByteView pps);

// The parameter sets of a decoder configuration (an avcC record or start-code data) and the
// length size its access units use (0 for start codes).
struct ParameterSets
{
    std::vector<Bytes> sps;
    std::vector<Bytes> pps;
    int length_size = 0;
};
std::optional<ParameterSets> parse_config(ByteView config);

// An avcC record holding every given parameter set, with four-byte lengths. Profile,
// compatibility and level come from `header_sps` (its bytes 1 to 3).
Bytes avcc_record(const std::vector<Bytes> &sps, const std::vector<Bytes> &pps,
                  ByteView header_sps);

} // namespace tvm::h264
