// A small, strict reader of binary FBX 7.x (32-bit offsets) for the tests: it parses every
// record, checks the offsets, property-list lengths and null records, inflates zlib arrays
// and checks the footer, so that a test can look at every field of a file we wrote.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fbxtest {

// Holds one decoded property; the type letter decides which member carries the value, with scalar
// integers in integer, scalar floats in real, strings and raw data in bytes, and arrays in ints or
// reals.
struct Prop {
    char type = 0;
    int64_t integer = 0;        // Y C I L
    double real = 0.0;          // F D
    std::string bytes;          // S R
    std::vector<int64_t> ints;  // i l b
    std::vector<double> reals;  // d f
    // Set only for arrays stored with encoding 1, so a test can tell whether the writer compressed
    // an array.
    bool compressed = false;    // arrays: encoding 1

    bool IsArray() const { return type == 'i' || type == 'l' || type == 'd' || type == 'f' || type == 'b'; }
};

// Holds one parsed node: its name, its properties in file order and its nested records.
struct Record {
    std::string name;
    std::vector<Prop> props;
    std::vector<Record> children;
    // True when the child list ended with an all-zero 13-byte record; Node rejects records that
    // have children but lack one.
    bool closedByNullRecord = false;

    // Returns the first child with that name, or nullptr; the pointer stays valid only while this
    // record's children vector is unchanged.
    const Record* Find(const std::string& childName) const
    {
        for (const Record& c : children)
            if (c.name == childName)
                return &c;
        return nullptr;
    }
    std::vector<const Record*> FindAll(const std::string& childName) const
    {
        std::vector<const Record*> out;
        for (const Record& c : children)
            if (c.name == childName)
                out.push_back(&c);
        return out;
    }
    // Names of the children in order.
    std::vector<std::string> ChildNames() const
    {
        std::vector<std::string> out;
        for (const Record& c : children)
            out.push_back(c.name);
        return out;
    }
    // The "P" entry of this record's Properties70 named name, or nullptr.
    const Record* P(const std::string& propName) const
    {
        // Properties70 entries are "P" children whose first property holds the entry's name; the
        // first match is returned.
        const Record* p70 = Find("Properties70");
        if (!p70)
            return nullptr;
        for (const Record& p : p70->children)
            if (p.name == "P" && !p.props.empty() && p.props[0].bytes == propName)
                return &p;
        return nullptr;
    }
};

// Holds the header version, the top-level records up to the first null record, and the version
// read from the footer.
struct File {
    uint32_t version = 0;
    std::vector<Record> top;
    uint32_t footerVersion = 0;

    const Record* Find(const std::string& name) const
    {
        for (const Record& r : top)
            if (r.name == name)
                return &r;
        return nullptr;
    }
};

// Parses a whole byte buffer into a File. Node and Property report through Bad into error_, and
// Read copies that text out through Fail.
class Reader {
public:
    // Only a reference is kept, so the byte vector must outlive the Reader.
    explicit Reader(const std::vector<uint8_t>& data) : d_(data) {}

    bool Read(File& file, std::string& error)
    {
        static const uint8_t magic[23] = {'K', 'a', 'y', 'd', 'a', 'r', 'a', ' ', 'F',  'B',  'X', ' ',
                                          'B', 'i', 'n', 'a', 'r', 'y', ' ', ' ', 0x00, 0x1A, 0x00};
        // Needs the 23 fixed header bytes plus a 4-byte version, 27 in all, before any record can
        // start.
        if (d_.size() < 27 || std::memcmp(d_.data(), magic, 23) != 0)
            return Fail("bad header", error);
        file.version = U32(23);
        // From 7500 on, record headers use 64-bit offsets, which the 13-byte header parsed by Node
        // cannot read.
        if (file.version >= 7500)
            return Fail("64-bit records are not supported here", error);
        size_t at = 27;
        // Top-level records run until the first null record; Node consumes its 13 bytes, so at
        // then points at the footer.
        for (;;) {
            Record r;
            bool isNull = false;
            if (!Node(at, r, isNull, 0))
                return Fail(error_, error);
            if (isNull)
                break;
            file.top.push_back(std::move(r));
        }
        return Footer(at, file, error);
    }

private:
    // Fail writes the caller's error string and Bad writes error_; both return false so a check
    // can end in one return statement.
    bool Fail(const std::string& message, std::string& error)
    {
        error = message;
        return false;
    }
    bool Bad(const std::string& message)
    {
        error_ = message;
        return false;
    }
    // No bounds check is made here; every caller tests the range first.
    uint32_t U32(size_t at) const
    {
        uint32_t v;
        std::memcpy(&v, d_.data() + at, 4);
        return v;
    }
    template <typename T>
    T Get(size_t at) const
    {
        T v;
        std::memcpy(&v, d_.data() + at, sizeof(T));
        return v;
    }

    // Reads one record at offset at and, on success, moves at to its end offset. The header holds
    // an absolute end offset, a property count, a property-list byte length and a one-byte name
    // length, 13 bytes in all.
    bool Node(size_t& at, Record& r, bool& isNull, int depth)
    {
        // Caps recursion so deeply nested input fails with a message instead of exhausting the
        // stack.
        if (depth > 64)
            return Bad("nesting too deep");
        if (at + 13 > d_.size())
            return Bad("record header past end at " + std::to_string(at));
        const uint32_t end = U32(at), count = U32(at + 4), listLength = U32(at + 8);
        const uint8_t nameLength = d_[at + 12];
        // An end offset of 0 marks a null record, and all 13 of its bytes must be zero.
        if (end == 0) {
            for (size_t k = 0; k < 13; ++k)
                if (d_[at + k] != 0)
                    return Bad("malformed null record at " + std::to_string(at));
            isNull = true;
            at += 13;
            return true;
        }
        isNull = false;
        // The end offset is absolute: a record starting at 100 with end 150 spans 50 bytes, and
        // the end must lie past the start and within the buffer.
        if (end > d_.size() || end <= at)
            return Bad("record end offset out of range at " + std::to_string(at));
        size_t p = at + 13;
        if (p + nameLength > end)
            return Bad("record name past end");
        r.name.assign(reinterpret_cast<const char*>(d_.data() + p), nameLength);
        p += nameLength;
        const size_t listStart = p;
        for (uint32_t k = 0; k < count; ++k) {
            Prop prop;
            // Properties are bounded by the record's end, not by the buffer, so a property cannot
            // run into the next record.
            if (!Property(p, end, prop))
                return false;
            r.props.push_back(std::move(prop));
        }
        // The stated list length must equal the bytes actually consumed; for example, a single 'I'
        // property takes 1 + 4 = 5 bytes.
        if (p - listStart != listLength)
            return Bad("property-list length mismatch in " + r.name);
        // Whatever lies between the properties and the end offset is children, and a null child
        // stops the loop.
        while (p < end) {
            Record child;
            bool childNull = false;
            if (!Node(p, child, childNull, depth + 1))
                return false;
            if (childNull) {
                r.closedByNullRecord = true;
                break;
            }
            r.children.push_back(std::move(child));
        }
        // After the null record, nothing may remain before the end offset.
        if (p != end)
            return Bad("record " + r.name + " does not end at its end offset");
        // A leaf record may end with or without a null record, but a record with children must end
        // with one.
        if (!r.children.empty() && !r.closedByNullRecord)
            return Bad("record " + r.name + " has children but no null record");
        at = end;
        return true;
    }

    // Reads one type byte and its payload, advancing p past both; need checks against the record's
    // end.
    bool Property(size_t& p, size_t end, Prop& prop)
    {
        if (p + 1 > end)
            return Bad("property past end");
        prop.type = static_cast<char>(d_[p++]);
        auto need = [&](size_t n) { return p + n <= end; };
        switch (prop.type) {
        case 'Y':
            if (!need(2))
                return Bad("short Y");
            prop.integer = Get<int16_t>(p);
            p += 2;
            return true;
        case 'C':
            if (!need(1))
                return Bad("short C");
            // A 'C' value is one unsigned byte, stored as 0 to 255.
            prop.integer = d_[p];
            p += 1;
            return true;
        case 'I':
            if (!need(4))
                return Bad("short I");
            prop.integer = Get<int32_t>(p);
            p += 4;
            return true;
        case 'F':
            if (!need(4))
                return Bad("short F");
            prop.real = Get<float>(p);
            p += 4;
            return true;
        case 'D':
            if (!need(8))
                return Bad("short D");
            prop.real = Get<double>(p);
            p += 8;
            return true;
        case 'L':
            if (!need(8))
                return Bad("short L");
            prop.integer = Get<int64_t>(p);
            p += 8;
            return true;
        case 'S':
        case 'R': {
            // 'S' and 'R' share one layout: a 4-byte length followed by that many bytes, with no
            // terminator.
            if (!need(4))
                return Bad("short string");
            const uint32_t n = U32(p);
            p += 4;
            if (!need(n))
                return Bad("string past end");
            prop.bytes.assign(reinterpret_cast<const char*>(d_.data() + p), n);
            p += n;
            return true;
        }
        case 'i':
        case 'l':
        case 'd':
        case 'f':
        case 'b': {
            // The array header is 12 bytes: element count, encoding, and the stored payload length
            // in bytes.
            if (!need(12))
                return Bad("short array header");
            const uint32_t count = U32(p), encoding = U32(p + 4), length = U32(p + 8);
            p += 12;
            if (!need(length))
                return Bad("array past end");
            // The element size is 1 for 'b', 4 for 'i' and 'f', and 8 for 'l' and 'd'; a 'd' array
            // of 3 therefore decodes to 24 bytes.
            const size_t elem = (prop.type == 'b') ? 1 : (prop.type == 'i' || prop.type == 'f') ? 4 : 8;
            std::vector<uint8_t> raw(static_cast<size_t>(count) * elem);
            if (encoding == 0) {
                // Unencoded payloads must be exactly count times the element size.
                if (length != raw.size())
                    return Bad("raw array length mismatch");
                if (length)
                    std::memcpy(raw.data(), d_.data() + p, length);
            } else if (encoding == 1) {
                prop.compressed = true;
                uLongf outLength = static_cast<uLongf>(raw.size());
                // The inflated data must fill the decoded size exactly, so a stream that inflates
                // to fewer bytes is rejected.
                if (uncompress(raw.data(), &outLength, d_.data() + p, length) != Z_OK || outLength != raw.size())
                    return Bad("bad zlib array");
            } else {
                return Bad("unknown array encoding");
            }
            // Advances by the stored length, which for compressed arrays is the compressed size,
            // not the decoded size.
            p += length;
            for (uint32_t k = 0; k < count; ++k) {
                const uint8_t* e = raw.data() + k * elem;
                switch (prop.type) {
                case 'i': {
                    int32_t v;
                    std::memcpy(&v, e, 4);
                    prop.ints.push_back(v);
                    break;
                }
                case 'l': {
                    int64_t v;
                    std::memcpy(&v, e, 8);
                    prop.ints.push_back(v);
                    break;
                }
                case 'b':
                    prop.ints.push_back(*e);
                    break;
                case 'f': {
                    float v;
                    std::memcpy(&v, e, 4);
                    prop.reals.push_back(v);
                    break;
                }
                // The default branch handles 'd', the only array type left.
                default: {
                    double v;
                    std::memcpy(&v, e, 8);
                    prop.reals.push_back(v);
                    break;
                }
                }
            }
            return true;
        }
        default:
            return Bad(std::string("unknown property type ") + prop.type);
        }
    }

    // Starts right after the top-level null record. The 16-byte id is skipped unchecked; then come
    // 4 zero bytes, zero padding up to a 16-byte boundary of the absolute offset, the version, 120
    // zero bytes and the 16 closing bytes. For example, with at = 1000, the padding ends at 1024
    // and the file must be exactly 1164 bytes long.
    bool Footer(size_t at, File& file, std::string& error)
    {
        static const uint8_t closing[16] = {0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e,
                                            0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};
        // 16-byte id, 4 zero bytes, zero padding to 16, version, 120 zeros, closing magic.
        size_t p = at + 16;
        // Only the 4 zero bytes are bounds-checked here; the exact-length test below covers
        // everything after the padding.
        if (p + 4 > d_.size())
            return Fail("footer missing", error);
        for (int k = 0; k < 4; ++k)
            if (d_[p++] != 0)
                return Fail("footer: no 4 zero bytes after the id", error);
        while (p % 16 != 0) {
            if (p >= d_.size() || d_[p] != 0)
                return Fail("footer: bad padding", error);
            ++p;
        }
        // Requires the footer to end exactly at the end of the data, so trailing bytes fail.
        if (p + 4 + 120 + 16 != d_.size())
            return Fail("footer: wrong length", error);
        file.footerVersion = U32(p);
        p += 4;
        for (int k = 0; k < 120; ++k)
            if (d_[p++] != 0)
                return Fail("footer: non-zero reserved bytes", error);
        if (std::memcmp(d_.data() + p, closing, 16) != 0)
            return Fail("footer: bad closing magic", error);
        return true;
    }

    const std::vector<uint8_t>& d_;
    std::string error_;
};

// A file that cannot be opened gives an empty vector.
inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool ReadFile(const std::string& path, File& file, std::string& error)
{
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // An empty result is treated as unreadable, so an empty file and a missing one fail alike.
    if (bytes.empty()) {
        error = "cannot read " + path;
        return false;
    }
    return Reader(bytes).Read(file, error);
}

// "Name\x00\x01Class" split into its two parts.
inline std::pair<std::string, std::string> SplitObjectName(const std::string& s)
{
    // The separator is built with an explicit length of 2 because a literal starting with a zero
    // byte would otherwise be read as empty; without it, the whole string is the name and the
    // class is empty.
    const size_t at = s.find(std::string("\x00\x01", 2));
    if (at == std::string::npos)
        return {s, std::string()};
    return {s.substr(0, at), s.substr(at + 2)};
}

// The objects of a file by id, and its connections in order.
struct Graph {
    struct Object {
        // Points into the File the Graph was built from, so the Graph must not outlive that File.
        const Record* record = nullptr;
        std::string name;      // before "\x00\x01"
        std::string fbxClass;  // after it
        std::string subtype;   // third property
    };
    struct Link {
        std::string kind;
        int64_t child = 0;
        int64_t parent = 0;
        std::string property;
    };
    // Keyed by each object's first property, its id; order keeps file order, which the map alone
    // does not.
    std::map<int64_t, Object> objects;
    std::vector<int64_t> order;  // object ids in file order
    std::vector<Link> links;

    explicit Graph(const File& file)
    {
        if (const Record* objs = file.Find("Objects")) {
            for (const Record& r : objs->children) {
                Object o;
                o.record = &r;
                // Objects with fewer than three properties are left out of both objects and order.
                if (r.props.size() >= 3) {
                    auto parts = SplitObjectName(r.props[1].bytes);
                    o.name = parts.first;
                    o.fbxClass = parts.second;
                    o.subtype = r.props[2].bytes;
                    objects[r.props[0].integer] = o;
                    order.push_back(r.props[0].integer);
                }
            }
        }
        if (const Record* conns = file.Find("Connections")) {
            for (const Record& c : conns->children) {
                // Missing properties default to empty or 0, so a link without a parent reads the
                // same as one to the root id 0.
                Link l;
                l.kind = c.props.size() > 0 ? c.props[0].bytes : "";
                l.child = c.props.size() > 1 ? c.props[1].integer : 0;
                l.parent = c.props.size() > 2 ? c.props[2].integer : 0;
                l.property = c.props.size() > 3 ? c.props[3].bytes : "";
                links.push_back(l);
            }
        }
    }
    // Ids of the objects of this record type and subtype, in file order.
    std::vector<int64_t> OfType(const std::string& recordName, const std::string& subtype) const
    {
        std::vector<int64_t> out;
        for (int64_t id : order) {
            // at() cannot miss here, because each id in order was inserted into objects.
            const Object& o = objects.at(id);
            if (o.record->name == recordName && o.subtype == subtype)
                out.push_back(id);
        }
        return out;
    }
    // Children connected to parent, in connection order.
    std::vector<int64_t> ChildrenOf(int64_t parent) const
    {
        std::vector<int64_t> out;
        for (const Link& l : links)
            if (l.parent == parent)
                out.push_back(l.child);
        return out;
    }
};

}  // namespace fbxtest
