// The OBJ reader: a table of awkward lines, one small body in five encodings and line-ending
// styles, unreadable files, and every truncation and many corruptions of a file (run this
// program under the sanitizers too).
#include <gtest/gtest.h>

#include "mesh/obj_reader.h"
#include "tests/mesh/mesh_io_test_support.h"

namespace {

using namespace meshio_test;
using namespace std::string_literals;

// One table row: a label for SCOPED_TRACE, the bytes to parse and the mesh they must give.
struct ReaderCase {
    const char* what;
    std::string text;
    ObjectMesh expected;
};

// Shared by the two tests below, so reading from a string and reading from a file must agree on
// each row.
std::vector<ReaderCase> ReaderCases()
{
    using B = MeshBuilder;
    // Positive indices are stored one lower, zero and negative ones as read: "f 0 1 2" gives 0, 0,
    // 1. An index beyond int gives -1, while 2147483647 becomes 2147483646. A number keeps the
    // valid start of its token ("1.5e2x" is 150, "1,5" is 1), and a token with no number, an
    // infinity, a NaN or an overflowing value gives 0. Faces with three or four corners are kept
    // and others dropped; in "f 1 2 3 #" the hash is a fourth corner with no vertex.
    return {
        {"empty file", "", ObjectMesh()},
        {"only comments and blank lines", "# a\r\n\r\n   \t\r\n# usemtl X\r\n#v 1 2 3\r\n", ObjectMesh()},
        {"missing z", "v 1 2", B().V(1, 2, 0).mesh},
        {"w component ignored", "v 1 2 3 0.5", B().V(1, 2, 3).mesh},
        {"vertex colours ignored", "v 1 2 3 0.1 0.2 0.3", B().V(1, 2, 3).mesh},
        {"face OBJ vertex line: six numbers", "v 1.000000 2.000000 3.000000 1.000000 0.250000 0.0",
         B().V(1, 2, 3).mesh},
        {"junk after a number", "v 1.5e2x 2 3", B().V(150, 2, 3).mesh},
        {"no number", "v a 2 3", B().V(0, 2, 3).mesh},
        {"signs, bare points, exponents", "v +1 -.5 2.e1", B().V(1, -0.5, 20).mesh},
        {"decimal comma is not a point", "v 1,5 2 3", B().V(1, 2, 3).mesh},
        {"inf, nan, hexadecimal and overflow give 0", "v inf nan 0x10\nv 1e400 -1e999 4",
         B().V(0, 0, 0).V(0, 0, 4).mesh},
        {"no coordinates at all", "v", B().V(0, 0, 0).mesh},
        {"texture coordinates", "vt 0.25 0.75\nvt 0.5\nvt 0.1 0.2 0.3", B().T(0.25, 0.75).T(0.5, 0).T(0.1, 0.2).mesh},
        {"v/t corners", "f 1/2 3/4 5/6", B().F({0, 2, 4}, {1, 3, 5}).mesh},
        {"v//n corners", "f 7//1 8//2 9//3", B().F({6, 7, 8}, {}).mesh},
        {"v/t/n corners", "f 1/2/3 4/5/6 7/8/9", B().F({0, 3, 6}, {1, 4, 7}).mesh},
        {"bare v corners", "f 1 2 3", B().F({0, 1, 2}, {}).mesh},
        {"trailing slashes", "f 1/ 2// 3/4/", B().F({0, 1, 2}, {-1, -1, 3}).mesh},
        {"quad", "f 1/1 2/2 3/3 4/4", B().F({0, 1, 2, 3}, {0, 1, 2, 3}).mesh},
        {"n-gon and line dropped, order and material kept", "usemtl A\nf 1 2 3\nf 1 2 3 4 5\nf 1 2\nf\nf 4 5 6 7",
         B().F({0, 1, 2}, {}, 0).F({3, 4, 5, 6}, {}, 0).Names({"A"}).mesh},
        {"relative and zero indices stay as read", "f -1 -2 -3\nf 0 1 2",
         B().F({-1, -2, -3}, {}).F({0, 0, 1}, {}).mesh},
        {"empty vertex field", "f /2 3 4", B().F({-1, 2, 3}, {1, -1, -1}).mesh},
        {"integer fields: sign, junk, overflow", "f +3 1.9 2x\nf 2147483647 2147483648 -2147483649",
         B().F({2, 0, 1}, {}).F({2147483646, -1, -1}, {}).mesh},
        {"usemtl without a name keeps the material", "usemtl A\nusemtl\nf 1 2 3",
         B().F({0, 1, 2}, {}, 0).Names({"A"}).mesh},
        {"usemtl A, B, A reuses index 0", "usemtl A\nf 1 2 3\nusemtl B\nf 1 2 3\nusemtl A\nf 1 2 3",
         B().F({0, 1, 2}, {}, 0).F({0, 1, 2}, {}, 1).F({0, 1, 2}, {}, 0).Names({"A", "B"}).mesh},
        {"faces before the first usemtl have none", "f 1 2 3\nusemtl Skin\nf 2 3 4",
         B().F({0, 1, 2}, {}, -1).F({1, 2, 3}, {}, 0).Names({"Skin"}).mesh},
        {"a name is one token, case-sensitive", "usemtl Dark Skin\nf 1 2 3\nusemtl dark\nf 1 2 3\nusemtl Dark\nf 1 2 3",
         B().F({0, 1, 2}, {}, 0).F({0, 1, 2}, {}, 1).F({0, 1, 2}, {}, 0).Names({"Dark", "dark"}).mesh},
        {"UTF-8 material name", "usemtl Gesichtshaut_\xC3\xA4\xF0\x9F\x98\x80\nf 1 2 3",
         B().F({0, 1, 2}, {}, 0).Names({"Gesichtshaut_\xC3\xA4\xF0\x9F\x98\x80"}).mesh},
        {"upper-case keywords are other statements", "V 1 2 3\nVT 0 0\nF 1 2 3\nUsemtl X\nv 4 5 6",
         B().V(4, 5, 6).mesh},
        {"other statements skipped",
         "vn 0 0 1\nvp 0.5\no Body\ng head\ns 1\ns off\nmtllib body.mtl\nl 1 2\np 1\ncstype bspline\nvertex 1 2 "
         "3\nface 1 2 3\nv 1 2 3",
         B().V(1, 2, 3).mesh},
        {"comments", "   # note\n\t#v 9 9 9\nv 1 2 3 # note", B().V(1, 2, 3).mesh},
        // '#' past the start of a line is a token like any other: on a face line, a corner.
        {"hash on a face line is a corner", "f 1 2 3 #\nf 1 2 3 # x", B().F({0, 1, 2, -1}, {}).mesh},
        {"hash glued to a number", "v 1 2 3#x", B().V(1, 2, 3).mesh},
        {"tabs, runs of blanks, VT and FF at the ends", "\tv\t1 \t 2\t\t3  \n \v\f v 4 5 6 \f\v\r\nf\t1/1  2/2\t\t3/3",
         B().V(1, 2, 3).V(4, 5, 6).F({0, 1, 2}, {0, 1, 2}).mesh},
        {"keyword glued to a tab-less blank other than space", "v\v1 2 3", ObjectMesh()},
        {"CR LF, LF and CR mixed, last line unended", "v 1 2 3\r\nv 4 5 6\rv 7 8 9\nf 1 2 3",
         B().V(1, 2, 3).V(4, 5, 6).V(7, 8, 9).F({0, 1, 2}, {}).mesh},
        {"blank lines of every kind", "\r\n\n\r\r\n v 1 2 3\r\n\r\n", B().V(1, 2, 3).mesh},
        {"NUL byte is part of a token", "v 1\0 2 3\nv\0 4 5 6"s, B().V(1, 2, 3).mesh},
    };
}

TEST(ObjReader, AwkwardLines)
{
    for (const ReaderCase& c : ReaderCases()) {
        SCOPED_TRACE(c.what);
        // Starts with a sentinel that must survive: parsing text never reports an error.
        std::string error = "untouched";
        const ObjectMesh mesh = ParseObjBytes(c.text, &error);
        EXPECT_EQ(error, "untouched");
        ExpectMeshesEqual(mesh, c.expected);
        // Besides matching its row, every mesh must keep the shape rules that all read meshes
        // share.
        ExpectReadMeshInvariants(mesh);
    }
}

TEST(ObjReader, AwkwardLinesThroughAFile)
{
    TempDir dir;
    for (const ReaderCase& c : ReaderCases()) {
        SCOPED_TRACE(c.what);
        // One file name serves every row; WriteBytes truncates it each time.
        const std::string path = dir.File("case.obj");
        WriteBytes(path, c.text);
        std::string error;
        ExpectMeshesEqual(ReadObj(path, &error), c.expected);
        // A readable file gives no message.
        EXPECT_EQ(error, "");
    }
}

// The box of tests/data/obj_box_*.obj as read: 9 vertices, 5 texture coordinates, one quad
// before any material, four quads of "Körper", four triangles of "Gesicht".
ObjectMesh ExpectedBox()
{
    MeshBuilder b;
    // The eight corners of a 2 by 2 by 2 box from y 0 to 2, then an apex at height 3.25.
    b.V(-1, 0, -1).V(1, 0, -1).V(1, 0, 1).V(-1, 0, 1).V(-1, 2, -1).V(1, 2, -1).V(1, 2, 1).V(-1, 2, 1).V(0, 3.25, 0);
    b.T(0, 0).T(1, 0).T(1, 1).T(0, 1).T(0.5, 0.5);
    // The bottom quad comes before any usemtl, so its material is -1; the second and third side
    // quads carry no texture coordinates.
    b.F({0, 3, 2, 1}, {0, 3, 2, 1}, -1);
    b.F({0, 1, 5, 4}, {0, 1, 2, 3}, 0);
    b.F({1, 2, 6, 5}, {}, 0);
    b.F({2, 3, 7, 6}, {}, 0);
    b.F({3, 0, 4, 7}, {0, 1, 2, 3}, 0);
    // The four roof triangles share the apex, vertex 8, and texture coordinate 4 at the centre
    // (0.5, 0.5).
    b.F({4, 5, 8}, {0, 1, 4}, 1);
    b.F({5, 6, 8}, {1, 2, 4}, 1);
    b.F({6, 7, 8}, {2, 3, 4}, 1);
    b.F({7, 4, 8}, {3, 0, 4}, 1);
    // Names in order of first use; the first holds a UTF-8 ö, so every encoding, Latin-1 included,
    // must decode to these UTF-8 bytes.
    b.Names({"K\xC3\xB6rper", "Gesicht"});
    return b.mesh;
}

TEST(ObjReader, SameModelInEveryEncodingAndLineEnding)
{
    // Five files, each with its own encoding, byte-order mark or line ending, must read to the
    // same box with no message.
    for (const char* name : {"obj_box_utf8_crlf.obj", "obj_box_utf8bom_lf.obj", "obj_box_utf16le.obj",
                             "obj_box_utf16be_cr.obj", "obj_box_latin1.obj"}) {
        SCOPED_TRACE(name);
        std::string error;
        const ObjectMesh mesh = ReadObj(FixturePath(name), &error);
        EXPECT_EQ(error, "");
        ExpectMeshesEqual(mesh, ExpectedBox());
    }
}

TEST(ObjReader, UnreadableFilesGiveAnEmptyMeshAndAMessage)
{
    TempDir dir;
    struct Case {
        const char* what;
        std::string path;
        const char* cause;
    };
    // Seven bytes: a UTF-16 little-endian mark followed by an odd number of bytes. The literal is
    // split after the NUL escape so that the 1 is not read as part of an octal escape, and the
    // length is given because of the embedded NULs.
    WriteBytes(dir.File("odd_utf16.obj"), std::string("\xFF\xFEv\0 \0"
                                                      "1",
                                                      7));
    // A UTF-8 mark followed by the byte 0xE9, which is not valid UTF-8 on its own.
    WriteBytes(dir.File("bad_bom_utf8.obj"), "\xEF\xBB\xBFv 1 2 3\nusemtl \xE9\n");
    // A folder with an .obj name, to be refused as not a regular file.
    fs::create_directory(dir.Path() / "folder.obj");
    const Case cases[] = {
        {"missing", dir.File("missing.obj"), "No such file"},
        {"folder", dir.File("folder.obj"), "not a regular file"},
        {"odd UTF-16", dir.File("odd_utf16.obj"), "UTF-16"},
        {"invalid after UTF-8 mark", dir.File("bad_bom_utf8.obj"), "UTF-8"},
        {"no name", "", "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const ObjectMesh mesh = ReadObj(c.path, &error);
        ExpectMeshesEqual(mesh, ObjectMesh());
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
        // Every message names the path in double quotes, the empty path included.
        EXPECT_NE(error.find("\"" + c.path + "\""), std::string::npos) << error;
    }
    // Without an error sink the result is the same.
    ExpectMeshesEqual(ReadObj(dir.File("missing.obj")), ObjectMesh());
}

// Each fixture cut after every byte, and with every byte replaced by characters that matter
// to the reader or to the decoder: never a crash or an out-of-bounds access (the sanitizer
// build checks that), always a mesh that keeps the record's invariants; a prefix reads no
// more polygons than the whole file (and at most one more vertex: "vt" cut to "v").
TEST(ObjReader, TruncatedAndCorruptedFilesReadSafely)
{
    const ObjectMesh whole = ExpectedBox();
    // Line breaks, blanks, separators, signs, digits and keyword letters that steer the parser,
    // and high bytes that matter to the decoders: a UTF-8 continuation byte and lead byte, UTF-16
    // surrogate high bytes, and the bytes of byte-order marks.
    const unsigned char replacements[] = {0x00, '\n', '\r', ' ',  '\t', '/',  '-',  '+',  '.',  'e', '#',
                                          'f',  'v',  '9',  0x80, 0xC3, 0xD8, 0xDC, 0xEF, 0xFE, 0xFF};
    TempDir dir;
    for (const char* name : {"obj_box_utf8_crlf.obj", "obj_box_utf16le.obj", "obj_box_utf16be_cr.obj",
                             "obj_box_latin1.obj", "obj_box_utf8bom_lf.obj"}) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadBytes(FixturePath(name));
        ASSERT_FALSE(bytes.empty());
        // Every prefix, from the empty one to the whole file, 0 to size inclusive.
        for (std::size_t n = 0; n <= bytes.size(); ++n) {
            std::string error;
            // The prefix is a view of the first n bytes, and substr on a string_view copies
            // nothing.
            const ObjectMesh mesh = ParseObjBytes(std::string_view(bytes).substr(0, n), &error);
            ASSERT_NO_FATAL_FAILURE(ExpectReadMeshInvariants(mesh)) << "cut at " << n;
            ASSERT_LE(mesh.x.size(), whole.x.size() + 1);
            ASSERT_LE(mesh.cornerCount.size(), whole.cornerCount.size());
            // Only the complete file has to give the full box.
            if (n == bytes.size())
                ExpectMeshesEqual(mesh, whole);
        }
        // The file path too, for every tenth cut (the reading of files is the same code).
        for (std::size_t n = 0; n <= bytes.size(); n += 10) {
            WriteBytes(dir.File("cut.obj"), bytes.substr(0, n));
            ASSERT_NO_FATAL_FAILURE(ExpectReadMeshInvariants(ReadObj(dir.File("cut.obj"))));
        }
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Each of the 21 replacements at each byte, parsed from the string only.
            for (const unsigned char r : replacements) {
                std::string corrupt = bytes;
                corrupt[i] = char(r);
                ASSERT_NO_FATAL_FAILURE(ExpectReadMeshInvariants(ParseObjBytes(corrupt))) << "byte " << i;
            }
            // A byte dropped and a byte doubled (shifts the UTF-16 units out of step).
            std::string dropped = bytes;
            dropped.erase(i, 1);
            ASSERT_NO_FATAL_FAILURE(ExpectReadMeshInvariants(ParseObjBytes(dropped))) << "byte " << i;
            std::string doubled = bytes;
            doubled.insert(i, 1, bytes[i]);
            ASSERT_NO_FATAL_FAILURE(ExpectReadMeshInvariants(ParseObjBytes(doubled))) << "byte " << i;
        }
    }
}

// Body models: a model the fitting and the writers cannot use is refused with its file and the
// line of its first problem; the rest reads as ReadObj reads it.
TEST(ReadBodyModel, RefusesAnUnusableModelNamingTheFileAndTheLine)
{
    // A file the body reader must refuse, the 1-based line it must name, and the rest of its
    // message.
    struct Case {
        const char* what;
        std::string text;
        int line;
        std::string says;
    };
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";  // lines 1 to 3
    const Case cases[] = {
        {"nan", tri + "v 1 nan 2\nf 1 2 3", 4, "the coordinate \"nan\" is not a finite number."},
        {"signed infinity in capitals after comments and blank lines", "# body\n\n   \n" + tri + "v -INF 0 0\nf 1 2 3",
         7, "the coordinate \"-INF\" is not a finite number."},
        {"infinity glued to junk", tri + "v 0 0 infinityx\nf 1 2 3", 4,
         "the coordinate \"infinityx\" is not a finite number."},
        {"beyond a double", tri + "v 0 0 1e400\nf 1 2 3", 4, "the coordinate \"1e400\" is out of range."},
        {"too small for a double", tri + "v -1e-400 0 0\nf 1 2 3", 4, "the coordinate \"-1e-400\" is out of range."},
        {"texture coordinate", tri + "vt 0.5 NaN\nf 1/1 2/1 3/1", 4, "the coordinate \"NaN\" is not a finite number."},
        {"vertex past the last", tri + "f 1 2 3\nf 1 2 4", 5, "the face names vertex 4, but the file has 3 vertices."},
        {"quad corner past the last", tri + "v 1 1 0\nf 1 2 3 5", 5,
         "the face names vertex 5, but the file has 4 vertices."},
        {"texture coordinate past the last", tri + "vt 0 0\nf 1/1 2/1 3/2", 5,
         "the face names texture coordinate 2, but the file has 1 texture coordinate."},
        {"texture coordinates named but none given", tri + "f 1/1 2/1 3/1", 4,
         "the face names texture coordinate 1, but the file has 0 texture coordinates."},
        {"vertex 0", tri + "f 0 1 2", 4, "the face names vertex 0 (indices start at 1)."},
        {"texture coordinate 0", tri + "vt 0 0\nf 1/0 2/1 3/1", 5,
         "the face names texture coordinate 0 (indices start at 1)."},
        {"counting back past the first vertex", "v 0 0 0\nv 1 0 0\nf -1 -2 -3\nv 0 1 0", 3,
         "the face names vertex -3 (counted back from the face), but only 2 vertices come before it."},
        {"counting back before any texture coordinate", tri + "f 1/-1 2/-1 3/-1\nvt 0 0", 4,
         "the face names texture coordinate -1 (counted back from the face), but no texture coordinate comes "
         "before it."},
        {"a corner without a vertex", tri + "vt 0 0\nf /1 2/1 3/1", 5, "the face corner \"/1\" names no vertex."},
        {"a texture field without an integer", tri + "vt 0 0\nf 1/x 2/1 3/1", 5,
         "the face corner \"1/x\" names no texture coordinate."},
        {"an index beyond int", tri + "f 1 2 2147483648", 4, "the face corner \"2147483648\" names no vertex."},
        {"an index before a coordinate: the index's line", tri + "f 1 2 9\nv nan 0 0", 4,
         "the face names vertex 9, but the file has 4 vertices."},
        {"a coordinate before an index: the coordinate's line", "v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 9", 2,
         "the coordinate \"nan\" is not a finite number."},
        {"lines end at CR, LF and CR LF alike", "v 0 0 0\rv 1 0 0\r\n\r\nv 0 1 0\nf 1 2 4", 5,
         "the face names vertex 4, but the file has 3 vertices."},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("body.obj");
        // Each row rewrites the same file; a refused model is an empty mesh, and the message must
        // be exactly the quoted path, the line and the text.
        WriteBytes(path, c.text);
        std::string error;
        ExpectMeshesEqual(ReadBodyModel(path, &error), ObjectMesh());
        EXPECT_EQ(error, "\"" + path + "\", line " + std::to_string(c.line) + ": " + c.says);
    }

    // The lines are the file's lines in its own encoding: UTF-16 with a byte-order mark.
    std::string utf16 = "\xFF\xFE";
    for (const char ch : tri + "\r\n# note\r\nf 1 2 3\r\nf 3 2 7\r\n")
        utf16 += std::string{ch, '\0'};
    WriteBytes(dir.File("utf16.obj"), utf16);
    std::string error;
    EXPECT_EQ(ReadBodyModel(dir.File("utf16.obj"), &error).VertexCount(), 0u);
    EXPECT_EQ(error,
              "\"" + dir.File("utf16.obj") + "\", line 7: the face names vertex 7, but the file has 3 vertices.");
    // An unreadable file: ReadObj's message.
    EXPECT_EQ(ReadBodyModel(dir.File("missing.obj"), &error).VertexCount(), 0u);
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(ReadBodyModel, ReadsValidFilesAsReadObjAndResolvesRelativeIndices)
{
    // The same model in every encoding and line ending.
    for (const char* name : {"obj_box_utf8_crlf.obj", "obj_box_utf8bom_lf.obj", "obj_box_utf16le.obj",
                             "obj_box_utf16be_cr.obj", "obj_box_latin1.obj"}) {
        SCOPED_TRACE(name);
        std::string error;
        ExpectMeshesEqual(ReadBodyModel(FixturePath(name), &error), ExpectedBox());
        EXPECT_EQ(error, "");
    }

    // Relative indices count back from the face over the statements before it; positive ones
    // may name vertices that come later; quads, corners without texture coordinates and
    // ReadObj's leniencies (junk gives 0, a missing z gives 0, other corner counts are dropped)
    // stay.
    const std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\n"
                             "f -3/-2 -2/-1 -1/-1\n"
                             "f 1 2 5\n"
                             "v a 1 1\nv 2 2\n"
                             "usemtl Skin\nf -5//1 -4// -2/1/1 -1\n"
                             "f 1 2 3 4 5\nf 1 2";
    TempDir dir;
    WriteBytes(dir.File("body.obj"), text);
    std::string error;
    const ObjectMesh mesh = ReadBodyModel(dir.File("body.obj"), &error);
    EXPECT_EQ(error, "");
    // Traced: the first face counts back over three vertices and two texture coordinates, so -3,
    // -2, -1 become 0, 1, 2 and -2, -1, -1 become 0, 1, 1. "f 1 2 5" names the fifth vertex, read
    // later, as 4. "v a 1 1" gives (0, 1, 1) and "v 2 2" gives (2, 2, 0). Five vertices come
    // before the Skin quad, so -5, -4, -2, -1 become 0, 1, 3, 4, and only "-2/1/1" has a texture
    // coordinate, 0, because the third field of "-5//1" is not one.
    ExpectMeshesEqual(mesh, MeshBuilder()
                                .V(0, 0, 0)
                                .V(1, 0, 0)
                                .V(0, 1, 0)
                                .V(0, 1, 1)
                                .V(2, 2, 0)
                                .T(0, 0)
                                .T(1, 0)
                                .F({0, 1, 2}, {0, 1, 1})
                                .F({0, 1, 4}, {})
                                .F({0, 1, 3, 4}, {-1, -1, 0, -1}, 0)
                                .Names({"Skin"})
                                .mesh);
    // ReadObj keeps the relative indices as written.
    EXPECT_EQ(ReadObj(dir.File("body.obj")).cornerVertex[0][0], -3);
}

TEST(ObjReader, ParseAppendsAndRestartsTheMaterialPerCall)
{
    ObjectMesh mesh;
    // The first call gives A material index 0.
    ParseObjText("v 1 2 3\nusemtl A\nf 1 2 3", mesh);
    // The second call appends: its vertex becomes index 1, its face indices are not shifted by the
    // first call's vertices, its first face has no material because the current material restarts,
    // and its usemtl A reuses the name already in materialNames.
    ParseObjText("v 4 5 6\nf 1 2 3\nusemtl A\nf 2 3 4", mesh);
    ExpectMeshesEqual(mesh, MeshBuilder()
                                .V(1, 2, 3)
                                .V(4, 5, 6)
                                .F({0, 1, 2}, {}, 0)
                                .F({0, 1, 2}, {}, -1)
                                .F({1, 2, 3}, {}, 0)
                                .Names({"A"})
                                .mesh);
}

}  // namespace
