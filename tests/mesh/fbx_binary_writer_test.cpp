// The binary FBX encoder: exact bytes of a tiny file, every property type through our
// reader, array compression, null records and the footer, and its refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "mesh/fbx/fbx_binary_writer.h"
#include "tests/mesh/fbx_reader.h"
#include "tests/support/fixtures.h"

namespace {

// Encodes through the library and returns the bytes, failing the calling test with the encoder's
// error text if encoding is refused; on failure the returned vector is whatever the encoder left
// in it.
std::vector<uint8_t> Encode(const std::vector<fbx::Node>& nodes, fbx::EncodeOptions options = {})
{
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(fbx::EncodeBinary(nodes, options, bytes, error)) << error;
    return bytes;
}

// Appends x as four bytes, least significant first: 7400 becomes E8 1C 00 00.
void AppendU32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int k = 0; k < 4; ++k)
        v.push_back(static_cast<uint8_t>(x >> (8 * k)));
}

// The exact bytes of a file with one record "A" holding I 1, written out by hand from the
// format description, independently of the encoder and of our reader.
TEST(FbxBinaryWriter, TinyFileHasTheExactBytesOfTheFormat)
{
    fbx::Node a("A");
    a.AddInt32(1);
    // Only one node is encoded, so the top level holds one record, followed by its closing null
    // record.
    const std::vector<uint8_t> bytes = Encode({a});

    std::vector<uint8_t> expected;
    // The magic is 20 characters plus the terminating NUL of the literal, so only the first 20
    // bytes are copied.
    const char magic[] = "Kaydara FBX Binary  ";
    expected.insert(expected.end(), magic, magic + 20);
    expected.insert(expected.end(), {0x00, 0x1A, 0x00});
    // The header ends here at 27 bytes: 20 magic, 3 following bytes and the 4-byte version.
    AppendU32(expected, 7400);
    // The record header is three 4-byte fields plus a 1-byte name length, so record "A" ends at 27
    // + 13 + 1 + 5 = 46, where the top-level null record starts.
    AppendU32(expected, 27 + 13 + 1 + 5);  // end offset: header, record header, name, property
    AppendU32(expected, 1);                // one property
    AppendU32(expected, 5);                // 'I' + 4 bytes
    expected.push_back(1);
    expected.push_back('A');
    expected.push_back('I');
    AppendU32(expected, 1);
    expected.insert(expected.end(), 13, 0);  // closing null record of the top level
    // The footer follows the null record at 59: 16 bytes to 75, then 4 zero bytes to 79.
    const uint8_t footerId[16] = {0xfa, 0xbc, 0xab, 0x09, 0xd0, 0xc8, 0xd4, 0x66,
                                  0xb1, 0x76, 0xfb, 0x83, 0x1c, 0xf7, 0x26, 0x7e};
    expected.insert(expected.end(), footerId, footerId + 16);
    expected.insert(expected.end(), 4, 0);
    // Padding runs to the next multiple of 16, here one byte to 80. The test on many name lengths
    // drives this through every remainder.
    while (expected.size() % 16 != 0)
        expected.push_back(0);
    AppendU32(expected, 7400);
    // After the footer version at 84 come 120 zero bytes and the closing 16 bytes, giving a
    // 220-byte file.
    expected.insert(expected.end(), 120, 0);
    const uint8_t closing[16] = {0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e,
                                 0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};
    expected.insert(expected.end(), closing, closing + 16);

    // Comparing sizes first gives a short message when the layout is off by whole fields, before
    // the byte-by-byte comparison.
    ASSERT_EQ(bytes.size(), expected.size());
    EXPECT_EQ(bytes, expected);
}

TEST(FbxBinaryWriter, EveryPropertyTypeReadsBack)
{
    fbx::Node root("Root");
    // One property of each kind, in the order of the type codes checked below. The values sit near
    // the ends of their ranges or are not whole numbers, so a wrong width or a truncation shows.
    root.Add(fbx::Property::Int16(-12345))
        .Add(fbx::Property::Bool(true))
        .Add(fbx::Property::Int32(-2000000000))
        .Add(fbx::Property::Float(1.5f))
        .Add(fbx::Property::Double(-0.1))
        .Add(fbx::Property::Int64(-9000000000000000000LL))
        .Add(fbx::Property::String(std::string("Face\x00\x01Material", 15)))
        .Add(fbx::Property::Raw(std::string("\x00\xff\x10", 3)))
        .Add(fbx::Property::Int32Array({1, -2, 3}))
        .Add(fbx::Property::Int64Array({-5, 1LL << 40}))
        .Add(fbx::Property::DoubleArray({0.25, -1e300}))
        .Add(fbx::Property::FloatArray({2.5f}))
        .Add(fbx::Property::BoolArray({1, 0, 1}))
        .Add(fbx::Property::Int32Array({}));
    root.AddChild("Child").AddString("UTF-8 \xc3\xa9");
    // A child with neither properties nor children, checked below to be closed by a null record.
    root.AddChild("Empty");

    fbxtest::File file;
    std::string error;
    ASSERT_TRUE(fbxtest::Reader(Encode({root})).Read(file, error)) << error;
    EXPECT_EQ(file.version, 7400u);
    EXPECT_EQ(file.footerVersion, 7400u);
    ASSERT_EQ(file.top.size(), 1u);
    const fbxtest::Record& r = file.top[0];
    ASSERT_EQ(r.props.size(), 14u);
    // Codes by position: Int16 Y, Bool C, Int32 I, Float F, Double D, Int64 L, String S, Raw R,
    // then the arrays i, l, d, f, b and the empty i.
    const std::string types = "YCIFDLSRildfbi";
    for (size_t k = 0; k < types.size(); ++k)
        EXPECT_EQ(r.props[k].type, types[k]) << k;
    EXPECT_EQ(r.props[0].integer, -12345);
    // The Bool reads back as the integer 1.
    EXPECT_EQ(r.props[1].integer, 1);
    EXPECT_EQ(r.props[2].integer, -2000000000);
    // 1.5 is exact as a float, so exact equality holds after widening to double.
    EXPECT_EQ(r.props[3].real, 1.5);
    EXPECT_EQ(r.props[4].real, -0.1);
    EXPECT_EQ(r.props[5].integer, -9000000000000000000LL);
    EXPECT_EQ(r.props[6].bytes, std::string("Face\x00\x01Material", 15));
    EXPECT_EQ(r.props[7].bytes, std::string("\x00\xff\x10", 3));
    EXPECT_EQ(r.props[8].ints, (std::vector<int64_t>{1, -2, 3}));
    EXPECT_EQ(r.props[9].ints, (std::vector<int64_t>{-5, 1LL << 40}));
    EXPECT_EQ(r.props[10].reals, (std::vector<double>{0.25, -1e300}));
    EXPECT_EQ(r.props[11].reals, (std::vector<double>{2.5}));
    EXPECT_EQ(r.props[12].ints, (std::vector<int64_t>{1, 0, 1}));
    EXPECT_TRUE(r.props[13].ints.empty());
    ASSERT_EQ(r.children.size(), 2u);
    // Root has children, so it is closed by a null record.
    EXPECT_TRUE(r.closedByNullRecord);
    EXPECT_EQ(r.children[0].props[0].bytes, "UTF-8 \xc3\xa9");
    // A record with properties and no children has no null record; a record with neither
    // is a block closed by one, as the vendor's kit writes "References".
    EXPECT_FALSE(r.children[0].closedByNullRecord);
    EXPECT_TRUE(r.children[1].closedByNullRecord);
}

TEST(FbxBinaryWriter, LargeArraysAreCompressedAndSmallOnesRaw)
{
    // 1000 doubles and 1000 int32 values take 8000 + 4000 raw bytes. The integers cycle through
    // -8..8 with period 17, so they compress well.
    std::vector<double> big(1000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<double>(i) * 0.5;
    std::vector<int32_t> bigInts(1000);
    for (size_t i = 0; i < bigInts.size(); ++i)
        bigInts[i] = static_cast<int32_t>(i % 17) - 8;
    fbx::Node n("Arrays");
    n.Add(fbx::Property::DoubleArray(big))
        .Add(fbx::Property::Int32Array(bigInts))
        .Add(fbx::Property::DoubleArray({1.0, 2.0}));

    struct Case {
        bool compress;
        bool expectBigCompressed;
    };
    // Each case encodes the same node, once with compression asked for and once without. The
    // two-element array must stay raw either way.
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        fbx::EncodeOptions options;
        options.compressArrays = c.compress;
        const std::vector<uint8_t> bytes = Encode({n}, options);
        fbxtest::File file;
        std::string error;
        ASSERT_TRUE(fbxtest::Reader(bytes).Read(file, error)) << error;
        const auto& props = file.top[0].props;
        EXPECT_EQ(props[0].compressed, c.expectBigCompressed);
        EXPECT_EQ(props[1].compressed, c.expectBigCompressed);
        EXPECT_FALSE(props[2].compressed);
        // Values must match whether or not they went through compression.
        EXPECT_EQ(props[0].reals, std::vector<double>(big.begin(), big.end()));
        EXPECT_EQ(props[1].ints, std::vector<int64_t>(bigInts.begin(), bigInts.end()));
        EXPECT_EQ(props[2].reals, (std::vector<double>{1.0, 2.0}));
        if (c.compress) {
            EXPECT_LT(bytes.size(), 12000u);  // the raw arrays alone take 12000 bytes
        }
    }
}

TEST(FbxBinaryWriter, NestedOffsetsAndFooterAlignmentHoldForManySizes)
{
    // Names of every length from 1 to 40 move the footer through every alignment.
    for (int length = 1; length <= 40; ++length) {
        fbx::Node outer("Outer");
        // The inner record's name length shifts every later offset by one byte per step.
        fbx::Node& inner = outer.AddChild(std::string(static_cast<size_t>(length), 'n'));
        inner.AddChild("Leaf").AddDouble(length);
        fbxtest::File file;
        std::string error;
        // A second top-level record follows the nested one, so it only reads back under its own
        // name if the records before it end where their offsets say.
        ASSERT_TRUE(fbxtest::Reader(Encode({outer, fbx::Node("Second")})).Read(file, error)) << length << ": " << error;
        ASSERT_EQ(file.top.size(), 2u);
        EXPECT_EQ(file.top[0].children[0].name.size(), static_cast<size_t>(length));
        // The leaf's double carries the loop's length, tying the record that reads back to this
        // iteration.
        EXPECT_EQ(file.top[0].children[0].children[0].props[0].real, length);
        EXPECT_EQ(file.top[1].name, "Second");
    }
}

TEST(FbxBinaryWriter, RefusesNamesLongerThan255Bytes)
{
    std::vector<uint8_t> bytes;
    std::string error;
    fbx::Node ok(std::string(255, 'a'));
    // 255 is the longest accepted name, because the name length is stored in one byte.
    EXPECT_TRUE(fbx::EncodeBinary({ok}, {}, bytes, error)) << error;
    fbx::Node parent("Parent");
    // The 256-byte name is on a child, so the refusal must also come from nested records, not only
    // the top level.
    parent.AddChild(std::string(256, 'b'));
    EXPECT_FALSE(fbx::EncodeBinary({parent}, {}, bytes, error));
    // The error text must mention the limit.
    EXPECT_NE(error.find("255"), std::string::npos) << error;
}

}  // namespace

namespace {

// The test reader must agree with files written by the vendor's own kit (Debian's
// assimp-testmodels), so that its agreement with our writer means something.
TEST(FbxBinaryWriter, TestReaderAcceptsAFileOfTheVendorsKit)
{
    const std::string path = "/usr/share/assimp/models/FBX/phong_cube.fbx";
    // Returns early when the file is not installed, so the test depends on that package being
    // present.
    if (!testsupport::RequireFile(path, "install assimp-testmodels (tools/setup.sh does)"))
        return;
    fbxtest::File file;
    std::string error;
    ASSERT_TRUE(fbxtest::ReadFile(path, file, error)) << error;
    EXPECT_EQ(file.version, 7400u);
    const fbxtest::Graph g(file);
    const auto geometries = g.OfType("Geometry", "Mesh");
    ASSERT_EQ(geometries.size(), 1u);
    const fbxtest::Record& geometry = *g.objects.at(geometries[0]).record;
    // 24 doubles are the 8 corners of the cube times three coordinates.
    EXPECT_EQ(geometry.Find("Vertices")->props[0].reals.size(), 24u);
    EXPECT_TRUE(geometry.Find("Vertices")->props[0].compressed);
    const auto& polygons = geometry.Find("PolygonVertexIndex")->props[0].ints;
    ASSERT_EQ(polygons.size(), 24u);
    // Polygon indices are stored with the last corner of each polygon negative, so 6 quads give 24
    // entries and index 3 is the first negative one.
    EXPECT_LT(polygons[3], 0);  // quads: every fourth corner closes its polygon
    // The value of a P entry is its fifth property, index 4.
    EXPECT_EQ(file.Find("GlobalSettings")->P("UpAxis")->props[4].integer, 1);
    EXPECT_TRUE(file.Find("References")->closedByNullRecord);
}

}  // namespace
