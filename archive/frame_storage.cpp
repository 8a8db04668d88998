#include "frame_storage.h"

#include "engine.h"

#include <zlib.h>

#include <bit>
#include <cstring>

namespace tolvrin::archive {
namespace {

// The first byte of a packed line says how the rest is kept. Never change what a
// value means, nor the dictionary: archives out there were written with them.
constexpr char Plain = 0;
constexpr char Deflated = 1;

// Lines of both satellites as they are heard, with blanks between the groups.
constexpr std::string_view Dictionary =
    "BJ1SL 123456 100 123 045 100 100 325 170 025 250 150 123 3 21 001 0FF A5C 123 ABC 912 CAMSAT CAMSAT\n"
    "BJ1SK 123456 100 123 045 100 100 325 170 025 250 150 123 3 21 001 0FF A5C 123 ABC 912 CAMSAT CAMSAT";

const Bytef* DictionaryBytes() { return reinterpret_cast<const Bytef*>(Dictionary.data()); }

// One deflate stream per thread, reset for every line: setting up a stream costs
// far more than packing a line.
class Packer {
public:
    Packer()
    {
        if (deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) ok_ = false;
    }
    ~Packer() { deflateEnd(&stream_); }
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;

    bool Pack(std::string_view line, std::string& out)
    {
        if (!ok_ || deflateReset(&stream_) != Z_OK ||
            deflateSetDictionary(&stream_, DictionaryBytes(), static_cast<uInt>(Dictionary.size())) != Z_OK) {
            return false;
        }
        out.assign(1 + deflateBound(&stream_, static_cast<uLong>(line.size())), '\0');
        out[0] = Deflated;
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(line.data()));
        stream_.avail_in = static_cast<uInt>(line.size());
        stream_.next_out = reinterpret_cast<Bytef*>(out.data() + 1);
        stream_.avail_out = static_cast<uInt>(out.size() - 1);
        if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) return false;
        out.resize(out.size() - stream_.avail_out);
        return true;
    }

private:
    z_stream stream_{};
    bool ok_ = true;
};

class Unpacker {
public:
    Unpacker()
    {
        if (inflateInit2(&stream_, -15) != Z_OK) ok_ = false;
    }
    ~Unpacker() { inflateEnd(&stream_); }
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    bool Unpack(std::string_view packed, std::string& out)
    {
        if (!ok_ || inflateReset(&stream_) != Z_OK ||
            inflateSetDictionary(&stream_, DictionaryBytes(), static_cast<uInt>(Dictionary.size())) != Z_OK) {
            return false;
        }
        out.clear();
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        stream_.avail_in = static_cast<uInt>(packed.size());
        char buffer[512];
        for (;;) {
            stream_.next_out = reinterpret_cast<Bytef*>(buffer);
            stream_.avail_out = sizeof buffer;
            const int code = inflate(&stream_, Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - stream_.avail_out);
            if (code == Z_STREAM_END) return stream_.avail_in == 0;
            if (code != Z_OK) return false;
        }
    }

private:
    z_stream stream_{};
    bool ok_ = true;
};

// The fixed layout of values kept beside the line: 24 little-endian doubles,
// then the damage marks as a little-endian 32-bit number.
constexpr std::size_t ValuesSize = ChannelCount * 8 + 4;

void PutLittleEndian(std::uint64_t bits, int bytes, char* to)
{
    for (int i = 0; i < bytes; ++i) to[i] = static_cast<char>((bits >> (8 * i)) & 0xff);
}

std::uint64_t GetLittleEndian(const char* from, int bytes)
{
    std::uint64_t bits = 0;
    for (int i = 0; i < bytes; ++i) bits |= std::uint64_t{static_cast<unsigned char>(from[i])} << (8 * i);
    return bits;
}

}  // namespace

std::string PackLine(std::string_view line)
{
    thread_local Packer packer;
    std::string packed;
    if (packer.Pack(line, packed) && packed.size() < line.size() + 1) return packed;
    packed.assign(1, Plain);
    packed += line;
    return packed;
}

std::string UnpackLine(std::string_view packed)
{
    if (!packed.empty() && packed[0] == Plain) return std::string(packed.substr(1));
    thread_local Unpacker unpacker;
    std::string line;
    if (packed.empty() || packed[0] != Deflated || !unpacker.Unpack(packed.substr(1), line)) {
        throw EngineError(Fault::Corrupt, "a stored frame line cannot be read back");
    }
    return line;
}

std::optional<std::string> PackValues(const TelemetryRecord& record, std::string_view normalised)
{
    TelemetryRecord decoded;
    DecodeFrame(normalised, decoded);
    bool same = decoded.Garbled == record.Garbled;
    for (int i = 0; same && i < ChannelCount; ++i) {
        same = std::bit_cast<std::uint64_t>(decoded.Values[i]) == std::bit_cast<std::uint64_t>(record.Values[i]);
    }
    if (same) return std::nullopt;
    std::string values(ValuesSize, '\0');
    for (int i = 0; i < ChannelCount; ++i) {
        PutLittleEndian(std::bit_cast<std::uint64_t>(record.Values[i]), 8, values.data() + 8 * i);
    }
    PutLittleEndian(record.Garbled.to_ulong(), 4, values.data() + 8 * ChannelCount);
    return values;
}

void UnpackRecord(std::string_view packedLine, const std::optional<std::string_view>& values, TelemetryRecord& record)
{
    record.RawLine = UnpackLine(packedLine);
    if (!values) {
        DecodeFrame(NormaliseLine(record.RawLine), record);
        return;
    }
    if (values->size() != ValuesSize) throw EngineError(Fault::Corrupt, "a stored frame's values cannot be read back");
    for (int i = 0; i < ChannelCount; ++i) {
        record.Values[i] = std::bit_cast<double>(GetLittleEndian(values->data() + 8 * i, 8));
    }
    record.Garbled = std::bitset<ChannelCount>(GetLittleEndian(values->data() + 8 * ChannelCount, 4));
}

void RecordFromRow(const ResultRow& row, int lineColumn, TelemetryRecord& record)
{
    const std::string line = row.BlobValue(lineColumn);
    if (row.IsNull(lineColumn + 1)) {
        UnpackRecord(line, std::nullopt, record);
    } else {
        const std::string values = row.BlobValue(lineColumn + 1);
        UnpackRecord(line, std::string_view(values), record);
    }
}

std::int64_t LineHash(std::string_view normalised)
{
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : normalised) {
        hash ^= c;
        hash *= 16777619u;
    }
    return static_cast<std::int32_t>(hash);
}

}  // namespace tolvrin::archive
