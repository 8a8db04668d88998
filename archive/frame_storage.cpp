#include "archive/frame_storage.h"

#include "archive/engine.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace tolvrin::archive {
namespace {

// The first byte of a packed line says how the rest is kept. Never change what a
// value means, nor the dictionary or the templates: archives out there were
// written with them.
constexpr char Plain = 0;
constexpr char Deflated = 1;
constexpr char Templated = 2;  // + the template's index

// Lines as they are heard, with the blanks between the groups and without. A line
// that keeps a template's layout is kept as what differs from it, in half bytes:
// 0-9 a digit, A a blank, B a run of 1 to 16 characters as in the template (the
// count less one in the next half byte), C any byte (in the next two), D for T and
// E for N (cut numbers), F to fill the last byte.
constexpr std::array<std::string_view, 2> Templates{
    "BJ1SK 123456 100 123 045 100 100 325 170 025 250 150 123 3 21 001 0FF A5C 123 ABC 912 CAMSAT CAMSAT",
    "BJ1SK1234561001230451001003251700252501501233210010FFA5C123ABC912CAMSATCAMSAT",
};
// Above this a line is tried with deflate as well.
constexpr std::size_t TemplateEnough = 32;

// Lines of both satellites as they are heard, with blanks between the groups.
constexpr std::string_view Dictionary =
    "BJ1SL 123456 100 123 045 100 100 325 170 025 250 150 123 3 21 001 0FF A5C 123 ABC 912 CAMSAT CAMSAT\n"
    "BJ1SK 123456 100 123 045 100 100 325 170 025 250 150 123 3 21 001 0FF A5C 123 ABC 912 CAMSAT CAMSAT";

const Bytef* DictionaryBytes() { return reinterpret_cast<const Bytef*>(Dictionary.data()); }

class HalfBytes {
public:
    explicit HalfBytes(std::string& out) : out_(out) {}
    void Put(unsigned nibble)
    {
        if (high_) {
            out_.push_back(static_cast<char>(nibble << 4));
        } else {
            out_.back() = static_cast<char>(static_cast<unsigned char>(out_.back()) | nibble);
        }
        high_ = !high_;
    }
    void Finish()
    {
        if (!high_) Put(0xF);
    }

private:
    std::string& out_;
    bool high_ = true;
};

void PutRun(HalfBytes& out, std::size_t& run)
{
    while (run > 0) {
        const std::size_t n = std::min<std::size_t>(run, 16);
        out.Put(0xB);
        out.Put(static_cast<unsigned>(n - 1));
        run -= n;
    }
}

std::string TemplateDifference(std::string_view line, std::size_t which)
{
    const std::string_view model = Templates[which];
    std::string out(1, static_cast<char>(Templated + which));
    out.reserve(40);
    HalfBytes half(out);
    std::size_t run = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (i < model.size() && c == model[i]) {
            ++run;
            continue;
        }
        PutRun(half, run);
        if (c >= '0' && c <= '9') {
            half.Put(static_cast<unsigned>(c - '0'));
        } else if (c == ' ') {
            half.Put(0xA);
        } else if (c == 'T') {
            half.Put(0xD);
        } else if (c == 'N') {
            half.Put(0xE);
        } else {
            half.Put(0xC);
            half.Put(static_cast<unsigned char>(c) >> 4);
            half.Put(static_cast<unsigned char>(c) & 15);
        }
    }
    PutRun(half, run);
    half.Finish();
    return out;
}

bool FromTemplate(std::string_view packed, std::size_t which, std::string& line)
{
    const std::string_view model = Templates[which];
    line.clear();
    const std::size_t halves = packed.size() * 2;
    const auto at = [&](std::size_t h) {
        const auto byte = static_cast<unsigned char>(packed[h / 2]);
        return h % 2 == 0 ? byte >> 4 : byte & 15u;
    };
    for (std::size_t h = 0; h < halves;) {
        const unsigned nibble = at(h++);
        if (nibble <= 9) {
            line.push_back(static_cast<char>('0' + nibble));
        } else if (nibble == 0xA) {
            line.push_back(' ');
        } else if (nibble == 0xB) {
            if (h >= halves) return false;
            const std::size_t n = at(h++) + 1;
            if (line.size() + n > model.size()) return false;
            line.append(model.substr(line.size(), n));
        } else if (nibble == 0xC) {
            if (h + 2 > halves) return false;
            const unsigned high = at(h++);
            line.push_back(static_cast<char>((high << 4) | at(h++)));
        } else if (nibble == 0xD) {
            line.push_back('T');
        } else if (nibble == 0xE) {
            line.push_back('N');
        } else if (h != halves) {  // F fills the last byte only
            return false;
        }
    }
    return true;
}

// One deflate stream per thread, reset for every line: setting up a stream costs
// far more than packing a line.
class Packer {
public:
    Packer()
    {
        // A line and the dictionary fit a window of 512 bytes, and a small hash
        // table is what a reset clears for every line.
        if (deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, -9, 1, Z_FIXED) != Z_OK) ok_ = false;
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
    // The shortest of: the templates (the second only when the first does not fit
    // well), deflate (only when neither does, as it costs far more), the line as it is.
    std::string best = TemplateDifference(line, 0);
    if (best.size() > TemplateEnough) {
        if (std::string packed = TemplateDifference(line, 1); packed.size() < best.size()) best = std::move(packed);
    }
    if (best.size() > TemplateEnough) {
        thread_local Packer packer;
        std::string packed;
        if (packer.Pack(line, packed) && packed.size() < best.size()) best = std::move(packed);
    }
    if (best.size() > line.size() + 1) {
        best.assign(1, Plain);
        best += line;
    }
    return best;
}

std::string UnpackLine(std::string_view packed)
{
    if (!packed.empty() && packed[0] == Plain) return std::string(packed.substr(1));
    std::string line;
    if (!packed.empty() && packed[0] >= Templated &&
        static_cast<std::size_t>(packed[0] - Templated) < Templates.size()) {
        if (FromTemplate(packed.substr(1), static_cast<std::size_t>(packed[0] - Templated), line)) return line;
        throw EngineError(Fault::Corrupt, "a stored frame line cannot be read back");
    }
    thread_local Unpacker unpacker;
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

void PackedRecordFromRow(const ResultRow& row, int lineColumn, TelemetryRecord& record)
{
    const std::string line = row.BlobValue(lineColumn);
    if (row.IsNull(lineColumn + 1)) {
        UnpackRecord(line, std::nullopt, record);
    } else {
        const std::string values = row.BlobValue(lineColumn + 1);
        UnpackRecord(line, std::string_view(values), record);
    }
}

std::string RecordColumns(std::string_view prefix)
{
    std::string columns = std::string(prefix) + "line";
    for (int i = 0; i < ChannelCount; ++i) columns += ", " + std::string(prefix) + "ch" + std::to_string(i);
    return columns + ", " + std::string(prefix) + "garbled";
}

std::string TotalsColumns(std::string_view count)
{
    std::string columns;
    for (int i = 0; i < ChannelCount; ++i) {
        const std::string n = std::to_string(i);
        columns += ", " + std::string(count) + n + ", lo" + n + ", hi" + n + ", sum" + n;
    }
    return columns;
}

void RecordFromRow(const ResultRow& row, int firstColumn, TelemetryRecord& record)
{
    int c = firstColumn;
    record.RawLine = row.IsNull(c) ? std::string() : std::string(row.Text(c));
    ++c;
    for (int i = 0; i < ChannelCount; ++i, ++c) record.Values[i] = row.IsNull(c) ? 0.0 : row.Real(c);
    record.Garbled = std::bitset<ChannelCount>(static_cast<unsigned long long>(row.Integer(c)));
}

void RecordParameters(const TelemetryRecord& record, std::span<Parameter, RecordColumnCount> parameters)
{
    parameters[0] = std::string_view(record.RawLine);
    for (int i = 0; i < ChannelCount; ++i) parameters[1 + i] = record.Values[i];
    parameters[1 + ChannelCount] = static_cast<std::int64_t>(record.Garbled.to_ulong());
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

bool LineIsWhole(std::string_view line, std::int64_t key, std::string& normalised, std::string& capitals)
{
    if (line.empty()) return false;
    NormaliseLine(line, normalised, capitals);
    return LineHash(normalised) == key;
}

}  // namespace tolvrin::archive
