/*
 * Splits H.264 data into NAL units, reads the ids in parameter sets, and converts between decoder
 * configurations and lists of parameter sets. split_nals returns views into the caller's bytes,
 * which must outlive the result, while parse_config copies the sets it finds. The length_size from
 * parse_config tells split_nals how to read the access units. For output, length_prefixed and
 * avcc_record both use four-byte lengths and so belong together.
 */
#include "h264_nal.h"

namespace tvm::h264 {

namespace {

// Exp-Golomb reader over a NAL unit's payload with emulation prevention bytes removed.
class BitReader
{
public:
    explicit BitReader(ByteView nal)
    {
        // Only the first bytes matter for the ids read here.
        int zeros = 0;
        // Index 0 is the NAL header. A 3 after two zero bytes was inserted by the encoder and is
        // dropped, so 00 00 03 01 reads as 00 00 01; left in, it would shift the bits behind it.
        for (std::size_t i = 1; i < nal.size() && rbsp_.size() < 32; ++i) {
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            rbsp_.push_back(nal[i]);
        }
    }

    std::optional<unsigned> bits(int count)
    {
        unsigned value = 0;
        for (int i = 0; i < count; ++i) {
            if (pos_ >= rbsp_.size() * 8)
                return std::nullopt;
            value = (value << 1) | ((rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
            ++pos_;
        }
        return value;
    }

    // Reads an unsigned Exp-Golomb number: n zero bits, a one, then n more bits, giving 2^n - 1
    // plus the value of those bits. 00101 has n = 2 and a rest of 01, so 4 - 1 + 1 = 4. More than
    // 31 zeros are refused, as the shift would not fit 32 bits.
    std::optional<unsigned> ue()
    {
        int leading = 0;
        for (;;) {
            const auto bit = bits(1);
            if (!bit)
                return std::nullopt;
            if (*bit)
                break;
            if (++leading > 31)
                return std::nullopt;
        }
        const auto rest = bits(leading);
        if (!rest)
            return std::nullopt;
        return (1u << leading) - 1 + *rest;
    }

private:
    Bytes rbsp_;
    std::size_t pos_ = 0;
};

// Big-endian: 300 becomes 01 2c. The record's size fields have two bytes, so larger values than
// 65535 do not fit.
void put16(Bytes &out, std::size_t value)
{
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

} // namespace

bool is_annex_b(ByteView data)
{
    return (data.size() >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1)
        || (data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

std::vector<ByteView> split_nals(ByteView data, int length_size)
{
    std::vector<ByteView> nals;
    if (length_size > 0) {
        std::size_t pos = 0;
        while (pos < data.size()) {
            if (data.size() - pos < std::size_t(length_size))
                return {};
            std::size_t size = 0;
            for (int i = 0; i < length_size; ++i)
                size = (size << 8) | data[pos + i];
            pos += length_size;
            // Compared by subtraction, so a huge size cannot overflow a sum. One bad length drops
            // the whole result, because the borders of later units are then unknown.
            if (size > data.size() - pos)
                return {};
            if (size > 0)
                nals.push_back(data.subspan(pos, size));
            pos += size;
        }
        return nals;
    }
    // Start codes: 00 00 01, possibly preceded by further zero bytes.
    std::size_t i = 0;
    std::optional<std::size_t> begin;
    while (i + 2 < data.size()) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (begin) {
                std::size_t end = i;
                // A NAL unit does not end in a zero byte, so zeros here belong to the next start
                // code: 00 00 00 01 is matched from its second byte.
                while (end > *begin && data[end - 1] == 0)
                    --end;
                if (end > *begin)
                    nals.push_back(data.subspan(*begin, end - *begin));
            }
            i += 3;
            begin = i;
            continue;
        }
        ++i;
    }
    if (!begin)
        return {};
    if (data.size() > *begin)
        nals.push_back(data.subspan(*begin));
    return nals;
}

Bytes length_prefixed(const std::vector<ByteView> &nals)
{
    Bytes out;
    for (ByteView nal : nals) {
        const std::size_t size = nal.size();
        out.push_back(std::uint8_t(size >> 24));
        out.push_back(std::uint8_t(size >> 16));
        out.push_back(std::uint8_t(size >> 8));
        out.push_back(std::uint8_t(size));
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

std::optional<int> sps_id(ByteView sps)
{
    if (nal_type(sps) != SPS)
        return std::nullopt;
    BitReader reader(sps);
    if (!reader.bits(24)) // profile_idc, constraint flags, level_idc
        return std::nullopt;
    const auto id = reader.ue();
    if (!id || *id > 31)
        return std::nullopt;
    return int(*id);
}

std::optional<PpsIds> pps_ids(ByteView pps)
{
    if (nal_type(pps) != PPS)
        return std::nullopt;
    BitReader reader(pps);
    // A PPS stores its own id first, so the order of these two reads matters.
    const auto pps_id = reader.ue();
    const auto sps = reader.ue();
    if (!pps_id || !sps || *pps_id > 255 || *sps > 31)
        return std::nullopt;
    return PpsIds {int(*pps_id), int(*sps)};
}

std::optional<ParameterSets> parse_config(ByteView config)
{
    ParameterSets sets;
    auto take = [&sets](ByteView nal) {
        if (nal_type(nal) == SPS)
            sets.sps.emplace_back(nal.begin(), nal.end());
        else if (nal_type(nal) == PPS)
            sets.pps.emplace_back(nal.begin(), nal.end());
    };
    if (is_annex_b(config)) {
        for (ByteView nal : split_nals(config, 0))
            take(nal);
        sets.length_size = 0;
        return sets;
    }
    // An avcC record starts with version 1, and seven bytes are the least that hold its five fixed
    // bytes and both counts.
    if (config.size() < 7 || config[0] != 1)
        return std::nullopt;
    // The low two bits hold the length size minus one: 0xff gives 3 + 1 = 4.
    sets.length_size = (config[4] & 3) + 1;
    std::size_t pos = 5;
    auto read_list = [&](int count) {
        for (int i = 0; i < count; ++i) {
            if (pos + 2 > config.size())
                return false;
            const std::size_t size = (std::size_t(config[pos]) << 8) | config[pos + 1];
            pos += 2;
            if (pos + size > config.size())
                return false;
            take(config.subspan(pos, size));
            pos += size;
        }
        return true;
    };
    // pos++ is complete before read_list runs, so each list starts behind its count byte. The
    // middle test guards the read of the PPS count.
    if (!read_list(config[pos++] & 0x1f) || pos >= config.size() || !read_list(config[pos++]))
        return std::nullopt;
    return sets;
}

Bytes avcc_record(const std::vector<Bytes> &sps, const std::vector<Bytes> &pps, ByteView header_sps)
{
    // header_sps needs at least four bytes. 0xff states four-byte lengths. The SPS count shares
    // its byte with three set bits, so two sets give 0xe2 and more than 31 do not fit.
    Bytes out {
        1, header_sps[1], header_sps[2], header_sps[3], 0xff, std::uint8_t(0xe0 | sps.size())};
    for (const Bytes &nal : sps) {
        put16(out, nal.size());
        out.insert(out.end(), nal.begin(), nal.end());
    }
    out.push_back(std::uint8_t(pps.size()));
    for (const Bytes &nal : pps) {
        put16(out, nal.size());
        out.insert(out.end(), nal.begin(), nal.end());
    }
    const int profile = header_sps[1];
    // For these profiles the record goes on with chroma format, luma depth, chroma depth and the
    // number of SPS extensions.
    if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
        // 8-bit 4:2:0, the only layout this is used for; no SPS extensions.
        out.insert(out.end(), {0xfd, 0xf8, 0xf8, 0x00});
    }
    return out;
}

} // namespace tvm::h264
