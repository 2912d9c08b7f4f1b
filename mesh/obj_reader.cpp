#include "mesh/obj_reader.h"

#include <charconv>
#include <new>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/text_file.h"

namespace {

bool IsLineSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trim(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && IsLineSpace(s[b]))
        ++b;
    while (e > b && IsLineSpace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Splits at runs of blanks and tabs; no token is empty.
void Tokenize(std::string_view line, std::vector<std::string_view>& tokens)
{
    tokens.clear();
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < n && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            tokens.push_back(line.substr(start, i - start));
    }
}

double CoordinateOf(const std::vector<std::string_view>& tokens, std::size_t k)
{
    double value = 0.0;
    if (k < tokens.size())
        ParseLeadingDouble(tokens[k], value);
    return value;
}

// File index -> stored index: positive indices become 0-based, 0 and negative ones stay as
// read, a field without an integer gives -1.
int IndexOf(std::string_view field)
{
    int value = -1;
    if (!ParseLeadingInt(field, value))
        return -1;
    return value > 0 ? value - 1 : value;
}

struct Corner {
    int vertex = -1;
    int uv = -1;
};

// ReadBodyModel's checks, made while the text is parsed: relative indices are resolved
// against the statements read so far, and the first problem of the file is kept.
struct BodyCheck {
    size_t line = 0;               // the line being parsed (1-based)
    size_t problemLine = 0;        // line of the first problem found while parsing; 0 none
    std::string problem;           // what is wrong there
    std::vector<size_t> faceLine;  // line of each kept face

    void Refuse(std::string what)
    {
        if (problemLine == 0) {
            problemLine = line;
            problem = std::move(what);
        }
    }
};

// True when a coordinate token spells a value that is not a finite number ("inf", "infinity",
// "nan", any case, after an optional sign) or a decimal number outside the range of a double;
// *why then says which.
bool NonFiniteCoordinate(std::string_view token, const char** why)
{
    std::string_view t = token;
    if (!t.empty() && (t.front() == '+' || t.front() == '-'))
        t.remove_prefix(1);
    const auto startsWith = [&](const char* word) {
        for (size_t i = 0; word[i] != '\0'; ++i) {
            if (i >= t.size() || (t[i] | 0x20) != word[i])
                return false;
        }
        return true;
    };
    if (startsWith("inf") || startsWith("nan")) {
        *why = "is not a finite number";
        return true;
    }
    double value = 0.0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        *why = "is out of range";
        return true;
    }
    return false;
}

// What a face index names: its word, singular and plural.
struct IndexKind {
    const char* one;
    const char* many;
};
constexpr IndexKind kVertexIndex{"vertex", "vertices"};
constexpr IndexKind kUvIndex{"texture coordinate", "texture coordinates"};

// The checked form of one index field of face corner `corner`: resolves a relative (negative)
// index against the `before` elements read so far. Returns the 0-based index, or -1 after
// refusing the face.
int CheckedIndex(std::string_view field, std::string_view corner, IndexKind kind, size_t before, BodyCheck& check)
{
    int raw = 0;
    if (!ParseLeadingInt(field, raw)) {
        check.Refuse("the face corner \"" + std::string(corner) + "\" names no " + kind.one + ".");
        return -1;
    }
    if (raw == 0) {
        check.Refuse(std::string("the face names ") + kind.one + " 0 (indices start at 1).");
        return -1;
    }
    if (raw > 0)
        return raw - 1;  // compared with the whole file's count after parsing
    const size_t back = size_t(-(long long)raw);
    if (back > before) {
        const std::string come = before == 0   ? std::string("no ") + kind.one + " comes"
                                 : before == 1 ? std::string("only 1 ") + kind.one + " comes"
                                               : "only " + std::to_string(before) + " " + kind.many + " come";
        check.Refuse(std::string("the face names ") + kind.one + " " + std::to_string(raw) +
                     " (counted back from the face), but " + come + " before it.");
        return -1;
    }
    return int(before - back);
}

// "v", "v/t", "v//n", "v/t/n": the first field is the vertex, a non-empty second field the
// texture coordinate; further fields are ignored. With check, indices are resolved and checked
// as ReadBodyModel does.
Corner CornerOf(std::string_view token, const ObjectMesh& mesh, BodyCheck* check)
{
    Corner c;
    const std::size_t slash = token.find('/');
    const std::string_view vertexField = token.substr(0, slash);
    std::string_view uvField;
    if (slash != std::string_view::npos) {
        std::string_view rest = token.substr(slash + 1);
        uvField = rest.substr(0, rest.find('/'));
    }
    if (check == nullptr) {
        c.vertex = IndexOf(vertexField);
        if (!uvField.empty())
            c.uv = IndexOf(uvField);
        return c;
    }
    c.vertex = CheckedIndex(vertexField, token, kVertexIndex, mesh.x.size(), *check);
    if (!uvField.empty())
        c.uv = CheckedIndex(uvField, token, kUvIndex, mesh.u.size(), *check);
    return c;
}

// The whole reader; check (ReadBodyModel's) may be null.
void ParseLines(std::string_view utf8Text, ObjectMesh& mesh, BodyCheck* check)
{
    int currentMaterial = -1;
    std::vector<std::string_view> tokens;
    std::vector<Corner> corners;
    // Name -> index into materialNames (a hostile file with many names stays linear).
    std::unordered_map<std::string, int> materialIndex;
    for (std::size_t k = 0; k < mesh.materialNames.size(); ++k)
        materialIndex.emplace(mesh.materialNames[k], int(k));
    std::size_t pos = 0;
    std::string_view rawLine;
    while (NextTextLine(utf8Text, pos, rawLine)) {
        if (check != nullptr)
            ++check->line;
        const std::string_view line = Trim(rawLine);
        if (line.empty() || line.front() == '#')
            continue;
        Tokenize(line, tokens);
        const std::string_view keyword = tokens.front();
        const bool vertex = keyword == "v", uv = keyword == "vt";
        if ((vertex || uv) && check != nullptr) {
            const char* why = nullptr;
            for (std::size_t k = 1; k < tokens.size() && k <= (vertex ? 3u : 2u); ++k) {
                if (NonFiniteCoordinate(tokens[k], &why)) {
                    check->Refuse("the coordinate \"" + std::string(tokens[k]) + "\" " + why + ".");
                    break;
                }
            }
        }
        if (vertex) {
            mesh.x.push_back(CoordinateOf(tokens, 1));
            mesh.y.push_back(CoordinateOf(tokens, 2));
            mesh.z.push_back(CoordinateOf(tokens, 3));
        } else if (uv) {
            mesh.u.push_back(CoordinateOf(tokens, 1));
            mesh.v.push_back(CoordinateOf(tokens, 2));
        } else if (keyword == "usemtl") {
            if (tokens.size() < 2)
                continue;
            const auto [it, added] = materialIndex.emplace(std::string(tokens[1]), int(mesh.materialNames.size()));
            if (added)
                mesh.materialNames.push_back(it->first);
            currentMaterial = it->second;
        } else if (keyword == "f") {
            const std::size_t count = tokens.size() - 1;
            if (count != 3 && count != 4)
                continue;
            corners.clear();
            for (std::size_t k = 1; k < tokens.size(); ++k)
                corners.push_back(CornerOf(tokens[k], mesh, check));
            mesh.cornerCount.push_back(int(count));
            for (std::size_t k = 0; k < 4; ++k) {
                mesh.cornerVertex[k].push_back(k < count ? corners[k].vertex : -1);
                mesh.cornerUv[k].push_back(k < count ? corners[k].uv : -1);
            }
            mesh.material.push_back(currentMaterial);
            if (check != nullptr)
                check->faceLine.push_back(check->line);
        }
    }
}

// After parsing with check: the first face (in file order, before any problem found while
// parsing) that names a vertex or texture coordinate past the file's counts. Sets the problem
// and its line and returns false; true when the mesh is a usable body.
bool CheckIndicesInRange(const ObjectMesh& mesh, BodyCheck& check)
{
    const auto past = [](int index, size_t count) { return index >= 0 && size_t(index) >= count; };
    for (size_t p = 0; p < mesh.cornerCount.size(); ++p) {
        if (check.problemLine != 0 && check.faceLine[p] >= check.problemLine)
            break;
        for (int c = 0; c < mesh.cornerCount[p]; ++c) {
            const int vertex = mesh.cornerVertex[size_t(c)][p], uv = mesh.cornerUv[size_t(c)][p];
            const bool badVertex = past(vertex, mesh.x.size());
            if (badVertex || past(uv, mesh.u.size())) {
                const IndexKind kind = badVertex ? kVertexIndex : kUvIndex;
                const size_t count = badVertex ? mesh.x.size() : mesh.u.size();
                check.problemLine = check.faceLine[p];
                check.problem = std::string("the face names ") + kind.one + " " +
                                std::to_string((badVertex ? vertex : uv) + 1) + ", but the file has " +
                                std::to_string(count) + " " + (count == 1 ? kind.one : kind.many) + ".";
                return false;
            }
        }
    }
    return check.problemLine == 0;
}

// ReadObj, or with check ReadBodyModel.
ObjectMesh ReadObjFile(const std::string& path, std::string* error, bool check)
{
    std::string why;
    std::string text;
    if (!ReadTextFile(path, text, &why)) {
        if (error)
            *error = why;
        return ObjectMesh();
    }
    try {
        ObjectMesh mesh;
        BodyCheck body;
        ParseLines(text, mesh, check ? &body : nullptr);
        if (!check || CheckIndicesInRange(mesh, body))
            return mesh;
        if (error)
            *error = "\"" + path + "\", line " + std::to_string(body.problemLine) + ": " + body.problem;
        return ObjectMesh();
    } catch (const std::bad_alloc&) {
        if (error)
            *error = "Could not read \"" + path + "\": not enough memory.";
        return ObjectMesh();
    }
}

}  // namespace

void ParseObjText(std::string_view utf8Text, ObjectMesh& mesh)
{
    ParseLines(utf8Text, mesh, nullptr);
}

ObjectMesh ParseObjBytes(std::string_view bytes, std::string* error)
{
    try {
        ObjectMesh mesh;
        std::string text;
        if (!DecodeTextToUtf8(bytes, text, error))
            return mesh;
        ParseObjText(text, mesh);
        return mesh;
    } catch (const std::bad_alloc&) {
        if (error)
            *error = "not enough memory to read the model";
        return ObjectMesh();
    }
}

ObjectMesh ReadObj(const std::string& path, std::string* error)
{
    return ReadObjFile(path, error, false);
}

ObjectMesh ReadBodyModel(const std::string& path, std::string* error)
{
    return ReadObjFile(path, error, true);
}
