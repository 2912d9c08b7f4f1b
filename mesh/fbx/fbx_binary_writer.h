// Binary FBX 7.4 encoder: node records with typed properties, written as the bytes of a
// whole file (header, records, closing null record, footer).
//
// Contents
//   Property      one typed value of a node record (scalars, strings, raw bytes, arrays)
//   Node          a node record: name, properties, child records
//   EncodeOptions array compression
//   EncodeBinary  the bytes of a complete FBX file holding the given top-level nodes
//
// Layout of the encoding (all integers little-endian):
//   header      "Kaydara FBX Binary  " NUL 0x1A NUL, uint32 version (7400)
//   record      uint32 absolute end offset, uint32 property count, uint32 property-list
//               byte length, uint8 name length, name, properties, child records and,
//               when the record has children or no properties at all, a 13-byte null record
//   properties  one type code then the value: Y int16, C bool (1 byte), I int32, F float,
//               D double, L int64, S string / R raw (uint32 length + bytes), arrays i, d, l,
//               f, b (uint32 count, uint32 encoding 0 raw / 1 zlib, uint32 byte length, data)
//   end         a 13-byte null record after the last top-level record, then the footer:
//               16-byte id, 4 zero bytes, zero padding to a 16-byte boundary, uint32
//               version, 120 zero bytes, 16-byte closing magic
// Version 7400 uses 32-bit offsets, so a file is limited to 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fbx {

// File format version written into the header and the footer ("FBX201400").
constexpr uint32_t kBinaryVersion = 7400;

// The fixed FileId and CreationTime the vendor's tools accept; keeping them fixed makes the
// output reproducible byte for byte.
extern const uint8_t kFileId[16];
extern const char kCreationTime[];

// The 23 bytes that open every binary FBX file.
extern const uint8_t kHeaderMagic[23];
// The 16 bytes that close every binary FBX file.
extern const uint8_t kFooterMagic[16];
// The 16-byte id that opens the footer.
extern const uint8_t kFooterId[16];

// One typed property of a node record. Make it with the factory functions; `type` is the
// one-character type code of the encoding.
struct Property {
    char type = 'I';
    int64_t integer = 0;          // Y, C, I, L
    double real = 0.0;            // F, D
    std::string bytes;            // S, R (S holds UTF-8; "Name\x00\x01Class" is allowed)
    std::vector<int32_t> ints;    // i
    std::vector<int64_t> longs;   // l
    std::vector<double> doubles;  // d
    std::vector<float> floats;    // f
    std::vector<uint8_t> bools;   // b, one byte per element (0 or 1)

    static Property Int16(int16_t value);
    static Property Bool(bool value);
    static Property Int32(int32_t value);
    static Property Float(float value);
    static Property Double(double value);
    static Property Int64(int64_t value);
    static Property String(std::string value);
    static Property Raw(std::string value);
    static Property Int32Array(std::vector<int32_t> values);
    static Property Int64Array(std::vector<int64_t> values);
    static Property DoubleArray(std::vector<double> values);
    static Property FloatArray(std::vector<float> values);
    static Property BoolArray(std::vector<uint8_t> values);
};

// A node record. Children are kept by value; a reference returned by AddChild stays valid
// only until the next child is added to the same parent, so fill one child before adding
// its sibling.
struct Node {
    std::string name;  // at most 255 bytes
    std::vector<Property> properties;
    std::vector<Node> children;

    Node() = default;
    explicit Node(std::string nodeName) : name(std::move(nodeName)) {}

    // Appends a child named childName and returns it.
    Node& AddChild(std::string childName);

    // Chainable property appenders.
    Node& Add(Property property)
    {
        properties.push_back(std::move(property));
        return *this;
    }
    Node& AddInt32(int32_t value) { return Add(Property::Int32(value)); }
    Node& AddInt64(int64_t value) { return Add(Property::Int64(value)); }
    Node& AddDouble(double value) { return Add(Property::Double(value)); }
    Node& AddBool(bool value) { return Add(Property::Bool(value)); }
    Node& AddString(std::string value) { return Add(Property::String(std::move(value))); }

    // First child with this name, or nullptr.
    const Node* Find(const std::string& childName) const;
};

struct EncodeOptions {
    bool compressArrays = true;     // zlib-compress arrays of at least compressMinBytes
    size_t compressMinBytes = 128;  // smaller arrays stay raw (compression would not pay)
    int compressionLevel = 6;       // zlib level 1..9
};

// Encodes topLevel as a complete binary FBX 7400 file into out (replaced).
// Fails (false, message in error) when a node name is longer than 255 bytes, a string or
// array is too long for the 32-bit fields, the file would pass 4 GiB or zlib fails.
bool EncodeBinary(const std::vector<Node>& topLevel, const EncodeOptions& options, std::vector<uint8_t>& out,
                  std::string& error);

}  // namespace fbx
