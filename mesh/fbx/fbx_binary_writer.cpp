/*
 * Serialises a tree of Node records into the bytes of a binary FBX file held in memory. The
 * Property factories tag each value with its one-letter type code and store it in the member that
 * code uses. The Encoder then walks the tree depth first, appending to one output vector. Each
 * record is written with zero placeholders for its end offset and property-list length, which are
 * patched once its properties and children are in place, so offsets are absolute positions in the
 * vector. EncodeBinary fixes the call order: Header, every top-level Record, a closing null
 * record, then Footer.
 */
#include "mesh/fbx/fbx_binary_writer.h"

#include <zlib.h>

#include <cstring>
#include <limits>

namespace fbx {

const uint8_t kHeaderMagic[23] = {'K', 'a', 'y', 'd', 'a', 'r', 'a', ' ', 'F',  'B',  'X', ' ',
                                  'B', 'i', 'n', 'a', 'r', 'y', ' ', ' ', 0x00, 0x1A, 0x00};
const uint8_t kFileId[16] = {0x28, 0xb3, 0x2a, 0xeb, 0xb6, 0x24, 0xcc, 0xc2,
                             0xbf, 0xc8, 0xb0, 0x2a, 0xa9, 0x2b, 0xfc, 0xf1};
const char kCreationTime[] = "1970-01-01 10:00:00:000";
const uint8_t kFooterId[16] = {0xfa, 0xbc, 0xab, 0x09, 0xd0, 0xc8, 0xd4, 0x66,
                               0xb1, 0x76, 0xfb, 0x83, 0x1c, 0xf7, 0x26, 0x7e};
const uint8_t kFooterMagic[16] = {0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e,
                                  0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};

// Narrow scalars are widened into the shared integer or real member; Write casts them back to the
// width named by the type code, so an Int16 or a Float round-trips unchanged.
Property Property::Int16(int16_t value)
{
    Property p;
    p.type = 'Y';
    p.integer = value;
    return p;
}
// Stored as 1 or 0; Write emits a single byte for code C.
Property Property::Bool(bool value)
{
    Property p;
    p.type = 'C';
    p.integer = value ? 1 : 0;
    return p;
}
Property Property::Int32(int32_t value)
{
    Property p;
    p.type = 'I';
    p.integer = value;
    return p;
}
Property Property::Float(float value)
{
    Property p;
    p.type = 'F';
    p.real = value;
    return p;
}
Property Property::Double(double value)
{
    Property p;
    p.type = 'D';
    p.real = value;
    return p;
}
Property Property::Int64(int64_t value)
{
    Property p;
    p.type = 'L';
    p.integer = value;
    return p;
}
Property Property::String(std::string value)
{
    Property p;
    p.type = 'S';
    p.bytes = std::move(value);
    return p;
}
Property Property::Raw(std::string value)
{
    Property p;
    p.type = 'R';
    p.bytes = std::move(value);
    return p;
}
Property Property::Int32Array(std::vector<int32_t> values)
{
    Property p;
    p.type = 'i';
    p.ints = std::move(values);
    return p;
}
Property Property::Int64Array(std::vector<int64_t> values)
{
    Property p;
    p.type = 'l';
    p.longs = std::move(values);
    return p;
}
Property Property::DoubleArray(std::vector<double> values)
{
    Property p;
    p.type = 'd';
    p.doubles = std::move(values);
    return p;
}
Property Property::FloatArray(std::vector<float> values)
{
    Property p;
    p.type = 'f';
    p.floats = std::move(values);
    return p;
}
Property Property::BoolArray(std::vector<uint8_t> values)
{
    Property p;
    p.type = 'b';
    p.bools = std::move(values);
    return p;
}

Node& Node::AddChild(std::string childName)
{
    children.emplace_back(std::move(childName));
    return children.back();
}

// Linear scan; when names repeat, the earliest-added child wins.
const Node* Node::Find(const std::string& childName) const
{
    for (const Node& child : children)
        if (child.name == childName)
            return &child;
    return nullptr;
}

namespace {

// Size of an all-zero record header: three uint32 fields plus the one-byte name length (4 + 4 + 4
// + 1).
constexpr size_t kNullRecordSize = 13;
// Every offset and length field is 32 bits, so no value past this bound can be stored.
constexpr uint64_t kMaxOffset = std::numeric_limits<uint32_t>::max();

class Encoder {
public:
    Encoder(const EncodeOptions& options, std::vector<uint8_t>& out, std::string& error)
        : options_(options), out_(out), error_(error)
    {}

    // Always succeeds; the bool only matches the other steps.
    bool Header()
    {
        Bytes(kHeaderMagic, sizeof kHeaderMagic);
        U32(kBinaryVersion);
        return true;
    }

    // Example: a childless node named "A" with one Int32 property takes 13 header bytes, 1 name
    // byte and 5 property bytes (type code plus four), so its end offset is start + 19 and its
    // property length 5, with no null record. On failure the output keeps whatever was appended so
    // far.
    bool Record(const Node& node)
    {
        if (node.name.size() > 255)
            return Fail("FBX node name longer than 255 bytes: " + node.name.substr(0, 64));
        const size_t start = out_.size();
        U32(0);  // end offset, patched below
        U32(static_cast<uint32_t>(node.properties.size()));
        U32(0);  // property-list length, patched below
        out_.push_back(static_cast<uint8_t>(node.name.size()));
        Bytes(node.name.data(), node.name.size());
        const size_t propertiesStart = out_.size();
        for (const Property& p : node.properties)
            if (!Write(p))
                return false;
        const size_t propertiesLength = out_.size() - propertiesStart;
        for (const Node& child : node.children)
            if (!Record(child))
                return false;
        // Both a record with children and a record with nothing at all end with a null
        // record, as the vendor's kit writes them (an empty "References" is a block).
        if (!node.children.empty() || node.properties.empty())
            NullRecord();
        // The size check runs after the whole subtree is appended, so an oversized file is
        // detected only once its bytes are already in memory.
        if (out_.size() > kMaxOffset || propertiesLength > kMaxOffset)
            return Fail("FBX file too large for version 7400 (over 4 GiB).");
        // Offset start + 4 holds the property count, which was written directly because it is
        // known up front.
        Patch(start, static_cast<uint32_t>(out_.size()));
        Patch(start + 8, static_cast<uint32_t>(propertiesLength));
        return true;
    }

    void NullRecord() { out_.insert(out_.end(), kNullRecordSize, 0); }

    bool Footer()
    {
        Bytes(kFooterId, sizeof kFooterId);
        out_.insert(out_.end(), 4, 0);
        // Example: at size 1000 (1000 % 16 = 8), eight zero bytes are added; at a multiple of 16
        // the outer % 16 makes the padding zero rather than 16.
        const size_t padding = (16 - out_.size() % 16) % 16;
        out_.insert(out_.end(), padding, 0);
        U32(kBinaryVersion);
        out_.insert(out_.end(), 120, 0);
        Bytes(kFooterMagic, sizeof kFooterMagic);
        if (out_.size() > kMaxOffset)
            return Fail("FBX file too large for version 7400 (over 4 GiB).");
        return true;
    }

private:
    bool Fail(std::string message)
    {
        error_ = std::move(message);
        return false;
    }

    void Bytes(const void* data, size_t size)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        out_.insert(out_.end(), p, p + size);
    }
    template <typename T>
    void Scalar(T value)
    {
        uint8_t b[sizeof(T)];
        std::memcpy(b, &value, sizeof(T));  // x86_64 and every target we build for are little-endian
        Bytes(b, sizeof(T));
    }
    void U32(uint32_t value) { Scalar(value); }
    // Overwrites four bytes already reserved by U32(0); at must lie at least four bytes before the
    // end.
    void Patch(size_t at, uint32_t value) { std::memcpy(out_.data() + at, &value, sizeof value); }

    // Writes the type code byte, then the value in the layout that code selects; an unknown code
    // fails after its code byte has already been appended.
    bool Write(const Property& p)
    {
        out_.push_back(static_cast<uint8_t>(p.type));
        switch (p.type) {
        case 'Y':
            Scalar(static_cast<int16_t>(p.integer));
            return true;
        case 'C':
            out_.push_back(p.integer ? 1 : 0);
            return true;
        case 'I':
            Scalar(static_cast<int32_t>(p.integer));
            return true;
        case 'F':
            Scalar(static_cast<float>(p.real));
            return true;
        case 'D':
            Scalar(p.real);
            return true;
        case 'L':
            Scalar(static_cast<int64_t>(p.integer));
            return true;
        case 'S':
        case 'R':
            if (p.bytes.size() > kMaxOffset)
                return Fail("FBX string property too long.");
            U32(static_cast<uint32_t>(p.bytes.size()));
            Bytes(p.bytes.data(), p.bytes.size());
            return true;
        case 'i':
            return Array(p.ints.data(), p.ints.size(), sizeof(int32_t));
        case 'l':
            return Array(p.longs.data(), p.longs.size(), sizeof(int64_t));
        case 'd':
            return Array(p.doubles.data(), p.doubles.size(), sizeof(double));
        case 'f':
            return Array(p.floats.data(), p.floats.size(), sizeof(float));
        case 'b':
            return Array(p.bools.data(), p.bools.size(), 1);
        default:
            return Fail(std::string("Unknown FBX property type '") + p.type + "'.");
        }
    }

    // Example with the default options: 100 doubles are 800 bytes, at least 128, so they are
    // compressed; 10 int32 values are 40 bytes and stay raw. An empty array is always raw, even
    // when compressMinBytes is 0.
    bool Array(const void* data, size_t count, size_t elementSize)
    {
        const size_t rawBytes = count * elementSize;
        if (count > kMaxOffset || rawBytes > kMaxOffset)
            return Fail("FBX array property too long.");
        U32(static_cast<uint32_t>(count));
        if (options_.compressArrays && rawBytes >= options_.compressMinBytes && rawBytes > 0) {
            // compressBound gives the worst-case output size; compress2 then lowers packedSize to
            // the bytes actually produced, and only those are written.
            uLongf packedSize = compressBound(static_cast<uLong>(rawBytes));
            std::vector<uint8_t> packed(packedSize);
            const int rc = compress2(packed.data(), &packedSize, static_cast<const Bytef*>(data),
                                     static_cast<uLong>(rawBytes), options_.compressionLevel);
            if (rc != Z_OK)
                return Fail("zlib could not compress an FBX array (code " + std::to_string(rc) + ").");
            U32(1);
            U32(static_cast<uint32_t>(packedSize));
            Bytes(packed.data(), packedSize);
        } else {
            U32(0);
            U32(static_cast<uint32_t>(rawBytes));
            Bytes(data, rawBytes);
        }
        return true;
    }

    const EncodeOptions& options_;
    std::vector<uint8_t>& out_;
    std::string& error_;
};

}  // namespace

bool EncodeBinary(const std::vector<Node>& topLevel, const EncodeOptions& options, std::vector<uint8_t>& out,
                  std::string& error)
{
    // out is cleared first because record end offsets are absolute positions in this vector.
    out.clear();
    Encoder encoder(options, out, error);
    encoder.Header();
    for (const Node& node : topLevel)
        if (!encoder.Record(node))
            return false;
    encoder.NullRecord();  // both importers stop reading at this record
    return encoder.Footer();
}

}  // namespace fbx
